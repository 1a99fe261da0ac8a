// Debug trace output and the debug-level setter.
#include "support/debugout.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "support/datetime.h"
#include "support/tunables.h"

void DebugOut::SetDebug(const char* text) {
    // A text holding '=' goes whole to the tunables parser and never reaches the level parsing
    // below.
    if (std::strchr(text, '=')) {
        Tunables::Set(text);
        return;
    }
    const char* p = text;
    bool negative = *p == '-';
    if (negative) ++p;
    // Digits stop being read once the level passes INT_MAX, so a long digit string cannot overflow
    // the long long; "-99999999999" is clamped to INT_MAX and then negated.
    long long level = 0;
    while (*p >= '0' && *p <= '9' && level <= INT_MAX) level = level * 10 + (*p++ - '0');
    if (level > INT_MAX) level = INT_MAX;
    Tunables::SetDebugLevels(int(negative ? -level : level));
}

void DebugOut::Printf(const char* format, ...) {
    int saved = errno;
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    errno = saved;
}

void DebugOut::MakePrefix(StrBuf& out) {
    StrBuf when;
    DateTimeNs::Now().Format(when);
    char line[128];
    // gettid gives the kernel thread id, so lines from different threads of one process carry
    // different numbers even though the text says pid.
    std::snprintf(line, sizeof(line), "%s pid %d: ", when.Text(), (int)gettid());
    out.Set(line);
}

void DebugOut::PrintPrefix() {
    // The clock and local-time calls inside MakePrefix may set errno, so it is saved around the
    // whole prefix.
    int saved = errno;
    StrBuf prefix;
    MakePrefix(prefix);
    Printf("%s", prefix.Text());
    errno = saved;
}
