// MapTable: an ordered list of mapping lines (left and right halves with a kind) that
// translates paths in either direction, joins with another table and rewrites itself so that no
// line is partly hidden by a later one. Lines, inserts and translation are in maptable.cc; joins,
// disambiguation and the dump in maptablejoin.cc.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "map/mapbudget.h"
#include "map/mappattern.h"
#include "map/mapprefixorder.h"
#include "map/mapstore.h"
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

// One line. Its slot is its precedence: the newest line has the highest slot, count - 1. A
// table's lines and their halves live in its MapStore.
struct MapEntry {
    MapFlag flag = MapInclude;
    int slot = 0;
    MapPattern half[2];  // 0 left, 1 right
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
        return slot >= 0 && slot < Count() ? lines[size_t(slot)] : nullptr;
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
    // Whether the bounds of its MapBudget ended the join that made the table, or its last
    // resolution (it then holds no lines).
    bool Overrun() const { return overrun; }
    // Why the join that made the table left lines out, so that its lines are no result: the
    // join-limit error when the result reached its limit (it is then empty), a wildcard error
    // when a pair made more wildcards than map.maxwild allows (its lines are missing); or why its
    // last resolution failed for such a pair (it is then empty). Null otherwise.
    const ErrorId* Cut() const { return cut; }

    // A new line of the highest precedence. With a budget, compiling a long line looks for
    // Ctrl-C as it goes (its units are the caller's to take): false, no line inserted, once the
    // work is interrupted.
    bool Insert(const StrPtr& left, const StrPtr& right, MapFlag flag, MapBudget* budget = nullptr);
    // The same for halves compiled already (copied; they take the table's case mode).
    void Insert(const MapPattern& left, const MapPattern& right, MapFlag flag);
    // The newest lines InsertUnique looks at.
    static constexpr int LookBack = 8;
    // As Insert, unless one of the 8 newest lines already says what the new one would. The
    // compiling and the comparisons take from budget when one is given; once it is spent the
    // comparisons give up, and whether the line was inserted no longer matters.
    void InsertUnique(const StrPtr& left, const StrPtr& right, MapFlag flag,
                      MapBudget* budget = nullptr);
    // The same for halves compiled already (they take the table's case mode).
    void InsertUnique(const MapPattern& left, const MapPattern& right, MapFlag flag,
                      MapBudget* budget = nullptr);
    // Copies other's lines above this table's, in other's order: (left, right) when forward is
    // set, (right, left) when backward is set (below the forward copy of the same line).
    void InsertTable(const MapTable& other, bool forward, bool backward);
    // Drops every line and the join results; the case mode stays.
    void Clear();
    // The same, the lines dropped newest first in steps that take their work from budget and
    // look for Ctrl-C, their memory then given back chunk by chunk: false once the work is
    // interrupted, the older lines then still held (a table to clear again, not one to read).
    bool Clear(MapBudget& budget);
    // Reverses the precedence of the lines.
    void ReverseOrder();

    // Whether these lines, a resolution (or a resolution with its sides exchanged), translate
    // with their sides exchanged both ways as they do once resolved again: when every line is an
    // include or an exclusion and each include is exact (its two halves hold the same
    // wildcards, each once, and each half splits a path it matches in one way only). Each
    // include of a resolution is then carved, on either side, by exclusions that match exactly
    // what newer lines claim of it, so that the lines already map each pair of paths both ways
    // as their resolution would: resolved again, sides exchanged, they make only exclusions that
    // change no translation. The elements looked at take from the budget; false, too, once the
    // work is interrupted.
    bool ReversesResolved(MapBudget& budget) const;
    // Copies other's lines after this table's, in other's order, their halves compiled as they
    // are with their sides exchanged, each taking a kept line's work from the budget: false
    // when the work was interrupted or spent it.
    bool PlaceSwapped(const MapTable& other, MapBudget& budget);

    // The line that maps the path on the given side (0 left, 1 right) and the translation in out,
    // or null when no line maps it. With a budget, the lines looked at, the matching and the
    // translation made (its bytes as output, MapBudget::Output) take from it, and a translation
    // that spends it, or that the thread's WorkInterrupt ends, finds nothing (the budget then
    // says Spent).
    const MapEntry* Translate(int side, const StrPtr& path, StrBuf& out,
                              MapBudget* budget = nullptr);
    // Every translation of the path, highest precedence first (empty when none); bounded as
    // Translate.
    MapResultArray TranslateAll(int side, const StrPtr& path, MapBudget* budget = nullptr);

    // Rewrites the table so that each line maps only what the lines of higher precedence leave
    // to it: each line is preceded by exclusion lines that carve out what newer lines map. An
    // exclusion identical to one of the run of exclusions placed just above it changes no
    // translation and is left out, unless repeats says to keep it (to check that leaving it out
    // changes nothing): lines resolved before, carved again, make each of their exclusions once.
    // A table that needs more than its MapBudget for it is left empty, with the excessive-
    // combinations reason, JoinError and Overrun set, and the answer is false; so is a table in
    // which a carving pair would make more numbered wildcards than a joined line may hold (the
    // line carved would stay wider than it maps), with Cut saying so; so is a table whose
    // disambiguation the thread's WorkInterrupt ended, but its lines stay as they were. The work
    // is taken from budget when one is given (MapBudget::Unbounded for checking the bounds), else
    // from a budget of its own.
    enum class Repeats { Dropped, Kept };
    bool Disambiguate(MapBudget* budget = nullptr, Repeats repeats = Repeats::Dropped);
    // What the last disambiguation, or the join that made this table, took.
    const MapWork& Work() const { return work; }

