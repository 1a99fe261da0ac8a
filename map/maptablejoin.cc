// MapTable joins (restriction, composition and the inclusion check) and disambiguation, which
// joins each line with the newer ones to carve out what they claim.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>

#include "map/mapjoiner.h"
#include "map/mappairindex.h"
#include "map/maptable.h"
#include "support/debugout.h"
#include "support/msgdb.h"
#include "support/tunables.h"

namespace {

// The bytes of a table's halves, for the budgets that follow the lines' lengths.
long long Bytes(const MapEntry& e) {
    return static_cast<long long>(e.half[0].Text().Length()) + e.half[1].Text().Length();
}

// A line's kind and texts hashed, eight bytes at a time, to find its copies.
uint64_t LineHash(MapFlag flag, const MapPattern& left, const MapPattern& right) {
    const auto mix = [](uint64_t h, uint64_t w) {
        h = (h ^ w) * 0x9e3779b97f4a7c15ull;
        return h ^ (h >> 29);
    };
    uint64_t h = mix(0x243f6a8885a308d3ull, uint64_t(flag));
    for (const MapPattern* p : {&left, &right}) {
        const char* t = p->Text().Text();
        size_t n = p->Text().Length();
        h = mix(h, n);
        for (; n >= 8; n -= 8, t += 8) {
            uint64_t w;
            std::memcpy(&w, t, 8);
            h = mix(h, w);
        }
        uint64_t w = 0;
        std::memcpy(&w, t, n);
        h = mix(h, w);
    }
    return h;
}
uint64_t LineHash(const MapEntry& e) {
    return LineHash(e.flag, e.half[0], e.half[1]);
}

// Why a join, or a resolution, failed for a pair of lines that made more numbered wildcards than
// a joined line may hold: raising map.maxwild helps only below the most any line can hold.
const ErrorId* OverWild(bool resolving) {
    const bool raise = MapPattern::JoinWildcardLimit() < MapPattern::MaxJoinWildcards;
    if (resolving) return raise ? &MsgDb::ResolveMaxWild : &MsgDb::ResolveWildLimit;
    return raise ? &MsgDb::JoinMaxWild : &MsgDb::JoinWildLimit;
}

}  // namespace

