// cCuemarkApp: the module's application object, with the counts of live
// cuemarks and enumerators that decide whether the module may be unloaded.
#pragma once

#include <atomic>
#include <cstdint>

#include "cuemark/live_objects.h"
#include "framework/app.h"

class cCuemarkApp : public CWinApp {
public:
    cCuemarkApp();
    BOOL InitInstance() override;

    // The process-wide counts, kept below the cuemarks and enumerators that
    // change them.
    std::atomic<int32_t>& m_nCuemarkObjects = LiveObjects().nCuemarks;
    std::atomic<int32_t>& m_nEnumObjects = LiveObjects().nEnumerators;
};

// The one application object.
cCuemarkApp& GetCuemarkApp();
