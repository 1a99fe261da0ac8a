// MapPairIndex: the lines of one side ordered by head and by tail, for the pairs a join can make.
#include "map/mappairindex.h"

#include <algorithm>

#include "map/maptable.h"
#include "support/strutil.h"

void MapPairIndex::HeadKey(const MapPattern& p, const char*& text, uint32_t& len) {
    text = p.Text().Text();
    len = uint32_t(p.FixedLen());
}

// The fixed tail is the run of literal and slash elements before the end: one byte each, the
// last bytes of the text.
void MapPairIndex::TailKey(const MapPattern& p, std::string& reversed) {
    const uint32_t len = uint32_t(p.Count() - p.Tail());
    reversed.clear();
    reversed.append(p.Text().Text() + (p.Text().Length() - len), len);
    std::reverse(reversed.begin(), reversed.end());
}

bool MapPairIndex::Anchor(const MapPattern& p, int& first, int& len) {
    const MapPatternChar* c = p.Chars();
    const int n = p.Count();
    int at = p.FixedLen();
    if (at >= n) return false;
    for (; at < n && c[at].kind != MapPatternCharKind::Slash; ++at)
        if (c[at].kind == MapPatternCharKind::Dots) return false;
    if (at >= n) return false;
    first = at;
    while (at < n && !c[at].IsWild()) ++at;
    len = at - first;
    return true;
}

bool MapPairIndex::AnchorsDiffer(const MapPattern& a, const MapPattern& b, MapBudget& budget) {
    int fa, la, fb, lb;
    if (a.FixedLen() != b.FixedLen() || !Anchor(a, fa, la) || !Anchor(b, fb, lb)) return false;
    const int n = std::min(la, lb);
    int i = 0;
    while (i < n && a.Chars()[fa + i].kind == b.Chars()[fb + i].kind &&
           a.Chars()[fa + i].Equal(b.Chars()[fb + i].c))
        ++i;
    budget.TakeWork(fa - a.FixedLen() + fb - b.FixedLen() + i);
    return i < n;
}

bool MapPairIndex::AnchorKey(const MapPattern& p, bool fold, std::string& out) {
    out.clear();
    int first, len;
    if (!Anchor(p, first, len)) {
        out.assign(4, '\xff');
        return false;
    }
    const uint32_t head = uint32_t(p.FixedLen());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((head >> shift) & 0xff));
    // Kept folded when the index folds, as the other orders' keys are.
    const auto append = [&](char c) { out.push_back(fold ? StrUtil::ToLower(c) : c); };
    for (uint32_t i = 0; i < head; ++i) append(p.Text().Text()[i]);
    for (int i = 0; i < len; ++i) append(char(p.Chars()[first + i].c));
    return true;
}

MapPairIndex::MapPairIndex(const std::vector<const MapEntry*>& lines, int side, bool fold,
                           bool activate, MapBudget& budget)
    : lines(lines), fold(fold), activate(activate) {
    const size_t n = lines.size();
    head.rank.resize(n);
    bool anchors = false;
    for (size_t i = 0; i < n; ++i) {
        const MapPattern& p = lines[i]->half[side];
        const char* text;
        uint32_t len;
        HeadKey(p, text, len);
        head.Add(text, len, fold);
        const uint32_t tailLen = uint32_t(p.Count() - p.Tail());
        tail.Add(p.Text().Text() + (p.Text().Length() - tailLen), tailLen, fold, true);
        int first, runLen;
        head.rank[i] = Anchor(p, first, runLen);
        anchors = anchors || head.rank[i];
    }
    budget.TakeWork(static_cast<long long>(head.KeyBytes() + tail.KeyBytes()));
    if (!head.Build(activate, budget) || !tail.Build(activate, budget)) return;
    tail.SortGroupsBy(head.position, budget);
    // Each head group's lines without an anchor come first in it.
    loose.resize(head.groups.size());
    for (size_t g = 0; g < head.groups.size(); ++g) {
        const Order::Group& group = head.groups[g];
        uint32_t k = 0;
        while (k < group.count && !head.rank[head.byPosition[group.first + k]]) ++k;
        loose[g] = k;
    }
    if (!anchors) return;
    for (size_t i = 0; i < n; ++i) {
        AnchorKey(lines[i]->half[side], fold, anchorKey);
        anchor.Add(anchorKey.data(), uint32_t(anchorKey.size()), false);
    }
    budget.TakeWork(static_cast<long long>(anchor.KeyBytes()));
    if (!anchor.Build(activate, budget)) anchor = Order();
}

