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
// pair of lines looked at and each step of a join search takes a step; so do the lines a join
// makes, by their lengths and the elements their comparisons with the newer lines look at
// (MapBudget::ElementsPerStep elements a step), so that no piece of the work grows with the
// lines' lengths uncounted. An operation that runs out ends with the excessive-combinations
// error, however few lines its tables hold.
//
// The steps follow what the tables justify rather than a fixed total. A disambiguation starts
// with Base (a small fraction of a second) and gets more for each line of its view and for each
// pair of a line and a newer line that can carve it, by the pair's length: an ordinary pair's
// search takes a few dozen steps, so a view of any size resolves in steps that follow its result,
// while a crafted pair that searches for millions of steps spends the lot however many lines the
// view holds. The pairs themselves are bounded by the view: each line may be carved by
// PairsPerLine newer lines and by every newer exclusion (lines times exclusions), and each pair
// may make LinesPerPair lines, plus SlackLines. A join gets steps for each line of its own limit
// (the lines its result may hold), by the average length of its tables' lines. The checks of
// ignore rules, which have no such measure, get Steps.
// The fuzz build gives every allowance less (Z8_MAP_BUDGET_STEPS), so that an input which
// spends it all ends quickly and only work that escapes the count shows as slow.
#ifndef Z8_MAP_BUDGET_STEPS
#define Z8_MAP_BUDGET_STEPS (1LL << 25)
#endif
class MapBudget {
public:
    static constexpr long long Steps = Z8_MAP_BUDGET_STEPS;
    // Pattern elements compared, or bytes compiled or copied, that cost as much as one step.
    static constexpr long long ElementsPerStep = 8;
    // A disambiguation's steps to start with, for each line of its view and for each pair of
    // lines it joins, and its elements for each byte of that pair's halves.
    static constexpr long long Base = Steps >> 2;
    static constexpr long long StepsPerLine = Steps >> 17;
    static constexpr long long StepsPerPair = Steps >> 16;
    static constexpr long long PairWorkPerByte = Steps >> 19;
    // The pairs a disambiguation may join: this many per line of the view, plus one per line and
    // newer exclusion. The lines it may make: the view's, LinesPerPair per pair, and SlackLines.
    static constexpr long long PairsPerLine = 16;
    static constexpr long long LinesPerPair = 4;
    static constexpr long long SlackLines = 10000;
    // Whatever the view's size, past these it is crafted: lines times exclusions grows with the
    // square of its length. A view of 100,000 lines with five global exclusions joins about half
    // a million pairs into about 600,000 lines.
    static constexpr long long MaxPairs = Steps >> 4;
    static constexpr long long MaxLines = Steps >> 5;
    // A join's steps for each line its result may hold, and its elements for each of those lines
    // and each byte of its tables' average line.
    static constexpr long long JoinStepsPerLine = Steps >> 17;
    static constexpr long long JoinWorkPerByte = Steps >> 19;

    MapBudget() : MapBudget(Steps) {}
    explicit MapBudget(long long steps) : left(steps * ElementsPerStep) {}

    bool Spent() const { return left < 0; }
    // Steps left (0 once spent).
    long long Left() const { return left > 0 ? left / ElementsPerStep : 0; }
    // Elements left (negative once spent).
    long long WorkLeft() const { return left; }
    void Take(long long steps) { left -= steps * ElementsPerStep; }
    void TakeWork(long long elements) { left -= elements; }
    // More steps or elements, for work the operation's tables justify.
    void Grant(long long steps) { left += steps * ElementsPerStep; }
    void GrantWork(long long elements) { left += elements; }

private:
    long long left;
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
    // combinations reason and JoinError set, and the answer is false.
    bool Disambiguate();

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
    // The newer lines that can carve the line at slot (overlays and havemaps carve nothing).
    void Overlapping(int slot, std::vector<const MapEntry*>& out, MapBudget& budget);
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
};
