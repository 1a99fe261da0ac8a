// MapPrefixOrder: the keys kept, their sort and grouping, and the searches for prefixes and
// extensions of a key.
#include "map/mapprefixorder.h"

#include <algorithm>

// Item i's key is keys[keyStart[i], keyStart[i+1]), so keyStart begins with 0; a backwards key
// (e.g. "abc" kept as "cba") lets a fixed tail be searched as a prefix.
void MapPrefixOrder::Add(const char* text, uint32_t len, bool fold, bool backwards) {
    if (keyStart.empty()) keyStart.push_back(0);
    const size_t at = keys.size();
    keys.resize(at + len);
    for (uint32_t i = 0; i < len; ++i) {
        const char c = backwards ? text[len - 1 - i] : text[i];
        keys[at + i] = char(Folded(c, fold));
    }
    keyStart.push_back(uint32_t(keys.size()));
}

void MapPrefixOrder::Clear() {
    keys.clear();
    keyStart.clear();
    byPosition.clear();
    groups.clear();
}

bool MapPrefixOrder::Build(MapBudget& budget, const std::vector<uint8_t>* rank) {
    const uint32_t n = Items();
    const char* const text = keys.data();
    auto key = [&](uint32_t i) { return text + keyStart[i]; };
    auto len = [&](uint32_t i) { return keyStart[i + 1] - keyStart[i]; };
    byPosition.resize(n);
    for (uint32_t i = 0; i < n; ++i) byPosition[i] = i;
    groups.clear();
    // Ties between equal keys go by rank, then by item number, so the order is fully determined.
    const bool sorted = MapSortInSteps(
        byPosition,
        [&](uint32_t x, uint32_t y) {
            if (int d = Compare(key(x), len(x), key(y), len(y), false)) return d < 0;
            if (rank && (*rank)[x] != (*rank)[y]) return (*rank)[x] < (*rank)[y];
            return x < y;
        },
        budget);
    if (!sorted) return false;
    // The chain is a stack; sorted order puts each prefix before its extensions, so the groups
    // whose keys prefix the current key are exactly what the stack holds after popping.
    std::vector<int> chain;  // the groups whose keys prefix the current one
    for (uint32_t at = 0; at < n;) {
        const uint32_t first = byPosition[at];
        uint32_t end = at + 1;
        // A group is the run of items whose keys equal the first item's key.
        while (end < n &&
               !Compare(key(first), len(first), key(byPosition[end]), len(byPosition[end]), false))
            ++end;
        // Pop until the top key prefixes this one: for keys "a", "ab", "b", the group "ab" gets
        // parent "a", while "b" pops both and gets -1.
        while (!chain.empty()) {
            const Group& top = groups[size_t(chain.back())];
            if (top.keyLen <= len(first) && CommonLength(text + top.key, top.keyLen, key(first),
                                                         top.keyLen, false) == top.keyLen)
                break;
            chain.pop_back();
        }
        groups.push_back(
            {at, end - at, chain.empty() ? -1 : chain.back(), keyStart[first], len(first)});
        chain.push_back(int(groups.size()) - 1);
        // Comparing the keys of a group and of its chain.
        budget.TakeWork(2 * static_cast<long long>(len(first)) * (end - at + 1));
        if (budget.Spent() || budget.Interrupted()) return false;
        at = end;
    }
    return true;
}

// Keys not after key form a leading run of the sorted groups, so a binary search finds where it
// ends.
uint32_t MapPrefixOrder::After(const char* key, uint32_t len, bool fold) const {
    return FirstNot(0, [&](const Group& g) {
        return Compare(keys.data() + g.key, g.keyLen, key, len, fold) <= 0;
    });
}

uint32_t MapPrefixOrder::ExtensionsEnd(const char* key, uint32_t len, bool fold, uint32_t after,
                                       uint32_t& looked) const {
    // Groups from after whose keys begin with key sort together, before any key past them.
    return FirstNot(after, [&](const Group& g) {
        ++looked;
        return g.keyLen >= len && CommonLength(keys.data() + g.key, len, key, len, fold) == len;
    });
}
