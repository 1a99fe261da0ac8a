// RandomInRange over getrandom(2).
#include "support/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

int RandomInRange(int low, int high) {
    int64_t span = (int64_t)high - low + 1;
    if (span <= 0) return low;
    uint32_t r = 0;
    ssize_t got;
    do {
        got = getrandom(&r, sizeof r, 0);
    } while (got < 0 && errno == EINTR);
    // Only a kernel without getrandom fails here; r then stays 0 and the result is low.
    return (int)(low + (int64_t)((r / 4) % (uint64_t)span));
}
