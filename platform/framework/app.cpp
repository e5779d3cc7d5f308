// CWinApp and the pointer to the module's application object.
#include "framework/app.h"

IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

namespace {

std::atomic<CWinApp*> s_pApp{nullptr};

}  // namespace

CWinApp::CWinApp(LPCSTR lpszAppName) : m_pszAppName(lpszAppName) { s_pApp.store(this); }

CWinApp::~CWinApp() {
    // Only the current application object clears the pointer: destroying an
    // older one leaves a later one in place.
    CWinApp* pThis = this;
    s_pApp.compare_exchange_strong(pThis, nullptr);
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

CWinApp* AfxGetApp() { return s_pApp.load(); }

#ifdef _WIN32
HINSTANCE AfxGetInstanceHandle() {
    HMODULE hModule = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&AfxGetInstanceHandle), &hModule))
        return nullptr;
    return hModule;
}
#endif
