// SpecManager: the form definitions known to one adapter (the built-in ones, those defined by the
// program and those learned from results) and the conversions between the client's dictionaries
// and form text on one side and Python dicts and Z8.Spec objects on the other; it also owns the
// encoding rule by which every server text becomes a Python object. PythonSpecData is the form
// data over a Python dict through which forms are parsed and formatted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "python/pyref.h"
#include "spec/specdata.h"
#include "support/strbuf.h"
#include "support/strbufdict.h"

class Error;
class StrDict;
class PythonDebug;

// Text objects of keys and of short values, shared across records: a result of many records then
// holds each distinct key once, as json.loads does, and each repeated short value (an action, a
// type, a revision) once as well, which json.loads does not. A fixed table of slots chosen by a
// hash of the bytes; a long text, or one whose slot another text holds, is made afresh (texts
// come from the server, so the table never grows and never holds much).
class PythonTextCache {
public:
    static constexpr size_t Slots = 256;
    static constexpr size_t MaxText = 48;

    // Texts up to maxLength bytes are kept; keys are interned as well.
    PythonTextCache(size_t maxLength, bool intern);

    // The cached object for the bytes (a new reference), or null when it is not cached.
    PyRef Find(const char* text, size_t length) const;
    // Keeps the object made for the bytes (interned first when asked) and returns it.
    PyRef Keep(const char* text, size_t length, PyRef object);
    void Clear();

private:
    struct Slot {
        uint32_t length = 0;
        char bytes[MaxText];
        PyRef text;
    };
    static size_t Index(const char* text, size_t length);

    size_t maxLength;
    bool intern;
    std::array<Slot, Slots> slots;
};

class SpecManager {
public:
    // Starts from the built-in definitions. Without a debug record nothing is traced.
    explicit SpecManager(PythonDebug* debug);

    const StrBuf& GetEncoding() const { return encoding; }
    // Keys made under the old encoding are forgotten.
    void SetEncoding(const char* e) {
        encoding.Set(e);
        keys.Clear();
        values.Clear();
        shape.Clear();
    }

    // Forgets defined and learned forms: only the built-in definitions remain.
    void Reset();

    // A command's output begins: the padding its indexed keys may add starts afresh.
    void StartCommand() { padding = Padding(); }

    // The garbage collector's view: the spare dict of the record shape, in which the program
    // may have put anything since it was given out, is visited or let go.
    int Traverse(visitproc visit, void* arg) const {
        Py_VISIT(shape.spare.Get());
        return 0;
    }
    void ClearReferences() { shape.spare.Reset(); }

    // Stores the definition of a form type, replacing an earlier one.
    void AddSpecDef(const char* type, const StrPtr& definition);
    // The definition of a form type, or null.
    const StrPtr* GetSpecDef(const char* type) { return definitions.GetVar(type); }

    // A str decoded with the encoding (UTF-8 with replacement when empty), or bytes when the
    // encoding is "raw". Null with the decoding error pending when the bytes do not decode.
    PyRef CreatePythonString(const char* text, size_t length) const;
    PyRef CreatePythonString(const StrPtr& s) const {
        return CreatePythonString(s.Text(), s.Length());
    }

    // The text object of a dictionary key or value (CreatePythonString), shared through a cache.
    PyRef KeyObject(const StrPtr& key) const { return Shared(keys, key); }
    PyRef ValueObject(const StrPtr& value) const { return Shared(values, value); }

