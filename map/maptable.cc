// MapTable: inserting and copying lines, the per-side search structure, and translation.
#include "map/maptable.h"

#include <algorithm>
#include <climits>
#include <new>

#include "support/casemode.h"
#include "support/debugout.h"
#include "support/error.h"
#include "support/strutil.h"
#include "support/tunables.h"

namespace {

const char* HeadText(const MapEntry* e, int side) {
    return e->half[side].Text().Text();
}
uint32_t HeadLength(const MapEntry* e, int side) {
    return uint32_t(e->half[side].FixedLen());
}

}  // namespace

MapTable::MapTable() = default;
MapTable::~MapTable() = default;

void MapTable::SetCaseMode(int mode) {
    caseMode = mode;
    for (MapEntry* e : lines) {
        e->half[0].SetCaseMode(mode);
        e->half[1].SetCaseMode(mode);
    }
    DropSearches();
}

bool MapTable::Compile(const StrPtr& text, MapPattern& half, MapBudget* budget) const {
    half.SetCaseMode(HalfCaseMode());
    return half.Set(text, budget);
}

static_assert(alignof(MapEntry) <= MapStore::Align);

MapEntry* MapTable::NewLine(MapFlag flag) {
    // Room in the list first, so that a line whose halves are set is always added.
    if (lines.size() == lines.capacity()) lines.reserve(std::max<size_t>(8, 2 * lines.size()));
    MapEntry* e = new (store.Take(sizeof(MapEntry))) MapEntry;
    e->flag = flag;
    e->slot = Count();
    return e;
}

void MapTable::Add(MapEntry* e) {
    const MapFlag flag = e->flag;
    if (flag != MapExclude) hasIncludes = 1;
    if (flag == MapOverlay || flag == MapHavemap) hasOverlays = 1;
    if (flag == MapHavemap) hasHavemaps = 1;
    if (flag == MapAndmap) hasAndmaps = 1;
    lines.push_back(e);
    DropSearches();
}

bool MapTable::Insert(const StrPtr& left, const StrPtr& right, MapFlag flag, MapBudget* budget) {
    // A line stopped half made stays in the store, unlisted, until the table is cleared.
    MapEntry* e = NewLine(flag);
    for (int side = 0; side < 2; ++side) {
        e->half[side].SetCaseMode(HalfCaseMode());
        if (!e->half[side].SetIn(store, side ? right : left, budget)) return false;
    }
    Add(e);
    return true;
}

void MapTable::Insert(const MapPattern& left, const MapPattern& right, MapFlag flag) {
    MapEntry* e = NewLine(flag);
    for (int side = 0; side < 2; ++side) {
        e->half[side].CopyIn(store, side ? right : left);
        e->half[side].SetCaseMode(HalfCaseMode());
    }
    Add(e);
}

bool MapTable::Place(const MapPattern& left, const MapPattern& right, MapFlag flag,
                     MapBudget* budget) {
    MapEntry* e = NewLine(flag);
    if (!e->half[0].CopyIn(store, left, budget) || !e->half[1].CopyIn(store, right, budget))
        return false;
    Add(e);
    return true;
}

namespace {

// Whether a line of flag `flag` says nothing that the newer line e does not, given whether the
// two have the same texts and (asked only when it matters) whether e's halves cover the new ones.
template <class Covers>
bool SaidAlready(const MapEntry& e, MapFlag flag, bool same, Covers covers) {
    // Overlays hide nothing, so only the very same line says nothing new.
    if (flag == MapOverlay || flag == MapHavemap || e.flag == MapOverlay || e.flag == MapHavemap)
        return same;
    // Nor do andmaps on their left side: only the same andmap line is redundant.
    if (e.flag == MapAndmap) return same && flag == MapAndmap;
    // An exclude hides all the new line would map. An include leaves it nothing to translate,
    // but a lower exclude would still end TranslateAll there and a lower andmap would still add
    // to it.
    return (e.flag == MapExclude || (flag != MapExclude && flag != MapAndmap)) && covers();
}

}  // namespace