    // This table restricted to what side otherSide of other covers (side `side` of this table
    // joined with it); the lines keep this table's halves. The pairs are found through an index
    // of other's side (MapPairIndex) built for the join, so that the result and the work do not
    // depend on what ran before; a pair that makes too many wildcards yields nothing and sets
    // the excessive-combinations reason. A join that its MapBudget ends comes out empty, with
    // that reason, JoinError and Overrun set; one whose result reaches its limit comes out
    // empty with the reason alone. The work is taken from budget when one is given, else from a
    // budget of its own.
    std::unique_ptr<MapTable> Join(int side, MapTable& other, int otherSide,
                                   const ErrorId* reason = nullptr, MapBudget* budget = nullptr);
    // The composition: lines from this table's other side (1 - side) to other's other side
    // (1 - otherSide), through what side `side` of this and side otherSide of other share.
    std::unique_ptr<MapTable> Join2(int side, MapTable& other, int otherSide,
                                    const ErrorId* reason = nullptr, MapBudget* budget = nullptr);
    // Whether any path the pattern matches is included by side `side` of the table; against a
    // table of one line that maps a fixed directory and all below it, found without a join.
    // The check takes from budget when one is given (the checks of one directory share one),
    // else from a budget of its own, and a join from joinBudget when one is given, else from the
    // same; a spent budget answers false. A join that left lines out (it reached its limit, or
    // a pair made more wildcards than map.maxwild allows) answers true: the pattern may reach in.
    static bool JoinCheck(const StrPtr& pattern, int side, MapTable& table,
                          MapBudget* budget = nullptr, MapBudget* joinBudget = nullptr);

    // Debug output: a header and one line per entry, newest first or, with oldestFirst, oldest
    // first.
    void Dump(const char* label, bool oldestFirst = false) const;

private:
    // The lines of one side grouped by fixed head, for translations: the heads in a prefix
    // order (case folded when the case mode folds), added newest line first, so that item k is
    // the line of slot Count() - 1 - k and each group holds the lines of one head highest slot
    // first.
    struct Search {
        bool built = false;
        bool fold = false;
        MapPrefixOrder order;
        std::vector<uint32_t> found;    // scratch: groups of one search
        std::vector<uint32_t> cursors;  // scratch: the merge over them
    };

    // The case mode of the halves of this table's lines.
    int HalfCaseMode() const { return caseMode == 0 || caseMode == 1 ? caseMode : -1; }
    // Compiles a half as Insert does, in the table's case mode; false when the budget's Ctrl-C
    // stopped it.
    bool Compile(const StrPtr& text, MapPattern& half, MapBudget* budget) const;
    // A new line in the store, whose halves the caller sets, then adds.
    MapEntry* NewLine(MapFlag flag);
    void Add(MapEntry* line);
    // Inserts copies of halves as they are (case mode included); false, no line inserted, when
    // the budget's Ctrl-C stopped the copying of a long one.
    bool Place(const MapPattern& left, const MapPattern& right, MapFlag flag,
               MapBudget* budget = nullptr);
    bool FoldsHeads() const;
    // The search structure of a side, built on first use, its heads ordered with case folded as
    // the table's halves fold it; null when the build went over its own ceiling or the thread's
    // WorkInterrupt ended it (nothing is left built then).
    Search* SearchOf(int side);
    // False when the search structure could not be built (the budget is then spent).
    template <class Visit>
    bool ForEachCandidate(int side, const StrPtr& path, MapBudget* budget, Visit visit);
    // The join itself, taking from budget, or from a budget of its own when none is given.
    std::unique_ptr<MapTable> JoinEntries(int side, MapTable& other, int otherSide, Joiner& joiner,
                                          const ErrorId* reason, MapBudget* budget);
    // Joins two halves with the pair confined to its own allowance; false when it went over.
    static bool JoinPair(Joiner& joiner, const MapPattern& a, const MapPattern& b, long long bytes);
    // Ends an operation that spent its budget: no lines, the excessive-combinations reason.
    void Exhausted();
    void DropSearches();
    // The lines InsertUnique looks back at, newest first, into window: how many there are.
    int Recent(const MapEntry* (&window)[LookBack]) const;

    // While a resolution places its lines in this table (maptablejoin.cc): the lines placed, so
    // that an exclusion identical to one of the run of exclusions placed before it is looked back
    // at as if it were there, but never made.
    class Placing;
    Placing* placing = nullptr;
    int PlacedRecent(const MapEntry* (&window)[LookBack]) const;
    // Whether the line repeats an exclusion of that run (it is then placed as that one).
    bool PlacedBefore(const MapPattern& left, const MapPattern& right, MapFlag flag);

    // The lines and their halves. Lines are only ever dropped all at once, with the store's
    // chunks: an entry owns no memory of its own, so none is destroyed one by one.
    MapStore store;
    std::vector<MapEntry*> lines;  // by slot
    MapPattern scratch[2];         // InsertUnique's halves
    Search search[2];
    const ErrorId* emptyReason = nullptr;
    int joinError = 0;
    bool overrun = false;
    const ErrorId* cut = nullptr;
    int hasIncludes = 0;
    int hasOverlays = 0;
    int hasHavemaps = 0;
    int hasAndmaps = 0;
    int caseMode = -1;
    MapWork work;
};
