// MapTable: an ordered list of mapping lines (left and right halves with a kind) that
// translates paths in either direction, joins with another table and rewrites itself so that no
// line is partly hidden by a later one. Lines, inserts and translation are in maptable.cc; joins,
// disambiguation and the dump in maptablejoin.cc.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "map/mappattern.h"
#include "support/strbuf.h"

struct ErrorId;
class Joiner;

// The kind of a line; MapFlagChars gives the character the dump prints for each.
enum MapFlag : int {
    MapInclude = 0,  // maps paths
    MapExclude = 1,  // hides the paths it matches from the lines inserted before it
    MapOverlay = 2,  // maps paths without hiding them from the lines before it
    MapHavemap = 3,  // as overlay
    MapAtFlag = 4,   // made by no operation here; joins as the join table says, hides like include
    MapAndmap = 5,   // maps paths in addition to the lines before it
};
inline constexpr char MapFlagChars[] = " -+$@&";

enum class MapDirection { LeftToRight = 0, RightToLeft = 1 };

// One line. Its slot is its precedence: the newest line has the highest slot, count - 1.
struct MapEntry {
    MapFlag flag = MapInclude;
    int slot = 0;
    MapPattern half[2];  // 0 left, 1 right
};

// The work one table operation may do: a disambiguation, a join, or the inclusion checks of one
// directory's ignore rules (those that need a join share one budget for all directories). Each
// pair of lines looked at and each step of a join search takes a step; so do the lines an
// operation makes, by their lengths and the elements their comparisons with the newer lines look
// at (MapBudget::ElementsPerStep elements a step), so that no piece of the work grows with the
// lines' lengths uncounted. The bytes of the lines it makes are counted too. An operation that
// runs out of steps or bytes ends with the excessive-combinations error, however few lines its
// tables hold.
//
// The steps follow what the tables justify, under ceilings that hold whatever they hold: no
// operation takes more than MaxSteps steps (a few seconds) nor makes lines of more than MaxBytes
// bytes (their compiled form takes several times that in memory).
//
// A disambiguation joins only the pairs of a line and a newer line that can carve it (their
// heads agree and their tails do not differ on a side the newer line claims; overlays and
// havemaps claim nothing). It starts with Base steps and gets more for each line of its view,
// by the line's length, and for each pair it joins, by the pair's length. Each pair may spend at
// most its own allowance (PairSteps and more by its length; an ordinary pair's search takes a
// few dozen steps), whatever other pairs left unused: a pair that would is crafted, and so is
// the view.
// Every view may join FloorPairs pairs, so that small views resolve whatever their overlap (400
// lines that each carve every older one join 80,000); beyond that each line may be carved by
// PairsPerLine newer lines and by every newer exclusion, up to MaxPairs. Each pair may make
// LinesPerPair lines, plus SlackLines, up to MaxLines. A join gets steps for each line of its
// own limit (the lines its result may hold), by the average length of its tables' lines, and
// its pairs each their own allowance as above. The checks of ignore rules, which have no such
// measure, get Steps.
// The fuzz build gives every allowance less (Z8_MAP_BUDGET_STEPS), so that an input which
// spends it all ends quickly and only work that escapes the count shows as slow.
#ifndef Z8_MAP_BUDGET_STEPS
#define Z8_MAP_BUDGET_STEPS (1LL << 25)
#endif
// A figure of the shipped budget (2^25 steps) as this build's budget scales it, at least 1.
constexpr long long MapBudgetScaled(long long shipped) {
    const long long scaled = shipped * (Z8_MAP_BUDGET_STEPS) / (1LL << 25);
    return scaled > 0 ? scaled : 1;
}
class MapBudget {
public:
    static constexpr long long Steps = Z8_MAP_BUDGET_STEPS;
    // Pattern elements compared, or bytes compiled or copied, that cost as much as one step.
    static constexpr long long ElementsPerStep = 8;
    // The ceilings of any one operation: steps in all, and bytes of the lines it makes.
    static constexpr long long MaxSteps = MapBudgetScaled(1LL << 28);
    static constexpr long long MaxBytes = MapBudgetScaled(1LL << 26);
    // What making a line costs besides its bytes (compiling allocates), as does keeping a line of
    // the view.
    static constexpr long long LineSteps = MapBudgetScaled(1LL << 8);
    // A disambiguation's steps to start with, and for each line of its view (and its elements
    // for each byte of the line).
    static constexpr long long Base = MapBudgetScaled(1LL << 23);
    static constexpr long long StepsPerLine = MapBudgetScaled(1LL << 9);
    static constexpr long long LineWorkPerByte = MapBudgetScaled(1LL << 6);
    // What one pair of lines may spend at most: its steps, and its elements for each byte of
    // the two lines (joins give their pairs the same); and what each pair a disambiguation joins
    // adds to its steps.
    static constexpr long long PairSteps = MapBudgetScaled(1LL << 16);
    static constexpr long long PairWorkPerByte = MapBudgetScaled(1LL << 7);
    static constexpr long long StepsPerPair = MapBudgetScaled(1LL << 12);
    // The pairs a disambiguation may join: FloorPairs, and this many per line of the view plus
    // one per line and newer exclusion; at most MaxPairs. The lines it may make: the view's,
    // LinesPerPair per pair and SlackLines, at most MaxLines beyond the view's.
    static constexpr long long FloorPairs = MapBudgetScaled(1LL << 17);
    static constexpr long long PairsPerLine = 16;
    static constexpr long long MaxPairs = MapBudgetScaled(1LL << 21);
    static constexpr long long LinesPerPair = 4;
    static constexpr long long SlackLines = MapBudgetScaled(10000);
    static constexpr long long MaxLines = MapBudgetScaled(1LL << 19);
    // A join's steps for each line its result may hold, and its elements for each of those lines
    // and each byte of its tables' average line.
    static constexpr long long JoinStepsPerLine = MapBudgetScaled(1LL << 10);
    static constexpr long long JoinWorkPerByte = MapBudgetScaled(1LL << 6);
    // Elements of work between two looks at whether the thread's map work was interrupted.
    static constexpr long long InterruptInterval = 1LL << 18;

