// ProgressReport: the base of every progress indicator. It records description, units, total
// and position with a bit for each change, and calls its subclass's DoReport at most every
// half second (at once for a final report).
#pragma once

#include "support/strbuf.h"
#include "support/ticktimer.h"

class ProgressReport {
public:
    // Bits of `changes`: what changed since the subclass last cleared them.
    enum Change {
        CHANGE_DESCRIPTION = 1,
        CHANGE_UNITS = 2,
        CHANGE_TOTAL = 4,
        CHANGE_POSITION = 8,
        CHANGE_NEW = 16,
    };

    explicit ProgressReport(TickTimer::Clock clock = TickTimer::SystemTicks);
    virtual ~ProgressReport() = default;

    virtual void SetDescription(const StrPtr& text);
    virtual void SetUnits(int units);
    virtual void SetTotal(int total);
    virtual void SetPosition(int position, int final = 0);
    virtual void Increment(int delta = 1, int final = 0);
    // A final report goes out now; others only when 500 ms passed since the last one.
    virtual void ReportIfDue(int final);
    // Shows the progress; subclasses read and clear `changes`.
    virtual void DoReport(int final) {}

protected:
    int changes = CHANGE_NEW;
    StrBuf description;
    int units = 0;
    int total = -1;  // unknown
    int position = 0;
    TickTimer timer;
};
