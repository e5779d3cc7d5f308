// Task memory: the allocator whose blocks cross interfaces (names in STATSTG,
// for instance). It is the C heap, so any thread may allocate and free.
#include <cstdlib>

#include <windows.h>

// A zero-byte request still gives a block of its own.
STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }

// NULL pv allocates; a zero cb frees pv and gives NULL; on failure pv is kept.
STDAPI_(LPVOID) CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    if (!pv)
        return CoTaskMemAlloc(cb);
    if (cb == 0) {
        std::free(pv);
        return nullptr;
    }
    return std::realloc(pv, cb);
}

STDAPI_(void) CoTaskMemFree(LPVOID pv) { std::free(pv); }
