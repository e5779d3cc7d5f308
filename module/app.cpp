// The application object and the two class objects, and the steps that the
// library's load and unload run in place of process attach and detach.
#include "module/app.h"

#include <cuemark/cuemark.h>

#include "cuemark/cuemark_object.h"
#include "enum/enum_cuemark.h"
#include "framework/factory.h"

namespace {

cCuemarkApp theApp;

COleObjectFactory s_cuemarkFactory(CLSID_Cuemark, RUNTIME_CLASS(cCuemark), FALSE,
                                   CUEMARK_PROGID);
COleObjectFactory s_enumFactory(CLSID_EnumCuemark, RUNTIME_CLASS(cEnumCuemark), FALSE,
                                CUEMARK_ENUM_PROGID);

// Constructed after the objects above (same file, later definition), destroyed
// before them: the load runs InitInstance, the unload ExitInstance.
struct ModuleAttach {
    ModuleAttach() {
        if (!theApp.InitInstance())
            theApp.ExitInstance();
    }
    ~ModuleAttach() { theApp.ExitInstance(); }
} s_attach;

}  // namespace

cCuemarkApp::cCuemarkApp() : CWinApp(CUEMARK_PROGID) {}

BOOL cCuemarkApp::InitInstance() {
    COleObjectFactory::RegisterAll();
    return TRUE;
}

cCuemarkApp& GetCuemarkApp() { return theApp; }
