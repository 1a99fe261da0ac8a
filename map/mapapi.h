// MapApi: the public view-mapping object over one MapTable, as the Python and script map types
// use it. Reads resolve overlapping lines first (MapTable::Disambiguate) when lines were inserted
// since the last read; a view too costly to resolve reads as empty, and Failure tells why.
// A join whose result reaches its limit or spends its budget is an empty map with the
// excessive-combinations reason in its table, not a failure.
#pragma once

#include <memory>

#include "map/maptable.h"
#include "support/strarray.h"
#include "support/strbuf.h"

class MapApi {
public:
    MapApi();
    ~MapApi();
    MapApi(const MapApi&) = delete;
    MapApi& operator=(const MapApi&) = delete;

    // Line types of the public interface.
    enum Type { Include = 0, Exclude = 1, Overlay = 2, Andmap = 3 };

    // A new line of the highest precedence: type 1 exclude, 2 overlay, 3 andmap, any other
    // include.
    void Insert(const StrPtr& lhs, const StrPtr& rhs, int type);
    void Clear();

    int Count();
    // The halves and the type of line i, counted from the line of lowest precedence (0); null
    // (and 0 for Type) when there is no such line.
    const StrBuf* Lhs(int i);
    const StrBuf* Rhs(int i);
    // 1 exclude, 2 overlay, 3 andmap, 0 every other kind.
    int Type(int i);

    // 1 and the translation in out when some line maps the path, else 0.
    int Translate(const StrPtr& path, StrBuf& out, MapDirection dir = MapDirection::LeftToRight);
    // Every translation, highest precedence first, in an emptied array; 1 when there is one.
    int TranslateArray(const StrPtr& path, StrArray& out,
                       MapDirection dir = MapDirection::LeftToRight);

    // A new map from this map's left side (dir1 LeftToRight) or right side (RightToLeft) to the
    // other's right side (dir2 LeftToRight) or left side (RightToLeft), through what they share.
    std::unique_ptr<MapApi> Join(MapDirection dir1, MapApi& other, MapDirection dir2);

    // The excessive-combinations error when the map's own lines could not be resolved within
    // their MapBudget (it then holds no lines until cleared); null otherwise, also for a map
    // that a join left empty.
    const ErrorId* Failure();

    MapTable& Table() { return *table; }

private:
    void Resolve();

    std::unique_ptr<MapTable> table;
    bool changed = false;
    bool unresolved = false;
};
