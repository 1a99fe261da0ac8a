// The Z8API extension module: its initialiser, the five type objects, identify, and the
// companion package's three classes that the rest of the binding raises and tests against.
#include <Python.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "python/pyedge.h"
#include "python/pyref.h"
#include "python/pysigint.h"
#include "python/pythonclientapi.h"
#include "python/pythondebug.h"
#include "python/pythondvcs.h"
#include "python/pythonmap.h"
#include "python/pythonmergedata.h"
#include "python/pythonmessage.h"
#include "script/clientscriptlua.h"
#include "support/ident.h"
#include "support/strbuf.h"

Z8PackageClasses Z8Classes;

namespace {

struct AdapterObject {
    PyObject_HEAD
    PythonClientAPI* api;
};

PythonClientAPI* Api(PyObject* self) {
    return reinterpret_cast<AdapterObject*>(self)->api;
}

// An attribute name as UTF-8 text (str) or bytes; null with an exception when neither.
const char* NameText(PyObject* name) {
    if (PyUnicode_Check(name)) return PyUnicode_AsUTF8(name);
    if (PyBytes_Check(name)) return PyBytes_AsString(name);
    PyErr_SetString(PyExc_TypeError, "attribute name must be a string");
    return nullptr;
}

PyObject* AdapterNew(PyTypeObject* type, PyObject*, PyObject*) {
    PyRef self(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    // tp_alloc zeroed the object: should the adapter fail to build, the object goes with a null
    // adapter.
    reinterpret_cast<AdapterObject*>(self.Get())->api = new PythonClientAPI;
    return self.Release();
}

int AdapterInit(PyObject* self, PyObject*, PyObject* kwds) {
    return Api(self)->InitKeywords(kwds);
}

// The adapter takes part in garbage collection: a handler, input, resolver, progress or logger
// that refers back to it would otherwise keep it, and its connection, for ever.
int AdapterTraverse(PyObject* self, visitproc visit, void* arg) {
    return Api(self) ? Api(self)->Traverse(visit, arg) : 0;
}

int AdapterClear(PyObject* self) {
    if (Api(self)) Api(self)->ClearReferences();
    return 0;
}

void AdapterDealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    delete Api(self);
    reinterpret_cast<AdapterObject*>(self)->api = nullptr;
    Py_TYPE(self)->tp_free(self);
}

PyObject* AdapterRepr(PyObject*) {
    return PyUnicode_FromString("Z8Adapter");
}

// Reads one attribute of the table: the adapter type offers each as a descriptor, so that an
// attribute read, and each call of a method such as run, takes the interpreter's own lookup
// instead of a hook of the type.
PyObject* AdapterAttribute(PyObject* self, void* row) {
    const auto& a = *static_cast<const PythonClientAPI::Attribute*>(row);
    if (!Api(self)) {
        PyErr_SetString(PyExc_AttributeError, "the adapter was not made");
        return nullptr;
    }
    return Api(self)->GetAttr(a);
}

// The descriptors of the adapter's attributes, made once, before the type is readied; the last
// row is empty.
PyGetSetDef* AdapterGetSets() {
    static std::vector<PyGetSetDef> rows = [] {
        std::vector<PyGetSetDef> r;
        for (const PythonClientAPI::AttributeName& n : PythonClientAPI::AttributeNames())
            r.push_back({n.name, PyEdge<AdapterAttribute>, nullptr, nullptr,
                         const_cast<PythonClientAPI::Attribute*>(n.row)});
        r.push_back({});
        return r;
    }();
    return rows.data();
}

int AdapterSetAttr(PyObject* self, PyObject* nameObj, PyObject* value) {
    const char* name = NameText(nameObj);
    if (!name) return -1;
    return Api(self)->SetAttr(name, value);
}

// Why the thread-local anchor beside the module is not loaded ("" when it is); written once, by
// the first initialiser of the module (LoadTlsAnchor, below).
char anchorFailure[512];

// Says in the adapter's debug trace, at level 1 and through its logger as every trace goes,
// that the anchor is missing, and why: without it a transfer worker whose thread cannot get
// the C++ runtime's thread-locals ends the process instead of failing.
bool TraceMissingAnchor(PyObject* self) {
    if (!anchorFailure[0]) return true;
    PythonDebug trace;
    PyRef level(PyObject_GetAttrString(self, "debug"));
    PyRef logger(level ? PyObject_GetAttrString(self, "logger") : nullptr);
    if (!logger) return false;
    trace.level = int(PyLong_AsLong(level.Get()));
    if (trace.level == -1 && PyErr_Occurred()) return false;
    trace.logger = std::move(logger);
    StrBuf text;
    text << "[Z8] z8tlsanchor.so is not loaded: " << anchorFailure;
    trace.Trace(1, text.Text());
    return !PyErr_Occurred();
}

PyObject* MConnect(PyObject* self, PyObject*) {
    if (!TraceMissingAnchor(self)) return nullptr;
    return Api(self)->Connect();
}
PyObject* MConnected(PyObject* self, PyObject*) {
    return Api(self)->Connected();
}
PyObject* MDisconnect(PyObject* self, PyObject*) {
    return Api(self)->Disconnect();
}
PyObject* MEnableExtensions(PyObject* self, PyObject*) {
    return Api(self)->EnableExtensions();
}
PyObject* MDisableExtensions(PyObject* self, PyObject*) {
    return Api(self)->DisableExtensions();
}

PyObject* MEnv(PyObject* self, PyObject* arg) {
    const char* name = NameText(arg);
    if (!name) return nullptr;
    return Api(self)->Env(name);
}

PyObject* MSetEnv(PyObject* self, PyObject* args) {
    const char *name, *value = nullptr;
    if (!PyArg_ParseTuple(args, "s|s", &name, &value)) return nullptr;
    return Api(self)->SetEnv(name, value);
}

// An argument's bytes: a str as UTF-8, bytes as they are, anything else (a str subclass too,
// whose str() may differ) through str(). The text is borrowed from the object, which the caller
// keeps for the whole command: a str keeps its UTF-8 form (an ASCII one is its own) and bytes
// end in a NUL, so nothing is copied; a str() result is added to `kept`. The command takes its
// arguments as terminated texts, so one holding a NUL byte is refused instead of being cut
// short.
const char* ArgText(PyObject* o, std::vector<PyRef>& kept) {
    const char* text;
    Py_ssize_t len = 0;
    if (PyUnicode_CheckExact(o) && PyUnicode_IS_COMPACT_ASCII(o)) {
        text = static_cast<const char*>(PyUnicode_DATA(o));
        len = PyUnicode_GET_LENGTH(o);
    } else if (PyBytes_Check(o)) {
        text = PyBytes_AS_STRING(o);
        len = PyBytes_GET_SIZE(o);
    } else {
        if (!PyUnicode_CheckExact(o)) {
            PyRef s(PyObject_Str(o));
            if (!s) return nullptr;
            o = s.Get();
            kept.push_back(std::move(s));
        }
        text = PyUnicode_AsUTF8AndSize(o, &len);
        if (!text) return nullptr;
    }
    if (std::memchr(text, '\0', size_t(len))) {
        PyErr_SetString(PyExc_ValueError, "embedded null character in a command argument");
        return nullptr;
    }
    return text;
}

// Called with the arguments in place (no tuple is made for them, since run is called for every
// command); keywords are refused as a method without them refuses them.
PyObject* MRun(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kwnames) {
    if (kwnames && PyTuple_GET_SIZE(kwnames)) {
        PyErr_SetString(PyExc_TypeError, "run() takes no keyword arguments");
        return nullptr;
    }
    if (n < 1) {
        // As taking the command name from an empty argument tuple fails.
        PyErr_SetString(PyExc_IndexError, "tuple index out of range");
        return nullptr;
    }
    if (n - 1 > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "too many arguments");
        return nullptr;
    }
    // Most commands have a few arguments: their texts live on the stack. Arguments that are
    // neither str nor bytes are rare: only they allocate, for their str() results.
    constexpr size_t Few = 8;
    size_t count = size_t(n);
    const char* fewTexts[Few];
    std::vector<const char*> manyTexts;
    std::vector<PyRef> kept;
    const char** texts = fewTexts;
    if (count > Few) {
        manyTexts.resize(count);
        texts = manyTexts.data();
    }
    for (size_t i = 0; i < count; ++i)
        if (!(texts[i] = ArgText(args[i], kept))) return nullptr;
    return Api(self)->Run(texts[0], int(n - 1), texts + 1);
}

