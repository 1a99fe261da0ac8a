// Z8Map: the map type of the module, its ten methods over Z8MapMaker, and Z8MapMaker itself;
// Ctrl-C for the map work of these maps and of the scripts the module runs.
#include "python/pythonmap.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "map/maplinetext.h"
#include "python/pyedge.h"
#include "python/pysigint.h"
#include "support/error.h"
#include "support/msgdb.h"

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
    // A call of its own also when the program makes it from a callback of a command.
    CtrlC() : WorkInterrupt(&Look, nullptr, OwnCall) {}

    // The looks map calls have made, and the look at which SIGINT is raised as Ctrl-C raises
    // it (0: none), for the module's tests (_map_looks).
    static inline long long looks = 0;
    static inline long long pressAt = 0;

private:
    static bool Look(void*) {
        if (++looks == pressAt) PyErr_SetInterruptEx(SIGINT);
        return SigintTake();
    }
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

// One call on maps: work(busy, budget) takes the maps it reaches (busy.Take) and does the call's
// map work, all of it on the one budget (the resolutions of the maps it reads, the join, the
// translation, the texts it gives back), returning a new reference, or null with an exception
// set, or null without one when Ctrl-C ended its map work (WorkInterrupt::Pending). When Ctrl-C
// ended it (or came while it finished), the maps are let go, what it made is dropped (before the
// signal is handed over, so that no finalizer this runs sees the handler's exception), and the
// interpreter's SIGINT handler runs, once (CheckSignals, with any other signal's): what it raises
// (KeyboardInterrupt by default) is the call's exception. A handler that raises nothing lets the
// call go on: the work runs again from the start, on the maps as they are then.
template <class Work>
PyObject* MapCall(Work work) {
    for (;;) {
        {
            Busy busy;
            CtrlC ctrlC;
            MapBudget budget;
            // A translation's str is a second copy of its text.
            budget.SetOutputCopies(2);
            PyRef result(work(busy, budget));
            if (!ctrlC.Interrupted()) return result.Release();
            busy.Release();
            result.Reset();
            PyErr_Clear();
        }
        if (CheckSignals() < 0) return nullptr;
    }
}

// Resolves the map's lines on the call's budget when lines were inserted since the last read.
// False, with RuntimeError set to its message, when they could not be resolved within their
// bounds: read as empty, the map would pass for one that maps nothing. False without an
// exception when Ctrl-C ended the resolution; the lines are then resolved again at the next read.
bool Usable(MapApi& map, MapBudget& budget) {
    const ErrorId* failure = map.Failure(&budget);
    if (WorkInterrupt::Pending()) return false;
    if (!failure) return true;
    RaiseError(*failure);
    return false;
}

// Null for work that ended short: with the map error raised, unless Ctrl-C ended it (MapCall
// then drops what the call made).
PyObject* Ended() {
    if (!WorkInterrupt::Pending()) RaiseError(MsgDb::ExcessiveWildcards);
    return nullptr;
}

// Whether the call's work goes on: false, as Ended, once Ctrl-C ended it or the budget is spent.
bool Going(MapBudget& budget) {
    if (!budget.Interrupted() && !budget.Spent()) return true;
    Ended();
    return false;
}

// What a str of n bytes of UTF-8 takes besides them, and its slot in a list.
constexpr long long StrBytes = 64;

// Whether n bytes hold only ASCII.
bool Ascii(const char* p, size_t n) {
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        high |= word;
    }
    for (; i < n; ++i) high |= uint64_t(static_cast<unsigned char>(p[i]));
    return !(high & 0x8080808080808080ULL);
}

