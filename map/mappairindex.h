// MapPairIndex: finds, among the lines of one side of a table, those whose half can meet a given
// half in a join: their fixed heads agree over the shorter one and their fixed tails do not
// differ. Resolutions and joins pair lines through it, so that looking costs what it finds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "map/mapbudget.h"
#include "map/mapprefixorder.h"

class MapPattern;
struct MapEntry;

class MapPairIndex {
public:
    // Indexes side `side` of the lines, folding ASCII case when fold (the halves' own
    // comparisons decide each pair: the index only rules pairs out). With activate, a line is
    // found only once Activate has been called for it (a resolution activates each line once
    // it has looked for the lines that carve it, so that it finds only newer lines); without,
    // every line is found. Building takes from the budget and ends early once it is spent or
    // the work interrupted (the index is then of no use: the caller tests the budget).
    MapPairIndex(const std::vector<const MapEntry*>& lines, int side, bool fold, bool activate,
                 MapBudget& budget);

    // Lets the line at position i of the lines given be found.
    void Activate(uint32_t i);

    // Calls visit(entry) for each (active) line whose half can meet p as far as heads, tails and
    // anchors tell, in no particular order. Looks at the fewest lines it can: those whose heads
    // agree, those whose tails do, when few tails agree the lines of each such tail whose heads
    // agree (within a tail's group the lines are ordered by head), or, among lines of p's very
    // head, only those whose anchors agree with p's. Each line looked at takes a visit's steps
    // from the budget, and each range of lines the look counts a step. Stops early once the
    // budget is spent.
    template <class Visit>
    void ForEachMeeting(const MapPattern& p, MapBudget& budget, Visit visit);

    // A half's anchor: when the elements after its fixed head, up to its first slash, are
    // literals and wildcards that match no slash ('*', "%%d"), every path it matches holds, at
    // the first slash at or after the head's end, the run of literals and slashes that starts
    // at that slash element. Two halves with fixed heads of the same length meet only when
    // their anchor runs agree over the shorter one (a join can align neither half's slash with
    // anything but the other's). Sets first and len to that run's elements; false when the half
    // has none.
    static bool Anchor(const MapPattern& p, int& first, int& len);
    // Whether two halves' anchors rule out their meeting (both have one, their heads are as long,
    // and the runs differ over the shorter), with the elements compared taken from the budget.
    static bool AnchorsDiffer(const MapPattern& a, const MapPattern& b, MapBudget& budget);

private:
    // The lines ordered by one key (the head, or the tail read backwards), with what activation
    // needs besides.
    struct Order : MapPrefixOrder {
        std::vector<uint32_t> position;  // position of each line
        std::vector<uint32_t> fenwick;   // active lines, by position (empty: all are active)
        // By line, what orders lines of equal keys before the line number (empty: nothing).
        std::vector<uint8_t> rank;

        // The lines whose key is a prefix of key or extends it: the groups of its prefixes, then
        // the run of its extensions, each as its positions [first, end) and its groups.
        struct Span {
            uint32_t first;
            uint32_t end;
            uint32_t firstGroup;
            uint32_t endGroup;
        };
        void Find(const char* key, uint32_t len, bool fold, MapBudget& budget,
                  std::vector<Span>& out) const;
        // Active lines at positions [0, end).
        uint32_t ActiveBefore(uint32_t end) const;
        // The position of the active line of rank k (0 the first), or the number of positions.
        uint32_t ActiveAt(uint32_t k) const;
        // False when the budget ended it.
        bool Build(bool activate, MapBudget& budget);
        // Orders the lines of each group by their position in another order.
        void SortGroupsBy(const std::vector<uint32_t>& otherPosition, MapBudget& budget);
        // Calls visit(position) for each active line at positions [first, end).
        template <class Visit>
        void ForEachActive(uint32_t first, uint32_t end, Visit visit) const {
            if (fenwick.empty()) {
                for (uint32_t at = first; at < end; ++at) visit(at);
                return;
            }
            const uint32_t last = ActiveBefore(end);
            for (uint32_t k = ActiveBefore(first); k < last; ++k) visit(ActiveAt(k));
        }
        uint32_t ActiveIn(uint32_t first, uint32_t end) const {
            return fenwick.empty() ? end - first : ActiveBefore(end) - ActiveBefore(first);
        }
    };
    using Span = Order::Span;

