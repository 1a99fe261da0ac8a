// The two merge-data types: attributes, repr, run_merge, and their lifetimes.
#include "python/pythonmergedata.h"

#include <cstring>
#include <memory>

#include "client/clientmerge.h"
#include "client/clientuser.h"
#include "python/pyedge.h"
#include "support/filesys.h"

namespace {

// Python layout of a Z8MergeData: the object head, then a pointer to the native data that the
// object owns and that MergeDataDealloc deletes. The type's memory comes zeroed from the inherited
// generic allocator, so the pointer is null until NewZ8MergeData stores it. That is why each
// reader checks for null.
struct MergeDataObject {
    PyObject_HEAD
    PythonMergeData* data;
};

// Same layout for Z8ActionMergeData. Its data also owns a PyRef to a Python object, which is why
// that type takes part in garbage collection.
struct ActionMergeDataObject {
    PyObject_HEAD
    PythonActionMergeData* data;
};

// Casts without a type check, so callers must pass only Z8MergeDataType objects. DetachZ8MergeData
// checks the type before it calls this.
PythonMergeData* Data(PyObject* self) {
    return reinterpret_cast<MergeDataObject*>(self)->data;
}

PythonActionMergeData* ActionData(PyObject* self) {
    return reinterpret_cast<ActionMergeDataObject*>(self)->data;
}

// Invalid UTF-8 bytes are decoded as U+FFFD rather than raising. The result is a new reference, or
// null if allocation fails.
PyObject* Text(const StrPtr& s) {
    return PyUnicode_DecodeUTF8(s.Text(), s.Length(), "replace");
}

// An empty hint reads as None, not as an empty string.
PyObject* HintOrNone(const StrBuf& hint) {
    if (!hint.Length()) Py_RETURN_NONE;
    return Text(hint);
}

// The live merge of the object, or null with an error: once the resolve is over, its files are
// gone with it.
ClientMerge* LiveMerge(PyObject* self) {
    // merge is null when it was never set, and again after DetachZ8MergeData has cleared it.
    PythonMergeData* d = Data(self);
    if (d && d->merge) return d->merge;
    PyErr_SetString(PyExc_RuntimeError,
                    "Z8MergeData: the resolve it describes is over and its files are gone");
    return nullptr;
}

PyObject* PathOrNone(FileSys* f) {
    if (!f) Py_RETURN_NONE;
    return Text(f->Path());
}

// The listed names are matched before the generic lookup, so they shadow any method or attribute
// of the same name. Non-str names and objects without data fall through to the generic lookup. The
// name fields and hint can still be read after detach. The four path attributes go through
// LiveMerge, so after detach they raise RuntimeError, and a file the merge lacks reads as None.
PyObject* MergeDataGetAttr(PyObject* self, PyObject* nameObj) {
    const char* name = PyUnicode_Check(nameObj) ? PyUnicode_AsUTF8(nameObj) : nullptr;
    PythonMergeData* d = Data(self);
    if (!name || !d) return PyObject_GenericGetAttr(self, nameObj);
    if (!strcmp(name, "your_name")) return Text(d->yourName);
    if (!strcmp(name, "their_name")) return Text(d->theirName);
    if (!strcmp(name, "base_name")) return Text(d->baseName);
    if (!strcmp(name, "merge_hint")) return HintOrNone(d->hint);
    // Pairs each path attribute with a ClientMerge getter through a member-function pointer. For
    // example, "base_path" calls m->GetBaseFile().
    struct {
        const char* name;
        FileSys* (ClientMerge::*file)();
    } const paths[] = {{"your_path", &ClientMerge::GetYourFile},
                       {"their_path", &ClientMerge::GetTheirFile},
                       {"base_path", &ClientMerge::GetBaseFile},
                       {"result_path", &ClientMerge::GetResultFile}};
    for (const auto& p : paths) {
        if (strcmp(name, p.name)) continue;
        ClientMerge* m = LiveMerge(self);
        return m ? PathOrNone((m->*p.file)()) : nullptr;
    }
    return PyObject_GenericGetAttr(self, nameObj);
}

// An object without data gives an empty string as its repr.
PyObject* MergeDataRepr(PyObject* self) {
    StrBuf text;
    if (PythonMergeData* d = Data(self)) d->GetString(text);
    return Text(text);
}

// Returns False without running anything when any of the four files is missing. Otherwise it
// returns True only when the merge left an error below E_WARN.
PyObject* RunMerge(PyObject* self, PyObject*) {
    ClientMerge* m = LiveMerge(self);
    if (!m) return nullptr;
    FileSys *base = m->GetBaseFile(), *theirs = m->GetTheirFile();
    FileSys *yours = m->GetYourFile(), *result = m->GetResultFile();
    // A two-way merge has no base and no result for a merge program to work on.
    if (!base || !theirs || !yours || !result) Py_RETURN_FALSE;
    ClientUser* ui = Data(self)->ui;
    Error e;
    {
        // The GIL is released for the length of the block, so other Python threads run while the
        // merge program works. It is taken back at the closing brace, before PyBool_FromLong needs
        // it, and no Python call is made inside.
        GilRelease unlocked;
        ui->Merge(base, theirs, yours, result, &e);
    }
    return PyBool_FromLong(e.GetSeverity() < E_WARN);
}

// Frees the owned native data before the object's own memory.
void MergeDataDealloc(PyObject* self) {
    delete Data(self);
    Py_TYPE(self)->tp_free(self);
}

PyMethodDef mergeDataMethods[] = {
    {"run_merge", PyEdge<RunMerge>, METH_NOARGS, "Runs the merge program on the merge's files"},
    {nullptr, nullptr, 0, nullptr}};

// An empty error gives "" instead of being formatted. Flag 0 gives the text without the indent
// that GetString asks for.
PyObject* ActionText(const Error& e) {
    StrBuf t;
    if (e.GetSeverity() != E_EMPTY) e.Fmt(t, 0);
    return Text(t);
}

PyObject* ActionMergeDataGetAttr(PyObject* self, PyObject* nameObj) {
    const char* name = PyUnicode_Check(nameObj) ? PyUnicode_AsUTF8(nameObj) : nullptr;
    PythonActionMergeData* d = ActionData(self);
    if (!name || !d) return PyObject_GenericGetAttr(self, nameObj);
    if (!strcmp(name, "merge_action")) return ActionText(d->mergeAction);
    if (!strcmp(name, "yours_action")) return ActionText(d->yoursAction);
    if (!strcmp(name, "their_action")) return ActionText(d->theirAction);
    if (!strcmp(name, "type")) return ActionText(d->type);
    if (!strcmp(name, "merge_hint")) return HintOrNone(d->hint);
    // Returns a new reference: either to the stored object or to None.
    if (!strcmp(name, "info")) return d->info ? d->info.NewRef() : Py_NewRef(Py_None);
    return PyObject_GenericGetAttr(self, nameObj);
}

PyObject* ActionMergeDataRepr(PyObject* self) {
    StrBuf text;
    if (PythonActionMergeData* d = ActionData(self)) d->GetString(text);
    return Text(text);
}

// Visiting info lets the collector find reference cycles that pass through it. Py_VISIT skips a
// null pointer.
int ActionMergeDataTraverse(PyObject* self, visitproc visit, void* arg) {
    if (PythonActionMergeData* d = ActionData(self)) Py_VISIT(d->info.Get());
    return 0;
}

// Drops only info, so the native data stays readable.
int ActionMergeDataClear(PyObject* self) {
    if (PythonActionMergeData* d = ActionData(self)) d->info.Reset();
    return 0;
}

// Untracking comes first so that the collector never traverses the object while it is being torn
// down. The Python reference is then dropped before the native data is deleted.
void ActionMergeDataDealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    ActionMergeDataClear(self);
    delete ActionData(self);
    Py_TYPE(self)->tp_free(self);
}

}  // namespace

