// cCuemarkApp: the module's application object, with the counts of live
// cuemarks and enumerators that decide whether the module may be unloaded.
#pragma once

#include <atomic>

#include "framework/app.h"

class cCuemarkApp : public CWinApp {
public:
    cCuemarkApp();
    BOOL InitInstance() override;

    std::atomic<LONG> m_nCuemarkObjects{0};
    std::atomic<LONG> m_nEnumObjects{0};
};

// The one application object.
cCuemarkApp& GetCuemarkApp();
