// Time values: DateTimeNs (UTC seconds since 1970 with nanoseconds) with its text form, and
// DateTime, the helpers over plain seconds. Every time value in the system is UTC seconds.
#pragma once

#include <cstdint>

#include "support/strbuf.h"

class DateTimeNs {
public:
    DateTimeNs() = default;
    DateTimeNs(int64_t s, int n) : seconds(s), nanos(n) {}

    // The system's UTC time to the millisecond.
    static DateTimeNs Now();

    // The local time of the value as "YYYY/MM/DD hh:mm:ss nnnnnnnnn".
    void Format(StrBuf& out) const;

    bool operator>(const DateTimeNs& other) const {
        return seconds != other.seconds ? seconds > other.seconds : nanos > other.nanos;
    }
    bool operator==(const DateTimeNs& other) const = default;

    int64_t seconds = 0;
    int nanos = 0;
};

class DateTime {
public:
    // Seconds since 1970 (UTC).
    static int64_t Now();
    // The conversions file times pass through. Both are the identity: values are kept as UTC.
    static int64_t ToLocal(int64_t seconds) { return seconds; }
    static int64_t FromLocal(int64_t seconds) { return seconds; }
};