    // The ceilings in force: MaxSteps and MaxBytes, unless a test lowers them.
    static inline long long ceilingSteps = MaxSteps;
    static inline long long ceilingBytes = MaxBytes;

    MapBudget() : MapBudget(Steps) {}
    // Starts with steps (at most the ceiling); grants beyond the ceiling in all are refused.
    explicit MapBudget(long long steps);
    // No bound at all: what the bounds are checked against.
    static MapBudget Unbounded();

    bool Spent() const { return left < reserve; }
    // Steps left (0 once spent), to the current pair when one is confined.
    long long Left() const { return left > reserve ? (left - reserve) / ElementsPerStep : 0; }
    // Elements left (negative once spent).
    long long WorkLeft() const { return left - reserve; }
    void Take(long long steps) { left -= steps * ElementsPerStep; }
    void TakeWork(long long elements) { left -= elements; }
    // More steps or elements, for work the operation's tables justify, up to the ceiling.
    void Grant(long long steps) { GrantWork(steps * ElementsPerStep); }
    void GrantWork(long long elements);
    // Confines the work that follows (one pair's) to at most elements of what is left, until
    // Unconfine; Spent says whether it went over.
    void Confine(long long elements) { reserve = left > elements ? left - elements : 0; }
    void Unconfine() { reserve = 0; }
    // The bytes of a line made; past the ceiling the budget is spent.
    void TakeBytes(long long n);
    // Spends what is left.
    void Exhaust() { left = left < 0 ? left : -1; }
    // The steps taken and the bytes of the lines made so far.
    long long Used() const { return (granted - left) / ElementsPerStep; }
    long long Bytes() const { return bytes; }
    // Whether the thread's MapInterrupt says to stop, asked at most every InterruptInterval
    // elements of work; once it does, the budget is spent.
    bool Interrupted();

private:
    long long left;         // elements
    long long reserve = 0;  // elements the confined pair may not spend
    long long granted;      // elements granted in all, the start included
    long long ceiling;      // elements that may be granted in all
    long long bytes = 0;
    long long maxBytes;
    long long nextLook;  // Used() in elements at which to look for an interrupt next
    bool interrupted = false;
};