std::unique_ptr<MapTable> MapTable::JoinEntries(int side, MapTable& other, int otherSide,
                                                Joiner& joiner, const ErrorId* reason,
                                                MapBudget* shared) {
    const bool trace = Tunables::Get(DT_MAP) >= 3;
    if (trace) {
        Dump(side ? "rhs" : "lhs");
        other.Dump(otherSide ? "rhs" : "lhs");
    }
    auto result = std::make_unique<MapTable>();
    if (caseMode == 0 || caseMode == 1) result->caseMode = caseMode;
    const long long limit =
        std::min<long long>(Tunables::Get(TN_MAP_JOINMAX2),
                            (long long)Count() + other.Count() + Tunables::Get(TN_MAP_JOINMAX1));
    MapBudget own;
    MapBudget& budget = shared ? *shared : own;
    const long long workBefore = budget.Used();
    const long long bytesBefore = budget.Bytes();
    joiner.result = result.get();
    joiner.limit = limit;
    joiner.budget = &budget;

    // Only lines whose heads agree and whose tails do not differ can meet; they are found through
    // an index of the second table's side (its keys folded whenever either table's halves fold
    // case, so that no pair the halves would join is missed) and joined highest slot first. A
    // pair that makes too many wildcards just yields nothing.
    std::vector<const MapEntry*> others;
    others.assign(other.lines.begin(), other.lines.end());
    budget.Take(static_cast<long long>(others.size()));
    MapPairIndex index(others, otherSide, FoldsHeads() || other.FoldsHeads(), false, budget);
    std::vector<const MapEntry*> pairs;
    long long joined = 0;
    bool overspent = false;  // a pair went over its own allowance
    for (int i = Count() - 1; i >= 0 && result->Count() < limit && !budget.Spent() && !overspent &&
                              !budget.Interrupted();
         --i) {
        const MapEntry* e1 = lines[size_t(i)];
        const MapPattern& p1 = e1->half[side];
        pairs.clear();
        index.ForEachMeeting(p1, budget, [&](const MapEntry* e2) {
            const MapPattern& p2 = e2->half[otherSide];
            // The heads and the tails compared are work.
            budget.TakeWork(MapBudget::MatchWork *
                            (std::min(p1.FixedLen(), p2.FixedLen()) +
                             std::min(p1.Count() - p1.Tail(), p2.Count() - p2.Tail())));
            int cmp = p1.CompareHead(p2);
            if (trace) DebugOut::Printf("cmp %d %s %s\n", cmp, p1.Text().Text(), p2.Text().Text());
            if (!cmp && !p1.TailDiffers(p2) && !MapPairIndex::AnchorsDiffer(p1, p2, budget))
                pairs.push_back(e2);
        });
        std::sort(pairs.begin(), pairs.end(),
                  [](const MapEntry* x, const MapEntry* y) { return x->slot > y->slot; });
        budget.Take(MapBudget::SortSteps(pairs.size()));
        for (const MapEntry* e2 : pairs) {
            joiner.entry1 = e1;
            joiner.entry2 = e2;
            ++joined;
            overspent = !JoinPair(joiner, p1, e2->half[otherSide], Bytes(*e1) + Bytes(*e2));
            // A crafted pair spends a shared budget too: the checks that share it stop at once.
            if (overspent) budget.Exhaust();
            if (overspent || budget.Spent() || budget.Interrupted()) break;
            if (joiner.badJoin) result->emptyReason = &MsgDb::ExcessiveWildcards;
            if (joiner.Full()) break;
        }
    }

    result->ReverseOrder();
    result->work = {budget.Used() - workBefore, joined, result->Count(),
                    budget.Bytes() - bytesBefore};
    // Only a pair over the wildcard limit has set the reason so far.
    const bool overWild = result->emptyReason == &MsgDb::ExcessiveWildcards;
    if (budget.Spent() || overspent) {
        result->Exhausted();
    } else if (result->Count() >= limit) {
        result->Clear();
        result->emptyReason = &MsgDb::ExcessiveWildcards;
        result->cut = &MsgDb::JoinLimit;
    } else if (overWild) {
        result->cut = OverWild(false);
    } else if (!hasIncludes && emptyReason) {
        result->emptyReason = emptyReason;
    } else if (!other.hasIncludes && other.emptyReason) {
        result->emptyReason = other.emptyReason;
    } else if (!result->hasIncludes && reason) {
        result->emptyReason = reason;
    }
    if (trace) result->Dump("map joined");
    return result;
}

// Joins two halves, the pair confined to its own allowance (by the bytes of its two lines),
// whatever the operation has left beyond it; false when the pair went over it.
bool MapTable::JoinPair(Joiner& joiner, const MapPattern& a, const MapPattern& b, long long bytes) {
    MapBudget& budget = *joiner.budget;
    budget.Confine(MapBudget::PairWork + MapBudget::PairWorkPerByte * bytes);
    MapPattern::Join(a, b, joiner);
    const bool overspent = budget.Spent();
    budget.Unconfine();
    return !overspent;
}

void MapTable::Exhausted() {
    Clear();
    overrun = true;
    joinError = 1;
    emptyReason = &MsgDb::ExcessiveWildcards;
}

std::unique_ptr<MapTable> MapTable::Join(int side, MapTable& other, int otherSide,
                                         const ErrorId* reason, MapBudget* budget) {
    MapJoiner joiner;
    return JoinEntries(side, other, otherSide, joiner, reason, budget);
}

std::unique_ptr<MapTable> MapTable::Join2(int side, MapTable& other, int otherSide,
                                          const ErrorId* reason, MapBudget* budget) {
    MapJoiner2 joiner(side, otherSide);
    return JoinEntries(side, other, otherSide, joiner, reason, budget);
}