void MapTable::InsertUnique(const StrPtr& left, const StrPtr& right, MapFlag flag,
                            MapBudget* budget) {
    // A line said already in the very same words needs no compiling (a join often offers the
    // same line twice).
    const MapEntry* window[LookBack];
    const int n = Recent(window);
    for (int k = 0; k < n; ++k) {
        const MapEntry& e = *window[k];
        if (e.half[0].Text() == left && e.half[1].Text() == right && !e.half[0].Made() &&
            !e.half[1].Made() && SaidAlready(e, flag, true, [] { return true; })) {
            if (budget) budget->TakeWork(static_cast<long long>(left.Length()) + right.Length());
            return;
        }
    }
    // Compiled into the table's scratch halves, whose storage the next line reuses: most lines
    // a join offers are said already, and only a line kept is copied into storage of its own.
    if (!Compile(left, scratch[0], budget) || !Compile(right, scratch[1], budget)) return;
    InsertUnique(scratch[0], scratch[1], flag, budget);
}

void MapTable::InsertUnique(const MapPattern& left, const MapPattern& right, MapFlag flag,
                            MapBudget* budget) {
    MapPattern& l = scratch[0];
    MapPattern& r = scratch[1];
    if (&left != &l) {
        l = left;
        r = right;
        l.SetCaseMode(HalfCaseMode());
        r.SetCaseMode(HalfCaseMode());
    }
    if (budget)
        budget->TakeWork(MapBudget::CompileWork *
                         (static_cast<long long>(l.Text().Length()) + r.Text().Length()));
    const MapEntry* window[LookBack];
    const int n = Recent(window);
    for (int k = 0; k < n; ++k) {
        const MapEntry& e = *window[k];
        const bool same = e.half[0].Same(l) && e.half[1].Same(r);
        if (SaidAlready(e, flag, same,
                        [&] { return e.half[0].Covers(l, budget) && e.half[1].Covers(r, budget); }))
            return;
        if (budget && budget->Spent()) break;
    }
    if (placing && PlacedBefore(l, r, flag)) return;
    Place(l, r, flag, budget);
}

int MapTable::Recent(const MapEntry* (&window)[LookBack]) const {
    if (placing) return PlacedRecent(window);
    const int n = std::min(Count(), LookBack);
    for (int k = 0; k < n; ++k) window[k] = lines[size_t(Count() - 1 - k)];
    return n;
}

void MapTable::InsertTable(const MapTable& other, bool forward, bool backward) {
    // By index over the lines other has now: other may be this table.
    const int n = other.Count();
    for (int i = 0; i < n; ++i) {
        const MapEntry& e = *other.lines[size_t(i)];
        if (backward) Insert(e.half[1].Text(), e.half[0].Text(), e.flag);
        if (forward) Insert(e.half[0].Text(), e.half[1].Text(), e.flag);
    }
}

void MapTable::Clear() {
    lines.clear();
    store.Clear();
    emptyReason = nullptr;
    joinError = 0;
    overrun = false;
    hasIncludes = hasOverlays = hasHavemaps = hasAndmaps = 0;
    DropSearches();
}

bool MapTable::Clear(MapBudget& budget) {
    constexpr size_t Step = 4096;
    DropSearches();
    while (!lines.empty()) {
        const size_t keep = lines.size() > Step ? lines.size() - Step : 0;
        long long bytes = 0;
        for (size_t i = keep; i < lines.size(); ++i)
            bytes += static_cast<long long>(lines[i]->half[0].Text().Length()) +
                     lines[i]->half[1].Text().Length();
        lines.resize(keep);
        // A line freed takes what keeping it did, but for the memory it no longer touches.
        budget.Take(MapBudget::LineSteps * static_cast<long long>(Step));
        budget.TakeWork(bytes);
        if (budget.Interrupted()) return false;
    }
    Clear();
    return true;
}