    // The positions [first, end) of the lines of tail group g whose head positions lie in
    // [headFirst, headEnd).
    std::pair<uint32_t, uint32_t> Within(uint32_t g, uint32_t headFirst, uint32_t headEnd) const;

    // The key of a half on each order. An anchor's key is the head's length (four bytes, so
    // that only heads as long compare), the head and the anchor run; a half without an anchor
    // has a key that no half's can prefix or extend.
    static void HeadKey(const MapPattern& p, const char*& text, uint32_t& len);
    static void TailKey(const MapPattern& p, std::string& reversed);
    static bool AnchorKey(const MapPattern& p, bool fold, std::string& out);
    // The lines of p's head group (headSpans[0] when that is p's head) that have no anchor:
    // false when there is no such group.
    bool LooseOfHead(uint32_t len, Span& loose, uint32_t& anchored) const;
    static uint32_t Count(const Order& o, const std::vector<Span>& spans);

    const std::vector<const MapEntry*>& lines;
    bool fold;
    bool activate;
    Order head;
    Order tail;
    Order anchor;                 // built only when some line has an anchor (no groups else)
    std::vector<uint32_t> loose;  // by head group: its lines without an anchor (ranked first)
    // Scratch of one look.
    std::vector<Span> headSpans;
    std::vector<Span> tailSpans;
    std::vector<Span> anchorSpans;
    std::string tailKey;
    std::string anchorKey;
};

template <class Visit>
void MapPairIndex::ForEachMeeting(const MapPattern& p, MapBudget& budget, Visit visit) {
    const char* key;
    uint32_t len;
    HeadKey(p, key, len);
    head.Find(key, len, fold, budget, headSpans);
    TailKey(p, tailKey);
    tail.Find(tailKey.data(), uint32_t(tailKey.size()), fold, budget, tailSpans);
    const uint32_t byHead = Count(head, headSpans);
    const uint32_t byTail = Count(tail, tailSpans);
    // Looking through the tails' groups costs a few steps for each group and head range.
    uint32_t tailGroups = 0;
    for (const Span& t : tailSpans) tailGroups += t.endGroup - t.firstGroup;
    const uint64_t bothCost = uint64_t(tailGroups) * headSpans.size() * 4;
    // Among the lines of p's own head, those with an anchor that differs from p's cannot meet
    // it: the head's other lines, and the anchored lines whose anchors agree, are all to see.
    uint64_t byAnchor = UINT64_MAX;
    Span exactLoose{};
    if (!anchor.groups.empty() && AnchorKey(p, fold, anchorKey)) {
        uint32_t anchored;
        if (LooseOfHead(len, exactLoose, anchored)) {
            anchor.Find(anchorKey.data(), uint32_t(anchorKey.size()), false, budget, anchorSpans);
            byAnchor = uint64_t(byHead) - anchored + Count(anchor, anchorSpans);
        }
    }
    const auto look = [&](const Order& o, uint32_t first, uint32_t end) {
        o.ForEachActive(first, end, [&](uint32_t at) {
            budget.Take(MapBudget::VisitSteps);
            visit(lines[o.byPosition[at]]);
        });
    };
    const uint64_t fewest = std::min<uint64_t>(byHead, byTail);
    if (byAnchor < fewest && byAnchor <= bothCost) {
        for (size_t k = 0; k < headSpans.size(); ++k) {
            const Span& r = k ? headSpans[k] : exactLoose;
            look(head, r.first, r.end);
            if (budget.Spent()) return;
        }
        for (const Span& r : anchorSpans) {
            look(anchor, r.first, r.end);
            if (budget.Spent()) return;
        }
        return;
    }
    if (bothCost < fewest) {
        budget.Take(static_cast<long long>(bothCost));
        for (const Span& t : tailSpans)
            for (uint32_t g = t.firstGroup; g < t.endGroup; ++g)
                for (const Span& h : headSpans) {
                    const auto [first, end] = Within(g, h.first, h.end);
                    look(tail, first, end);
                    if (budget.Spent()) return;
                }
        return;
    }
    const Order& o = byHead <= byTail ? head : tail;
    for (const Span& r : &o == &head ? headSpans : tailSpans) {
        look(o, r.first, r.end);
        if (budget.Spent()) return;
    }
}
