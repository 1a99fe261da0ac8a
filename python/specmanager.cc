// Form definitions of an adapter, the conversion of result texts and tagged dictionaries into
// Python objects, and forms between text and Python dicts.
#include "python/specmanager.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

#include "python/pythondebug.h"
#include "spec/specbuiltins.h"
#include "spec/specdatatable.h"
#include "spec/specdef.h"
#include "support/error.h"
#include "support/strdict.h"

namespace {

constexpr ErrorId NoSpecDef = {ErrorId::MakeCode(0, 0, E_FAILED, 0, 0),
                               "No specdef available. Cannot convert dict to a Quarlane form"};
// Stops form parsing once a Python call has failed; the Python exception is what is reported.
constexpr ErrorId PythonFailed = {ErrorId::MakeCode(0, 0, E_FAILED, 0, 0),
                                  "Python error while converting a form"};

// Reads one decimal number of an index text; false when it is empty or too large to be an
// index we are willing to pad a list up to.
bool TakeIndex(const char*& p, const char* end, Py_ssize_t& out) {
    Py_ssize_t v = 0;
    const char* start = p;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > SpecManager::MaxListIndex) return false;
    }
    out = v;
    return p != start;
}

// Whether the first and the last sizeof(Word) bytes of a and b are equal (n is at least
// sizeof(Word) and at most twice that, so the two loads cover all n bytes).
template <class Word>
inline bool SameEnds(const char* a, const char* b, size_t n) {
    Word a0, a1, b0, b1;
    std::memcpy(&a0, a, sizeof a0);
    std::memcpy(&a1, a + n - sizeof a1, sizeof a1);
    std::memcpy(&b0, b, sizeof b0);
    std::memcpy(&b1, b + n - sizeof b1, sizeof b1);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Whether n bytes at a and b are equal. Keys and the names of a record are mostly a few bytes
// long, where calling memcmp costs more than the compare: up to 16 bytes are compared inline.
inline bool SameBytes(const char* a, const char* b, size_t n) {
    if (n >= 8 && n <= 16) return SameEnds<uint64_t>(a, b, n);
    if (n >= 4 && n < 8) return SameEnds<uint32_t>(a, b, n);
    if (n < 4) {
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    return !std::memcmp(a, b, n);
}

// Whether o is a str whose text is ASCII and made in one piece.
inline bool IsAsciiText(PyObject* o) {
    return PyUnicode_CheckExact(o) && PyUnicode_IS_COMPACT_ASCII(o);
}

// Whether o is a str or bytes of more than n characters.
inline bool Longer(PyObject* o, Py_ssize_t n) {
    return PyUnicode_Check(o) ? PyUnicode_GET_LENGTH(o) > n
                              : PyBytes_Check(o) && PyBytes_GET_SIZE(o) > n;
}

// Whether the ASCII text o holds exactly the bytes of value.
inline bool HoldsBytes(PyObject* o, const StrPtr& value) {
    const size_t n = value.Length();
    return value.Text() && size_t(PyUnicode_GET_LENGTH(o)) == n &&
           SameBytes(static_cast<const char*>(PyUnicode_DATA(o)), value.Text(), n);
}

// Texts up to this many bytes are tested for ASCII before the library's decoder is asked.
constexpr size_t ShortAscii = 64;

// The eight bytes at p as one word.
inline uint64_t Word(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Whether the bytes are ASCII. From eight bytes on, the last word overlaps the one before it
// instead of ending in a loop over single bytes.
inline bool IsAscii(const char* text, size_t length) {
    uint64_t high = 0;
    if (length >= 8) {
        for (size_t i = 0; i + 8 < length; i += 8) high |= Word(text + i);
        high |= Word(text + length - 8);
    } else {
        for (size_t i = 0; i < length; i++) high |= uint8_t(text[i]);
    }
    return !(high & 0x8080808080808080ull);
}

// Copies n bytes (at most ShortAscii) in words, the last one overlapping the one before it: no
// call, and nothing written past n.
inline void CopyShort(char* to, const char* from, size_t n) {
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) std::memcpy(to + i, from + i, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
        return;
    }
    if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
        return;
    }
    for (size_t i = 0; i < n; i++) to[i] = from[i];
}

// Whether a text is short ASCII, as nearly every key and value of a record is.
inline bool IsShortAscii(const char* text, size_t length) {
    return length > 1 && length <= ShortAscii && IsAscii(text, length);
}

// A short ASCII text is made at its size and copied: the library's decoder does the same, after
// more steps than the text takes.
inline PyRef NewShortAscii(const char* text, size_t length) {
    PyObject* out = PyUnicode_New(Py_ssize_t(length), 127);
    if (out) CopyShort(static_cast<char*>(PyUnicode_DATA(out)), text, length);
    return PyRef(out);
}

// The character that starts at p (before end) and the number of bytes it takes. A part that is
// not well-formed UTF-8 gives U+FFFD and takes its longest beginning that could still have been
// completed (at least one byte), as Python's "replace" error handler does.
inline uint32_t NextCharacter(const unsigned char* p, const unsigned char* end, size_t& used) {
    const unsigned c = p[0];
    if (c < 0x80) {
        used = 1;
        return c;
    }
    size_t need;
    uint32_t cp;
    unsigned lo = 0x80, hi = 0xBF;  // the range of the next byte
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;  // no overlong forms
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        used = 1;
        return 0xFFFD;
    }
    size_t i = 1;
    for (; i <= need && p + i < end; i++) {
        const unsigned b = p[i];
        if (b < lo || b > hi) break;
        cp = cp << 6 | (b & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    used = i;
    return i > need ? cp : 0xFFFD;
}

// Text that is not valid UTF-8, decoded as PyUnicode_DecodeUTF8 with "replace" decodes it. The
// first pass counts the characters and finds the widest, so that the text object is made once
// at its final size and kind (the library decoder widens and shrinks it as it goes, which costs
// several times the decoding on text with many bad bytes).
PyObject* DecodeReplacing(const char* text, size_t length) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text);
    const auto* end = begin + length;
    size_t count = 0, used;
    uint32_t widest = 0;
    for (const unsigned char* p = begin; p < end; p += used, count++) {
        const uint32_t cp = NextCharacter(p, end, used);
        if (cp > widest) widest = cp;
    }
    PyObject* out = PyUnicode_New(Py_ssize_t(count), Py_UCS4(widest));
    if (!out) return nullptr;
    const int kind = PyUnicode_KIND(out);
    void* data = PyUnicode_DATA(out);
    auto fill = [&](auto* to) {
        using Unit = std::remove_pointer_t<decltype(to)>;
        for (const unsigned char* p = begin; p < end; p += used)
            *to++ = Unit(NextCharacter(p, end, used));
    };
    if (kind == PyUnicode_1BYTE_KIND)
        fill(static_cast<Py_UCS1*>(data));
    else if (kind == PyUnicode_2BYTE_KIND)
        fill(static_cast<Py_UCS2*>(data));
    else
        fill(static_cast<Py_UCS4*>(data));
    return out;
}

}  // namespace

