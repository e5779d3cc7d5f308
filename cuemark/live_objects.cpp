// The counts of live cuemarks and enumerators.
#include "cuemark/live_objects.h"

cLiveObjects& LiveObjects() {
    static cLiveObjects s_counts;
    return s_counts;
}
