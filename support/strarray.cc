// String arrays: compare, ownership and growth.
#include "support/strarray.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "support/debugout.h"
#include "support/strutil.h"
#include "support/tunables.h"

// When exact is 0, the order comes from StrUtil::CompareNoCase. Otherwise bytes are compared over
// the shorter length, and if those are equal the shorter string sorts first, so "ab" comes before
// "abc"; in this mode the result is -1, 0 or 1.
int StrVarArray::Compare(const void* a, const void* b) const {
    const StrBuf* x = (const StrBuf*)a;
    const StrBuf* y = (const StrBuf*)b;
    if (!exact) return StrUtil::CompareNoCase(x->Text(), y->Text());
    uint32_t n = x->Length() < y->Length() ? x->Length() : y->Length();
    int r = n ? std::memcmp(x->Text(), y->Text(), n) : 0;
    if (r) return r < 0 ? -1 : 1;
    return x->Length() == y->Length() ? 0 : (x->Length() < y->Length() ? -1 : 1);
}

StrArray::~StrArray() {
    Clear();
}

StrBuf* StrArray::Put() {
    // Take the slot first so that a failed allocation leaves nothing half-added.
    void** slot = array.NewSlot();
    StrBuf* s;
    try {
        s = new StrBuf;
    } catch (...) {
        // Drops the slot NewSlot added, so the count again matches the strings held before the
        // exception goes on.
        array.SetCount(array.Count() - 1);
        throw;
    }
    *slot = s;
    return s;
}

void StrArray::Clear() {
    // The strings are deleted here because StrVarArray::Destroy does nothing.
    for (int i = 0; i < array.Count(); ++i) delete (StrBuf*)array.Get(i);
    array.Clear();
}

void StrArray::Sort(int exact) {
    // Stored on the array because its Compare reads exact while Sort runs.
    array.exact = exact;
    array.Sort();
}

StrPtrArray::~StrPtrArray() {
    delete[] items;
}

void StrPtrArray::Put(const StrPtr& view) {
    if (count >= capacity) {
        int next = VarArray::GrowCapacity(capacity);
        StrPtr* block = new StrPtr[next];
        for (int i = 0; i < count; ++i) block[i] = items[i];
        delete[] items;
        items = block;
        capacity = next;
        // Printed only when the DT_RECORDS tunable is above 4.
        if (Tunables::Get(DT_RECORDS) > 4) DebugOut::Printf("StrPtrArray extend %d\n", capacity);
    }
    items[count++] = view;
}
