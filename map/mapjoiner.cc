// The joiners: each turns one meeting of two halves into a line of its result table.
#include "map/mapjoiner.h"

#include "map/maptable.h"

// clang-format off
const MapFlag MapFlagJoinTable[6][6] = {
    {MapInclude, MapExclude, MapOverlay, MapHavemap, MapAtFlag, MapAndmap},
    {MapExclude, MapExclude, MapExclude, MapExclude, MapExclude, MapExclude},
    {MapOverlay, MapExclude, MapOverlay, MapHavemap, MapAtFlag, MapAndmap},
    {MapHavemap, MapExclude, MapHavemap, MapHavemap, MapHavemap, MapAndmap},
    {MapAtFlag,  MapExclude, MapAtFlag,  MapHavemap, MapAtFlag, MapAndmap},
    {MapAndmap,  MapExclude, MapAndmap,  MapAndmap,  MapAtFlag, MapAndmap},
};
// clang-format on

bool Joiner::Full() const {
    // The limit applies only when there is a result and the limit is positive: a limit of 0 never
    // reports full, however many lines the result holds.
    return result && limit > 0 && result->Count() >= limit;
}

// Expanding the halves took as much as the bytes they wrote; a line inserted is made (compiled,
// allocated and kept: MapBudget::Make).
void Joiner::Expand(const MapPattern& half, const MapMatchRanges& ranges, StrBuf& out,
                    std::vector<uint32_t>& outTokens) const {
    // The joiner itself is the text the ranges index into, and tokens marks where its own made
    // wildcards start, so half's wildcards can be told apart from literal characters of the same
    // spelling.
    half.Expand(*this, out, ranges, tokens, outTokens);
}

void Joiner::InsertLine(MapFlag flag) {
    // Both lengths are widened before adding, so two long halves cannot overflow the sum charged
    // as work and as made bytes.
    const long long bytes = static_cast<long long>(left.Length()) + right.Length();
    if (budget) budget->TakeWork(bytes);
    const int before = result->Count();
    // Plain text goes in directly only when both halves read back as made; otherwise both are
    // compiled into made[], and a failed SetMade drops the line without inserting or charging
    // Make.
    if (MapPattern::SaysExactly(left, leftTokens) && MapPattern::SaysExactly(right, rightTokens)) {
        result->InsertUnique(left, right, flag, budget);
    } else {
        if (!made[0].SetMade(left, leftTokens, budget) ||
            !made[1].SetMade(right, rightTokens, budget))
            return;
        result->InsertUnique(made[0], made[1], flag, budget);
    }
    // Make is charged only when InsertUnique grew the result: a duplicate line leaves Count
    // unchanged and costs only the work taken above.
    if (budget && result->Count() > before) budget->Make(bytes);
}

void MapJoiner::Insert() {
    Expand(entry1->half[0], rangesA, left, leftTokens);
    Expand(entry1->half[1], rangesA, right, rightTokens);
    // The kind comes from row entry1->flag and column entry2->flag; the row and the column holding
    // MapExclude are all MapExclude, so an exclusion on either side excludes the joined line.
    InsertLine(MapFlagJoinTable[entry1->flag][entry2->flag]);
}

void MapJoiner2::Insert() {
    // 1 - side picks each line's other half (side 0 gives half[1]), each expanded over the ranges
    // of its own half: rangesA for the first line, rangesB for the second.
    Expand(entry1->half[1 - side1], rangesA, left, leftTokens);
    Expand(entry2->half[1 - side2], rangesB, right, rightTokens);
    InsertLine(MapFlagJoinTable[entry1->flag][entry2->flag]);
}

void MapDisambiguate::Insert() {
    Expand(entry2->half[0], rangesB, left, leftTokens);
    Expand(entry2->half[1], rangesB, right, rightTokens);
    // The rebuilt line is always an exclusion, whatever the flags of either line.
    InsertLine(MapExclude);
}
