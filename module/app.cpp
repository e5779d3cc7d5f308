// The application object and the two class objects, and the steps that the
// library's process attach and detach run (DllMain on Windows; the library's
// load and unload elsewhere).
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

void Detach() {
    theApp.ExitInstance();
    COleObjectFactory::RevokeAll();
}

// Whether the process attach of a DLL runs these steps: in CUEMARK.dll
// DllMain does; a program that links the module's objects itself gets no such
// call, and neither does a shared library outside Windows.
bool AttachedByDllMain() {
#ifdef _WIN32
    return AfxGetInstanceHandle() != GetModuleHandleA(nullptr);
#else
    return false;
#endif
}

// Constructed after the objects above (same file, later definition), destroyed
// before them: the load runs InitInstance, the unload ExitInstance. A load whose
// InitInstance fails cannot be refused here; it ends at once and serves no
// class object.
struct ModuleAttach {
    ModuleAttach() {
        if (AttachedByDllMain())
            return;
        m_bAttached = theApp.InitInstance() != FALSE;
        if (!m_bAttached)
            Detach();
    }
    ~ModuleAttach() {
        if (m_bAttached)
            Detach();
    }
    bool m_bAttached = false;
} s_attach;

}  // namespace

#ifdef _WIN32
// The static objects above are constructed before process attach and destroyed
// after process detach. A failed InitInstance fails the load.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID) {
    if (dwReason == DLL_PROCESS_ATTACH) {
        if (theApp.InitInstance() == FALSE) {
            Detach();
            return FALSE;
        }
    } else if (dwReason == DLL_PROCESS_DETACH) {
        Detach();
    }
    return TRUE;
}
#endif

cCuemarkApp::cCuemarkApp() : CWinApp(CUEMARK_PROGID) {}

BOOL cCuemarkApp::InitInstance() {
    COleObjectFactory::RegisterAll();
    return TRUE;
}

cCuemarkApp& GetCuemarkApp() { return theApp; }