PyObject* MFormatSpec(PyObject* self, PyObject* args) {
    const char* type;
    PyObject* dict;
    if (!PyArg_ParseTuple(args, "sO", &type, &dict)) return nullptr;
    if (!PyDict_Check(dict)) {
        PyErr_SetString(PyExc_TypeError, "Second argument needs to be a dictionary");
        return nullptr;
    }
    return Api(self)->FormatSpec(type, dict);
}
PyObject* MParseSpec(PyObject* self, PyObject* args) {
    const char *type, *text;
    if (!PyArg_ParseTuple(args, "ss", &type, &text)) return nullptr;
    return Api(self)->ParseSpec(type, text);
}
PyObject* MDefineSpec(PyObject* self, PyObject* args) {
    const char *type, *definition;
    if (!PyArg_ParseTuple(args, "ss", &type, &definition)) return nullptr;
    return Api(self)->DefineSpec(type, definition);
}
PyObject* MIsIgnored(PyObject* self, PyObject* args) {
    const char* path;
    if (!PyArg_ParseTuple(args, "s", &path)) return nullptr;
    Error e;
    const int ignored = Api(self)->Api().IsIgnored(StrPtr(path, uint32_t(std::strlen(path))), &e);
    if (e.Test()) {
        StrBuf text;
        e.Fmt(text);
        PyErr_SetString(PyExc_RuntimeError, text.Text());
        return nullptr;
    }
    if (ignored) Py_RETURN_TRUE;
    Py_RETURN_FALSE;
}