    // Which of the variables that make a tagged dictionary a form were met while converting it.
    struct FormVars {
        bool specdef = false;
        bool data = false;
        bool specFormatted = false;
    };
    // A new dict of the variables but "specdef", "func" and "specFormatted": indexed names
    // (depotFile0, otherOpen0,1) gather into lists under their base name; a repeated plain
    // name gets an "s" appended. Null with an exception pending. With seen, also tells which
    // form variables the dictionary holds.
    PyRef StrDictToDict(StrDict* dict, FormVars* seen = nullptr) const;
    // A new form object holding the form of a tagged dictionary: every field of the definition
    // goes through form text, then the server's extra tags are added. False when the definition
    // does not parse or the form cannot be written as form text or read back from it; null with
    // an exception pending.
    PyRef StrDictToSpec(StrDict* dict, const StrPtr& definition) const;
    // Form text of a Python dict under the definition of the form type. Returns false with a
    // Python exception pending (the Error is then not set).
    bool SpecToString(const char* type, PyObject* mapping, StrBuf& out, Error* e);
    // The form text of SpecToString as a new str (UTF-8, with replacement). Null with an
    // exception pending, or with e set.
    PyRef FormatSpec(const char* type, PyObject* mapping, Error* e);
    // A new dict of each field's lower-cased tag to the tag, or None when there is no
    // definition or it does not decode. Null with an exception pending.
    PyRef SpecFields(const StrPtr* definition) const;
    // A new empty form object: Z8.Spec over the definition's fields, or a dict when the
    // companion package has no Spec. Null with an exception pending.
    PyRef NewSpec(const StrPtr& definition) const;
    // Parses form text into a new form object. Null with an exception pending, or with e set
    // when the text does not parse.
    PyRef ParseToSpec(const StrPtr& definition, const StrPtr& text, Error* e) const;

    // key = base followed by an index text of digits and commas ("attr-" and "openattr-" keys
    // are never split).
    static void SplitKey(const StrPtr& key, StrPtr& base, StrPtr& index);
    // Stores one value under its key as above; 0, or -1 with an exception pending. With newKey,
    // also gives the key object when the value went in under a new key of the whole name (no
    // index, no "s" appended); otherwise newKey is left empty.
    int InsertItem(PyObject* mapping, const StrPtr& key, const StrPtr& value,
                   PyRef* newKey = nullptr) const;

    // A list index in a variable name above this is stored under the whole name instead (as is
    // one whose padding the command's output has not paid for, see Padding).
    static constexpr Py_ssize_t MaxListIndex = 1 << 20;

private:
    // The names of the last tagged dictionary converted in full when each of its variables became
    // a key of its own, and a dict of those keys with that dictionary's values. The next
    // dictionary with the same names in the same order converts to a copy of that dict with its
    // own values put in: the same keys in the same order, with no name split, no key looked up in
    // the cache and no growing of the new dict. A value that is the very object the copy already
    // holds (a shared short value such as an action or a type) needs no dict operation; model
    // takes on such a value when it keeps coming.
    static constexpr uint32_t MaxShapeNames = 64 * 1024;  // bytes of names a shape holds
    struct RecordShape {
        static constexpr Py_ssize_t MaxKeptValue = 256;  // a longer value is None in model
        // One name of the shape and what a conversion needs of it, side by side.
        struct Field {
            uint32_t start = 0;  // where the name begins in names
            uint32_t length = 0;
            PyRef key;  // the name's key; empty for a name left out
            // The key's value in spare (borrowed: spare holds it while it is kept).
            PyObject* held = nullptr;
            // The key's value in model (borrowed: model holds it, and is never handed out).
            PyObject* value = nullptr;
            // Which value model is to hold: over each ModelWindow conversions, how many had the
            // value in model and how many the first other short value met (the candidate).
            PyRef candidate;
            uint8_t modelHits = 0;
            uint8_t candidateHits = 0;
            uint8_t seen = 0;
            // The value in model is an ASCII text made without an encoding: a value of its bytes
            // is that text.
            bool asciiModel = false;
            // The key's values that were not in the value cache, running (up to UnsharedAfter).
            uint8_t misses = 0;
            uint8_t retry = 0;  // counts the values made without the cache
        };
        // From this many misses on, the key's values (a path, a time: one that differs in every
        // record) are made without the value cache, which would only be filled with texts never
        // asked for again; one in RetrySharing still goes through it, so that values that come
        // to repeat are shared again.
        static constexpr uint8_t UnsharedAfter = 8;
        static constexpr uint8_t RetrySharing = 16;
        // Without an encoding, a candidate that came more often than model's value over a window
        // of conversions goes into model (a shared value such as an action or a type, which most
        // records have): the copies after it then hold it already. At most one dict operation
        // per window is spent on this however the values come.
        static constexpr uint8_t ModelWindow = 16;
        StrBuf names;               // the names, one after another
        std::vector<Field> fields;  // in the order of the names
        PyRef model;                // the keys in order with the values they had
        // The dict the last conversion of this shape gave out, kept while its values are all
        // short. Once the program has let it go unchanged (only this reference is left, and its
        // version tag is the one it had when given out) the next conversion fills it again
        // instead of copying model: a program that drops each result makes no new dict.
        PyRef spare;
        uint64_t spareVersion = 0;
        // A program that keeps its results (a list of many records, say) would keep every
        // spare too: once a spare is found still held, this many conversions keep none.
        static constexpr uint32_t SpareRest = 64;
        uint32_t spareRest = 0;
        bool converting = false;  // set while a conversion runs: a nested one goes in full
        FormVars found;
        uint64_t generation = 0;  // counts the clearings, so a conversion sees a change
        void Clear();
        bool NameIs(const Field& field, const StrPtr& name) const;
    };
    // Converts a dictionary of the last shape: true with out set (or null with an exception
    // pending), false with nothing made when the names differ.
    bool ConvertSameShape(StrDict* dict, PyRef& out, FormVars& found) const;

