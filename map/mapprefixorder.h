// MapPrefixOrder: keys (the fixed heads or tails of map lines) sorted as bytes, each run of equal
// keys a group that knows the nearest group before it whose key prefixes its own. The groups whose
// keys prefix a given key are then a binary search and a walk up the parents: a table's
// translations and the pair index of its resolutions and joins both look through it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "map/mapbudget.h"
#include "support/strutil.h"

class MapPrefixOrder {
public:
    struct Group {
        uint32_t first;  // the position of its first item
        uint32_t count;
        int parent;       // the nearest group before it whose key prefixes its own, or -1
        uint32_t key;     // where its key starts in the keys
        uint32_t keyLen;  // and its length
    };

    // Appends the key of the next item (items are numbered from 0 as they are added): the bytes
    // in order or backwards, folded to lower case when fold, so that keys compare as plain bytes.
    void Add(const char* text, uint32_t len, bool fold, bool backwards = false);
    // Drops every item and the order.
    void Clear();
    uint32_t Items() const { return keyStart.empty() ? 0 : uint32_t(keyStart.size()) - 1; }
    size_t KeyBytes() const { return keys.size(); }

    // Orders the items by key (a prefix before its extensions); items of equal keys by rank when
    // one is given (by item, lower first), then by number. The sort takes its steps and the
    // grouping the bytes it compares from the budget, in runs that Ctrl-C can end: false once
    // the budget is spent or the work interrupted (the order is then of no use).
    bool Build(MapBudget& budget, const std::vector<uint8_t>* rank = nullptr);

    // The first group whose key comes after key (folded first when fold).
    uint32_t After(const char* key, uint32_t len, bool fold) const;
    // Calls found(g) for each group whose key is a prefix of key, the longest first, given After's
    // answer; returns the groups it looked at. The greatest key not after the key shares with it
    // every key that prefixes both.
    template <class Found>
    uint32_t ForEachPrefix(const char* key, uint32_t len, bool fold, uint32_t after,
                           Found found) const {
        if (after == 0) return 0;
        const Group& last = groups[after - 1];
        const uint32_t common = CommonLength(keys.data() + last.key, last.keyLen, key, len, fold);
        uint32_t looked = 0;
        for (int g = int(after) - 1; g >= 0; g = groups[size_t(g)].parent) {
            ++looked;
            if (groups[size_t(g)].keyLen <= common) found(uint32_t(g));
        }
        return looked;
    }
    // The end of the run of groups from after (After's answer) whose keys extend key; adds the
    // groups its binary search looked at to looked.
    uint32_t ExtensionsEnd(const char* key, uint32_t len, bool fold, uint32_t after,
                           uint32_t& looked) const;

    std::vector<uint32_t> byPosition;  // the item at each position of the order
    std::vector<Group> groups;

private:
    static unsigned char Folded(char c, bool fold) {
        return (unsigned char)(fold ? StrUtil::ToLower(c) : c);
    }
    // How many first bytes a key (as kept) and a key to fold as asked have alike.
    static uint32_t CommonLength(const char* k, uint32_t n, const char* q, uint32_t len,
                                 bool fold) {
        const uint32_t m = n < len ? n : len;
        uint32_t i = 0;
        while (i < m && (unsigned char)k[i] == Folded(q[i], fold)) ++i;
        return i;
    }
    // Byte order of a key as kept and a key to fold as asked.
    static int Compare(const char* k, uint32_t n, const char* q, uint32_t len, bool fold) {
        const uint32_t m = n < len ? n : len;
        if (!fold) {
            if (int d = m ? std::memcmp(k, q, m) : 0) return d;
        } else {
            for (uint32_t i = 0; i < m; ++i)
                if (int d = int((unsigned char)k[i]) - int(Folded(q[i], true))) return d;
        }
        return n < len ? -1 : n > len ? 1 : 0;
    }

    // The first group from lo on for which holds(group) is false, holds being true of a leading
    // run of them: a binary search.
    template <class Holds>
    uint32_t FirstNot(size_t lo, Holds holds) const {
        size_t hi = groups.size();
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (holds(groups[mid]))
                lo = mid + 1;
            else
                hi = mid;
        }
        return uint32_t(lo);
    }

    std::string keys;                // the keys, one after another
    std::vector<uint32_t> keyStart;  // by item: where its key starts, and the end of the last
};
