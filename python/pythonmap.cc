// Z8Map: the map type of the module, its ten methods over Z8MapMaker, and Z8MapMaker itself.
#include "python/pythonmap.h"

#include "map/maplinetext.h"
#include "python/pyedge.h"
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

// Ctrl-C while a map resolves or joins: the map work asks at short intervals whether a signal is
// pending and lets the interpreter's handler run; once it has raised (KeyboardInterrupt), the
// work ends and the call returns with that exception. The interpreter lock is held throughout.
class CtrlC : public MapInterrupt {
public:
    CtrlC() : MapInterrupt([](void*) { return PyErr_CheckSignals() < 0; }, nullptr) {}
};

// False, with RuntimeError set to its message, when the map holds no lines because its own lines
// could not be resolved within their budget: read as empty, it would pass for a map that maps
// nothing. (A join that came out empty is a map like any other.) False with the exception of a
// Ctrl-C that ended the resolution; the lines are then resolved again at the next read.
bool Usable(MapApi& map) {
    CtrlC ctrlC;
    const ErrorId* failure = map.Failure();
    if (ctrlC.Interrupted()) return false;
    if (!failure) return true;
    Error e;
    e.Set(*failure);
    StrBuf text;
    e.Fmt(text);
    PyErr_SetString(PyExc_RuntimeError, text.Text());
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
    if (!Usable(Maker(self).Map())) return nullptr;
    return Maker(self).Inspect().Release();
}

PyObject* MInsert(PyObject* self, PyObject* args) {
    PyObject *leftObj, *rightObj = nullptr;
    if (!PyArg_ParseTuple(args, "U|U", &leftObj, &rightObj)) return nullptr;
    StrPtr left, right;
    if (!Utf8(leftObj, left) || (rightObj && !Utf8(rightObj, right))) return nullptr;
    if (rightObj)
        Maker(self).Insert(left, right);
    else
        MapLineText::InsertLine(Maker(self).Map(), left);
    Py_RETURN_NONE;
}

PyObject* MClear(PyObject* self, PyObject*) {
    Maker(self).Map().Clear();
    Py_RETURN_NONE;
}

// The path and direction of translate and translate_array: left to right unless the direction
// is 0.
bool TranslateArgs(PyObject* args, StrPtr& path, MapDirection& dir) {
    PyObject* pathObj;
    unsigned char forward = 1;
    if (!PyArg_ParseTuple(args, "U|b", &pathObj, &forward) || !Utf8(pathObj, path)) return false;
    dir = forward ? MapDirection::LeftToRight : MapDirection::RightToLeft;
    return true;
}

PyObject* MTranslate(PyObject* self, PyObject* args) {
    StrPtr path;
    MapDirection dir;
    if (!TranslateArgs(args, path, dir) || !Usable(Maker(self).Map())) return nullptr;
    StrBuf out;
    if (!Maker(self).Map().Translate(path, out, dir)) Py_RETURN_NONE;
    return Text(out);
}

PyObject* MTranslateArray(PyObject* self, PyObject* args) {
    StrPtr path;
    MapDirection dir;
    if (!TranslateArgs(args, path, dir) || !Usable(Maker(self).Map())) return nullptr;
    StrArray all;
    if (!Maker(self).Map().TranslateArray(path, all, dir)) Py_RETURN_NONE;
    PyRef list(PyList_New(all.Count()));
    if (!list) return nullptr;
    for (int i = 0; i < all.Count(); ++i) {
        PyObject* item = Text(*all.Get(i));
        if (!item) return nullptr;
        PyList_SET_ITEM(list.Get(), i, item);
    }
    return list.Release();
}

PyObject* MCount(PyObject* self, PyObject*) {
    if (!Usable(Maker(self).Map())) return nullptr;
    return PyLong_FromLong(Maker(self).Map().Count());
}

// A new map of the base type with each line's sides exchanged, in the same order and kinds.
PyObject* MReverse(PyObject* self, PyObject*) {
    if (!Usable(Maker(self).Map())) return nullptr;
    PyRef reversed(MapNew(&Z8MapType, nullptr, nullptr));
    if (!reversed) return nullptr;
    MapApi& from = Maker(self).Map();
    MapApi& to = Maker(reversed.Get()).Map();
    for (int i = 0; i < from.Count(); ++i) to.Insert(*from.Rhs(i), *from.Lhs(i), from.Type(i));
    return reversed.Release();
}

PyObject* MLhs(PyObject* self, PyObject*) {
    if (!Usable(Maker(self).Map())) return nullptr;
    return LineList(Maker(self).Map(), MapLineText::Lhs).Release();
}

PyObject* MRhs(PyObject* self, PyObject*) {
    if (!Usable(Maker(self).Map())) return nullptr;
    return LineList(Maker(self).Map(), MapLineText::Rhs).Release();
}

PyObject* MAsArray(PyObject* self, PyObject*) {
    if (!Usable(Maker(self).Map())) return nullptr;
    return Maker(self).ToA().Release();
}

// Z8Map.join(first, second): a new object of the companion package's Map class holding the
// first map's left side joined through both middles to the second map's right side.
PyObject* MJoin(PyObject*, PyObject* args) {
    PyObject *first, *second;
    if (!PyArg_ParseTuple(args, "O!O!", &Z8MapType, &first, &Z8MapType, &second)) return nullptr;
    if (!Usable(Maker(first).Map()) || !Usable(Maker(second).Map())) return nullptr;
    PyRef package(PyImport_ImportModule("Z8"));
    if (!package) return nullptr;
    PyRef mapClass(PyObject_GetAttrString(package.Get(), "Map"));
    if (!mapClass) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        PyErr_Clear();
        PySys_WriteStdout("Could not find class Z8.Map\n");
        PyErr_SetString(PyExc_ImportError, "Could not find class Z8.Map");
        return nullptr;
    }
    PyRef joined(PyObject_CallNoArgs(mapClass.Get()));
    if (!joined) return nullptr;
    if (!PyObject_TypeCheck(joined.Get(), &Z8MapType)) {
        PyErr_Format(PyExc_TypeError, "Z8.Map() returned %.200s, not a Z8Map",
                     Py_TYPE(joined.Get())->tp_name);
        return nullptr;
    }
    // A join whose result reaches its limit, or that spends its budget, gives an empty map.
    CtrlC ctrlC;
    Maker(joined.Get())
        .Adopt(Maker(first).Map().Join(MapDirection::LeftToRight, Maker(second).Map(),
                                       MapDirection::LeftToRight));
    if (ctrlC.Interrupted()) return nullptr;
    return joined.Release();
}

PyMethodDef mapMethods[] = {
    {"insert", PyEdge<MInsert>, METH_VARARGS,
     "Insert left hand, right hand, and the maptype ('', '+', '-')"},
    {"clear", PyEdge<MClear>, METH_NOARGS, "Clears out the map."},
    {"translate", PyEdge<MTranslate>, METH_VARARGS,
     "Translates the passed arguments using the map and returns a string"},
    {"translate_array", PyEdge<MTranslateArray>, METH_VARARGS,
     "Translates the passed arguments using the map and returns an array"},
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