// Names are written only when they are non-empty. File lines are written only while the merge is
// live and has that file, so a detached object shows just the header and its names.
void PythonMergeData::GetString(StrBuf& out) const {
    out.Set("Z8MergeData\n");
    auto line = [&](const char* label, const StrPtr& value) {
        if (value.Length()) out << "\t" << label << ": " << value << "\n";
    };
    line("yourName", yourName);
    line("theirName", theirName);
    line("baseName", baseName);
    if (!merge) return;
    auto file = [&](const char* label, FileSys* f) {
        if (f) out << "\t" << label << ": " << f->Path() << "\n";
    };
    file("yourFile", merge->GetYourFile());
    file("theirFile", merge->GetTheirFile());
    file("baseFile", merge->GetBaseFile());
    file("resultFile", merge->GetResultFile());
}

// Unlike the merge-data form, every label is written even when its text is empty, and so is the
// hint line.
void PythonActionMergeData::GetString(StrBuf& out) const {
    out.Set("Z8ActionMergeData\n");
    auto line = [&](const char* label, const Error& e) {
        StrBuf t;
        if (e.GetSeverity() != E_EMPTY) e.Fmt(t, Error::EF_INDENT);
        out << "\t" << label << ": " << t << "\n";
    };
    line("mergeAction", mergeAction);
    line("theirAction", theirAction);
    line("yoursAction", yoursAction);
    line("type", type);
    out << "\thint: " << hint << "\n";
}

