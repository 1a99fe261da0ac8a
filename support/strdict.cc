// The default virtual operations of StrDict and its non-virtual conveniences, all built on them.
#include "support/strdict.h"

#include <cstring>

#include "support/error.h"
#include "support/msgsupp.h"

StrDict::StrDict() = default;
StrDict::~StrDict() = default;

// The basic iterator walks by index through VGetVarAt, so it serves any subclass that implements
// that.
StrDictIterator* StrDict::GetIterator() {
    if (!iterator) iterator = std::make_unique<StrDictBasicIterator>(this);
    iterator->Reset();
    return iterator.get();
}

// These defaults do nothing, so a read-only dictionary need only define VGetVar and VGetVarCount.
void StrDict::VSetVar(const StrPtr&, const StrPtr&) {}
void StrDict::VRemoveVar(const StrPtr&) {}
bool StrDict::VGetVarAt(int, StrPtr&, StrPtr&) {
    return false;
}
void StrDict::VClear() {}
void StrDict::VReset() {}

// With a null e, the missing name is not reported.
void StrDict::VReportMissing(const StrPtr& name, Error* e) {
    if (e) e->Set(MsgSupp::Required) << name;
}

static StrPtr View(const char* text) {
    return StrPtr(text, uint32_t(std::strlen(text)));
}

StrPtr* StrDict::GetVar(const char* name, int index) {
    return GetVar(View(name), index);
}

StrPtr* StrDict::GetVar(const StrPtr& name, int index) {
    StrIndexedName n(name, index);
    return VGetVar(n);
}

void StrDict::SetVar(const char* name, const char* value) {
    if (value) VSetVar(View(name), View(value));
}

void StrDict::SetVar(const char* name) {
    VSetVar(View(name), StrPtr("", 0));
}

void StrDict::SetVar(const char* name, const StrPtr& value) {
    VSetVar(View(name), value);
}

void StrDict::SetVar(const char* name, const StrPtr* value) {
    if (value) VSetVar(View(name), *value);
}

void StrDict::SetVar(const char* name, int index, const StrPtr& value) {
    SetVar(View(name), index, value);
}

void StrDict::SetVar(const StrPtr& name, int index, const StrPtr& value) {
    StrIndexedName n(name, index);
    VSetVar(n, value);
}

void StrDict::RemoveVar(const char* name) {
    VRemoveVar(View(name));
}

void StrDict::ReplaceVar(const char* name, const char* value) {
    if (value) ReplaceVar(name, View(value));
}

// How many pairs of the name go depends on VRemoveVar. StrPtrDict removes the first match, while
// StrBufTree removes the name with all its values.
void StrDict::ReplaceVar(const char* name, const StrPtr& value) {
    StrPtr n = View(name);
    if (VGetVar(n)) VRemoveVar(n);
    VSetVar(n, value);
}

// argv must hold argc non-null texts. For example, {"a","b"} adds two pairs, both named "".
void StrDict::SetArgv(int argc, const char* const* argv) {
    for (int i = 0; i < argc; ++i) VSetVar(StrPtr("", 0), View(argv[i]));
}

// The self check matters: VClear would otherwise empty the source before it is read. Taking from's
// iterator also rewinds any walk of from already in progress.
void StrDict::CopyVars(StrDict& from) {
    if (&from == this) return;
    VClear();
    StrDictIterator* it = from.GetIterator();
    StrPtr name, value;
    for (; it->Get(name, value); it->Next()) VSetVar(name, value);
}

static uint32_t TextLength(const StrPtr& s) {
    const void* nul = s.Length() ? std::memchr(s.Text(), 0, s.Length()) : nullptr;
    return nul ? uint32_t(static_cast<const char*>(nul) - s.Text()) : s.Length();
}

// "ab\0x" and "ab" match, since both have text length 2. When n is 0, memcmp is skipped, so two
// empty names match.
bool StrDict::SameName(const StrPtr& a, const StrPtr& b) {
    uint32_t n = TextLength(a);
    return n == TextLength(b) && (n == 0 || !std::memcmp(a.Text(), b.Text(), n));
}
