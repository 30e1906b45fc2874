/*
 * Keeps one process-wide clock, built on the first call.
 */
#include "core/clock.h"

namespace tavrik {

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace tavrik
