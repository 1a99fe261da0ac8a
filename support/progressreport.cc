// Progress bookkeeping and the half-second rate limit.
#include "support/progressreport.h"

#include <climits>

// The timer starts here, so the first non-final report waits 500 ms from construction.
ProgressReport::ProgressReport(TickTimer::Clock clock) : timer(clock) {
    timer.Start();
}

void ProgressReport::SetDescription(const StrPtr& text) {
    description.Set(text);
    changes |= CHANGE_DESCRIPTION;
}

void ProgressReport::SetUnits(int u) {
    units = u;
    changes |= CHANGE_UNITS;
}

void ProgressReport::SetTotal(int t) {
    total = t;
    changes |= CHANGE_TOTAL;
}

void ProgressReport::SetPosition(int p, int final) {
    // Only a real change sets the bit, but the check for a due report runs either way.
    if (p != position) {
        position = p;
        changes |= CHANGE_POSITION;
    }
    ReportIfDue(final);
}

void ProgressReport::Increment(int delta, int final) {
    if (delta) {
        // Saturate rather than wrap: positions count whatever the caller counts.
        long long p = (long long)position + delta;
        // Example: INT_MAX-1 plus 5 gives INT_MAX.
        position = p > INT_MAX ? INT_MAX : p < INT_MIN ? INT_MIN : (int)p;
        changes |= CHANGE_POSITION;
    }
    ReportIfDue(final);
}

void ProgressReport::ReportIfDue(int final) {
    if (final) {
        DoReport(final);
        return;
    }
    // The timer restarts only when a timed report goes out. A final report leaves the timer as it
    // was.
    if (timer.ElapsedMs() >= 500) {
        timer.Restart();
        DoReport(final);
    }
}
