// Counts the heap blocks and bytes handed out through operator new and not
// yet given back, for the executables that link counting_new.cpp (which
// replaces the global operator new and delete). Bytes are those asked for.
#pragma once

#include <cstdint>

namespace bench {

struct cHeapCount {
    int64_t nBlocks;
    int64_t nBytes;
};

cHeapCount LiveHeap();

}  // namespace bench