// Ctrl-C for the map work of one thread: while one lives, the thread's table operations call
// check (about every MapBudget::InterruptInterval elements of work) and end once it answers
// true. An interrupted disambiguation leaves the table as it was, to be resolved again at its
// next read; an interrupted join comes out empty. Scopes nest; the innermost is asked.
class MapInterrupt {
public:
    using Check = bool (*)(void* data);
    MapInterrupt(Check check, void* data);
    ~MapInterrupt();
    MapInterrupt(const MapInterrupt&) = delete;
    MapInterrupt& operator=(const MapInterrupt&) = delete;

    // Whether check answered true (it is not asked again then).
    bool Interrupted() const { return interrupted; }
    // Of the thread's innermost scope: whether it was interrupted (false when there is none),
    // and whether it is now, asking its check.
    static bool Pending();
    static bool Ask();

private:
    Check check;
    void* data;
    bool interrupted = false;
    MapInterrupt* outer;
};

// The work of a table's last disambiguation, or of the join that made it: steps taken, pairs of
// lines joined, lines made and their bytes.
struct MapWork {
    long long steps = 0;
    long long pairs = 0;
    long long lines = 0;
    long long bytes = 0;
};

// One translation of a path: the line that made it and the text.
struct MapResult {
    const MapEntry* entry;
    StrBuf text;
};
using MapResultArray = std::vector<MapResult>;

class MapTable {
public:
    MapTable();
    ~MapTable();
    MapTable(const MapTable&) = delete;
    MapTable& operator=(const MapTable&) = delete;

    int Count() const { return int(lines.size()); }
    // The line of a slot (0 is the line of lowest precedence), or null.
    const MapEntry* Get(int slot) const {
        return slot >= 0 && slot < Count() ? lines[size_t(slot)].get() : nullptr;
    }

    // -1: every half follows the process-wide CaseMode; 0 exact; 1 ASCII case folding. Applies
    // to the lines already held and to every line inserted later.
    void SetCaseMode(int mode);
    int GetCaseMode() const { return caseMode; }

    int HasIncludes() const { return hasIncludes; }
    int HasOverlays() const { return hasOverlays; }
    int HasHavemaps() const { return hasHavemaps; }
    int HasAndmaps() const { return hasAndmaps; }
    // Why a join came out empty (null when it did not), and whether the budget stopped a join or
    // a disambiguation.
    const ErrorId* EmptyReason() const { return emptyReason; }
    int JoinError() const { return joinError; }

    // A new line of the highest precedence.
    void Insert(const StrPtr& left, const StrPtr& right, MapFlag flag);
    // As Insert, unless one of the 8 newest lines already says what the new one would. The
    // compiling and the comparisons take from budget when one is given; once it is spent the
    // comparisons give up, and whether the line was inserted no longer matters.
    void InsertUnique(const StrPtr& left, const StrPtr& right, MapFlag flag,
                      MapBudget* budget = nullptr);
    // Copies other's lines above this table's, in other's order: (left, right) when forward is
    // set, (right, left) when backward is set (below the forward copy of the same line).
    void InsertTable(const MapTable& other, bool forward, bool backward);
    // Drops every line and the join results; the case mode stays.
    void Clear();
    // Reverses the precedence of the lines.
    void ReverseOrder();

    // The line that maps the path on the given side (0 left, 1 right) and the translation in out,
    // or null when no line maps it.
    const MapEntry* Translate(int side, const StrPtr& path, StrBuf& out);
    // Every translation of the path, highest precedence first (empty when none).
    MapResultArray TranslateAll(int side, const StrPtr& path);

    // Rewrites the table so that each line maps only what the lines of higher precedence leave
    // to it: each line is preceded by exclusion lines that carve out what newer lines map. A
    // table that needs more than its MapBudget for it is left empty, with the excessive-
    // combinations reason and JoinError set, and the answer is false; so is a table whose
    // disambiguation the thread's MapInterrupt ended, but its lines stay as they were. Without
    // bounded, nothing is counted (for checking the bounds).
    bool Disambiguate(bool bounded = true);
    // What the last disambiguation, or the join that made this table, took.
    const MapWork& Work() const { return work; }