// The type has no tp_new, so Python code cannot create one; NewZ8MergeData is the way in. It does
// not use the GC flag because its data holds no Python objects.
PyTypeObject Z8MergeDataType = [] {
    PyTypeObject t{};
    t.ob_base.ob_base.ob_refcnt = 1;
    t.tp_name = "Z8API.Z8MergeData";
    t.tp_basicsize = sizeof(MergeDataObject);
    t.tp_dealloc = PyEdge<MergeDataDealloc>;
    t.tp_repr = PyEdge<MergeDataRepr>;
    t.tp_getattro = PyEdge<MergeDataGetAttr>;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_doc = "Z8MergeData - contains merge information for resolve";
    t.tp_methods = mergeDataMethods;
    return t;
}();

// Uses the GC flag, with traverse and clear, because info can hold any Python object, including
// one that refers back to this object.
PyTypeObject Z8ActionMergeDataType = [] {
    PyTypeObject t{};
    t.ob_base.ob_base.ob_refcnt = 1;
    t.tp_name = "Z8API.Z8ActionMergeData";
    t.tp_basicsize = sizeof(ActionMergeDataObject);
    t.tp_dealloc = PyEdge<ActionMergeDataDealloc>;
    t.tp_repr = PyEdge<ActionMergeDataRepr>;
    t.tp_getattro = PyEdge<ActionMergeDataGetAttr>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = PyEdge<ActionMergeDataTraverse>;
    t.tp_clear = PyEdge<ActionMergeDataClear>;
    t.tp_doc = "Z8ActionMergeData - contains action merge information for resolve";
    return t;
}();

// The data is released into the object only after a successful allocation. On failure the
// unique_ptr still owns the data and deletes it on return.
PyRef NewZ8MergeData(std::unique_ptr<PythonMergeData> data) {
    PyRef obj(Z8MergeDataType.tp_alloc(&Z8MergeDataType, 0));
    if (obj) reinterpret_cast<MergeDataObject*>(obj.Get())->data = data.release();
    return obj;
}

PyRef NewZ8ActionMergeData(std::unique_ptr<PythonActionMergeData> data) {
    PyRef obj(Z8ActionMergeDataType.tp_alloc(&Z8ActionMergeDataType, 0));
    if (obj) reinterpret_cast<ActionMergeDataObject*>(obj.Get())->data = data.release();
    return obj;
}

// Ignores null and objects of other types. It clears both merge and ui but keeps the names and
// hint, so later path reads and run_merge raise RuntimeError.
void DetachZ8MergeData(PyObject* object) {
    if (!object || !PyObject_TypeCheck(object, &Z8MergeDataType)) return;
    if (PythonMergeData* d = Data(object)) {
        d->merge = nullptr;
        d->ui = nullptr;
    }
}