// The str of a long text, made in pieces whose work the budget takes, looking for Ctrl-C between
// them: ASCII (nearly every path) copied into the str as it is checked, other text decoded piece
// by piece, each ending before a character's first byte, and joined. Null as Given.
PyObject* LongText(const StrPtr& s, MapBudget& budget) {
    const size_t n = s.Length();
    const size_t piece = size_t(MapBudget::CopyPiece);
    PyRef ascii(PyUnicode_New(Py_ssize_t(n), 127));
    if (!ascii) return nullptr;
    char* to = static_cast<char*>(PyUnicode_DATA(ascii.Get()));
    size_t at = 0;
    for (; at < n; at += piece) {
        const size_t k = std::min(piece, n - at);
        if (!Ascii(s.Text() + at, k)) break;
        std::memcpy(to + at, s.Text() + at, k);
        budget.TakeWork(MapBudget::CopyWork * static_cast<long long>(k));
        if (!Going(budget)) return nullptr;
    }
    if (at >= n) return ascii.Release();
    ascii.Reset();
    PyRef pieces(PyList_New(0));
    if (!pieces) return nullptr;
    for (at = 0; at < n;) {
        size_t end = std::min(n, at + piece);
        // Not within a character: back to the first byte of the one the piece would cut.
        for (int back = 0; end < n && back < 3 && (s.Text()[end] & 0xC0) == 0x80; ++back) --end;
        PyRef part(PyUnicode_DecodeUTF8(s.Text() + at, Py_ssize_t(end - at), "replace"));
        if (!part || PyList_Append(pieces.Get(), part.Get()) < 0) return nullptr;
        budget.TakeWork(MapBudget::CopyWork * static_cast<long long>(end - at));
        if (!Going(budget)) return nullptr;
        at = end;
    }
    PyRef none(PyUnicode_New(0, 0));
    if (!none) return nullptr;
    return PyUnicode_Join(none.Get(), pieces.Get());
}

// A str of a text the call gives back, counted on the budget as made (its bytes, unless counted
// already as a translation's, and the work of the conversion, as it goes for a long one, after
// which the work looks for Ctrl-C); null as Going says, or with the interpreter's exception.
PyObject* Given(const StrPtr& s, MapBudget& budget, bool counted = false) {
    budget.Output(StrBytes + (counted ? 0 : s.Length()));
    if (budget.Spent()) return Ended();
    if (s.Length() > MapBudget::CopyPiece) return LongText(s, budget);
    budget.TakeWork(MapBudget::CopyWork * s.Length());
    PyRef text(Text(s));
    if (!text || !Going(budget)) return nullptr;
    return text.Release();
}

