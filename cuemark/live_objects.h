// The process-wide counts of live cuemarks and enumerators: each constructor
// adds one, each destructor takes one away, and the module may be unloaded
// only while both are 0. Below every other part of the module: it needs
// nothing but the standard library.
#pragma once

#include <atomic>
#include <cstdint>

struct cLiveObjects {
    std::atomic<int32_t> nCuemarks{0};
    std::atomic<int32_t> nEnumerators{0};
};

// The one set of counts of the process.
cLiveObjects& LiveObjects();
