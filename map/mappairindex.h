// MapPairIndex: finds, among the lines of one side of a table, those whose half can meet a given
// half in a join: their fixed heads agree over the shorter one and their fixed tails do not
// differ. Resolutions and joins pair lines through it, so that looking costs what it finds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "map/mapbudget.h"

class MapPattern;
struct MapEntry;

class MapPairIndex {
public:
    // Indexes side `side` of the lines, folding ASCII case when fold (the halves' own
    // comparisons decide each pair: the index only rules pairs out). With activate, a line is
    // found only once Activate has been called for it (a resolution activates each line once
    // it has looked for the lines that carve it, so that it finds only newer lines); without,
    // every line is found.
    MapPairIndex(const std::vector<const MapEntry*>& lines, int side, bool fold, bool activate);

    // Lets the line at position i of the lines given be found.
    void Activate(uint32_t i);

    // Calls visit(entry) for each (active) line whose half can meet p as far as heads and tails
    // tell, in no particular order. Of the lines whose heads agree and those whose tails do,
    // the fewer are looked at; each takes a visit's steps from the budget, and each group of
    // lines the look counts a step. Stops early once the budget is spent.
    template <class Visit>
    void ForEachMeeting(const MapPattern& p, MapBudget& budget, Visit visit);

private:
    // The lines ordered by one key (the head, or the tail read backwards), each run of equal
    // keys a group that knows the longest other key that is a prefix of its own.
    struct Order {
        struct Group {
            uint32_t first;
            uint32_t count;
            int parent;
        };
        std::string keys;                // the keys, one after another
        std::vector<uint32_t> keyStart;  // by line: where its key starts in keys, and its end
        std::vector<uint32_t> keyEnd;
        std::vector<uint32_t> byPosition;  // line at each position of the order
        std::vector<uint32_t> position;    // position of each line
        std::vector<Group> groups;
        std::vector<uint32_t> fenwick;  // active lines, by position (empty: all are active)

        // Ranges of positions [first, end) of the lines whose key is a prefix of key or extends
        // it (the groups of its prefixes, then the run of its extensions).
        void Find(const char* key, uint32_t len, bool fold, MapBudget& budget,
                  std::vector<std::pair<uint32_t, uint32_t>>& out) const;
        // Active lines at positions [0, end).
        uint32_t ActiveBefore(uint32_t end) const;
        // The position of the active line of rank k (0 the first), or the number of positions.
        uint32_t ActiveAt(uint32_t k) const;
        void Build(bool activate);
    };

    // The key of a half on each order.
    static void HeadKey(const MapPattern& p, const char*& text, uint32_t& len);
    static void TailKey(const MapPattern& p, std::string& reversed);
    uint32_t Count(const Order& o, const std::vector<std::pair<uint32_t, uint32_t>>& ranges) const;

    const std::vector<const MapEntry*>& lines;
    bool fold;
    bool activate;
    Order head;
    Order tail;
    // Scratch of one look.
    std::vector<std::pair<uint32_t, uint32_t>> headRanges;
    std::vector<std::pair<uint32_t, uint32_t>> tailRanges;
    std::string tailKey;
};

template <class Visit>
void MapPairIndex::ForEachMeeting(const MapPattern& p, MapBudget& budget, Visit visit) {
    const char* key;
    uint32_t len;
    HeadKey(p, key, len);
    head.Find(key, len, fold, budget, headRanges);
    TailKey(p, tailKey);
    tail.Find(tailKey.data(), uint32_t(tailKey.size()), fold, budget, tailRanges);
    const bool byHead = Count(head, headRanges) <= Count(tail, tailRanges);
    const Order& o = byHead ? head : tail;
    for (const auto& [first, end] : byHead ? headRanges : tailRanges) {
        if (!activate) {
            for (uint32_t at = first; at < end; ++at) {
                budget.Take(MapBudget::VisitSteps);
                visit(lines[o.byPosition[at]]);
            }
        } else {
            const uint32_t last = o.ActiveBefore(end);
            for (uint32_t k = o.ActiveBefore(first); k < last; ++k) {
                budget.Take(MapBudget::VisitSteps);
                visit(lines[o.byPosition[o.ActiveAt(k)]]);
            }
        }
        if (budget.Spent()) return;
    }
}
