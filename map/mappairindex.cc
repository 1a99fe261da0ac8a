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

MapPairIndex::MapPairIndex(const std::vector<const MapEntry*>& lines, int side, bool fold,
                           bool activate)
    : lines(lines), fold(fold), activate(activate) {
    const size_t n = lines.size();
    for (Order* o : {&head, &tail}) {
        o->keyStart.resize(n);
        o->keyEnd.resize(n);
    }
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
    }
    head.Build(activate);
    tail.Build(activate);
    tail.SortGroupsBy(head.position);
}

void MapPairIndex::Order::SortGroupsBy(const std::vector<uint32_t>& otherPosition) {
    for (const Group& g : groups)
        std::sort(byPosition.begin() + g.first, byPosition.begin() + g.first + g.count,
                  [&](uint32_t x, uint32_t y) { return otherPosition[x] < otherPosition[y]; });
    for (uint32_t at = 0; at < byPosition.size(); ++at) position[byPosition[at]] = at;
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

void MapPairIndex::Order::Build(bool active) {
    const uint32_t n = uint32_t(keyStart.size());
    auto key = [&](uint32_t i) { return keys.data() + keyStart[i]; };
    auto len = [&](uint32_t i) { return keyEnd[i] - keyStart[i]; };
    byPosition.resize(n);
    for (uint32_t i = 0; i < n; ++i) byPosition[i] = i;
    std::sort(byPosition.begin(), byPosition.end(), [&](uint32_t x, uint32_t y) {
        int d = CompareBytes(key(x), len(x), key(y), len(y));
        return d ? d < 0 : x < y;
    });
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
}

void MapPairIndex::Activate(uint32_t i) {
    for (Order* o : {&head, &tail})
        for (uint32_t at = o->position[i] + 1; at < o->fenwick.size(); at += at & (0 - at))
            ++o->fenwick[at];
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