    PyRef Shared(PythonTextCache& cache, const StrPtr& text) const;
    // The value object of a field of the shape: shared through the value cache, or made without
    // it when the field's values miss it (see RecordShape::UnsharedAfter).
    PyRef FieldValue(RecordShape::Field& field, const StrPtr& value) const;
    // Counts the value v (of those bytes) of a field towards the value model is to hold, and
    // puts the one elected there at the end of a window; false with an exception pending.
    bool ElectModelValue(RecordShape::Field& field, PyObject* v, const StrPtr& value) const;

    // The None entries the indexed keys of one command's output have padded lists with, and
    // the bytes of those keys and their values. A sparse index may pad PerByte entries for
    // each byte, plus Slack over the whole command; past that its whole key is kept, so that a
    // short output cannot fill memory with padding however many records it has.
    struct Padding {
        static constexpr uint64_t PerByte = 64;
        static constexpr uint64_t Slack = 1024;
        uint64_t received = 0;
        uint64_t padded = 0;
    };

    PythonDebug* debug;
    StrBuf encoding;
    StrBufDict definitions;
    // Whether definitions holds the built-in ones alone, so that Reset has nothing to do.
    bool builtinOnly = false;
    mutable PythonTextCache keys{PythonTextCache::MaxText, true};
    mutable PythonTextCache values{16, false};
    mutable RecordShape shape;
    mutable Padding padding;
    // Kept between calls of FormatSpec, so that a long form's text is not written into fresh
    // memory each time.
    StrBuf formText;
};

// Form data over a Python dict (or a Z8.Spec, a dict subclass): list fields are lists of str,
// other fields str. Values of another type are passed over with a TypeError warning. Once a
// Python call has failed its exception stays pending, no more values are read or written, and
// Failed() says so.
class PythonSpecData : public SpecData {
public:
    explicit PythonSpecData(PyObject* mapping) : mapping(mapping) {}

    const StrPtr* GetLine(const SpecField* field, int index, StrPtr* comment) override;
    void SetLine(const SpecField* field, int index, const StrPtr& value, Error* e) override;
    void CommentWords(const SpecField* field, int index, const char** words, bool ownLine,
                      Error* e) override;

    bool Failed() const { return failed; }

private:
    // The field's value in the mapping (borrowed), or null; remembered for the next value of
    // the same field.
    PyObject* Lookup(const SpecField* field);
    // The list under the field's tag, made when absent; null after a failure.
    PyObject* ListOf(const SpecField* field);
    void Fail(Error* e);
    bool Warn(const char* text);

    PyObject* mapping;
    StrBuf value;
    const SpecField* cachedField = nullptr;
    PyRef cachedValue;
    bool failed = false;
};
