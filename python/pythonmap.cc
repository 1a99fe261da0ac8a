// Z8Map: the map type of the module, its ten methods over Z8MapMaker, and Z8MapMaker itself;
// Ctrl-C for the map work of these maps and of the scripts the module runs.
#include "python/pythonmap.h"

#include <climits>
#include <cstdint>

#include "map/maplinetext.h"
#include "python/pyedge.h"
#include "python/pysigint.h"
#include "support/error.h"

namespace {

Z8MapMaker& Maker(PyObject* self) {
    return *reinterpret_cast<Z8MapObject*>(self)->maker;
}

PyObject* Text(const StrPtr& s) {
    return PyUnicode_DecodeUTF8(s.Text(), Py_ssize_t(s.Length()), "replace");
}

// The UTF-8 bytes of a str argument (valid while the argument lives); false with an exception.
bool Utf8(PyObject* o, StrPtr& out) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) return false;
    if (n > Py_ssize_t(StrBuf::MaxLength)) {
        PyErr_SetString(PyExc_OverflowError, "text too long");
        return false;
    }
    out.Set(s, uint32_t(n));
    return true;
}

// The text of a map error as RuntimeError, the built-in class a program names in an except
// clause. Always null.
PyObject* RaiseError(const Error& e) {
    StrBuf text;
    e.Fmt(text);
    PyErr_SetString(PyExc_RuntimeError, text.Text());
    return nullptr;
}
PyObject* RaiseError(const ErrorId& id) {
    Error e;
    e.Set(id);
    return RaiseError(e);
}

// Ctrl-C during map work. The work asks at short intervals whether SIGINT arrived; the check
// only reads the interpreter's flag (SigintTake, which keeps the signal it took), so that no
// Python code runs in the middle of the work: a signal handler that reached the map there would
// find its lines half made. The interpreter's SIGINT handler runs once the work is over (MapCall).
// Only the main thread takes signals: elsewhere the check answers false, as the interpreter runs
// no handler there either. The interpreter lock is held throughout: the map work never
// releases it.
class CtrlC : public WorkInterrupt {
public:
    CtrlC() : WorkInterrupt([](void*) { return SigintTake(); }, nullptr) {}
};

// The maps one call works on, marked busy while it holds them: a call that reaches one of them
// meanwhile (a finalizer or a thread that runs while the call runs Python code, or any other way
// back in) is refused rather than let at lines that are being read or rewritten. The maps are
// held by reference, so none goes before it is let go.
class Busy {
public:
    Busy() = default;
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    ~Busy() { Release(); }

    // Marks the map busy; false, with RuntimeError set, when a call on it is running. A map this
    // call holds already is refused too, unless again says it may come twice (a map joined with
    // itself).
    bool Take(PyObject* map, bool again = false) {
        for (int i = 0; i < count; ++i)
            if (held[i].Get() == map && again) return true;
        if (!Free(map)) return false;
        reinterpret_cast<Z8MapObject*>(map)->busy = true;
        held[count++] = PyRef::Borrow(map);
        return true;
    }
    // Whether no call on the map is running; false, with RuntimeError set, when one is. A call
    // whose map work runs no Python code (nothing can come in while it reads the map), and
    // that touches the map no more once it runs any, needs no more than this of Take.
    static bool Free(PyObject* map) {
        if (!reinterpret_cast<Z8MapObject*>(map)->busy) return true;
        PyErr_SetString(PyExc_RuntimeError, "Z8.Map is in use: a call on it has not returned yet");
        return false;
    }
    // Lets every map go: first all are marked free, then the references are dropped (which may
    // run Python code).
    void Release() {
        for (int i = 0; i < count; ++i) reinterpret_cast<Z8MapObject*>(held[i].Get())->busy = false;
        while (count > 0) held[--count].Reset();
    }

private:
    PyRef held[3];
    int count = 0;
};