namespace {

// Whether a half splits every path it matches in one way only: it holds at most one "...", each
// wildcard before that (or each of all, when there is none) is followed by a run of literals that
// holds a slash, or is the last, and each after it is preceded by such a run. A '*' or "%%d"
// covers no slash, so the first slash after it (before a "...") and the slashes counted from the
// path's end (after one) place each of them; the "..." takes what lies between.
bool SplitsOneWay(const MapPattern& p) {
    const MapPatternChar* c = p.Chars();
    bool slashAfter[MapPattern::MaxWild] = {};
    int wilds = 0, dots = -1;
    for (int i = p.FixedLen(); i < p.Count(); ++i) {
        if (!c[i].IsWild()) {
            if (wilds && c[i].kind == MapPatternCharKind::Slash) slashAfter[wilds - 1] = true;
            continue;
        }
        if (c[i].kind == MapPatternCharKind::Dots) {
            if (dots >= 0) return false;
            dots = wilds;
        }
        ++wilds;
    }
    for (int w = 0; w < wilds; ++w) {
        if (w == dots) continue;
        const bool placed =
            dots < 0 || w < dots ? w == wilds - 1 || slashAfter[w] : slashAfter[w - 1];
        if (!placed) return false;
    }
    return true;
}

// The wildcards of a half, a bit for each parameter; false when one is there twice.
bool WildcardsOnce(const MapPattern& p, uint32_t& params) {
    params = 0;
    for (int i = p.FixedLen(); i < p.Count(); ++i) {
        if (!p.Chars()[i].IsWild()) continue;
        const uint32_t bit = uint32_t(1) << p.Chars()[i].param;
        if (params & bit) return false;
        params |= bit;
    }
    return true;
}

}  // namespace

bool MapTable::ReversesResolved(MapBudget& budget) const {
    for (const MapEntry* e : lines) {
        if (e->flag == MapExclude) continue;
        if (e->flag != MapInclude) return false;
        const MapPattern& left = e->half[0];
        const MapPattern& right = e->half[1];
        budget.TakeWork(MapBudget::MatchWork *
                        (static_cast<long long>(left.Count()) + right.Count()));
        uint32_t a, b;
        if (!WildcardsOnce(left, a) || !WildcardsOnce(right, b) || a != b || !SplitsOneWay(left) ||
            !SplitsOneWay(right) || budget.Interrupted())
            return false;
    }
    return true;
}

bool MapTable::PlaceSwapped(const MapTable& other, MapBudget& budget) {
    const size_t n = other.lines.size();
    if (lines.capacity() < lines.size() + n) lines.reserve(lines.size() + n);
    for (size_t i = 0; i < n; ++i) {
        const MapEntry& e = *other.lines[i];
        budget.Keep(static_cast<long long>(e.half[0].Text().Length()) + e.half[1].Text().Length());
        if (!Place(e.half[1], e.half[0], e.flag, &budget) || budget.Spent() || budget.Interrupted())
            return false;
    }
    return true;
}

void MapTable::ReverseOrder() {
    std::reverse(lines.begin(), lines.end());
    for (size_t i = 0; i < lines.size(); ++i) lines[i]->slot = int(i);
    DropSearches();
}

void MapTable::DropSearches() {
    search[0].built = search[1].built = false;
}

// Halves order their heads by folded characters in case mode 1, and in the modes that follow the
// process-wide CaseMode whenever that is not case-sensitive.
bool MapTable::FoldsHeads() const {
    if (caseMode == 0) return false;
    if (caseMode == 1) return true;
    return CaseMode != CaseSensitive;
}

