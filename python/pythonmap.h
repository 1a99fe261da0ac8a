// Z8MapMaker: the native side of a Z8Map, the Python face of the client's view mappings (one
// MapApi), with the parsers that turn Python texts into map lines and the text forms read back.
#pragma once

#include <memory>

#include "map/mapapi.h"
#include "python/pyref.h"
#include "support/strbuf.h"

class Z8MapMaker {
public:
    Z8MapMaker() : map(std::make_unique<MapApi>()) {}

    MapApi& Map() { return *map; }
    // Takes over another map's lines (the result of a join).
    void Adopt(std::unique_ptr<MapApi> other) { map = std::move(other); }

    // Appends a line given as two sides, each with quotes and a kind prefix.
    void Insert(const StrPtr& left, const StrPtr& right);
    // Splits one mapping line into its two sides.
    static void SplitMapping(const StrPtr& line, StrBuf& left, StrBuf& right);
    // A new list of the lines as texts; null with an exception pending.
    PyRef ToA();
    // The repr: "Z8.Map object: " and "(empty)" or one tab-indented line per map line.
    PyRef Inspect();

private:
    std::unique_ptr<MapApi> map;
};

// The Python object of the Z8Map type: the head, the native object, and whether a call on the
// map is running (a call that comes in meanwhile is refused with RuntimeError).
struct Z8MapObject {
    PyObject_HEAD
    Z8MapMaker* maker;
    bool busy;
};

extern PyTypeObject Z8MapType;
