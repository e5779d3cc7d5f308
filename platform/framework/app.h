// CWinApp: the module's one application object, with the attach and detach
// steps that a library load and unload run.
#pragma once

#include "framework/cmdtarget.h"

class CWinApp : public CCmdTarget {
    DECLARE_DYNAMIC(CWinApp)

    explicit CWinApp(LPCSTR lpszAppName = nullptr);  // becomes AfxGetApp()
    ~CWinApp() override;  // AfxGetApp() becomes NULL if it was this object

    virtual BOOL InitInstance();  // TRUE
    virtual int ExitInstance();   // 0

    LPCSTR m_pszAppName;
};

CWinApp* AfxGetApp();

#ifdef _WIN32
// The module that holds the class library's code (the DLL it is linked into, or
// the executable): where its resources and its file name come from.
HINSTANCE AfxGetInstanceHandle();
#endif
