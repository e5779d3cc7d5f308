// A sibling library of the module, as the host tool's other libraries are: it
// links libcuemark.so and its own copy of the class library, hands framework
// exceptions to the module's translators and catches the family members they
// raise. Each function reports the code it caught, or kNothingCaught.
#include <windows.h>

#include "errors/exceptions.h"
#include "errors/translate.h"
#include "framework/exceptions.h"

namespace {
const LONG kNothingCaught = 0x7FFFFFFF;
}

// A file exception of this library's framework copy, raised through the
// module's TranslateException; the code caught as a cVelkFileException.
extern "C" __attribute__((visibility("default"))) LONG SiblingTranslateFileCause(int nCause) {
    try {
        try {
            AfxThrowFileException(nCause);
        } catch (CException* e) {
            TranslateException(e);
        }
    } catch (cVelkFileException* e) {
        LONG lCode = e->GetCode();
        delete e;
        return lCode;
    } catch (cVelkBaseException* e) {
        delete e;
    }
    return kNothingCaught;
}

// The code of the cVelkBaseException that the module's CHECK_FAILURE raises.
extern "C" __attribute__((visibility("default"))) LONG SiblingCheckFailure(LONG lResult) {
    try {
        CHECK_FAILURE(lResult);
    } catch (cVelkBaseException* e) {
        LONG lCode = e->GetCode();
        delete e;
        return lCode;
    }
    return kNothingCaught;
}