PythonTextCache::PythonTextCache(size_t maxLength, bool intern)
    : maxLength(maxLength < MaxText ? maxLength : MaxText), intern(intern) {}

size_t PythonTextCache::Index(const char* text, size_t length) {
    // The first and the last eight bytes (overlapping for short keys) and the length: keys of one
    // result differ in their ends (depotFile, depotFile0, headRev ...).
    uint64_t head = 0, tail = 0;
    if (length >= 8) {
        std::memcpy(&head, text, 8);
        std::memcpy(&tail, text + length - 8, 8);
    } else {
        for (size_t i = 0; i < length; i++) head = head << 8 | uint8_t(text[i]);
    }
    const uint64_t h = (head * 0x9E3779B97F4A7C15ull) ^ (tail + length) * 0xC2B2AE3D27D4EB4Full;
    return size_t(h >> 56) % Slots;
}

PyRef PythonTextCache::Find(const char* text, size_t length) const {
    if (!length || length > maxLength) return PyRef();
    const Slot& s = slots[Index(text, length)];
    if (s.length != length || !SameBytes(s.bytes, text, length)) return PyRef();
    return s.text;
}

PyRef PythonTextCache::Keep(const char* text, size_t length, PyRef object) {
    if (!object || !length || length > maxLength) return object;
    if (intern && PyUnicode_CheckExact(object.Get())) {
        PyObject* o = object.Release();
        PyUnicode_InternInPlace(&o);
        object.Reset(o);
    }
    Slot& s = slots[Index(text, length)];
    std::memcpy(s.bytes, text, length);
    s.length = uint32_t(length);
    s.text = object;
    return object;
}