bool MapTable::JoinCheck(const StrPtr& pattern, int side, MapTable& table, MapBudget* shared,
                         MapBudget* joins) {
    MapBudget own;
    MapBudget& budget = shared ? *shared : own;
    if (budget.Spent()) return false;
    MapTable probe;
    probe.caseMode = table.caseMode;
    probe.Insert(pattern, StrPtr("", 0), MapInclude);
    // A table of one line that maps a fixed directory and everything below it, as the ignore
    // rules ask about, needs no join: the pattern reaches into it when some path it matches
    // begins with the directory. The join would say the same unless it made more numbered
    // wildcards than a join may (each '*' or "%%d" of the pattern makes at most one).
    if (table.Count() == 1) {
        const MapEntry& line = *table.lines[0];
        const MapPattern& dir = line.half[side];
        const MapPattern& p = probe.lines[0]->half[0];
        int numbered = 0;
        for (int i = 0; i < p.Count(); ++i)
            if (p.Chars()[i].IsWild() && p.Chars()[i].kind != MapPatternCharKind::Dots) ++numbered;
        if (dir.Count() == dir.FixedLen() + 1 &&
            dir.Chars()[dir.FixedLen()].kind == MapPatternCharKind::Dots &&
            numbered <= MapPattern::JoinWildcardLimit())
            return line.flag != MapExclude &&
                   p.MatchesPrefix(StrPtr(dir.Text().Text(), uint32_t(dir.FixedLen())), &budget);
    }
    MapBudget& joinBudget = joins ? *joins : budget;
    if (joinBudget.Spent()) return false;
    MapJoiner joiner;
    // A join that left lines out cannot tell that nothing is included: the pattern may reach in.
    const std::unique_ptr<MapTable> joined =
        probe.JoinEntries(0, table, side, joiner, nullptr, &joinBudget);
    return joined->HasIncludes() || joined->Cut();
}

// Whether two halves can meet, as their join would find: their common head is equal, their fixed
// tails do not differ and their anchors do not. Takes the elements compared from the budget.
static bool CanMeet(const MapPattern& newer, const MapPattern& half, MapBudget& budget) {
    const int head = std::min(newer.FixedLen(), half.FixedLen());
    int i = 0;
    while (i < head && newer.Chars()[i].Equal(half.Chars()[i].c)) ++i;
    budget.TakeWork(MapBudget::MatchWork *
                    (i + std::min(newer.Count() - newer.Tail(), half.Count() - half.Tail())));
    return i == head && !newer.TailDiffers(half) &&
           !MapPairIndex::AnchorsDiffer(newer, half, budget);
}

namespace {

// The lines of a table gathered into groups of copies (the same kind and the same two texts):
// copies join alike with every line, so a resolution looks each group up once. Groups are
// numbered in the order of their newest lines; a group's lines are listed newest first.
struct MapCopies {
    std::vector<uint32_t> groupOf;  // by slot
    std::vector<uint32_t> first;    // by group: where its lines start in slots (and one more)
    std::vector<int> slots;
    std::vector<const MapEntry*> newest;  // by group

    MapCopies(const std::vector<MapEntry*>& lines, MapBudget& budget) {
        const size_t n = lines.size();
        const auto same = [&](const MapEntry& x, const MapEntry& y) {
            return x.flag == y.flag && x.half[0].Text() == y.half[0].Text() &&
                   x.half[1].Text() == y.half[1].Text();
        };
        size_t size = 16;
        while (size < 2 * n) size *= 2;
        std::vector<uint32_t> table(size, UINT32_MAX);  // group of each bucket
        groupOf.resize(n);
        std::vector<uint32_t> counts;
        long long bytes = 0;
        for (size_t k = n; k-- > 0;) {
            const MapEntry& e = *lines[k];
            bytes += static_cast<long long>(e.half[0].Text().Length()) + e.half[1].Text().Length();
            size_t at = LineHash(e) & (size - 1);
            while (table[at] != UINT32_MAX && !same(*newest[table[at]], e))
                at = (at + 1) & (size - 1);
            if (table[at] == UINT32_MAX) {
                table[at] = uint32_t(newest.size());
                newest.push_back(&e);
                counts.push_back(0);
            }
            groupOf[k] = table[at];
            ++counts[table[at]];
        }
        // Hashing and comparing the texts, and the look-ups.
        budget.TakeWork(2 * bytes);
        budget.Take(2 * static_cast<long long>(n));
        first.resize(newest.size() + 1);
        for (size_t g = 0; g < newest.size(); ++g) first[g + 1] = first[g] + counts[g];
        slots.resize(n);
        std::vector<uint32_t> next(first.begin(), first.end() - 1);
        for (size_t k = n; k-- > 0;) slots[next[groupOf[k]]++] = int(k);
    }
};

}  // namespace

