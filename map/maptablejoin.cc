// MapTable joins (restriction, composition and the inclusion check) and disambiguation, which
// joins each line with the newer ones to carve out what they claim.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "map/mapjoiner.h"
#include "map/maptable.h"
#include "support/debugout.h"
#include "support/msgdb.h"
#include "support/tunables.h"

namespace {

// The bytes of a table's halves, for the budgets that follow the lines' lengths.
long long Bytes(const MapEntry& e) {
    return static_cast<long long>(e.half[0].Text().Length()) + e.half[1].Text().Length();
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
    // Without a shared budget, the join may work in proportion to the lines its result may
    // hold, each as long as the tables' lines are on average, up to the ceiling.
    long long bytes = 0;
    if (!shared) {
        for (const auto& e : lines) bytes += Bytes(*e);
        for (const auto& e : other.lines) bytes += Bytes(*e);
    }
    const long long averageBytes = bytes / std::max(1, Count() + other.Count());
    const long long most = MapBudget::ceilingSteps;
    MapBudget own(std::min(MapBudget::JoinStepsPerLine, most / limit + 1) * limit);
    own.GrantWork(std::min(MapBudget::JoinWorkPerByte * averageBytes,
                           most * MapBudget::ElementsPerStep / limit + 1) *
                  limit);
    MapBudget& budget = shared ? *shared : own;
    const long long stepsBefore = budget.Used();
    const long long bytesBefore = budget.Bytes();
    joiner.result = result.get();
    joiner.limit = limit;
    joiner.budget = &budget;

    // Only lines whose heads agree and whose tails do not differ can meet; they are found through
    // the second table's search structure (its heads grouped with case folded whenever either
    // table's halves fold it, so that no pair the halves would join is missed) and joined highest
    // slot first. A pair that makes too many wildcards just yields nothing.
    Search& tree = other.SearchOf(otherSide, FoldsHeads() || other.FoldsHeads());
    budget.Take(other.Count());
    std::vector<const MapEntry*> pairs;
    long long joined = 0;
    bool overspent = false;  // a pair went over its own allowance
    for (int i = Count() - 1; i >= 0 && result->Count() < limit && !budget.Spent() && !overspent &&
                              !budget.Interrupted();
         --i) {
        const MapEntry* e1 = lines[size_t(i)].get();
        const MapPattern& p1 = e1->half[side];
        other.FindGroups(tree, otherSide, p1.Text().Text(), uint32_t(p1.FixedLen()), true);
        pairs.clear();
        for (int g : tree.found) {
            const Search::Group& group = tree.groups[size_t(g)];
            budget.Take(group.count);
            for (uint32_t k = 0; k < group.count; ++k) {
                const MapEntry* e2 = tree.entries[group.first + k];
                const MapPattern& p2 = e2->half[otherSide];
                // The heads and the tails compared are work.
                budget.TakeWork(std::min(p1.FixedLen(), p2.FixedLen()) +
                                std::min(p1.Count() - p1.Tail(), p2.Count() - p2.Tail()));
                int cmp = p1.CompareHead(p2);
                if (trace)
                    DebugOut::Printf("cmp %d %s %s\n", cmp, p1.Text().Text(), p2.Text().Text());
                if (!cmp && !p1.TailDiffers(p2)) pairs.push_back(e2);
            }
        }
        std::sort(pairs.begin(), pairs.end(),
                  [](const MapEntry* x, const MapEntry* y) { return x->slot > y->slot; });
        for (const MapEntry* e2 : pairs) {
            joiner.entry1 = e1;
            joiner.entry2 = e2;
            // Each pair may spend its own allowance, by its lines' lengths, and no more.
            ++joined;
            budget.Confine(MapBudget::PairSteps * MapBudget::ElementsPerStep +
                           MapBudget::PairWorkPerByte * (Bytes(*e1) + Bytes(*e2)));
            MapPattern::Join(p1, e2->half[otherSide], joiner);
            overspent = budget.Spent();
            budget.Unconfine();
            // A crafted pair spends a shared budget too: the checks that share it stop at once.
            if (overspent) budget.Exhaust();
            if (overspent || budget.Spent() || budget.Interrupted()) break;
            if (joiner.badJoin) result->emptyReason = &MsgDb::ExcessiveWildcards;
            if (joiner.Full()) break;
        }
    }

    result->ReverseOrder();
    result->work = {budget.Used() - stepsBefore, joined, result->Count(),
                    budget.Bytes() - bytesBefore};
    if (budget.Spent() || overspent) {
        result->Exhausted();
    } else if (result->Count() >= limit) {
        result->Clear();
        result->emptyReason = &MsgDb::ExcessiveWildcards;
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

void MapTable::Exhausted() {
    Clear();
    joinError = 1;
    emptyReason = &MsgDb::ExcessiveWildcards;
}

std::unique_ptr<MapTable> MapTable::Join(int side, MapTable& other, int otherSide,
                                         const ErrorId* reason) {
    MapJoiner joiner;
    return JoinEntries(side, other, otherSide, joiner, reason, nullptr);
}

std::unique_ptr<MapTable> MapTable::Join2(int side, MapTable& other, int otherSide,
                                          const ErrorId* reason) {
    MapJoiner2 joiner(side, otherSide);
    return JoinEntries(side, other, otherSide, joiner, reason, nullptr);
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
    return probe.JoinEntries(0, table, side, joiner, nullptr, &joinBudget)->HasIncludes();
}

// Whether two halves can meet, as their join would find: their common head is equal and their
// fixed tails do not differ. Takes the elements compared from the budget.
bool CanMeet(const MapPattern& newer, const MapPattern& half, MapBudget& budget) {
    const int head = std::min(newer.FixedLen(), half.FixedLen());
    int i = 0;
    while (i < head && newer.Chars()[i].Equal(half.Chars()[i].c)) ++i;
    budget.TakeWork(i + std::min(newer.Count() - newer.Tail(), half.Count() - half.Tail()));
    return i == head && !newer.TailDiffers(half);
}

// The newer lines that can carve something out of the line at slot l: the lines of the carving
// searches (which hold no overlays or havemaps, and andmaps on the right side only) that can
// meet it on a side, with those sides, highest slot first. Each group and each line looked at
// takes a step, and the elements compared. The look is granted what it takes, up to the
// budget's ceiling: it grows with the lines that share a head, cheaply (many file types under
// one folder), and only the ceiling, not the view's allowance, needs to bound it.
void MapTable::Overlapping(Search (&carving)[2], int l, std::vector<Carver>& out,
                           MapBudget& budget) {
    const MapEntry* line = lines[size_t(l)].get();
    const long long before = budget.WorkLeft();
    for (int side = 0; side < 2; ++side) {
        Search& s = carving[side];
        const MapPattern& p = line->half[side];
        FindGroups(s, side, p.Text().Text(), uint32_t(p.FixedLen()), true);
        budget.TakeWork(static_cast<long long>(s.found.size()) * (p.FixedLen() + 1));
        for (int g : s.found) {
            // A group holds its lines highest slot first.
            const Search::Group& group = s.groups[size_t(g)];
            uint32_t k = 0;
            for (; k < group.count && s.entries[group.first + k]->slot > l; ++k) {
                const MapEntry* h = s.entries[group.first + k];
                if (CanMeet(h->half[side], p, budget)) out.push_back({h, 1 << side});
            }
            budget.Take(k + 1);
        }
    }
    budget.GrantWork(before - budget.WorkLeft());
    std::sort(out.begin(), out.end(), [](const Carver& x, const Carver& y) {
        return x.entry->slot != y.entry->slot ? x.entry->slot > y.entry->slot : x.sides < y.sides;
    });
    // A line found on both sides carves on both.
    size_t kept = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (kept && out[kept - 1].entry == out[i].entry)
            out[kept - 1].sides |= out[i].sides;
        else
            out[kept++] = out[i];
    }
    out.resize(kept);
}

bool MapTable::Disambiguate(bool bounded) {
    // What the view justifies: each line carved by a few newer lines and by every newer
    // exclusion, each pair making a few lines of about its own length, each pair's search a few
    // dozen steps.
    const long long n = Count();
    long long exclusions = 0;
    for (const auto& e : lines) exclusions += e->flag == MapExclude;
    const long long pairLimit =
        bounded ? std::min(MapBudget::FloorPairs + n * (MapBudget::PairsPerLine + exclusions),
                           MapBudget::MaxPairs)
                : LLONG_MAX;
    long long pairs = 0;
    MapTable carved;
    carved.caseMode = caseMode;
    MapDisambiguate joiner;
    MapBudget budget = bounded ? MapBudget(MapBudget::Base) : MapBudget::Unbounded();
    joiner.result = &carved;
    joiner.budget = &budget;
    long long kept = 0;  // the view's lines in carved, beside the lines made
    const auto fail = [&] {
        const MapWork done{budget.Used(), pairs, carved.Count() - kept, budget.Bytes()};
        if (MapInterrupt::Pending()) return false;
        Exhausted();
        work = done;
        return false;
    };
    // Overlays and havemaps carve nothing, and andmaps only on the right: the searches of the
    // lines that carve leave the others out, so that they cost nothing.
    Search carving[2];
    BuildSearch(carving[0], 0, FoldsHeads(),
                (1u << MapInclude) | (1u << MapExclude) | (1u << MapAtFlag));
    BuildSearch(carving[1], 1, FoldsHeads(),
                (1u << MapInclude) | (1u << MapExclude) | (1u << MapAtFlag) | (1u << MapAndmap));
    std::vector<Carver> newer;
    for (int l = Count() - 1; l >= 0; --l) {
        const MapEntry* line = lines[size_t(l)].get();
        budget.Grant(MapBudget::StepsPerLine);
        budget.GrantWork(MapBudget::LineWorkPerByte * Bytes(*line));
        if (budget.Interrupted()) return fail();
        joiner.entry2 = line;
        // Newer lines carve nothing out of an exclude line: what it hides, they map anyway.
        newer.clear();
        if (line->flag != MapExclude) Overlapping(carving, l, newer, budget);
        pairs += static_cast<long long>(newer.size());
        if (pairs > pairLimit) return fail();
        joiner.limit = bounded
                           ? n + std::min(MapBudget::LinesPerPair * pairs + MapBudget::SlackLines,
                                          MapBudget::MaxLines)
                           : 0;
        for (const Carver& h : newer) {
            // What the pair adds to the whole, and what it may spend at most, whatever the pairs
            // before it left unused.
            const long long work = MapBudget::PairWorkPerByte * (Bytes(*line) + Bytes(*h.entry));
            budget.GrantWork(MapBudget::StepsPerPair * MapBudget::ElementsPerStep + work);
            if (bounded) budget.Confine(MapBudget::PairSteps * MapBudget::ElementsPerStep + work);
            joiner.entry1 = h.entry;
            // Only the sides that can meet are joined: the others find nothing. An andmap line
            // maps in addition to the lines below it on the left, but still claims its right
            // side (its left side is in no carving search).
            if (h.sides & 1) MapPattern::Join(h.entry->half[0], line->half[0], joiner);
            if (h.sides & 2) MapPattern::Join(h.entry->half[1], line->half[1], joiner);
            const bool overspent = budget.Spent();
            budget.Unconfine();
            if (overspent) return fail();
            if (joiner.Full() || budget.Interrupted()) break;
        }
        budget.Take(MapBudget::LineSteps);
        budget.TakeWork(Bytes(*line));
        carved.Insert(line->half[0].Text(), line->half[1].Text(), line->flag);
        ++kept;
        if (budget.Spent() || (joiner.limit && carved.Count() > joiner.limit)) return fail();
    }
    carved.ReverseOrder();

    // The carved lines, compiled already, take the place of these.
    lines.swap(carved.lines);
    hasIncludes = carved.hasIncludes;
    hasOverlays = carved.hasOverlays;
    hasHavemaps = carved.hasHavemaps;
    hasAndmaps = carved.hasAndmaps;
    DropSearches();
    work = {budget.Used(), pairs, Count() - n, budget.Bytes()};
    return true;
}
