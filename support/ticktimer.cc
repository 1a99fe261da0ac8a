// The millisecond tick timer.
#include "support/ticktimer.h"

#include <ctime>

// Milliseconds of the monotonic clock kept to their low 32 bits, so the count returns to 0 every
// 2^32 ms.
uint32_t TickTimer::SystemTicks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t((uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000);
}

// Splits one tick count into whole seconds and microseconds. For example, 4294967200 ticks give
// 4294967 s and 200000 us.
void TickTimer::Sample(int64_t& sec, int64_t& usec) const {
    uint32_t ticks = clock();
    sec = ticks / 1000;
    usec = (ticks % 1000) * 1000;
}

void TickTimer::Start() {
    Sample(startSec, startUsec);
    nowSec = startSec;
    nowUsec = startUsec;
}

int64_t TickTimer::ElapsedMs() {
    Sample(nowSec, nowUsec);
    int64_t sec = nowSec;
    int64_t usec = nowUsec;
    // Example: the start is 4294967 s 200000 us and the new tick is 100, so the sample is 0 s
    // 100000 us. Shifted, it becomes 4294967 s 396000 us, and the result is 196 ms.
    if (sec < startSec) {
        // The tick count wrapped: move the sample on by 2^32 ms.
        sec += 4294967;
        usec += 296000;
    }
    return (sec - startSec) * 1000 + (usec - startUsec) / 1000;
}

// Takes the last ElapsedMs sample rather than a fresh one, so the next interval starts where the
// last measured one ended.
void TickTimer::Restart() {
    startSec = nowSec;
    startUsec = nowUsec;
}