PyObject* MProtocol(PyObject* self, PyObject* args) {
    const char *name, *value = nullptr;
    if (!PyArg_ParseTuple(args, "s|s", &name, &value)) return nullptr;
    ClientApi& c = Api(self)->Api();
    if (value) {
        c.SetProtocol(name, value);
        Py_RETURN_NONE;
    }
    StrPtr* v = c.GetProtocol(name);
    if (!v) Py_RETURN_NONE;
    return PyUnicode_DecodeUTF8(v->Text(), v->Length(), "replace");
}

PyObject* MDisableTmpCleanup(PyObject* self, PyObject*) {
    Api(self)->User().DisableTmpCleanup();
    Py_RETURN_NONE;
}

PyObject* MSetTunable(PyObject* self, PyObject* args) {
    const char *name, *value;
    if (!PyArg_ParseTuple(args, "ss", &name, &value)) return nullptr;
    return Api(self)->SetTunable(name, value);
}

PyObject* MGetTunable(PyObject* self, PyObject* args) {
    const char* name;
    if (!PyArg_ParseTuple(args, "s", &name)) return nullptr;
    return Api(self)->GetTunable(name);
}

PyObject* MConvert(PyObject* self, PyObject* args) {
    const char* charset;
    PyObject* text;
    if (!PyArg_ParseTuple(args, "sO", &charset, &text)) return nullptr;
    return Api(self)->Convert(charset, text);
}