    // This table restricted to what side otherSide of other covers (side `side` of this table
    // joined with it); the lines keep this table's halves. The pairs are found through other's
    // search structure, built first when no translation built it, so that the result and the
    // work do not depend on what ran before; a pair that makes too many wildcards yields nothing
    // and sets the excessive-combinations reason. A join that spends its MapBudget comes out
    // empty, with that reason and JoinError set, as does one whose result reaches its limit
    // (without JoinError).
    std::unique_ptr<MapTable> Join(int side, MapTable& other, int otherSide,
                                   const ErrorId* reason = nullptr);
    // The composition: lines from this table's other side (1 - side) to other's other side
    // (1 - otherSide), through what side `side` of this and side otherSide of other share.
    std::unique_ptr<MapTable> Join2(int side, MapTable& other, int otherSide,
                                    const ErrorId* reason = nullptr);
    // Whether any path the pattern matches is included by side `side` of the table; against a
    // table of one line that maps a fixed directory and all below it, found without a join.
    // The check takes from budget when one is given (the checks of one directory share one),
    // else from a budget of its own, and a join from joinBudget when one is given, else from the
    // same; a spent budget answers false.
    static bool JoinCheck(const StrPtr& pattern, int side, MapTable& table,
                          MapBudget* budget = nullptr, MapBudget* joinBudget = nullptr);

    // Debug output: a header and one line per entry, newest first or, with oldestFirst, oldest
    // first.
    void Dump(const char* label, bool oldestFirst = false) const;

private:
    // The lines of one side grouped by fixed head, for translations and tree joins. Heads are
    // sorted (a prefix before its extensions, case folded when the case mode folds); each group
    // holds the lines of one head, highest slot first, and knows the longest other head that is
    // a prefix of its own.
    struct Search {
        struct Group {
            uint32_t first;
            uint32_t count;
            int parent;
        };
        bool built = false;
        bool fold = false;
        std::vector<const MapEntry*> entries;
        std::vector<Group> groups;
        std::vector<int> found;         // scratch: groups of one search
        std::vector<uint32_t> cursors;  // scratch: the merge over them
    };

    // Compiles a half as Insert does, in the table's case mode.
    void Compile(const StrPtr& text, MapPattern& half) const;
    void Insert(MapPattern&& left, MapPattern&& right, MapFlag flag);
    bool FoldsHeads() const;
    // The search structure of a side, its heads ordered with case folded as the table's halves
    // fold it, or as fold says (a join groups the other table's heads as its own halves compare).
    Search& SearchOf(int side);
    Search& SearchOf(int side, bool fold);
    void FindGroups(Search& s, int side, const char* key, uint32_t len, bool extensions);
    template <class Visit>
    void ForEachCandidate(int side, const StrPtr& path, Visit visit);
    // The join itself, taking from budget, or from a budget by its own limit when none is given.
    std::unique_ptr<MapTable> JoinEntries(int side, MapTable& other, int otherSide, Joiner& joiner,
                                          const ErrorId* reason, MapBudget* budget);
    // Fills s with the lines of a side whose flags are in the mask (bit 1 << flag), grouped as
    // SearchOf does.
    void BuildSearch(Search& s, int side, bool fold, unsigned flags) const;
    // A newer line that can carve a line, and the sides (bit 1 left, 2 right) on which it can.
    struct Carver {
        const MapEntry* entry;
        int sides;
    };
    // The newer lines of the carving searches that can carve the line at slot, highest first.
    void Overlapping(Search (&carving)[2], int slot, std::vector<Carver>& out, MapBudget& budget);
    // Ends an operation that spent its budget: no lines, the excessive-combinations reason.
    void Exhausted();
    void DropSearches();

    std::vector<std::unique_ptr<MapEntry>> lines;  // by slot
    Search search[2];
    const ErrorId* emptyReason = nullptr;
    int joinError = 0;
    int hasIncludes = 0;
    int hasOverlays = 0;
    int hasHavemaps = 0;
    int hasAndmaps = 0;
    int caseMode = -1;
    MapWork work;
};
