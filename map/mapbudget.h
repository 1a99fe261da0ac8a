// MapBudget: what one map operation (a resolution, a join, a translation) may spend, and the
// thread's Ctrl-C (WorkInterrupt) asked as the work goes on. Below the pattern and table code,
// which both take from it.
#pragma once

#include <algorithm>
#include <vector>

#include "support/workinterrupt.h"

// The work one map operation may do: a resolution of a table's lines, a join, a translation,
// or the inclusion checks of one directory's ignore rules.
//
// Work is counted in units, each kind of work by what it costs on this project's machines
// (measured side by side, so that a resolution of 50,000 projects under 20 exclusions, which
// makes two million lines, costs per unit what the costliest crafted work does: about half a
// nanosecond on an idle machine, twice that when every core is busy). What costs most is the
// memory that new lines take and touch, then the steps of join searches, the lines an index
// finds, compiling, and the elements that matching looks at. The bytes of the lines an
// operation holds and makes (its own compiled lines included) and the lines it makes are
// counted too. Bounds sit only where work is truly unbounded:
// - one pair of lines may spend at most its own allowance on its join search (PairWork and
//   PairWorkPerByte of the two lines), however much the operation has left: joins of real
//   lines take a few thousand units (two lines with eight "..." between them, 80,000 steps),
//   and a pair that would take more is crafted;
// - no operation takes more than MaxWork units (seven seconds or so), holds and makes lines of
//   more than MaxBytes bytes (about 1.4 GB of memory), or makes more than MaxLines lines.
// An operation that goes over a bound ends with the excessive-combinations error; it never
// returns part of its result.
// The fuzz build gives every bound less (Z8_MAP_BUDGET_STEPS), so that an input which spends it
// all ends quickly and only work that escapes the count shows as slow.
#ifndef Z8_MAP_BUDGET_STEPS
#define Z8_MAP_BUDGET_STEPS (1LL << 25)
#endif
// A figure of the shipped bounds (2^25 steps) as this build's bounds scale it, at least 1.
constexpr long long MapBudgetScaled(long long shipped) {
    const long long scaled = shipped * (Z8_MAP_BUDGET_STEPS) / (1LL << 25);
    return scaled > 0 ? scaled : 1;
}
class MapBudget {
public:
    // What each kind of work takes, in units. A step (Take) is a step of a join search; a line
    // that an index finds takes VisitSteps (a cache miss and a look-up); compiling a line takes
    // CompileWork a byte (it allocates and fills an element for each), keeping it LineSteps
    // besides, and the memory it takes MemoryWork a byte.
    static constexpr long long ElementsPerStep = 32;
    // An element or position that matching and coverage look at.
    static constexpr long long MatchWork = 2;
    static constexpr long long VisitSteps = 4;
    static constexpr long long CompileWork = 20;
    static constexpr long long LineSteps = 16;
    static constexpr long long MemoryWork = 4;
    // A byte of output copied or converted.
    static constexpr long long CopyWork = 1;
    // The bytes copied between two looks at the budget when output is made in pieces.
    static constexpr long long CopyPiece = 1LL << 20;
    // The bytes a line held takes in memory besides its text (compiled elements, the entry).
    static constexpr long long LineBytes = 256;
    static constexpr long long BytesPerTextByte = 6;

    // The ceilings of any one operation: units, bytes held and made, lines made.
    static constexpr long long MaxWork = MapBudgetScaled(13LL << 30);
    static constexpr long long MaxBytes = MapBudgetScaled(11LL << 27);
    static constexpr long long MaxLines = MapBudgetScaled(4LL << 20);
    // One pair's join search: PairWork units, and PairWorkPerByte for each byte of its lines.
    static constexpr long long PairWork = MapBudgetScaled(1LL << 27);
    static constexpr long long PairWorkPerByte = MapBudgetScaled(1LL << 10);
    // What each translation adds to a walk's budget (MapBudget::Walk).
    static constexpr long long TranslationWork = MapBudgetScaled(1LL << 22);
    // The steps of the ignore rules' checks of a directory, and of the joins of a walk's checks,
    // which have no operation of their own to measure.
    static constexpr long long Steps = MapBudgetScaled(1LL << 25);
    // Units of work between two looks at whether the thread's map work was interrupted.
    static constexpr long long InterruptInterval = 1LL << 22;

    // The ceilings in force: the ones above, unless a test lowers them.
    static inline long long ceilingWork = MaxWork;
    static inline long long ceilingBytes = MaxBytes;
    static inline long long ceilingLines = MaxLines;

    // The bounds of one operation.
    MapBudget();
    // Starts with steps (at most the ceiling).
    explicit MapBudget(long long steps);
    // No bound at all: what the bounds are checked against.
    static MapBudget Unbounded();
    // For the translations of a walk: it starts with nothing, and each translation first adds
    // TranslationWork, with no ceiling in all, so that translations of real maps never run out
    // however many there are.
    static MapBudget Walk();