PyMethodDef adapterMethods[] = {
    {"connect", PyEdge<MConnect>, METH_NOARGS, "Connects to the Quarlane Server"},
    {"connected", PyEdge<MConnected>, METH_NOARGS, "Checks whether we are (still) connected"},
    {"disconnect", PyEdge<MDisconnect>, METH_NOARGS,
     "Closes the connection to the Quarlane Server"},
    {"enable_extensions", PyEdge<MEnableExtensions>, METH_NOARGS,
     "Lets the next connect load the client extension scripts and run their hooks"},
    {"disable_extensions", PyEdge<MDisableExtensions>, METH_NOARGS,
     "Stops running the hooks of client extension scripts"},
    {"env", PyEdge<MEnv>, METH_O, "Get values from the Quarlane environment"},
    {"set_env", PyEdge<MSetEnv>, METH_VARARGS,
     "Set values in the registry (if available on the platform) for the Quarlane environment"},
    // METH_FASTCALL | METH_KEYWORDS: the interpreter calls it with its own signature.
    {"run", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(PyEdge<MRun>)),
     METH_FASTCALL | METH_KEYWORDS, "Runs a command"},
    {"format_spec", PyEdge<MFormatSpec>, METH_VARARGS,
     "Converts a dictionary-based form into a string"},
    {"parse_spec", PyEdge<MParseSpec>, METH_VARARGS, "Converts a string form into a dictionary"},
    {"define_spec", PyEdge<MDefineSpec>, METH_VARARGS,
     "Sets the internal spec for parsing and formating"},
    {"protocol", PyEdge<MProtocol>, METH_VARARGS,
     "Sets a server protocol variable to the given value or gets the protocol level"},
    {"disable_tmp_cleanup", PyEdge<MDisableTmpCleanup>, METH_VARARGS,
     "Makes D8Erurev thread safe by disabling cleanup of temporary resources"},
    {"is_ignored", PyEdge<MIsIgnored>, METH_VARARGS,
     "Returns True if the specified file path will be ignored by the current ignore file"},
    {"set_tunable", PyEdge<MSetTunable>, METH_VARARGS, "Sets a tunable to the specified value"},
    {"get_tunable", PyEdge<MGetTunable>, METH_VARARGS, "Returns the value for this tunable or 0"},
    {"__convert", PyEdge<MConvert>, METH_VARARGS,
     "Converts a Unicode string into a Quarlane-converted String"},
    {nullptr, nullptr, 0, nullptr}};

PyTypeObject AdapterType = [] {
    PyTypeObject t{};
    t.ob_base.ob_base.ob_refcnt = 1;
    t.tp_name = "Z8API.Z8Adapter";
    t.tp_basicsize = sizeof(AdapterObject);
    t.tp_dealloc = PyEdge<AdapterDealloc>;
    t.tp_repr = PyEdge<AdapterRepr>;
    t.tp_getattro = PyObject_GenericGetAttr;
    t.tp_setattro = PyEdge<AdapterSetAttr>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = PyEdge<AdapterTraverse>;
    t.tp_clear = PyEdge<AdapterClear>;
    t.tp_doc = "Z8Adapter - base class for Z8";
    t.tp_methods = adapterMethods;
    t.tp_init = PyEdge<AdapterInit>;
    t.tp_new = PyEdge<AdapterNew>;
    return t;
}();

PyObject* Identify(PyObject*, PyObject*) {
    StrBuf banner;
    Z8ApiIdent.GetBanner(banner, 0);
    return PyUnicode_DecodeUTF8(banner.Text(), banner.Length(), "replace");
}

PyMethodDef moduleMethods[] = {
    {"identify", PyEdge<Identify>, METH_NOARGS, "Identify module version"},
    {"dvcs_init", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(PyEdge<DvcsInit>)),
     METH_VARARGS | METH_KEYWORDS, "Initialize local server"},
    {"_map_looks", PyEdge<MapLooks>, METH_VARARGS,
     "The looks at Ctrl-C of map calls so far; Ctrl-C at the n-th look from now"},
    {"dvcs_clone", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(PyEdge<DvcsClone>)),
     METH_VARARGS | METH_KEYWORDS, "Clone local server"},
    {nullptr, nullptr, 0, nullptr}};

struct ModuleState {
    PyObject* error;
};

int ModuleTraverse(PyObject* m, visitproc visit, void* arg) {
    auto* st = static_cast<ModuleState*>(PyModule_GetState(m));
    if (st) Py_VISIT(st->error);
    return 0;
}

