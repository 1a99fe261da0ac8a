// MapApi: line access, translation and joins over a MapTable, disambiguated on first read.
#include "map/mapapi.h"

#include "support/msgdb.h"

MapApi::MapApi() : table(std::make_unique<MapTable>()) {}
MapApi::~MapApi() = default;

void MapApi::Insert(const StrPtr& lhs, const StrPtr& rhs, int type) {
    MapFlag flag = type == Exclude   ? MapExclude
                   : type == Overlay ? MapOverlay
                   : type == Andmap  ? MapAndmap
                                     : MapInclude;
    table->Insert(lhs, rhs, flag);
    changed = true;
}

void MapApi::Clear() {
    table->Clear();
    changed = false;
    unresolved = false;
}

void MapApi::Resolve() {
    if (!changed) return;
    // Once lines could not be resolved they are gone: lines inserted later do not make the map
    // whole again.
    if (!unresolved && !table->Disambiguate()) {
        // Interrupted: the lines are as they were, to be resolved at the next read.
        if (MapInterrupt::Pending()) return;
        unresolved = true;
    }
    changed = false;
}

const ErrorId* MapApi::Failure() {
    Resolve();
    return unresolved ? &MsgDb::ExcessiveWildcards : nullptr;
}

int MapApi::Count() {
    Resolve();
    return table->Count();
}

const StrBuf* MapApi::Lhs(int i) {
    Resolve();
    const MapEntry* e = table->Get(i);
    return e ? &e->half[0].Text() : nullptr;
}

const StrBuf* MapApi::Rhs(int i) {
    Resolve();
    const MapEntry* e = table->Get(i);
    return e ? &e->half[1].Text() : nullptr;
}

int MapApi::Type(int i) {
    Resolve();
    const MapEntry* e = table->Get(i);
    if (!e) return Include;
    switch (e->flag) {
        case MapExclude:
            return Exclude;
        case MapOverlay:
            return Overlay;
        case MapAndmap:
            return Andmap;
        default:
            return Include;
    }
}

int MapApi::Translate(const StrPtr& path, StrBuf& out, MapDirection dir) {
    Resolve();
    return table->Translate(dir == MapDirection::LeftToRight ? 0 : 1, path, out) ? 1 : 0;
}

int MapApi::TranslateArray(const StrPtr& path, StrArray& out, MapDirection dir) {
    Resolve();
    out.Clear();
    MapResultArray all = table->TranslateAll(dir == MapDirection::LeftToRight ? 0 : 1, path);
    for (MapResult& r : all) *out.Put() = std::move(r.text);
    return all.empty() ? 0 : 1;
}

std::unique_ptr<MapApi> MapApi::Join(MapDirection dir1, MapApi& other, MapDirection dir2) {
    Resolve();
    other.Resolve();
    auto joined = std::make_unique<MapApi>();
    joined->table = table->Join2(dir1 == MapDirection::LeftToRight ? 1 : 0, *other.table,
                                 dir2 == MapDirection::LeftToRight ? 0 : 1);
    return joined;
}
