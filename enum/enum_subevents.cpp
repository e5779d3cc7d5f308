// ICuemark::EnumSubEvents: a new enumerator whose one level is the cuemark.
// The method belongs to the cuemark's interface and is defined here, with the
// enumerator it makes.
#include "cuemark/com_ptr.h"
#include "cuemark/cuemark_object.h"
#include "enum/enum_cuemark.h"
#include "errors/frames.h"

// The enumerator walks the live list and holds a reference on the cuemark.
// The query's result comes back with the facility; a NULL ppEnum gives
// 0x804D4003 and makes no enumerator.
HRESULT cCuemark::XCuemark::EnumSubEvents(IEnumCuemark** ppEnum) {
    if (ppEnum == nullptr)
        return CM_E_NULLPOINTER;
    return ResultFrame([&] {
        cComPtr<cEnumCuemark> pEnum;
        pEnum.Attach(new cEnumCuemark);
        pEnum->PushLevel(GetOwner());
        return pEnum->ExternalQueryInterface(&IID_IEnumCuemark, reinterpret_cast<void**>(ppEnum)) |
               CM_FACILITY_BITS;
    });
}
