// The circle check of every edit that adds a sub-event or a child.
#include "cuemark/place_check.h"

#include "cuemark/cuemark_object.h"
#include "errors/frames.h"

HRESULT CheckNewPlace(const cCuemark* pHolder, const cCuemark* pCandidate) {
    bool bCircle = false;
    const HRESULT hr = InterfaceFrame([&] { bCircle = pCandidate->ContainsInTree(pHolder); });
    if (FAILED(hr))
        return hr;
    return bCircle ? CM_E_OTHERFAILURE : CM_S_OK;
}
