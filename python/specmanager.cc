// Form definitions of an adapter and the conversion of result texts into Python objects.
#include "python/specmanager.h"

#include <cstring>

#include "support/strdict.h"

void SpecManager::AddSpec(const char* type, const StrPtr& definition) {
    specs.ReplaceVar(type, definition);
}

PyRef SpecManager::CreatePythonString(const char* text, size_t length) const {
    if (!text) return PyRef::None();
    if (length > size_t(PY_SSIZE_T_MAX)) {
        PyErr_SetString(PyExc_OverflowError, "text too long");
        return PyRef();
    }
    if (encoding == "raw") return PyRef(PyBytes_FromStringAndSize(text, Py_ssize_t(length)));
    if (!encoding.Length()) return PyRef(PyUnicode_DecodeUTF8(text, Py_ssize_t(length), "replace"));
    return PyRef(PyUnicode_Decode(text, Py_ssize_t(length), encoding.Text(), "strict"));
}

void SpecManager::SplitKey(const StrPtr& key, StrPtr& base, StrPtr& index) {
    const char* k = key.Text();
    uint32_t n = key.Length();
    if ((n >= 5 && !memcmp(k, "attr-", 5)) || (n >= 9 && !memcmp(k, "openattr-", 9))) {
        base.Set(k, n);
        index.Set(k + n, 0);
        return;
    }
    uint32_t i = n;
    while (i > 0 && ((k[i - 1] >= '0' && k[i - 1] <= '9') || k[i - 1] == ',')) --i;
    base.Set(k, i);
    index.Set(k + i, n - i);
}

// Reads one decimal number of an index text; false when it is empty or too large to be an
// index we are willing to pad a list up to.
static bool TakeIndex(const char*& p, const char* end, Py_ssize_t& out) {
    Py_ssize_t v = 0;
    const char* start = p;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > SpecManager::MaxListIndex) return false;
    }
    out = v;
    return p != start;
}

int SpecManager::InsertItem(PyObject* mapping, const StrPtr& key, const StrPtr& value) const {
    PyRef val = CreatePythonString(value);
    if (!val) return -1;
    StrPtr base, index;
    SplitKey(key, base, index);
    PyRef whole = CreatePythonString(key);
    if (!whole) return -1;
    if (!index.Length()) {
        int has = PyDict_Contains(mapping, whole.Get());
        if (has < 0) return -1;
        if (has) {
            StrBuf plural(key);
            plural.Append("s");
            whole = CreatePythonString(plural);
            if (!whole) return -1;
        }
        return PyDict_SetItem(mapping, whole.Get(), val.Get());
    }
    PyRef baseKey = CreatePythonString(base);
    if (!baseKey) return -1;
    PyObject* existing = PyDict_GetItemWithError(mapping, baseKey.Get());
    if (!existing && PyErr_Occurred()) return -1;
    if (existing && !PyList_Check(existing)) return PyDict_SetItem(mapping, whole.Get(), val.Get());

    // Check the whole index text before changing anything: an index too large for a list is
    // kept under the whole key, so a hostile server cannot make us allocate without bound.
    {
        const char* p = index.Text();
        const char* end = p + index.Length();
        Py_ssize_t v;
        while (true) {
            if (!TakeIndex(p, end, v)) return PyDict_SetItem(mapping, whole.Get(), val.Get());
            if (p == end) break;
            ++p;  // the comma
        }
    }
    PyRef list = PyRef::Borrow(existing);
    if (!list) {
        list.Reset(PyList_New(0));
        if (!list || PyDict_SetItem(mapping, baseKey.Get(), list.Get()) < 0) return -1;
    }
    const char* p = index.Text();
    const char* end = p + index.Length();
    Py_ssize_t v = 0;
    while (true) {
        TakeIndex(p, end, v);
        if (p == end) break;
        ++p;
        if (v < PyList_GET_SIZE(list.Get())) {
            PyObject* item = PyList_GET_ITEM(list.Get(), v);
            if (!PyList_Check(item)) return PyDict_SetItem(mapping, whole.Get(), val.Get());
            list = PyRef::Borrow(item);
            continue;
        }
        while (PyList_GET_SIZE(list.Get()) < v)
            if (PyList_Append(list.Get(), Py_None) < 0) return -1;
        PyRef nested(PyList_New(0));
        if (!nested || PyList_Append(list.Get(), nested.Get()) < 0) return -1;
        list = nested;
    }
    while (PyList_GET_SIZE(list.Get()) < v)
        if (PyList_Append(list.Get(), Py_None) < 0) return -1;
    return PyList_Append(list.Get(), val.Get());
}

PyRef SpecManager::StrDictToDict(StrDict* dict) const {
    PyRef out(PyDict_New());
    if (!out) return out;
    StrPtr name, value;
    for (int i = 0; dict->GetVarAt(i, name, value); ++i) {
        if (name == "specdef" || name == "func" || name == "specFormatted") continue;
        if (InsertItem(out.Get(), name, value) < 0) return PyRef();
    }
    return out;
}
