// MapBudget: the work an operation may do, and the looks at Ctrl-C it makes as the work goes on.
#include "map/mapbudget.h"

#include <algorithm>
#include <climits>

// Takes the ceilings in force when it is built, so a test that lowers ceilingWork affects only
// budgets made after that.
MapBudget::MapBudget()
    : left(ceilingWork),
      granted(ceilingWork),
      ceiling(ceilingWork),
      maxBytes(ceilingBytes),
      maxLines(ceilingLines) {}

MapBudget::MapBudget(long long steps) : MapBudget() {
    // Steps become units: 1,000 steps start the budget with 32,000 units, or with the ceiling when
    // that is less.
    left = granted = std::min(steps * ElementsPerStep, ceiling);
}

MapBudget MapBudget::Unbounded() {
    MapBudget b;
    b.left = b.granted = b.ceiling = b.maxBytes = b.maxLines = LLONG_MAX / 4;
    return b;
}

MapBudget MapBudget::Walk() {
    MapBudget b;
    b.left = b.granted = 0;
    // It starts with no work, but the ceiling is so high that GrantWork never clips the allowance
    // each translation adds.
    b.ceiling = LLONG_MAX / 4;
    return b;
}

void MapBudget::GrantWork(long long units) {
    // Grants stop at the ceiling: with ceiling 100 and 90 granted, a grant of 30 adds only 10.
    units = std::min(units, ceiling - granted);
    if (units <= 0) return;
    granted += units;
    left += units;
}

void MapBudget::Make(long long n) {
    Keep(n);
    if (++lines > maxLines) Exhaust();
}

void MapBudget::Keep(long long n) {
    Take(LineSteps);
    TakeWork(MemoryWork * Memory(n));
    Hold(n);
}

void MapBudget::Hold(long long n) {
    HoldBytes(Memory(n));
}

bool MapBudget::InterruptedNow() {
    if (interrupted) return true;
    interrupted = WorkInterrupt::Ask();
    // Once interrupted the budget stays spent, and later calls answer true without asking again.
    if (interrupted) Exhaust();
    return interrupted;
}