// The exclusions a resolution has placed in its carved table since the last line of another
// kind, so that one identical to an exclusion placed there (the same compiled halves) is never
// made: it could change no translation, since the exclusion above it matches every path it
// matches and decides first, in Translate and TranslateAll alike. Lines resolved before (a view
// reversed, or joined and given more lines) hold each line below the exclusions that carve it,
// and carving the line again makes each of them again, once for every line that carves it: the
// line's own run of exclusions holds them. A repeat still takes its place among the lines
// InsertUnique looks back at, as the exclusion it repeats, so that the table keeps and drops
// every other line as it would with the repeats made: it holds exactly those lines, less the
// repeats.
class MapTable::Placing {
public:
    Placing(MapTable& table, MapBudget& budget) : table(table), budget(budget) {
        table.placing = this;
    }
    ~Placing() { table.placing = nullptr; }
    Placing(const Placing&) = delete;
    Placing& operator=(const Placing&) = delete;

    // Lines placed, repeats included: what the table would hold with them made.
    long long Count() {
        Catch();
        return placed;
    }

    int Recent(const MapEntry* (&window)[LookBack]) {
        Catch();
        const int n = int(std::min<long long>(placed, LookBack));
        for (int k = 0; k < n; ++k) window[k] = recent[size_t((placed - 1 - k) % LookBack)];
        return n;
    }

    bool Repeats(const MapPattern& left, const MapPattern& right, MapFlag flag) {
        Catch();
        if (flag != MapExclude || run.empty()) return false;
        hash = LineHash(flag, left, right);
        hashOf = table.lines.size();
        budget.TakeWork(static_cast<long long>(left.Text().Length()) + right.Text().Length());
        for (size_t at = hash & mask; buckets[at].line; at = (at + 1) & mask) {
            budget.Take(1);
            const MapEntry& e = *table.lines[buckets[at].line - 1];
            if (buckets[at].hash != uint32_t(hash) || !e.half[0].Same(left) ||
                !e.half[1].Same(right))
                continue;
            budget.TakeWork(2 *
                            (static_cast<long long>(left.Text().Length()) + right.Text().Length()));
            Place(&e);
            return true;
        }
        return false;
    }

private:
    struct Bucket {
        uint32_t line;  // 1 + its slot; 0 for an empty bucket
        uint32_t hash;
    };

    // Takes in the lines the table made since the last look.
    void Catch() {
        if (made < table.lines.size()) TakeIn();
    }
    void TakeIn() {
        for (; made < table.lines.size(); ++made) {
            const MapEntry& e = *table.lines[made];
            Place(&e);
            if (e.flag != MapExclude) {
                // A line of another kind ends the run.
                for (uint32_t at : run) buckets[at] = {};
                run.clear();
                continue;
            }
            // Most lines made were just found to repeat nothing: their hash is known.
            const uint64_t h = hashOf == made ? hash : LineHash(e);
            if (hashOf != made) budget.TakeWork(Bytes(e));
            if (2 * (run.size() + 1) > buckets.size()) Grow();
            size_t at = h & mask;
            while (buckets[at].line) at = (at + 1) & mask;
            buckets[at] = {uint32_t(made + 1), uint32_t(h)};
            run.push_back(uint32_t(at));
        }
    }

    void Place(const MapEntry* e) { recent[size_t(placed++ % LookBack)] = e; }

    void Grow() {
        std::vector<Bucket> old(std::max<size_t>(16, 2 * buckets.size()));
        old.swap(buckets);
        mask = buckets.size() - 1;
        budget.HoldBytes(static_cast<long long>((buckets.size() - old.size()) * sizeof(Bucket)));
        budget.Take(static_cast<long long>(old.size()));
        for (uint32_t& at : run) {
            const Bucket b = old[at];
            at = b.hash & mask;
            while (buckets[at].line) at = (at + 1) & mask;
            buckets[at] = b;
        }
    }

