// Z8Message: one message of a command (severity, generic code, id, arguments and text).
#include "python/pythonmessage.h"

#include <cstring>
#include <memory>

#include "python/pyedge.h"
#include "python/specmanager.h"
#include "support/strdict.h"

// Builds the native message only after the allocation succeeds. It copies the error and calls Snap
// on that copy. The encoding is stored so that the dict attribute can later be decoded the way the
// command's specs were.
PyRef NewZ8Message(const Error& e, const SpecManager* specs) {
    PyRef obj(Z8MessageType.tp_alloc(&Z8MessageType, 0));
    if (!obj) return obj;
    auto m = std::make_unique<PythonMessage>();
    m->err = e;
    m->err.Snap();
    if (specs) m->encoding.Set(specs->GetEncoding());
    reinterpret_cast<Z8MessageObject*>(obj.Get())->message = m.release();
    return obj;
}

// An object created from Python starts with no message. MessageInit accepts any arguments and
// leaves it that way.
static PyObject* MessageNew(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self) reinterpret_cast<Z8MessageObject*>(self)->message = nullptr;
    return self;
}

static int MessageInit(PyObject*, PyObject*, PyObject*) {
    return 0;
}

static void MessageDealloc(PyObject* self) {
    delete reinterpret_cast<Z8MessageObject*>(self)->message;
    Py_TYPE(self)->tp_free(self);
}

// With no message, the text is an empty string. Invalid UTF-8 is replaced rather than raising.
static PyObject* MessageText(PythonMessage* m) {
    if (!m) return PyUnicode_FromString("");
    const StrBuf& text = m->Text();
    return PyUnicode_DecodeUTF8(text.Text(), text.Length(), "replace");
}

static PyObject* MessageStr(PyObject* self) {
    return MessageText(reinterpret_cast<Z8MessageObject*>(self)->message);
}

// Formats as "[Gen:<generic>/Sev:<severity>]: <text>". A message-less object gives "[Gen:0/Sev:0]:
// ".
static PyObject* MessageRepr(PyObject* self) {
    PythonMessage* m = reinterpret_cast<Z8MessageObject*>(self)->message;
    StrBuf out;
    out << "[Gen:" << (m ? m->err.GetGeneric() : 0) << "/Sev:" << (m ? m->err.GetSeverity() : 0)
        << "]: ";
    if (m) out << m->Text();
    return PyUnicode_DecodeUTF8(out.Text(), out.Length(), "replace");
}

// A Z8Message made by calling the type holds no message: its attributes read as None.
static PyObject* MessageGetAttr(PyObject* self, PyObject* nameObj) {
    // The four known names are checked first, so any other name goes to the generic lookup even on
    // an empty object.
    const char* name = PyUnicode_Check(nameObj) ? PyUnicode_AsUTF8(nameObj) : nullptr;
    if (!name) return PyObject_GenericGetAttr(self, nameObj);
    const PythonMessage* m = reinterpret_cast<Z8MessageObject*>(self)->message;
    bool known = !strcmp(name, "severity") || !strcmp(name, "generic") || !strcmp(name, "msgid") ||
                 !strcmp(name, "dict");
    if (!known) return PyObject_GenericGetAttr(self, nameObj);
    if (!m) Py_RETURN_NONE;
    if (!strcmp(name, "severity")) return PyLong_FromLong(m->err.GetSeverity());
    if (!strcmp(name, "generic")) return PyLong_FromLong(m->err.GetGeneric());
    if (!strcmp(name, "msgid")) {
        // Uses the first id's unique code, or 0 when the error holds no ids.
        const ErrorId* id = m->err.GetErrorCount() > 0 ? m->err.GetId(0) : nullptr;
        return PyLong_FromLong(id ? id->UniqueCode() : 0);
    }
    // An error without a dict gives an empty dict. Otherwise a throwaway SpecManager set to the
    // stored encoding converts it.
    StrDict* dict = m->err.GetDict();
    if (!dict) return PyDict_New();
    SpecManager decoder(nullptr);
    decoder.SetEncoding(m->encoding.Text());
    return decoder.StrDictToDict(dict).Release();
}

static PyMethodDef messageMethods[] = {{nullptr, nullptr, 0, nullptr}};

// Unlike the merge-data types, this one has tp_new and tp_init, so Python code can call
// Z8Message() and get an empty message.
PyTypeObject Z8MessageType = [] {
    PyTypeObject t{};
    t.ob_base.ob_base.ob_refcnt = 1;
    t.tp_name = "Z8API.Z8Message";
    t.tp_basicsize = sizeof(Z8MessageObject);
    t.tp_itemsize = 0;
    t.tp_dealloc = PyEdge<MessageDealloc>;
    t.tp_repr = PyEdge<MessageRepr>;
    t.tp_str = PyEdge<MessageStr>;
    t.tp_getattro = PyEdge<MessageGetAttr>;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_doc = "Z8Message - errors and warnings";
    t.tp_methods = messageMethods;
    t.tp_init = PyEdge<MessageInit>;
    t.tp_new = PyEdge<MessageNew>;
    return t;
}();