// One call on maps: work(busy) takes the maps it reaches (busy.Take) and does the call's map work,
// returning a new reference, or null with an exception set, or null without one when Ctrl-C
// ended its map work (WorkInterrupt::Pending). When Ctrl-C ended it (or came while it finished),
// the maps are let go, what it made is dropped (before the signal is handed over, so that no
// finalizer this runs sees the handler's exception), and the interpreter's SIGINT handler runs,
// once (CheckSignals, with any other signal's): what it
// raises (KeyboardInterrupt by default) is the call's exception. A handler that raises nothing
// lets the call go on: the work runs again from the start, on the maps as they are then.
template <class Work>
PyObject* MapCall(Work work) {
    for (;;) {
        {
            Busy busy;
            CtrlC ctrlC;
            PyRef result(work(busy));
            if (!ctrlC.Interrupted()) return result.Release();
            busy.Release();
            result.Reset();
            PyErr_Clear();
        }
        if (CheckSignals() < 0) return nullptr;
    }
}

// Resolves the map's lines when lines were inserted since the last read. False, with
// RuntimeError set to its message, when they could not be resolved within their bounds: read as
// empty, the map would pass for one that maps nothing. False without an exception when Ctrl-C
// ended the resolution; the lines are then resolved again at the next read.
bool Usable(MapApi& map) {
    const ErrorId* failure = map.Failure();
    if (WorkInterrupt::Pending()) return false;
    if (!failure) return true;
    RaiseError(*failure);
    return false;
}

// A new list of one text per line, made by form(map, i, text).
template <class Form>
PyRef LineList(MapApi& map, Form form) {
    const int n = map.Count();
    PyRef list(PyList_New(n));
    if (!list) return list;
    StrBuf text;
    for (int i = 0; i < n; ++i) {
        form(map, i, text);
        PyObject* item = Text(text);
        if (!item) return PyRef();
        PyList_SET_ITEM(list.Get(), i, item);
    }
    return list;
}