MapTable::Search* MapTable::SearchOf(int side) {
    Search& s = search[side];
    const bool fold = FoldsHeads();
    if (s.built && s.fold == fold) return &s;
    // The structure serves every translation after the one that builds it, so it is built on a
    // budget of its own (a translation's allowance is for its look): the sort and the grouping,
    // in steps that Ctrl-C can end, which leaves nothing built.
    MapBudget build;
    s.built = false;
    s.fold = fold;
    s.order.Clear();
    for (size_t k = lines.size(); k-- > 0;) {
        const MapEntry* e = lines[k];
        s.order.Add(HeadText(e, side), HeadLength(e, side), fold);
    }
    build.Take(static_cast<long long>(lines.size()));
    build.TakeWork(static_cast<long long>(s.order.KeyBytes()));
    if (!s.order.Build(build)) {
        s.order = MapPrefixOrder();
        return nullptr;
    }
    s.built = true;
    return &s;
}

// Visits the lines whose head can prefix the path, highest slot first, until visit returns
// false.
template <class Visit>
bool MapTable::ForEachCandidate(int side, const StrPtr& path, MapBudget* budget, Visit visit) {
    Search* built = SearchOf(side);
    if (!built) {
        if (budget) budget->Exhaust();
        return false;
    }
    Search& s = *built;
    const MapPrefixOrder& order = s.order;
    s.found.clear();
    order.ForEachPrefix(path.Text(), path.Length(), s.fold,
                        order.After(path.Text(), path.Length(), s.fold),
                        [&](uint32_t g) { s.found.push_back(g); });
    // Item k is the line of slot count - 1 - k: the lowest item is the highest slot.
    const size_t count = lines.size();
    const auto entry = [&](uint32_t item) { return lines[count - 1 - item]; };
    const size_t groups = s.found.size();
    if (groups == 1) {
        const MapPrefixOrder::Group& g = order.groups[s.found[0]];
        for (uint32_t i = 0; i < g.count; ++i)
            if (!visit(entry(order.byPosition[g.first + i]))) return true;
        return true;
    }
    s.cursors.assign(groups, 0);
    for (;;) {
        uint32_t best = UINT32_MAX;
        size_t from = 0;
        for (size_t k = 0; k < groups; ++k) {
            const MapPrefixOrder::Group& g = order.groups[s.found[k]];
            if (s.cursors[k] >= g.count) continue;
            const uint32_t item = order.byPosition[g.first + s.cursors[k]];
            if (item < best) {
                best = item;
                from = k;
            }
        }
        if (best == UINT32_MAX) return true;
        ++s.cursors[from];
        if (!visit(entry(best))) return true;
    }
}

// Counts the text of a translation as made, each copy the budget's operation will hold; false
// once that spends the budget.
static bool Counted(MapBudget& budget, uint64_t bytes) {
    budget.Output(static_cast<long long>(bytes) * budget.OutputCopies());
    return !budget.Spent();
}

// Whether a translation may look at one more line: each line looked at takes a step, and the
// matching takes what it compares; false once the budget is spent or the work interrupted.
static bool MayLook(MapBudget* budget) {
    if (!budget) return true;
    budget->Take(MapBudget::VisitSteps);
    return !budget->Spent() && !budget->Interrupted();
}

const MapEntry* MapTable::Translate(int side, const StrPtr& path, StrBuf& out, MapBudget* budget) {
    MapMatchRanges ranges;
    const MapEntry* first = nullptr;  // the highest matching line
    const MapEntry* last = nullptr;   // the line whose match the ranges hold
    const MapEntry* best = nullptr;   // the highest matching line that is not an andmap
    bool ended = false;
    const bool searched = ForEachCandidate(side, path, budget, [&](const MapEntry* e) {
        ranges.Clear();
        last = nullptr;
        if (!MayLook(budget)) return !(ended = true);
        if (!e->half[side].Match(path, ranges, budget)) return !(ended = budget && budget->Spent());
        last = e;
        if (!first) first = e;
        if (e->flag == MapAndmap) return true;
        best = e;
        return false;
    });
    if (ended || !searched) return nullptr;
    const MapEntry* found = best && best->flag != MapExclude    ? best
                            : first && first->flag == MapAndmap ? first
                                                                : nullptr;
    if (!found) return nullptr;
    if (found != last) {
        ranges.Clear();
        found->half[side].Match(path, ranges);
    }
    const MapPattern& to = found->half[1 - side];
    if (!budget) {
        to.Expand(path, out, ranges);
    } else {
        const uint64_t total = to.ExpandedLength(path, ranges);
        if (!Counted(*budget, total) || !to.Expand(path, out, ranges, total, *budget))
            return nullptr;
    }
    if (Tunables::Get(DT_MAP) >= 5)
        DebugOut::Printf("MapTrans: %.*s (%d) -> %s\n", int(path.Length()), path.Text(),
                         found->slot, out.Text());
    return found;
}