int ModuleClear(PyObject* m) {
    auto* st = static_cast<ModuleState*>(PyModule_GetState(m));
    if (st) Py_CLEAR(st->error);
    return 0;
}

PyModuleDef moduleDef = {PyModuleDef_HEAD_INIT,
                         "Z8API",
                         "Z8 Python Adapter Module",
                         sizeof(ModuleState),
                         moduleMethods,
                         nullptr,
                         PyEdge<ModuleTraverse>,
                         PyEdge<ModuleClear>,
                         nullptr};

PyObject* InitModule() {
    // Every connection made from now on has a host that can run client extension scripts.
    ClientScriptLua::Install();
    if (SigintStartup() < 0) return nullptr;
    AdapterType.tp_getset = AdapterGetSets();
    for (PyTypeObject* t :
         {&AdapterType, &Z8MapType, &Z8MergeDataType, &Z8ActionMergeDataType, &Z8MessageType})
        if (PyType_Ready(t) < 0) return nullptr;
    PyRef module(PyModule_Create2(&moduleDef, 1013));
    if (!module) return nullptr;
    struct Named {
        const char* name;
        PyTypeObject* type;
    };
    for (Named n : {Named{"Z8Adapter", &AdapterType}, Named{"Z8MergeData", &Z8MergeDataType},
                    Named{"Z8ActionMergeData", &Z8ActionMergeDataType}, Named{"Z8Map", &Z8MapType},
                    Named{"Z8Message", &Z8MessageType}}) {
        if (PyModule_AddObjectRef(module.Get(), n.name, reinterpret_cast<PyObject*>(n.type)) < 0)
            return nullptr;
    }
    auto* st = static_cast<ModuleState*>(PyModule_GetState(module.Get()));
    st->error = PyErr_NewException("Z8API.Error", nullptr, nullptr);
    if (!st->error) return nullptr;

    PyRef package(PyImport_ImportModule("Z8"));
    if (!package) return nullptr;
    PyObject* dict = PyModule_GetDict(package.Get());
    struct Required {
        const char* name;
        PyObject** slot;
        const char* missing;
    };
    for (Required r :
         {Required{"Z8Exception", &Z8Classes.exception, "Could not find Z8.Z8Exception."},
          Required{"OutputHandler", &Z8Classes.outputHandler, "Could not find Z8.OutputHandler."},
          Required{"Progress", &Z8Classes.progress, "Could not find Z8.Progress."}}) {
        PyObject* o = PyDict_GetItemString(dict, r.name);
        if (!o) {
            PyErr_SetString(st->error, r.missing);
            return nullptr;
        }
        if (!*r.slot) *r.slot = Py_NewRef(o);  // kept for the life of the process
    }
    return module.Release();
}

// Loads the thread-local anchor that lies beside the module (python/tlsanchor/tlsanchor.cc), first
// of all the module's initialisers, while no thread can have used the C++ runtime's thread-locals
// for the module yet. It stays loaded. Where it cannot be loaded (it is missing, or the program
// used those thread-locals before it loaded the module), the module works as it would without
// it, and says why in the debug trace. Runs before the static constructors of this object, so
// it writes only the constant-initialised anchorFailure.
__attribute__((constructor(101))) void LoadTlsAnchor() {
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(&LoadTlsAnchor), &self) || !self.dli_fname ||
        !std::strchr(self.dli_fname, '/')) {
        std::snprintf(anchorFailure, sizeof anchorFailure, "the module's own path is unknown");
        return;
    }
    std::string path = self.dli_fname;
    path.replace(path.rfind('/') + 1, std::string::npos, "z8tlsanchor.so");
    if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        const char* why = dlerror();
        std::snprintf(anchorFailure, sizeof anchorFailure, "%s", why ? why : path.c_str());
    }
}

}  // namespace

PyMODINIT_FUNC PyInit_Z8API() {
    return PyEdge<InitModule>();
}