    MapTable& table;
    MapBudget& budget;
    std::vector<Bucket> buckets;  // the run of exclusions (none repeats another), hashed
    std::vector<uint32_t> run;    // their buckets
    size_t mask = 0;
    size_t made = 0;  // the table's lines taken in
    long long placed = 0;
    const MapEntry* recent[LookBack] = {};
    uint64_t hash = 0;         // the last line looked up
    size_t hashOf = SIZE_MAX;  // the slot it takes when made
};

int MapTable::PlacedRecent(const MapEntry* (&window)[LookBack]) const {
    return placing->Recent(window);
}

bool MapTable::PlacedBefore(const MapPattern& left, const MapPattern& right, MapFlag flag) {
    return placing->Repeats(left, right, flag);
}

bool MapTable::Disambiguate(MapBudget* shared, Repeats keep) {
    MapBudget own;
    MapBudget& budget = shared ? *shared : own;
    const long long workBefore = budget.Used();
    const long long bytesBefore = budget.Bytes();
    long long pairs = 0;
    MapTable carved;
    carved.caseMode = caseMode;
    MapDisambiguate joiner;
    joiner.result = &carved;
    joiner.budget = &budget;
    const int n = Count();
    cut = nullptr;  // the reason of this resolution's failure, if any
    const auto fail = [&] {
        const MapWork done{budget.Used() - workBefore, pairs, carved.Count(),
                           budget.Bytes() - bytesBefore};
        if (WorkInterrupt::Pending()) return false;
        Exhausted();
        work = done;
        return false;
    };
    // A pair that would make more numbered wildcards than a joined line may hold cannot carve
    // its line, which would stay wider than it maps: the resolution fails, for that reason.
    const auto overWild = [&] {
        const MapWork done{budget.Used() - workBefore, pairs, carved.Count(),
                           budget.Bytes() - bytesBefore};
        Clear();
        joinError = 1;
        emptyReason = &MsgDb::ExcessiveWildcards;
        cut = OverWild(true);
        work = done;
        return false;
    };
    std::optional<Placing> placing;
    if (keep == Repeats::Dropped) placing.emplace(carved, budget);
    // The lines placed in the carved table, or that would be with the repeats made.
    const auto placed = [&] { return placing ? placing->Count() : carved.Count(); };
    // The view's own lines are held, and so is the copy of each that the carved table keeps.
    for (const MapEntry* e : lines) budget.Hold(Bytes(*e));
    if (budget.Spent()) return fail();

    // The newer lines that carve a line are found through an index of each side, over one line
    // of each group of copies, in which a group is found once its newest line has been carved
    // itself (the lines are carved newest first). Overlays and havemaps carve nothing, and
    // andmaps only on the right: they are never found.
    const MapCopies copies(lines, budget);
    const size_t groups = copies.newest.size();
    budget.Take(2LL * static_cast<long long>(groups));
    MapPairIndex carving[2] = {{copies.newest, 0, FoldsHeads(), true, budget},
                               {copies.newest, 1, FoldsHeads(), true, budget}};
    if (budget.Spent() || budget.Interrupted()) return fail();
    const unsigned carves[2] = {
        (1u << MapInclude) | (1u << MapExclude) | (1u << MapAtFlag),
        (1u << MapInclude) | (1u << MapExclude) | (1u << MapAtFlag) | (1u << MapAndmap)};
    // The lines of a group met, in the order they carve (highest slot first): the next is
    // slots[at], the last before slots[end].
    struct Carvers {
        uint32_t at;
        uint32_t end;
        int sides;  // bit 1 left, 2 right
    };
    const auto later = [&](const Carvers& x, const Carvers& y) {
        return copies.slots[x.at] < copies.slots[y.at];
    };
    std::vector<int> sidesOf(groups, 0);
    std::vector<uint32_t> met;
    std::vector<Carvers> due;                      // a heap, highest next slot on top
    std::vector<Carvers> resting;                  // groups whose last line made nothing
    std::vector<uint32_t> carvedLines(groups, 0);  // lines of each group carved so far
    for (int l = n - 1; l >= 0; --l) {
        const MapEntry* line = lines[size_t(l)];
        if (budget.Interrupted()) return fail();
        joiner.entry2 = line;
        due.clear();
        resting.clear();
        // Newer lines carve nothing out of an exclude line: what it hides, they map anyway. Nor
        // does an andmap carve its own copies: each maps in addition to the lines below it, as
        // one alone does, so that repeating an andmap leaves the lines below it as they were.
        if (line->flag != MapExclude) {
            met.clear();
            const uint32_t own = copies.groupOf[size_t(l)];
            for (int side = 0; side < 2; ++side) {
                const MapPattern& p = line->half[side];
                carving[side].ForEachMeeting(p, budget, [&](const MapEntry* h) {
                    const uint32_t g = copies.groupOf[size_t(h->slot)];
                    if (g == own && h->flag == MapAndmap) return;
                    if (!CanMeet(h->half[side], p, budget)) return;
                    if (!sidesOf[g]) met.push_back(g);
                    sidesOf[g] |= 1 << side;
                });
            }
            for (uint32_t g : met) {
                // A group's lines newer than this one are those carved so far.
                due.push_back({copies.first[g], copies.first[g] + carvedLines[g], sidesOf[g]});
                sidesOf[g] = 0;
            }
            std::make_heap(due.begin(), due.end(), later);
            budget.Take(MapBudget::SortSteps(due.size()));
        }
        // The carving lines, highest slot first. A line that makes nothing leaves the carved
        // table as it was, and so does each copy of it until some other line adds to the table:
        // its group rests meanwhile, its copies passed over as they come.
        while (!due.empty()) {
            std::pop_heap(due.begin(), due.end(), later);
            Carvers c = due.back();
            due.pop_back();
            const int slot = copies.slots[c.at];
            const MapEntry* h = lines[size_t(slot)];
            joiner.entry1 = h;
            ++pairs;
            const long long before = placed();
            // Only the sides that can meet are joined: the others find nothing. An andmap line
            // maps in addition to the lines below it on the left, but still claims its right
            // side (it is found on the right only).
            const long long bytes = Bytes(*line) + Bytes(*h);
            for (int side = 0; side < 2; ++side) {
                if (!(c.sides & (1 << side))) continue;
                if (!JoinPair(joiner, h->half[side], line->half[side], bytes)) return fail();
                if (joiner.badJoin) return overWild();
            }
            if (budget.Spent() || budget.Interrupted()) return fail();
            ++c.at;
            const bool more = c.at < c.end;
            if (placed() == before) {
                if (more) resting.push_back(c);
                budget.Take(1);
                continue;
            }
            // The table changed: the resting groups' copies above this line made nothing, and
            // those below it carve again.
            for (Carvers& r : resting) {
                const auto from = copies.slots.begin() + r.at, to = copies.slots.begin() + r.end;
                r.at += uint32_t(std::partition_point(from, to, [&](int s) { return s > slot; }) -
                                 from);
                if (r.at < r.end) {
                    due.push_back(r);
                    std::push_heap(due.begin(), due.end(), later);
                }
            }
            budget.Take(static_cast<long long>(resting.size()) * 4 + 1);
            resting.clear();
            if (more) {
                due.push_back(c);
                std::push_heap(due.begin(), due.end(), later);
            }
        }
        // The line keeps its halves as compiled: a line a join made exact stays so. A line of
        // the map's own is placed even when it repeats an exclusion above it: the table holds
        // every line the map was given.
        budget.TakeWork(MapBudget::CompileWork * Bytes(*line));
        budget.Keep(Bytes(*line));
        if (!carved.Place(line->half[0], line->half[1], line->flag, &budget) || budget.Spent())
            return fail();
        const uint32_t g = copies.groupOf[size_t(l)];
        if (carvedLines[g]++ == 0)
            for (int side = 0; side < 2; ++side)
                if (carves[side] & (1u << line->flag)) carving[side].Activate(g);
    }
    placing.reset();
    carved.ReverseOrder();

    // The carved lines, compiled already, take the place of these.
    lines.swap(carved.lines);
    store.Swap(carved.store);
    hasIncludes = carved.hasIncludes;
    hasOverlays = carved.hasOverlays;
    hasHavemaps = carved.hasHavemaps;
    hasAndmaps = carved.hasAndmaps;
    DropSearches();
    work = {budget.Used() - workBefore, pairs, Count() - n, budget.Bytes() - bytesBefore};
    return true;
}
