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
    return result && limit > 0 && result->Count() >= limit;
}

// Expanding the halves took as much as the bytes they wrote; a line inserted is made (compiled,
// allocated and kept: MapBudget::Make).
void Joiner::InsertLine(MapFlag flag) {
    const long long bytes = static_cast<long long>(left.Length()) + right.Length();
    if (budget) budget->TakeWork(bytes);
    const int before = result->Count();
    result->InsertUnique(left, right, flag, budget);
    if (budget && result->Count() > before) budget->Make(bytes);
}

void MapJoiner::Insert() {
    entry1->half[0].Expand(*this, left, rangesA);
    entry1->half[1].Expand(*this, right, rangesA);
    InsertLine(MapFlagJoinTable[entry1->flag][entry2->flag]);
}

void MapJoiner2::Insert() {
    entry1->half[1 - side1].Expand(*this, left, rangesA);
    entry2->half[1 - side2].Expand(*this, right, rangesB);
    InsertLine(MapFlagJoinTable[entry1->flag][entry2->flag]);
}

void MapDisambiguate::Insert() {
    entry2->half[0].Expand(*this, left, rangesB);
    entry2->half[1].Expand(*this, right, rangesB);
    InsertLine(MapExclude);
}
