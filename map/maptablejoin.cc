// MapTable joins (restriction, composition and the inclusion check) and disambiguation, which
// joins each line with the newer ones to carve out what they claim.
#include <algorithm>
#include <cstdint>

#include "map/mapjoiner.h"
#include "map/maptable.h"
#include "support/debugout.h"
#include "support/msgdb.h"
#include "support/tunables.h"

std::unique_ptr<MapTable> MapTable::JoinEntries(int side, MapTable& other, int otherSide,
                                                Joiner& joiner, const ErrorId* reason) {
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
    joiner.result = result.get();
    joiner.limit = limit;

    Search* tree = &other.search[otherSide];
    if (!tree->built || tree->fold != other.FoldsHeads()) tree = nullptr;
    if (tree) {
        // Only lines whose heads agree and whose tails do not differ can meet; they are joined
        // highest slot first, and a pair that makes too many wildcards just yields nothing.
        std::vector<const MapEntry*> pairs;
        for (int i = Count() - 1; i >= 0 && result->Count() < limit; --i) {
            const MapEntry* e1 = lines[size_t(i)].get();
            const MapPattern& p1 = e1->half[side];
            other.FindGroups(*tree, otherSide, p1.Text().Text(), uint32_t(p1.FixedLen()), true);
            pairs.clear();
            for (int g : tree->found) {
                const Search::Group& group = tree->groups[size_t(g)];
                for (uint32_t k = 0; k < group.count; ++k) {
                    const MapEntry* e2 = tree->entries[group.first + k];
                    const MapPattern& p2 = e2->half[otherSide];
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
                MapPattern::Join(p1, e2->half[otherSide], joiner);
                if (joiner.badJoin) result->emptyReason = &MsgDb::ExcessiveWildcards;
                if (joiner.Full()) break;
            }
        }
    } else {
        for (int i = Count() - 1; i >= 0 && result->Count() < limit; --i) {
            const MapEntry* e1 = lines[size_t(i)].get();
            for (int k = other.Count() - 1; k >= 0; --k) {
                const MapEntry* e2 = other.lines[size_t(k)].get();
                joiner.entry1 = e1;
                joiner.entry2 = e2;
                MapPattern::Join(e1->half[side], e2->half[otherSide], joiner);
                if (joiner.badJoin) {
                    result->joinError = 1;
                    result->emptyReason = &MsgDb::ExcessiveWildcards;
                    i = -1;
                    break;
                }
            }
        }
    }

    result->ReverseOrder();
    if (result->Count() >= limit) {
        const int error = result->joinError;
        result->Clear();
        result->joinError = error;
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

std::unique_ptr<MapTable> MapTable::Join(int side, MapTable& other, int otherSide,
                                         const ErrorId* reason) {
    MapJoiner joiner;
    return JoinEntries(side, other, otherSide, joiner, reason);
}

std::unique_ptr<MapTable> MapTable::Join2(int side, MapTable& other, int otherSide,
                                          const ErrorId* reason) {
    MapJoiner2 joiner(side, otherSide);
    return JoinEntries(side, other, otherSide, joiner, reason);
}

bool MapTable::JoinCheck(const StrPtr& pattern, int side, MapTable& table) {
    MapTable probe;
    probe.caseMode = table.caseMode;
    probe.Insert(pattern, StrPtr("", 0), MapInclude);
    return probe.Join(0, table, side)->HasIncludes();
}

void MapTable::Disambiguate() {
    MapTable carved;
    carved.caseMode = caseMode;
    MapDisambiguate joiner;
    joiner.result = &carved;
    for (int l = Count() - 1; l >= 0; --l) {
        const MapEntry* line = lines[size_t(l)].get();
        joiner.entry2 = line;
        // Newer lines carve nothing out of an exclude line: what it hides, they map anyway.
        for (int h = Count() - 1; h > l && line->flag != MapExclude; --h) {
            const MapEntry* newer = lines[size_t(h)].get();
            joiner.entry1 = newer;
            switch (newer->flag) {
                case MapOverlay:
                case MapHavemap:
                    break;
                case MapAndmap:
                    // An andmap line maps in addition to the lines below it on the left, but
                    // still claims its right side.
                    MapPattern::Join(newer->half[1], line->half[1], joiner);
                    break;
                default:
                    MapPattern::Join(newer->half[0], line->half[0], joiner);
                    MapPattern::Join(newer->half[1], line->half[1], joiner);
                    break;
            }
        }
        carved.Insert(line->half[0].Text(), line->half[1].Text(), line->flag);
    }
    carved.ReverseOrder();

    const ErrorId* reason = emptyReason;
    const int error = joinError;
    Clear();
    InsertTable(carved, true, false);
    emptyReason = reason;
    joinError = error;
}
