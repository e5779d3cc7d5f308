// Placeholder until its owner implements it.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "enum/enum_cuemark.h"

#include "module/app.h"

// Gives the enumerator class its run-time class record, its share in the application's count of
// enumerator objects, and its interface map. A query made on the object goes through the map,
// which leads from the framework base to the embedded interface part. The IEnumCuemark methods
// defined here answer E_NOTIMPL and leave their arguments untouched, so a caller must not read its
// out parameters after such a call.
const CRuntimeClass cEnumCuemark::classcEnumCuemark = {
    "cEnumCuemark", sizeof(cEnumCuemark), NOT_SERIALIZABLE_SCHEMA, &CreateObjectOf<cEnumCuemark>,
    &CCmdTarget::classCCmdTarget};
const CRuntimeClass* cEnumCuemark::GetRuntimeClass() const { return &classcEnumCuemark; }
// The count goes up here and down in the destructor, one step each, so it stays balanced only
// while both keep their step; fetch_add makes the change atomic across threads.
cEnumCuemark::cEnumCuemark() { GetCuemarkApp().m_nEnumObjects.fetch_add(1); }
cEnumCuemark::~cEnumCuemark() { GetCuemarkApp().m_nEnumObjects.fetch_sub(1); }
const INTERFACE_ENTRY* cEnumCuemark::GetInterfaceMap() const {
    // Static, because the caller receives a pointer to the table that must outlive this call; the
    // null pair marks its end, so new entries go before it.
    static const INTERFACE_ENTRY entries[] = {
        {&IID_IEnumCuemark,
         [](CCmdTarget* p) -> IUnknown* {
             // The static_cast is unchecked: p must be the base of a cEnumCuemark. The lambda
             // itself adds no reference.
             return &static_cast<cEnumCuemark*>(p)->m_xEnumCuemark;
         }},
        {nullptr, nullptr},
    };
    return entries;
}
void cEnumCuemark::PushLevel(cCuemark* pCuemark) {}
void cEnumCuemark::PushLevelAdopting(cCuemark* pCuemark, POSITION cursor) {}
void cEnumCuemark::PopLevel() {}
void cEnumCuemark::OnRemovingNode(const void* pList, POSITION pos) {}
HRESULT cEnumCuemark::XEnumCuemark::Next(ULONG c, ICuemark** o, ULONG* f) { return E_NOTIMPL; }
HRESULT cEnumCuemark::XEnumCuemark::NextAtTime(ULONG c, VARIANT* t, ICuemark** o, ULONG* f) {
    return E_NOTIMPL;
}
HRESULT cEnumCuemark::XEnumCuemark::NextInLevel(ULONG c, ICuemark** o, ULONG* f) {
    return E_NOTIMPL;
}
HRESULT cEnumCuemark::XEnumCuemark::NextInRange(ULONG c, ICuemark** o, ULONG* f, VARIANT* a,
                                                VARIANT* b) {
    return E_NOTIMPL;
}
HRESULT cEnumCuemark::XEnumCuemark::PrevInLevel(ULONG c, ICuemark** o, ULONG* f) {
    return E_NOTIMPL;
}
HRESULT cEnumCuemark::XEnumCuemark::Reserved(DWORD d) { return E_NOTIMPL; }
HRESULT cEnumCuemark::XEnumCuemark::Skip(ULONG c) { return E_NOTIMPL; }
HRESULT cEnumCuemark::XEnumCuemark::Reset() { return E_NOTIMPL; }
HRESULT cEnumCuemark::XEnumCuemark::Clone(IEnumCuemark** o) { return E_NOTIMPL; }
HRESULT cEnumCuemark::XEnumCuemark::FindInLevel(LONG l, ICuemark** o) { return E_NOTIMPL; }
HRESULT cEnumCuemark::XEnumCuemark::FirstInLevel(ICuemark** o) { return E_NOTIMPL; }
HRESULT cEnumCuemark::XEnumCuemark::LastInLevel(ICuemark** o) { return E_NOTIMPL; }
HRESULT cEnumCuemark::XEnumCuemark::NextBoundary(VARIANT* t) { return E_NOTIMPL; }
HRESULT cEnumCuemark::XEnumCuemark::FindAtTime(VARIANT* t, ICuemark** o) { return E_NOTIMPL; }
