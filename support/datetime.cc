// Clock reads and the text form of DateTimeNs.
#include "support/datetime.h"

#include <cstdio>
#include <ctime>

DateTimeNs DateTimeNs::Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Nanoseconds are cut to whole milliseconds: 123456789 ns becomes 123 * 1000000 = 123000000,
    // so two reads in the same millisecond compare equal.
    return DateTimeNs(ts.tv_sec, int(ts.tv_nsec / 1000000) * 1000000);
}

void DateTimeNs::Format(StrBuf& out) const {
    time_t t = (time_t)seconds;
    tm local{};
    // When the seconds cannot be turned into local time, only this fixed date is written, with no
    // time part.
    if (!localtime_r(&t, &local)) {
        out.Set("1970/01/01");
        return;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%04d/%02d/%02d %02d:%02d:%02d %09d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  nanos);
    out.Set(text);
}

int64_t DateTime::Now() {
    return (int64_t)time(nullptr);
}
