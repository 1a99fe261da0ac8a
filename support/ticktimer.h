// TickTimer: elapsed milliseconds from a 32-bit millisecond tick count that wraps about every
// 49.7 days; the timer survives one wrap. The clock can be replaced (tests drive a fake one).
#pragma once

#include <cstdint>

class TickTimer {
public:
    // A millisecond tick count; it wraps at 2^32.
    using Clock = uint32_t (*)();
    static uint32_t SystemTicks();

    explicit TickTimer(Clock clock = SystemTicks) : clock(clock) {}

    // start = now.
    void Start();
    // Samples now and returns the milliseconds since the start.
    int64_t ElapsedMs();
    // start = the last sample.
    void Restart();

private:
    void Sample(int64_t& sec, int64_t& usec) const;

    Clock clock;
    int64_t startSec = 0;
    int64_t startUsec = 0;
    int64_t nowSec = 0;
    int64_t nowUsec = 0;
};