void PythonTextCache::Clear() {
    for (Slot& s : slots) {
        s.length = 0;
        s.text.Reset();
    }
}

SpecManager::SpecManager(PythonDebug* debug) : debug(debug) {
    Reset();
}

void SpecManager::Reset() {
    // Every disconnect resets; copying all built-in texts again is needed only after a change.
    if (builtinOnly) return;
    definitions.VClear();
    for (size_t i = 0; i < SpecBuiltinCount; ++i)
        definitions.SetVar(SpecBuiltins[i].type, SpecBuiltins[i].definition);
    builtinOnly = true;
}

void SpecManager::AddSpecDef(const char* type, const StrPtr& definition) {
    builtinOnly = false;
    definitions.ReplaceVar(type, definition);
}

PyRef SpecManager::CreatePythonString(const char* text, size_t length) const {
    if (!text) return PyRef::None();
    if (length > size_t(PY_SSIZE_T_MAX)) {
        PyErr_SetString(PyExc_OverflowError, "text too long");
        return PyRef();
    }
    if (encoding == "raw") return PyRef(PyBytes_FromStringAndSize(text, Py_ssize_t(length)));
    if (!encoding.Length()) {
        if (IsShortAscii(text, length)) return NewShortAscii(text, length);
        // Valid text (nearly all) goes through the library's decoder alone; it stops at the first
        // bad byte, and only then is the text decoded with replacements.
        PyObject* decoded = PyUnicode_DecodeUTF8(text, Py_ssize_t(length), "strict");
        if (decoded || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return PyRef(decoded);
        PyErr_Clear();
        return PyRef(DecodeReplacing(text, length));
    }
    return PyRef(PyUnicode_Decode(text, Py_ssize_t(length), encoding.Text(), "strict"));
}

PyRef SpecManager::Shared(PythonTextCache& cache, const StrPtr& text) const {
    if (PyRef cached = cache.Find(text.Text(), text.Length())) return cached;
    return cache.Keep(text.Text(), text.Length(), CreatePythonString(text));
}

bool SpecManager::ElectModelValue(RecordShape::Field& field, PyObject* v,
                                  const StrPtr& value) const {
    if (v == field.value) {
        ++field.modelHits;
    } else if (!field.candidate) {
        if (value.Length() <= size_t(RecordShape::MaxKeptValue)) {
            field.candidate = PyRef::Borrow(v);
            field.candidateHits = 1;
        }
    } else if (v == field.candidate.Get()) {
        ++field.candidateHits;
    }
    if (++field.seen < RecordShape::ModelWindow) return true;
    PyRef elected = std::move(field.candidate);
    const bool change = elected && field.candidateHits > 1 && field.candidateHits > field.modelHits;
    field.seen = field.modelHits = field.candidateHits = 0;
    if (!change) return true;
    // The copy being filled holds a reference of its own to the value replaced.
    if (PyDict_SetItem(shape.model.Get(), field.key.Get(), elected.Get()) < 0) return false;
    field.value = elected.Get();
    field.asciiModel = IsAsciiText(field.value);
    return true;
}

PyRef SpecManager::FieldValue(RecordShape::Field& field, const StrPtr& value) const {
    if (field.misses >= RecordShape::UnsharedAfter && ++field.retry % RecordShape::RetrySharing) {
        // CreatePythonString's own first case, without the call and its other cases.
        if (!encoding.Length() && value.Text() && IsShortAscii(value.Text(), value.Length()))
            return NewShortAscii(value.Text(), value.Length());
        return CreatePythonString(value);
    }
    if (PyRef cached = values.Find(value.Text(), value.Length())) {
        field.misses = 0;
        return cached;
    }
    if (field.misses < RecordShape::UnsharedAfter) ++field.misses;
    return values.Keep(value.Text(), value.Length(), CreatePythonString(value));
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

int SpecManager::InsertItem(PyObject* mapping, const StrPtr& key, const StrPtr& value,
                            PyRef* newKey) const {
    PyRef val = ValueObject(value);
    if (!val) return -1;
    StrPtr base, index;
    SplitKey(key, base, index);
    PyRef whole = KeyObject(key);
    if (!whole) return -1;
    auto traceValue = [&](const StrPtr& name) {
        if (!debug || debug->level < 3) return;
        StrBuf t;
        t << "... " << name << " -> " << value;
        debug->Trace(3, t.Text());
    };
    auto storeWhole = [&](const StrPtr& name) {
        traceValue(name);
        return PyDict_SetItem(mapping, whole.Get(), val.Get());
    };
    if (!index.Length()) {
        // One dict operation when the name is new, which it nearly always is.
        const Py_ssize_t before = PyDict_GET_SIZE(mapping);
        if (!PyDict_SetDefault(mapping, whole.Get(), val.Get())) return -1;
        if (PyDict_GET_SIZE(mapping) != before) {
            traceValue(key);
            if (newKey) *newKey = std::move(whole);
            return 0;
        }
        StrBuf plural(key);
        plural.Append("s");
        whole = KeyObject(plural);
        if (!whole) return -1;
        return storeWhole(plural);
    }
    PyRef baseKey = KeyObject(base);
    if (!baseKey) return -1;
    PyObject* existing = PyDict_GetItemWithError(mapping, baseKey.Get());
    if (!existing && PyErr_Occurred()) return -1;
    if (existing && !PyList_Check(existing)) return storeWhole(key);

    // Check the whole index text before changing anything: an index too large for a list, a
    // nested index into something that is not a list, or more padding than the command's
    // indexed keys have paid for in bytes, keeps the whole key, so a hostile server cannot make
    // us allocate without bound.
    padding.received += uint64_t(key.Length()) + value.Length();
    {
        const char* p = index.Text();
        const char* end = p + index.Length();
        PyObject* level = existing;  // the list the number selects in; null for a new one
        uint64_t pads = 0;
        Py_ssize_t v;
        while (true) {
            if (!TakeIndex(p, end, v)) return storeWhole(key);
            const Py_ssize_t size = level ? PyList_GET_SIZE(level) : 0;
            if (v > size) pads += uint64_t(v - size);
            if (p == end) break;
            ++p;  // the comma
            if (v >= size) {
                level = nullptr;
                continue;
            }
            level = PyList_GET_ITEM(level, v);
            if (!PyList_Check(level)) return storeWhole(key);
        }
        if (padding.padded + pads > Padding::PerByte * padding.received + Padding::Slack)
            return storeWhole(key);
        padding.padded += pads;
    }
    PyRef list = PyRef::Borrow(existing);
    if (!list) {
        list.Reset(PyList_New(0));
        if (!list || PyDict_SetItem(mapping, baseKey.Get(), list.Get()) < 0) return -1;
    }
    StrBuf trace;
    if (debug && debug->level >= 3) trace << "... " << base << " -> [";
    const char* p = index.Text();
    const char* end = p + index.Length();
    Py_ssize_t v = 0;
    while (true) {
        TakeIndex(p, end, v);
        if (p == end) break;
        ++p;
        if (debug && debug->level >= 3) trace << int64_t(v) << "][";
        if (v < PyList_GET_SIZE(list.Get())) {
            list = PyRef::Borrow(PyList_GET_ITEM(list.Get(), v));  // a list, as checked above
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
    if (debug && debug->level >= 3) {
        trace << int64_t(PyList_GET_SIZE(list.Get())) << "] = " << value;
        debug->Trace(3, trace.Text());
    }
    return PyList_Append(list.Get(), val.Get());
}

void SpecManager::RecordShape::Clear() {
    ++generation;
    spare.Reset();
    names.Clear();
    fields.clear();
    model.Reset();
}

bool SpecManager::RecordShape::NameIs(const Field& field, const StrPtr& name) const {
    return field.length == name.Length() &&
           SameBytes(names.Text() + field.start, name.Text(), name.Length());
}

namespace {

// The version tag of a dict: the interpreter gives it a new value on every change.
uint64_t DictVersion(PyObject* dict) {
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
}

}  // namespace

bool SpecManager::ConvertSameShape(StrDict* dict, PyRef& out, FormVars& found) const {
    // Tracing shows each value as it is stored, which only the full conversion does. A
    // conversion nested in this one (by a codec's Python code) would change the values held
    // below under it.
    if (!shape.model || shape.converting || (debug && debug->level >= 3)) return false;
    struct Converting {
        bool& flag;
        explicit Converting(bool& flag) : flag(flag) { flag = true; }
        ~Converting() { flag = false; }
    } converting(shape.converting);
    // The spare dict when the program let it go unchanged, else a copy of the model.
    PyRef copy;
    PyObject* spare = shape.spare.Get();
    const bool reused = spare && Py_REFCNT(spare) == 1 && DictVersion(spare) == shape.spareVersion;
    if (reused) {
        copy = std::move(shape.spare);
    } else {
        if (spare) {
            shape.spare.Reset();
            shape.spareRest = RecordShape::SpareRest;
        }
        copy.Reset(PyDict_Copy(shape.model.Get()));
        if (!copy) {
            out.Reset();
            return true;
        }
    }
    // Decoding a value may run Python code (a codec) that converts another dictionary and so
    // changes the shape: the dictionary is then converted in full. The loop is made three
    // times, so that a copy of the model that is not to be kept is filled with no look at
    // spares.
    const uint64_t generation = shape.generation;
    const size_t count = shape.fields.size();
    const bool utf8 = !encoding.Length();
    const bool track = reused || !shape.spareRest;
    if (!track) --shape.spareRest;
    bool keep = track;  // whether every value is short enough to keep the dict as the spare
    enum Outcome { Done, Failed, OtherShape };
    auto fill = [&]<bool Reused, bool Track>() {
        StrPtr name, value;
        size_t i = 0;
        for (; dict->GetVarAt(int(i), name, value); ++i) {
            if (i >= count) return OtherShape;
            RecordShape::Field& field = shape.fields[i];
            if (!shape.NameIs(field, name)) return OtherShape;
            if (!field.key) continue;
            // What the dict holds under the key now.
            PyObject* const held = Reused ? field.held : field.value;
            // Without an encoding, bytes equal to an ASCII text's decode to an equal text: a
            // value whose bytes are those of the model's text is that text, with no text made or
            // looked up. Not compared for a key whose values are made without the value cache
            // (they differ from record to record).
            PyRef made;
            PyObject* v = field.value;
            if (!field.asciiModel || field.misses >= RecordShape::UnsharedAfter ||
                !HoldsBytes(field.value, value)) {
                made = FieldValue(field, value);
                if (!made) return Failed;
                // The decoding may have changed the shape, and field with it.
                if (shape.generation != generation) return OtherShape;
                v = made.Get();
            }
            if (Track) {
                if (value.Length() > RecordShape::MaxKeptValue) keep = false;
                field.held = v;
            }
            // Values made without an encoding are exact str objects: letting one go runs no
            // Python code that could change the shape. The values of a key made without the
            // value cache differ from record to record: none of them is elected.
            if (!Reused && utf8 && field.misses < RecordShape::UnsharedAfter &&
                !ElectModelValue(field, v, value))
                return Failed;
            if (v == held) continue;
            // The key is there already: this replaces its value and adds nothing.
            if (PyDict_SetItem(copy.Get(), field.key.Get(), v) < 0) return Failed;
        }
        return i == count ? Done : OtherShape;
    };
    const Outcome outcome = reused  ? fill.operator()<true, true>()
                            : track ? fill.operator()<false, true>()
                                    : fill.operator()<false, false>();
    if (outcome == OtherShape) return false;
    if (outcome == Failed) {
        out.Reset();
        return true;
    }
    if (keep) {
        shape.spare = copy;
        shape.spareVersion = DictVersion(copy.Get());
    }
    found = shape.found;
    out = std::move(copy);
    return true;
}

PyRef SpecManager::StrDictToDict(StrDict* dict, FormVars* seen) const {
    FormVars found;
    PyRef out;
    if (ConvertSameShape(dict, out, found)) {
        if (out && seen) *seen = found;
        return out;
    }
    out.Reset(PyDict_New());
    if (!out) return out;
    // The shape of this dictionary is noted as it goes, for the dictionaries after it; a name
    // stored any other way than under a new key of its own leaves no shape.
    shape.Clear();
    const uint64_t generation = shape.generation;
    bool plain = true;
    StrPtr name, value;
    for (int i = 0; dict->GetVarAt(i, name, value); ++i) {
        // A dictionary whose names are long in all (from a hostile server, say) leaves no shape.
        if (plain && shape.names.Length() + uint64_t(name.Length()) > MaxShapeNames) {
            shape.Clear();
            plain = false;
        }
        if (plain) {
            RecordShape::Field& field = shape.fields.emplace_back();
            field.start = shape.names.Length();
            field.length = name.Length();
            shape.names.Append(name.Text(), name.Length());
        }
        // The names that are left out or that make a form, told apart by length first.
        const uint32_t n = name.Length();
        if (n == 4 && name == "func") continue;
        if (n == 7 && name == "specdef") {
            found.specdef = true;
            continue;
        }
        if (n == 13 && name == "specFormatted") {
            found.specFormatted = true;
            continue;
        }
        if (n == 4 && name == "data") found.data = true;
        PyRef key;
        if (InsertItem(out.Get(), name, value, plain ? &key : nullptr) < 0) {
            shape.Clear();
            return PyRef();
        }
        // A nested conversion (see ConvertSameShape) has changed the shape under this one.
        if (plain && (!key || shape.generation != generation)) plain = false;
        if (plain) shape.fields.back().key = std::move(key);
    }
    if (seen) *seen = found;
    if (!plain) {
        shape.Clear();
        return out;
    }
    // The dict of the shape: a copy of this one, whose keys are exactly the shape's, in order.
    shape.found = found;
    shape.model.Reset(PyDict_Copy(out.Get()));
    const bool utf8 = !encoding.Length();
    for (RecordShape::Field& field : shape.fields) {
        if (!shape.model) break;
        if (!field.key) continue;
        PyObject* v = PyDict_GetItemWithError(shape.model.Get(), field.key.Get());
        if (v && Longer(v, RecordShape::MaxKeptValue)) {
            // Not kept: a long value (a description, a file's text) would stay alive as long as
            // the shape does.
            v = PyDict_SetItem(shape.model.Get(), field.key.Get(), Py_None) < 0 ? nullptr : Py_None;
        }
        if (!v) {
            shape.model.Reset();
            break;
        }
        field.value = v;
        field.asciiModel = utf8 && IsAsciiText(v);
    }
    // Without a shape the next dictionary is converted in full: nothing is lost.
    if (!shape.model) {
        PyErr_Clear();
        shape.Clear();
    }
    return out;
}

PyRef SpecManager::SpecFields(const StrPtr* definition) const {
    if (!definition) return PyRef::None();
    Error e;
    SpecDef def(*definition, StrPtr(), &e);
    if (e.Test()) return PyRef::None();
    PyRef fields(PyDict_New());
    if (!fields) return fields;
    for (int i = 0; i < def.Count(); ++i) {
        const StrBuf& tag = def.Get(i)->tag;
        StrBuf lower(tag);
        lower.ToLower();
        PyRef k = CreatePythonString(lower);
        PyRef v = CreatePythonString(tag);
        if (!k || !v || PyDict_SetItem(fields.Get(), k.Get(), v.Get()) < 0) return PyRef();
    }
    return fields;
}

PyRef SpecManager::NewSpec(const StrPtr& definition) const {
    PyRef package(PyImport_ImportModule("Z8"));
    PyRef specClass;
    if (package) {
        specClass.Reset(PyObject_GetAttrString(package.Get(), "Spec"));
        if (!specClass && !PyErr_ExceptionMatches(PyExc_AttributeError)) return PyRef();
    }
    if (!specClass) {
        // The companion package (or its Spec) is optional: forms are then plain dicts.
        fprintf(stderr, "Cannot find module Z8, using <dict> instead of Z8.Spec\n");
        PyErr_Clear();
        return PyRef(PyDict_New());
    }
    PyRef fields = SpecFields(&definition);
    if (!fields) return fields;
    PyRef spec(PyObject_CallOneArg(specClass.Get(), fields.Get()));
    if (!spec) {
        fprintf(stdout, "WARNING : could not find spec !!!\n");
        return spec;
    }
    if (!PyDict_Check(spec.Get())) {
        PyErr_SetString(PyExc_TypeError, "Z8.Spec must be a dict subclass");
        return PyRef();
    }
    return spec;
}

PyRef SpecManager::ParseToSpec(const StrPtr& definition, const StrPtr& text, Error* e) const {
    PyRef spec = NewSpec(definition);
    if (!spec) return spec;
    SpecDef def(definition, StrPtr(), e);
    if (e->Test()) return PyRef();
    PythonSpecData data(spec.Get());
    def.Parse(text, &data, e, false);
    if (data.Failed()) {
        e->Clear();
        return PyRef();
    }
    return e->Test() ? PyRef() : spec;
}

PyRef SpecManager::StrDictToSpec(StrDict* dict, const StrPtr& definition) const {
    Error e;
    SpecDef def(definition, StrPtr(), &e);
    if (e.Test()) return PyRef::Borrow(Py_False);
    StrBuf text;
    SpecDataTable table(dict);
    def.Format(&table, &text, &e);
    if (e.Test()) return PyRef::Borrow(Py_False);

    PyRef spec = ParseToSpec(definition, text, &e);
    if (!spec) return e.Test() ? PyRef::Borrow(Py_False) : spec;

    // The server's extra tagged values that are not fields of the form.
    for (int i = 0;; ++i) {
        StrPtr* name = dict->GetVar("extraTag", i);
        if (!name) break;
        StrBuf n(*name);
        if (StrPtr* v = dict->GetVar(n)) {
            StrBuf value(*v);
            if (InsertItem(spec.Get(), n, value) < 0) return PyRef();
        }
    }
    return spec;
}

bool SpecManager::SpecToString(const char* type, PyObject* mapping, StrBuf& out, Error* e) {
    const StrPtr* definition = GetSpecDef(type);
    if (!definition) {
        e->Set(NoSpecDef);
        return true;
    }
    SpecDef def(*definition, StrPtr(), e);
    if (e->Test()) return true;
    PythonSpecData data(mapping);
    def.Format(&data, &out, e);
    if (!data.Failed()) return true;
    e->Clear();  // the pending Python exception says why
    return false;
}

PyRef SpecManager::FormatSpec(const char* type, PyObject* mapping, Error* e) {
    // Taken out while in use: a warning may run Python code that formats another form.
    StrBuf text = std::move(formText);
    text.Clear();
    PyRef result;
    if (SpecToString(type, mapping, text, e) && !e->Test())
        result.Reset(PyUnicode_DecodeUTF8(text.Text(), text.Length(), "replace"));
    formText = std::move(text);
    return result;
}

// ---- PythonSpecData ----

void PythonSpecData::Fail(Error* e) {
    failed = true;
    cachedField = nullptr;
    cachedValue.Reset();
    if (e && !e->Test()) e->Set(PythonFailed);
}

bool PythonSpecData::Warn(const char* text) {
    // A warning may run Python code: nothing looked up before it is used after it.
    cachedField = nullptr;
    cachedValue.Reset();
    if (PyErr_WarnEx(PyExc_TypeError, text, 1) < 0) {
        Fail(nullptr);
        return false;
    }
    return true;
}

PyObject* PythonSpecData::Lookup(const SpecField* field) {
    if (field == cachedField) return cachedValue.Get();
    PyRef key(PyUnicode_DecodeUTF8(field->tag.Text(), field->tag.Length(), "replace"));
    if (!key) return Fail(nullptr), nullptr;
    PyObject* v = PyDict_GetItemWithError(mapping, key.Get());
    if (!v && PyErr_Occurred()) return Fail(nullptr), nullptr;
    cachedField = field;
    cachedValue = PyRef::Borrow(v);
    return v;
}

const StrPtr* PythonSpecData::GetLine(const SpecField* field, int index, StrPtr*) {
    if (failed) return nullptr;
    PyObject* v = Lookup(field);
    if (!v) return nullptr;
    PyObject* text = v;
    if (field->IsList() && PyList_Check(v)) {
        if (index < 0 || index >= PyList_GET_SIZE(v)) return nullptr;
        text = PyList_GetItem(v, index);
        if (!text) {
            fprintf(stdout, "GetLine: SEVERE error!\n");
            PyErr_Clear();
            return nullptr;
        }
        if (!PyUnicode_Check(text)) {
            Warn("PythonSpecData::GetLine: value is not of type String");
            return nullptr;
        }
    } else if (!PyUnicode_Check(v)) {
        Warn(field->IsList() ? "PythonSpecData::GetLine: value is not of type String or List"
                             : "PythonSpecData::GetLine: value is not of type String");
        return nullptr;
    } else if (field->IsList() && index > 0) {
        return nullptr;  // a str is a list of one
    }
    Py_ssize_t n = 0;
    const char* u = PyUnicode_AsUTF8AndSize(text, &n);
    if (u && size_t(n) > StrBuf::MaxLength) {
        PyErr_SetString(PyExc_OverflowError, "form value too long");
        u = nullptr;
    }
    if (!u) return Fail(nullptr), nullptr;
    value.Set(u, uint32_t(n));
    return &value;
}

PyObject* PythonSpecData::ListOf(const SpecField* field) {
    PyObject* v = Lookup(field);
    if (failed) return nullptr;
    if (v && PyList_Check(v)) return v;
    PyRef key(PyUnicode_DecodeUTF8(field->tag.Text(), field->tag.Length(), "replace"));
    PyRef list(PyList_New(0));
    if (!key || !list || PyDict_SetItem(mapping, key.Get(), list.Get()) < 0)
        return Fail(nullptr), nullptr;
    cachedField = field;
    cachedValue = list;
    return list.Get();
}

void PythonSpecData::SetLine(const SpecField* field, int, const StrPtr& line, Error* e) {
    if (failed) return Fail(e);
    PyRef s(PyUnicode_DecodeUTF8(line.Text(), line.Length(), "replace"));
    if (!s) return Fail(e);
    if (field->IsList()) {
        PyObject* list = ListOf(field);
        if (!list || PyList_Append(list, s.Get()) < 0) return Fail(e);
        return;
    }
    PyRef key(PyUnicode_DecodeUTF8(field->tag.Text(), field->tag.Length(), "replace"));
    cachedField = nullptr;
    cachedValue.Reset();
    if (!key || PyDict_SetItem(mapping, key.Get(), s.Get()) < 0) return Fail(e);
}

void PythonSpecData::CommentWords(const SpecField* field, int, const char** words, bool ownLine,
                                  Error* e) {
    if (failed) return Fail(e);
    if (!field->IsList()) return;
    PyObject* list = ListOf(field);
    if (!list) return Fail(e);
    const char* comment = words[0] ? words[0] : "";
    Py_ssize_t n = PyList_GET_SIZE(list);
    if (ownLine || n == 0) {
        PyRef s(PyUnicode_DecodeUTF8(comment, Py_ssize_t(strlen(comment)), "replace"));
        if (!s || PyList_Append(list, s.Get()) < 0) return Fail(e);
        return;
    }
    // A comment after a value joins that value.
    PyRef c(PyUnicode_DecodeUTF8(comment, Py_ssize_t(strlen(comment)), "replace"));
    if (!c) return Fail(e);
    PyRef joined(PyUnicode_FromFormat("%S %U", PyList_GET_ITEM(list, n - 1), c.Get()));
    if (!joined || PyList_SetItem(list, n - 1, joined.Release()) < 0) return Fail(e);
}