MapResultArray MapTable::TranslateAll(int side, const StrPtr& path, MapBudget* budget) {
    MapResultArray results;
    MapMatchRanges ranges;
    // With a budget, the texts are made once all are found and counted (each found line's
    // ranges and the length of its text are kept until then): many and-lines that each make a
    // long text end with the error before any is made.
    struct Matched {
        MapMatchRanges ranges;
        uint64_t length;
    };
    std::vector<Matched> matched;
    bool mapped = false;  // a line other than an andmap gave its translation
    bool ended = false;
    const bool searched = ForEachCandidate(side, path, budget, [&](const MapEntry* e) {
        ranges.Clear();
        if (!MayLook(budget)) return !(ended = true);
        if (!e->half[side].Match(path, ranges, budget)) return !(ended = budget && budget->Spent());
        if (e->flag == MapExclude) return false;
        if (e->flag != MapAndmap) {
            if (mapped) return true;
            mapped = true;
        }
        results.push_back({e, StrBuf()});
        if (budget) {
            // Each translation found holds its entry and its ranges until the texts are made:
            // memory new to the work, as a line's is, twice over (the arrays grow by doubling,
            // each growth moving what they hold into memory new again).
            budget->TakeWork(2 * MapBudget::MemoryWork *
                             static_cast<long long>(sizeof(MapResult) + sizeof(Matched)));
            matched.push_back({ranges, e->half[1 - side].ExpandedLength(path, ranges)});
            return true;
        }
        e->half[1 - side].Expand(path, results.back().text, ranges);
        if (Tunables::Get(DT_MAP) >= 5)
            DebugOut::Printf("MapTrans: %.*s (%d) -> %s\n", int(path.Length()), path.Text(),
                             e->slot, results.back().text.Text());
        return true;
    });
    if (budget && searched && !ended) {
        uint64_t bytes = 0;
        for (const Matched& m : matched) bytes += m.length;
        ended = !Counted(*budget, bytes);
        for (size_t k = 0; k < results.size() && !ended; ++k) {
            const MapResult& r = results[k];
            ended = !r.entry->half[1 - side].Expand(path, results[k].text, matched[k].ranges,
                                                    matched[k].length, *budget);
            if (!ended && Tunables::Get(DT_MAP) >= 5)
                DebugOut::Printf("MapTrans: %.*s (%d) -> %s\n", int(path.Length()), path.Text(),
                                 r.entry->slot, r.text.Text());
        }
    }
    if (ended || !searched) results.clear();
    return results;
}

void MapTable::Dump(const char* label, bool oldestFirst) const {
    DebugOut::Printf("map %s: %d items, joinError %d, emptyReason %d\n", label, Count(), joinError,
                     emptyReason ? emptyReason->SubCode() : 0);
    for (int k = 0; k < Count(); ++k) {
        const MapEntry& e = *lines[size_t(oldestFirst ? k : Count() - 1 - k)];
        DebugOut::Printf("\t%c %s -> %s\n", MapFlagChars[e.flag], e.half[0].Text().Text(),
                         e.half[1].Text().Text());
    }
}