// A new Z8Map of the given type (the base type or a subclass) with an empty map.
PyObject* MapNew(PyTypeObject* type, PyObject*, PyObject*) {
    PyRef self(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    // tp_alloc zeroed the object: should the maker fail to build, it goes with a null maker.
    reinterpret_cast<Z8MapObject*>(self.Get())->maker = new Z8MapMaker;
    return self.Release();
}

int MapInit(PyObject*, PyObject*, PyObject*) {
    return 0;
}

void MapDealloc(PyObject* self) {
    delete reinterpret_cast<Z8MapObject*>(self)->maker;
    reinterpret_cast<Z8MapObject*>(self)->maker = nullptr;
    Py_TYPE(self)->tp_free(self);
}

PyObject* MapRepr(PyObject* self) {
    return MapCall([self](Busy& busy) -> PyObject* {
        if (!busy.Take(self) || !Usable(Maker(self).Map())) return nullptr;
        return Maker(self).Inspect().Release();
    });
}

PyObject* MInsert(PyObject* self, PyObject* args) {
    PyObject *leftObj, *rightObj = nullptr;
    if (!PyArg_ParseTuple(args, "U|U", &leftObj, &rightObj)) return nullptr;
    StrPtr left, right;
    if (!Utf8(leftObj, left) || (rightObj && !Utf8(rightObj, right))) return nullptr;
    Busy busy;
    if (!busy.Take(self)) return nullptr;
    if (rightObj)
        Maker(self).Insert(left, right);
    else
        MapLineText::InsertLine(Maker(self).Map(), left);
    Py_RETURN_NONE;
}

PyObject* MClear(PyObject* self, PyObject*) {
    Busy busy;
    if (!busy.Take(self)) return nullptr;
    Maker(self).Map().Clear();
    Py_RETURN_NONE;
}

// The path and direction of translate and translate_array: left to right unless the direction
// is 0. The arguments as the format "U|b" reads them, taken without an argument tuple (the calls
// are the map's hot path).
bool TranslateArgs(const char* name, PyObject* const* args, Py_ssize_t nargs, StrPtr& path,
                   MapDirection& dir) {
    if (nargs < 1 || nargs > 2) {
        PyErr_Format(PyExc_TypeError, "%s() takes 1 or 2 arguments (%zd given)", name, nargs);
        return false;
    }
    if (!PyUnicode_Check(args[0])) {
        PyErr_Format(PyExc_TypeError, "%s() argument 1 must be str, not %.50s", name,
                     Py_TYPE(args[0])->tp_name);
        return false;
    }
    if (!Utf8(args[0], path)) return false;
    dir = MapDirection::LeftToRight;
    if (nargs == 2) {
        const long forward = PyLong_AsLong(args[1]);
        if (forward == -1 && PyErr_Occurred()) return false;
        if (forward < 0 || forward > UCHAR_MAX) {
            PyErr_SetString(PyExc_OverflowError,
                            forward < 0 ? "unsigned byte integer is less than minimum"
                                        : "unsigned byte integer is greater than maximum");
            return false;
        }
        if (!forward) dir = MapDirection::RightToLeft;
    }
    return true;
}

// Whether a translation went through: false, with RuntimeError set, when its bounds ended it (a
// crafted map). One that Ctrl-C ended sets no error: MapCall drops what it found.
bool Translated(const Error& e) {
    if (!e.Test()) return true;
    RaiseError(e);
    return false;
}

PyObject* MTranslate(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    StrPtr path;
    MapDirection dir;
    if (!TranslateArgs("translate", args, nargs, path, dir)) return nullptr;
    return MapCall([&](Busy&) -> PyObject* {
        if (!Busy::Free(self) || !Usable(Maker(self).Map())) return nullptr;
        StrBuf out;
        Error e;
        const int found = Maker(self).Map().Translate(path, out, dir, &e);
        if (!Translated(e)) return nullptr;
        if (!found) Py_RETURN_NONE;
        return Text(out);
    });
}

PyObject* MTranslateArray(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    StrPtr path;
    MapDirection dir;
    if (!TranslateArgs("translate_array", args, nargs, path, dir)) return nullptr;
    return MapCall([&](Busy&) -> PyObject* {
        if (!Busy::Free(self) || !Usable(Maker(self).Map())) return nullptr;
        StrArray all;
        Error e;
        const int found = Maker(self).Map().TranslateArray(path, all, dir, &e);
        if (!Translated(e)) return nullptr;
        if (!found) Py_RETURN_NONE;
        PyRef list(PyList_New(all.Count()));
        if (!list) return nullptr;
        for (int i = 0; i < all.Count(); ++i) {
            PyObject* item = Text(*all.Get(i));
            if (!item) return nullptr;
            PyList_SET_ITEM(list.Get(), i, item);
        }
        return list.Release();
    });
}

PyObject* MCount(PyObject* self, PyObject*) {
    return MapCall([self](Busy& busy) -> PyObject* {
        if (!busy.Take(self) || !Usable(Maker(self).Map())) return nullptr;
        return PyLong_FromLong(Maker(self).Map().Count());
    });
}

// A new map of the base type with each line's sides exchanged, in the same order and kinds.
PyObject* MReverse(PyObject* self, PyObject*) {
    return MapCall([self](Busy& busy) -> PyObject* {
        if (!busy.Take(self)) return nullptr;
        // Made from the lines as inserted and resolved here, as they would be read: a map that
        // cannot be read fails now.
        std::unique_ptr<MapApi> made = Maker(self).Map().Reverse();
        if (!Usable(*made)) return nullptr;
        PyRef reversed(MapNew(&Z8MapType, nullptr, nullptr));
        if (!reversed) return nullptr;
        Maker(reversed.Get()).Adopt(std::move(made));
        return reversed.Release();
    });
}

// A list of one text per line of the map, made by form.
template <class Form>
PyObject* Lines(PyObject* self, Form form) {
    return MapCall([self, form](Busy& busy) -> PyObject* {
        if (!busy.Take(self) || !Usable(Maker(self).Map())) return nullptr;
        return LineList(Maker(self).Map(), form).Release();
    });
}

PyObject* MLhs(PyObject* self, PyObject*) {
    return Lines(self, MapLineText::Lhs);
}

PyObject* MRhs(PyObject* self, PyObject*) {
    return Lines(self, MapLineText::Rhs);
}

PyObject* MAsArray(PyObject* self, PyObject*) {
    return Lines(self, MapLineText::Line);
}

// A new object of the companion package's Map class (which Z8.Map() makes), null with an
// exception when it cannot be made or is not a Z8Map.
PyRef PackageMap() {
    PyRef package(PyImport_ImportModule("Z8"));
    if (!package) return package;
    PyRef mapClass(PyObject_GetAttrString(package.Get(), "Map"));
    if (!mapClass) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return mapClass;
        PyErr_Clear();
        PySys_WriteStdout("Could not find class Z8.Map\n");
        PyErr_SetString(PyExc_ImportError, "Could not find class Z8.Map");
        return mapClass;
    }
    PyRef made(PyObject_CallNoArgs(mapClass.Get()));
    if (made && !PyObject_TypeCheck(made.Get(), &Z8MapType)) {
        PyErr_Format(PyExc_TypeError, "Z8.Map() returned %.200s, not a Z8Map",
                     Py_TYPE(made.Get())->tp_name);
        made.Reset();
    }
    return made;
}

