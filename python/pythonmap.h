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
    // A new list of the lines as texts, its work taken from the call's budget; null with an
    // exception pending, or without one when Ctrl-C ended the work.
    PyRef ToA(MapBudget& budget);
    // The repr: "Z8.Map object: " and "(empty)" or one tab-indented line per map line; null as
    // ToA.
    PyRef Inspect(MapBudget& budget);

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

// _map_looks([n]): the looks at Ctrl-C that map calls have made so far; with
// n, SIGINT is raised (as Ctrl-C raises it) at the n-th look from now. For the module's tests:
// Ctrl-C at a set point of the work, and the work's looks counted rather than timed.
PyObject* MapLooks(PyObject* self, PyObject* args);
