// SpecManager: the form definitions known to one adapter and the encoding of the texts that
// results hand to Python. Tagged dictionaries become Python dicts here.
#pragma once

#include "python/pyref.h"
#include "support/strbuf.h"
#include "support/strbufdict.h"

class StrDict;

class SpecManager {
public:
    const StrBuf& GetEncoding() const { return encoding; }
    void SetEncoding(const char* e) { encoding.Set(e); }

    // Forgets learned and defined forms.
    void Reset() { specs.VClear(); }
    void AddSpec(const char* type, const StrPtr& definition);
    bool HaveSpec(const char* type) { return specs.GetVar(type) != nullptr; }

    // A str decoded with the encoding (UTF-8 when empty), or bytes when the encoding is "raw".
    // Null with the decoding error pending when the bytes do not decode.
    PyRef CreatePythonString(const char* text, size_t length) const;
    PyRef CreatePythonString(const StrPtr& s) const {
        return CreatePythonString(s.Text(), s.Length());
    }

    // A new dict of the variables but "specdef", "func" and "specFormatted": indexed names
    // (depotFile0, otherOpen0,1) gather into lists under their base name; a repeated plain
    // name gets an "s" appended. Null with an exception pending.
    PyRef StrDictToDict(StrDict* dict) const;

    // key = base followed by an index text of digits and commas ("attr-" and "openattr-" keys
    // are never split).
    static void SplitKey(const StrPtr& key, StrPtr& base, StrPtr& index);
    // Stores one value under its key as above; 0, or -1 with an exception pending.
    int InsertItem(PyObject* mapping, const StrPtr& key, const StrPtr& value) const;

    // A list index in a variable name above this is stored under the whole name instead.
    static constexpr Py_ssize_t MaxListIndex = 1 << 20;

private:
    StrBuf encoding;
    StrBufDict specs;
};
