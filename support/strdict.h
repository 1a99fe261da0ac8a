// StrDict: the universal name-to-value table of byte strings (RPC variables, Error arguments,
// settings, form fields). A few virtual operations, plus non-virtual conveniences every
// implementation inherits; StrDictIterator walks any dictionary by index (VGetVarAt).
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>

#include "support/strbuf.h"

class Error;

class StrDictIterator {
public:
    virtual ~StrDictIterator() = default;
    // The current pair; false at the end.
    virtual bool Get(StrPtr& name, StrPtr& value) = 0;
    virtual void Next() = 0;
    virtual void Reset() = 0;
};

class StrDict {
public:
    StrDict();
    StrDict(const StrDict&) = delete;
    StrDict& operator=(const StrDict&) = delete;
    virtual ~StrDict();

    // This dictionary's iterator, made on first use; later calls reset and return it. Only one
    // walk at a time per dictionary.
    virtual StrDictIterator* GetIterator();
    // The value of a name or null. The pointer stays valid until the dictionary is next changed
    // (for some dictionaries, until the next lookup).
    virtual StrPtr* VGetVar(const StrPtr& name) = 0;
    virtual void VSetVar(const StrPtr& name, const StrPtr& value);
    virtual void VRemoveVar(const StrPtr& name);
    // The i-th pair in the dictionary's own order; false past the end.
    virtual bool VGetVarAt(int i, StrPtr& name, StrPtr& value);
    virtual void VReportMissing(const StrPtr& name, Error* e);
    virtual void VClear();
    virtual void VReset();
    virtual int VGetVarCount() = 0;

    // The lookups by name are inline: the length of a literal name is known where it is written,
    // and a handler reading the variables of a message makes many of them.
    StrPtr* GetVar(const char* name) { return VGetVar(StrPtr(name, uint32_t(std::strlen(name)))); }
    StrPtr* GetVar(const StrPtr& name) { return VGetVar(name); }
    // Reports a missing name through VReportMissing and returns null.
    StrPtr* GetVar(const char* name, Error* e) {
        return GetVar(StrPtr(name, uint32_t(std::strlen(name))), e);
    }
    StrPtr* GetVar(const StrPtr& name, Error* e) {
        StrPtr* v = VGetVar(name);
        if (!v) VReportMissing(name, e);
        return v;
    }
    // The name followed by the decimal index ("code" and 0 give "code0").
    StrPtr* GetVar(const char* name, int index);
    StrPtr* GetVar(const StrPtr& name, int index);

    void SetVar(const char* name, const char* value);  // a null value does nothing
    void SetVar(const char* name);                     // an empty value
    void SetVar(const char* name, const StrPtr& value);
    void SetVar(const char* name, const StrPtr* value);  // a null pointer does nothing
    void SetVar(const StrPtr& name, const StrPtr& value) { VSetVar(name, value); }
    template <std::integral T>
    void SetVar(const char* name, T value) {
        SetVar(name, StrInt(int64_t(value)));
    }
    void SetVar(const char* name, int index, const StrPtr& value);
    void SetVar(const StrPtr& name, int index, const StrPtr& value);

    void RemoveVar(const char* name);
    void RemoveVar(const StrPtr& name) { VRemoveVar(name); }
    // Setting appends; this replaces: an existing name is removed first. A null value does nothing.
    void ReplaceVar(const char* name, const char* value);
    void ReplaceVar(const char* name, const StrPtr& value);

    // Appends each argument under the empty name (the positional arguments of an RPC message).
    void SetArgv(int argc, const char* const* argv);
    // Clears this dictionary, then adds every pair of from.
    void CopyVars(StrDict& from);

    int GetVarCount() { return VGetVarCount(); }
    bool GetVarAt(int i, StrPtr& name, StrPtr& value) { return VGetVarAt(i, name, value); }

protected:
    // Names compare as texts: each up to its first NUL (or its length), bytes exactly.
    static bool SameName(const StrPtr& a, const StrPtr& b);

private:
    std::unique_ptr<StrDictIterator> iterator;
};

// Walks a dictionary by index through VGetVarAt.
class StrDictBasicIterator : public StrDictIterator {
public:
    explicit StrDictBasicIterator(StrDict* dict) : dict(dict) {}
    bool Get(StrPtr& name, StrPtr& value) override { return dict->VGetVarAt(index, name, value); }
    void Next() override { ++index; }
    void Reset() override { index = 0; }

private:
    StrDict* dict;
    int index = 0;
};