// A new list of one text per line, made by form(map, i, text), each line's work taken from the
// budget; null as Given.
template <class Form>
PyRef LineList(MapApi& map, Form form, MapBudget& budget) {
    const int n = map.Count();
    PyRef list(PyList_New(n));
    if (!list) return list;
    StrBuf text;
    for (int i = 0; i < n; ++i) {
        form(map, i, text);
        budget.Take(MapBudget::LineSteps);
        PyObject* item = Given(text, budget);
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
    return MapCall([self](Busy& busy, MapBudget& budget) -> PyObject* {
        if (!busy.Take(self) || !Usable(Maker(self).Map(), budget)) return nullptr;
        return Maker(self).Inspect(budget).Release();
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
    return MapCall([self](Busy& busy, MapBudget& budget) -> PyObject* {
        if (!busy.Take(self)) return nullptr;
        // Ctrl-C in the middle leaves the map empty all the same.
        Maker(self).Map().Clear(&budget);
        if (WorkInterrupt::Pending()) return nullptr;
        Py_RETURN_NONE;
    });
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
    return MapCall([&](Busy&, MapBudget& budget) -> PyObject* {
        if (!Busy::Free(self) || !Usable(Maker(self).Map(), budget)) return nullptr;
        StrBuf out;
        Error e;
        const int found = Maker(self).Map().Translate(path, out, dir, &e, &budget);
        if (!Translated(e)) return nullptr;
        if (!found) Py_RETURN_NONE;
        return Given(out, budget, true);
    });
}

PyObject* MTranslateArray(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    StrPtr path;
    MapDirection dir;
    if (!TranslateArgs("translate_array", args, nargs, path, dir)) return nullptr;
    return MapCall([&](Busy&, MapBudget& budget) -> PyObject* {
        if (!Busy::Free(self) || !Usable(Maker(self).Map(), budget)) return nullptr;
        StrArray all;
        Error e;
        const int found = Maker(self).Map().TranslateArray(path, all, dir, &e, &budget);
        if (!Translated(e)) return nullptr;
        if (!found) Py_RETURN_NONE;
        PyRef list(PyList_New(all.Count()));
        if (!list) return nullptr;
        for (int i = 0; i < all.Count(); ++i) {
            PyObject* item = Given(*all.Get(i), budget, true);
            if (!item) return nullptr;
            PyList_SET_ITEM(list.Get(), i, item);
        }
        return list.Release();
    });
}

PyObject* MCount(PyObject* self, PyObject*) {
    return MapCall([self](Busy& busy, MapBudget& budget) -> PyObject* {
        if (!busy.Take(self) || !Usable(Maker(self).Map(), budget)) return nullptr;
        return PyLong_FromLong(Maker(self).Map().Count());
    });
}

// A new map of the base type with each line's sides exchanged, in the same order and kinds.
PyObject* MReverse(PyObject* self, PyObject*) {
    return MapCall([self](Busy& busy, MapBudget& budget) -> PyObject* {
        if (!busy.Take(self) || !Usable(Maker(self).Map(), budget)) return nullptr;
        // Made from the lines read and resolved here, as they would be read: a map that cannot
        // be read fails now.
        std::unique_ptr<MapApi> made = Maker(self).Map().Reverse(&budget);
        if (!made) return Ended();
        if (!Usable(*made, budget)) return nullptr;
        PyRef reversed(MapNew(&Z8MapType, nullptr, nullptr));
        if (!reversed) return nullptr;
        Maker(reversed.Get()).Adopt(std::move(made));
        return reversed.Release();
    });
}

// A list of one text per line of the map, made by form.
template <class Form>
PyObject* Lines(PyObject* self, Form form) {
    return MapCall([self, form](Busy& busy, MapBudget& budget) -> PyObject* {
        if (!busy.Take(self) || !Usable(Maker(self).Map(), budget)) return nullptr;
        return LineList(Maker(self).Map(), form, budget).Release();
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
    return MapCall([&](Busy& busy, MapBudget& budget) -> PyObject* {
        if (!busy.Take(first) || !busy.Take(second, true)) return nullptr;
        if (!Usable(Maker(first).Map(), budget) || !Usable(Maker(second).Map(), budget))
            return nullptr;
        // Making the object runs Python code (the package's class): the maps stay busy.
        PyRef joined = PackageMap();
        if (!joined || !busy.Take(joined.Get())) return nullptr;
        std::unique_ptr<MapApi> made = Maker(first).Map().Join(
            MapDirection::LeftToRight, Maker(second).Map(), MapDirection::LeftToRight, &budget);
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

PyRef Z8MapMaker::ToA(MapBudget& budget) {
    return LineList(*map, MapLineText::Line, budget);
}

PyRef Z8MapMaker::Inspect(MapBudget& budget) {
    StrBuf out;
    if (!MapLineText::Inspect(*map, out, budget)) {
        Ended();
        return PyRef();
    }
    // The text was counted as it was made; the str is counted as it is made.
    return PyRef(Given(out, budget));
}

PyObject* MapLooks(PyObject*, PyObject* args) {
    long long pressAfter = 0;
    if (!PyArg_ParseTuple(args, "|L", &pressAfter)) return nullptr;
    CtrlC::pressAt = pressAfter > 0 ? CtrlC::looks + pressAfter : 0;
    return PyLong_FromLongLong(CtrlC::looks);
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