    bool Spent() const { return left < reserve || exhausted; }
    // Steps left (0 once spent), to the current pair when one is confined.
    long long Left() const {
        return !exhausted && left > reserve ? (left - reserve) / ElementsPerStep : 0;
    }
    // Units left (negative once spent).
    long long WorkLeft() const { return exhausted ? -1 : left - reserve; }
    void Take(long long steps) { left -= steps * ElementsPerStep; }
    void TakeWork(long long units) { left -= units; }
    // More units, up to the ceiling.
    void GrantWork(long long units);
    // Confines the work that follows (one pair's) to at most units of what is left, until
    // Unconfine; Spent says whether it went over.
    void Confine(long long units) { reserve = left > units ? left - units : 0; }
    void Unconfine() { reserve = 0; }
    // The steps of sorting n items (or keeping them in a heap): one an item at each level.
    static long long SortSteps(size_t n) {
        long long levels = 1;
        while ((size_t(1) << levels) < n) ++levels;
        return static_cast<long long>(n) * levels;
    }
    // The memory a line of n bytes of text takes.
    static long long Memory(long long n) { return LineBytes + BytesPerTextByte * n; }
    // A line of n bytes of text, once compiled: Make counts a line made (its steps, the memory
    // it takes and touches, and its count), Keep a copy the operation keeps of a line of its
    // own, Hold the memory of a line it has already. Past a ceiling the budget is spent.
    void Make(long long n);
    void Keep(long long n);
    void Hold(long long n);
    // Bytes an operation gives back (a translation, the texts of a list of lines), counted as
    // they are made, each copy of them (the native text, the caller's string) once: past the
    // byte ceiling the budget is spent. The copying takes CopyWork a byte besides (TakeWork),
    // as it goes, so that a long output looks for Ctrl-C as it is made.
    void Output(long long n) { HoldBytes(n); }
    // The copies of a translation's text that the operation holds in all: the bindings give
    // back a string of their own beside it (2). A translation counts them all as it is made.
    void SetOutputCopies(int n) { outputCopies = n; }
    long long OutputCopies() const { return outputCopies; }
    // The work of copying n bytes of a translation's text as it is made: the copy, and the memory
    // of each copy the operation holds, new to the work as a line's is (a long text takes fresh
    // pages, each a fault).
    long long OutputWork(long long n) const { return (CopyWork + MemoryWork * outputCopies) * n; }
    // Memory of n bytes that the operation holds besides its lines (a table of its own).
    void HoldBytes(long long n) {
        bytes += n;
        if (bytes > maxBytes) Exhaust();
    }
    // Spends what is left (the work taken stays as it was).
    void Exhaust() { exhausted = true; }
    // The units taken, and the bytes held and made so far.
    long long Used() const { return granted - left; }
    long long Bytes() const { return bytes; }
    // Whether the thread's WorkInterrupt says to stop, asked at most every InterruptInterval
    // units of work; once it does, the budget is spent.
    bool Interrupted() {
        if (interrupted || granted - left < nextLook) return interrupted;
        nextLook = granted - left + InterruptInterval;
        return InterruptedNow();
    }
    // The same, asked now however little work was taken since the last look: for work whose
    // units are taken once it is done (compiling and copying a line of many megabytes).
    bool InterruptedNow();

private:
    long long left;         // units
    long long reserve = 0;  // units the confined pair may not spend
    long long granted;      // units granted in all, the start included
    long long ceiling;      // units that may be granted in all
    long long bytes = 0;
    long long maxBytes;
    long long lines = 0;
    long long maxLines;
    long long outputCopies = 1;
    // Used() at which to look for an interrupt next: short work (most translations) never asks.
    long long nextLook = InterruptInterval;
    bool interrupted = false;
    bool exhausted = false;
};

// Sorts v by less in runs, then merges the runs, a step an element at each level, looking for
// Ctrl-C between runs and merges (sorting millions of keys takes a second or more): false once
// the budget is spent or the work interrupted, v then in no particular order.
template <class T, class Less>
bool MapSortInSteps(std::vector<T>& v, Less less, MapBudget& budget) {
    constexpr size_t Run = size_t(1) << 14;
    constexpr long long RunLevels = 14;
    const size_t n = v.size();
    for (size_t at = 0; at < n; at += Run) {
        const size_t end = std::min(n, at + Run);
        std::sort(v.begin() + long(at), v.begin() + long(end), less);
        budget.Take(static_cast<long long>(end - at) * RunLevels);
        if (budget.Spent() || budget.Interrupted()) return false;
    }
    std::vector<T> merged;
    for (size_t width = Run; width < n; width *= 2) {
        merged.resize(n);
        for (size_t at = 0; at < n; at += 2 * width) {
            const size_t mid = std::min(n, at + width), end = std::min(n, at + 2 * width);
            std::merge(v.begin() + long(at), v.begin() + long(mid), v.begin() + long(mid),
                       v.begin() + long(end), merged.begin() + long(at), less);
            budget.Take(static_cast<long long>(end - at));
            if (budget.Spent() || budget.Interrupted()) return false;
        }
        v.swap(merged);
    }
    return true;
}