// Z8Map.join(first, second): a new object of the companion package's Map class holding the
// first map's left side joined through both middles to the second map's right side. A join whose
// bounds ended it raises RuntimeError with the map error's text; one whose result reaches the
// join limit gives an empty map.
PyObject* MJoin(PyObject*, PyObject* args) {
    PyObject *first, *second;
    if (!PyArg_ParseTuple(args, "O!O!", &Z8MapType, &first, &Z8MapType, &second)) return nullptr;
    return MapCall([&](Busy& busy) -> PyObject* {
        if (!busy.Take(first) || !busy.Take(second, true)) return nullptr;
        if (!Usable(Maker(first).Map()) || !Usable(Maker(second).Map())) return nullptr;
        // Making the object runs Python code (the package's class): the maps stay busy.
        PyRef joined = PackageMap();
        if (!joined || !busy.Take(joined.Get())) return nullptr;
        std::unique_ptr<MapApi> made = Maker(first).Map().Join(
            MapDirection::LeftToRight, Maker(second).Map(), MapDirection::LeftToRight);
        if (WorkInterrupt::Pending()) return nullptr;
        if (const ErrorId* failure = made->Failure()) return RaiseError(*failure);
        Maker(joined.Get()).Adopt(std::move(made));
        return joined.Release();
    });
}

PyMethodDef mapMethods[] = {
    {"insert", PyEdge<MInsert>, METH_VARARGS,
     "Insert left hand, right hand, and the maptype ('', '+', '-')"},
    {"clear", PyEdge<MClear>, METH_NOARGS, "Clears out the map."},
    // METH_FASTCALL: the interpreter calls them with its own signature.
    {"translate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(PyEdge<MTranslate>)),
     METH_FASTCALL, "Translates the passed arguments using the map and returns a string"},
    {"translate_array",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(PyEdge<MTranslateArray>)),
     METH_FASTCALL, "Translates the passed arguments using the map and returns an array"},
    {"count", PyEdge<MCount>, METH_NOARGS, "Returns number of entries in the maps"},
    {"reverse", PyEdge<MReverse>, METH_NOARGS, "Swap the left and right sides of the map"},
    {"lhs", PyEdge<MLhs>, METH_NOARGS, "Returns a list containing the LHS"},
    {"rhs", PyEdge<MRhs>, METH_NOARGS, "Returns a list containing the RHS"},
    {"as_array", PyEdge<MAsArray>, METH_NOARGS, "Returns the map contents as a list"},
    {"join", PyEdge<MJoin>, METH_VARARGS | METH_CLASS,
     "Joins two maps together and returns a third"},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

void Z8MapMaker::Insert(const StrPtr& left, const StrPtr& right) {
    MapLineText::InsertSides(*map, left, right);
}

void Z8MapMaker::SplitMapping(const StrPtr& line, StrBuf& left, StrBuf& right) {
    MapLineText::SplitMapping(line, left, right);
}

PyRef Z8MapMaker::ToA() {
    return LineList(*map, MapLineText::Line);
}

PyRef Z8MapMaker::Inspect() {
    StrBuf out("Z8.Map object: ");
    const int n = map->Count();
    if (!n) out << "(empty)";
    if (n) out << "\n";
    for (int i = 0; i < n; ++i)
        out << "\t" << MapLineText::Prefix(map->Type(i)) << *map->Lhs(i) << " " << *map->Rhs(i)
            << "\n";
    return PyRef(Text(out));
}

PyTypeObject Z8MapType = [] {
    PyTypeObject t{};
    t.ob_base.ob_base.ob_refcnt = 1;
    t.tp_name = "Z8API.Z8Map";
    t.tp_basicsize = sizeof(Z8MapObject);
    t.tp_dealloc = PyEdge<MapDealloc>;
    t.tp_repr = PyEdge<MapRepr>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "Z8Map - client mapping interface";
    t.tp_methods = mapMethods;
    t.tp_init = PyEdge<MapInit>;
    t.tp_new = PyEdge<MapNew>;
    return t;
}();
