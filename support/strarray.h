// Arrays of strings: StrVarArray (sortable pointers to StrBuf), StrArray (owns its strings) and
// StrPtrArray (copies of views; the bytes stay where they are).
#pragma once

#include "support/strbuf.h"
#include "support/vararray.h"

// Elements are StrBuf pointers. exact != 0 compares unsigned bytes, exact == 0 folds ASCII
// case. Destroy does nothing: the owner (StrArray) deletes the strings.
class StrVarArray : public VVarArray {
public:
    int Compare(const void* a, const void* b) const override;
    void Destroy(void*) const override {}

    int exact = 1;
};

class StrArray {
public:
    StrArray() = default;
    ~StrArray();
    StrArray(const StrArray&) = delete;
    StrArray& operator=(const StrArray&) = delete;

    // Appends a new empty string and returns it for filling.
    StrBuf* Put();
    // The i-th string, or null out of range.
    StrBuf* Get(int i) const { return (StrBuf*)array.Get(i); }
    int Count() const { return array.Count(); }
    // Deletes every string; the slot block is kept.
    void Clear();
    // Sorts all strings: exact = 1 byte order (for the case-sensitive mode), 0 folding case.
    void Sort(int exact);

private:
    StrVarArray array;
};

class StrPtrArray {
public:
    StrPtrArray() = default;
    ~StrPtrArray();
    StrPtrArray(const StrPtrArray&) = delete;
    StrPtrArray& operator=(const StrPtrArray&) = delete;

    // Appends a copy of the view (not of its bytes), growing like VarArray.
    void Put(const StrPtr& view);
    // The i-th view, or null out of range.
    const StrPtr* Get(int i) const { return i >= 0 && i < count ? &items[i] : nullptr; }
    int Count() const { return count; }
    void Clear() { count = 0; }

private:
    StrPtr* items = nullptr;
    int capacity = 0;
    int count = 0;
};