bool MapPairIndex::LooseOfHead(uint32_t len, Span& exact, uint32_t& anchored) const {
    if (headSpans.empty() || headSpans[0].endGroup != headSpans[0].firstGroup + 1) return false;
    const uint32_t g = headSpans[0].firstGroup;
    if (head.groups[g].keyLen != len) return false;
    exact = headSpans[0];
    exact.end = exact.first + loose[g];
    anchored = head.ActiveIn(exact.end, headSpans[0].end);
    return true;
}

void MapPairIndex::Order::SortGroupsBy(const std::vector<uint32_t>& otherPosition,
                                       MapBudget& budget) {
    // Each group's lines are in the order of their positions in this order, which are the
    // lines' own order: sorted by the other order's positions at once (no comparing needed).
    std::vector<uint32_t> at(otherPosition.size());
    for (uint32_t line = 0; line < at.size(); ++line) at[otherPosition[line]] = line;
    std::vector<uint32_t> next(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) next[g] = groups[g].first;
    std::vector<uint32_t> groupOf(position.size());
    for (size_t g = 0; g < groups.size(); ++g)
        for (uint32_t k = 0; k < groups[g].count; ++k)
            groupOf[byPosition[groups[g].first + k]] = uint32_t(g);
    for (uint32_t line : at) byPosition[next[groupOf[line]]++] = line;
    for (uint32_t p = 0; p < byPosition.size(); ++p) position[byPosition[p]] = p;
    budget.Take(static_cast<long long>(byPosition.size()));
}

std::pair<uint32_t, uint32_t> MapPairIndex::Within(uint32_t g, uint32_t headFirst,
                                                   uint32_t headEnd) const {
    const Order::Group& group = tail.groups[g];
    const auto begin = tail.byPosition.begin() + group.first;
    const auto end = begin + group.count;
    const auto byHead = [&](uint32_t line, uint32_t at) { return head.position[line] < at; };
    const auto from = std::lower_bound(begin, end, headFirst, byHead);
    const auto to = std::lower_bound(from, end, headEnd, byHead);
    return {uint32_t(from - tail.byPosition.begin()), uint32_t(to - tail.byPosition.begin())};
}

bool MapPairIndex::Order::Build(bool active, MapBudget& budget) {
    if (!MapPrefixOrder::Build(budget, rank.empty() ? nullptr : &rank)) return false;
    const uint32_t n = uint32_t(byPosition.size());
    position.resize(n);
    for (uint32_t at = 0; at < n; ++at) position[byPosition[at]] = at;
    if (active) fenwick.assign(size_t(n) + 1, 0);
    return true;
}

void MapPairIndex::Activate(uint32_t i) {
    for (Order* o : {&head, &tail, &anchor}) {
        if (o->fenwick.empty()) continue;
        for (uint32_t at = o->position[i] + 1; at < o->fenwick.size(); at += at & (0 - at))
            ++o->fenwick[at];
    }
}

uint32_t MapPairIndex::Order::ActiveBefore(uint32_t end) const {
    uint32_t sum = 0;
    for (uint32_t at = end; at > 0; at -= at & (0 - at)) sum += fenwick[at];
    return sum;
}

uint32_t MapPairIndex::Order::ActiveAt(uint32_t k) const {
    // Descends the tree: the largest prefix of positions holding at most k active lines.
    const uint32_t n = uint32_t(fenwick.size()) - 1;
    uint32_t at = 0;
    uint32_t step = 1;
    while (step * 2 <= n) step *= 2;
    for (; step; step /= 2) {
        if (at + step <= n && fenwick[at + step] <= k) {
            at += step;
            k -= fenwick[at];
        }
    }
    return at;
}

void MapPairIndex::Order::Find(const char* key, uint32_t len, bool fold, MapBudget& budget,
                               std::vector<Span>& out) const {
    out.clear();
    const uint32_t after = After(key, len, fold);
    // The binary search looks at a group at each level, then the walk up the parents and the
    // search for the extensions look at more: each a key elsewhere in the index, a cache miss
    // and a comparison, as a line an index finds is.
    uint32_t looks = 1;
    while ((size_t(1) << looks) <= groups.size()) ++looks;
    looks += ForEachPrefix(key, len, fold, after, [&](uint32_t g) {
        const Group& group = groups[g];
        out.push_back({group.first, group.first + group.count, g, g + 1});
    });
    // The keys that extend it follow in one run.
    const uint32_t end = ExtensionsEnd(key, len, fold, after, looks);
    const uint32_t total = uint32_t(byPosition.size());
    if (end > after)
        out.push_back(
            {groups[after].first, end < groups.size() ? groups[end].first : total, after, end});
    budget.Take(MapBudget::VisitSteps * static_cast<long long>(looks));
}

uint32_t MapPairIndex::Count(const Order& o, const std::vector<Span>& spans) {
    uint32_t sum = 0;
    for (const Span& r : spans) sum += o.ActiveIn(r.first, r.end);
    return sum;
}
