// MapPairIndex: the lines of one side ordered by head and by tail, for the pairs a join can make.
#include "map/mappairindex.h"

#include <algorithm>
#include <cstring>

#include "map/maptable.h"
#include "support/strutil.h"

namespace {

// Keys are kept folded when the index folds, so that they compare as plain bytes.
void AppendKey(std::string& out, const char* text, uint32_t len, bool fold, bool backwards) {
    const size_t at = out.size();
    out.resize(at + len);
    for (uint32_t i = 0; i < len; ++i) {
        const char c = backwards ? text[len - 1 - i] : text[i];
        out[at + i] = fold ? StrUtil::ToLower(c) : c;
    }
}

int CompareBytes(const char* a, uint32_t la, const char* b, uint32_t lb) {
    if (int d = std::memcmp(a, b, std::min(la, lb))) return d;
    return la < lb ? -1 : la > lb ? 1 : 0;
}

uint32_t CommonLength(const char* a, uint32_t la, const char* b, uint32_t lb) {
    const uint32_t n = std::min(la, lb);
    uint32_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

}  // namespace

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
    AppendKey(out, p.Text().Text(), head, fold, false);
    for (int i = 0; i < len; ++i) {
        const char c = char(p.Chars()[first + i].c);
        out.push_back(fold ? StrUtil::ToLower(c) : c);
    }
    return true;
}

MapPairIndex::MapPairIndex(const std::vector<const MapEntry*>& lines, int side, bool fold,
                           bool activate, MapBudget& budget)
    : lines(lines), fold(fold), activate(activate) {
    const size_t n = lines.size();
    for (Order* o : {&head, &tail}) {
        o->keyStart.resize(n);
        o->keyEnd.resize(n);
    }
    head.rank.resize(n);
    bool anchors = false;
    for (size_t i = 0; i < n; ++i) {
        const MapPattern& p = lines[i]->half[side];
        const char* text;
        uint32_t len;
        HeadKey(p, text, len);
        head.keyStart[i] = uint32_t(head.keys.size());
        AppendKey(head.keys, text, len, fold, false);
        head.keyEnd[i] = uint32_t(head.keys.size());
        const uint32_t tailLen = uint32_t(p.Count() - p.Tail());
        tail.keyStart[i] = uint32_t(tail.keys.size());
        AppendKey(tail.keys, p.Text().Text() + (p.Text().Length() - tailLen), tailLen, fold, true);
        tail.keyEnd[i] = uint32_t(tail.keys.size());
        int first, runLen;
        head.rank[i] = Anchor(p, first, runLen);
        anchors = anchors || head.rank[i];
    }
    budget.TakeWork(static_cast<long long>(head.keys.size() + tail.keys.size()));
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
    anchor.keyStart.resize(n);
    anchor.keyEnd.resize(n);
    for (size_t i = 0; i < n; ++i) {
        anchor.keyStart[i] = uint32_t(anchor.keys.size());
        AnchorKey(lines[i]->half[side], fold, anchorKey);
        anchor.keys += anchorKey;
        anchor.keyEnd[i] = uint32_t(anchor.keys.size());
    }
    budget.TakeWork(static_cast<long long>(anchor.keys.size()));
    if (!anchor.Build(activate, budget)) anchor.keyStart.clear();
}

bool MapPairIndex::LooseOfHead(uint32_t len, Span& exact, uint32_t& anchored) const {
    if (headSpans.empty() || headSpans[0].endGroup != headSpans[0].firstGroup + 1) return false;
    const uint32_t g = headSpans[0].firstGroup;
    const uint32_t line = head.byPosition[head.groups[g].first];
    if (head.keyEnd[line] - head.keyStart[line] != len) return false;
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
    const uint32_t n = uint32_t(keyStart.size());
    auto key = [&](uint32_t i) { return keys.data() + keyStart[i]; };
    auto len = [&](uint32_t i) { return keyEnd[i] - keyStart[i]; };
    byPosition.resize(n);
    for (uint32_t i = 0; i < n; ++i) byPosition[i] = i;
    const bool sorted = MapSortInSteps(
        byPosition,
        [&](uint32_t x, uint32_t y) {
            int d = CompareBytes(key(x), len(x), key(y), len(y));
            if (d) return d < 0;
            if (!rank.empty() && rank[x] != rank[y]) return rank[x] < rank[y];
            return x < y;
        },
        budget);
    if (!sorted) return false;
    position.resize(n);
    for (uint32_t at = 0; at < n; ++at) position[byPosition[at]] = at;
    std::vector<int> chain;  // the groups whose keys prefix the current one
    for (uint32_t at = 0; at < n;) {
        const uint32_t first = byPosition[at];
        uint32_t end = at + 1;
        while (end < n &&
               !CompareBytes(key(first), len(first), key(byPosition[end]), len(byPosition[end])))
            ++end;
        while (!chain.empty()) {
            const uint32_t top = byPosition[groups[size_t(chain.back())].first];
            if (len(top) <= len(first) &&
                CommonLength(key(top), len(top), key(first), len(first)) == len(top))
                break;
            chain.pop_back();
        }
        groups.push_back({at, end - at, chain.empty() ? -1 : chain.back()});
        chain.push_back(int(groups.size()) - 1);
        at = end;
    }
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
    std::string folded;
    if (fold) {
        AppendKey(folded, key, len, true, false);
        key = folded.data();
    }
    auto groupKey = [&](size_t g, const char*& text, uint32_t& n) {
        const uint32_t line = byPosition[groups[g].first];
        text = keys.data() + keyStart[line];
        n = keyEnd[line] - keyStart[line];
    };
    const char* text;
    uint32_t n;
    // The first group whose key comes after the key.
    size_t lo = 0, hi = groups.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        groupKey(mid, text, n);
        if (CompareBytes(text, n, key, len) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    const size_t after = lo;
    // The greatest key not after the key shares with it every key that prefixes both.
    int steps = 1;
    if (after > 0) {
        groupKey(after - 1, text, n);
        const uint32_t common = CommonLength(text, n, key, len);
        for (int g = int(after) - 1; g >= 0; g = groups[size_t(g)].parent) {
            ++steps;
            groupKey(size_t(g), text, n);
            const Group& group = groups[size_t(g)];
            if (n <= common)
                out.push_back(
                    {group.first, group.first + group.count, uint32_t(g), uint32_t(g) + 1});
        }
    }
    // The keys that extend it follow in one run.
    lo = after;
    hi = groups.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        ++steps;
        groupKey(mid, text, n);
        if (n >= len && !std::memcmp(text, key, len))
            lo = mid + 1;
        else
            hi = mid;
    }
    const uint32_t total = uint32_t(byPosition.size());
    if (lo > after)
        out.push_back({groups[after].first, lo < groups.size() ? groups[lo].first : total,
                       uint32_t(after), uint32_t(lo)});
    budget.Take(steps);
}

uint32_t MapPairIndex::Count(const Order& o, const std::vector<Span>& spans) {
    uint32_t sum = 0;
    for (const Span& r : spans) sum += o.ActiveIn(r.first, r.end);
    return sum;
}
