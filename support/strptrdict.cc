// StrPtrDict: borrowed views in insertion order; records past `count` are kept for reuse.
#include "support/strptrdict.h"

StrPtrDict::StrPtrDict() = default;
StrPtrDict::~StrPtrDict() = default;

// A linear scan that returns the first match in insertion order.
StrPtr* StrPtrDict::VGetVar(const StrPtr& name) {
    for (int i = 0; i < count; ++i)
        if (SameName(entries[i]->var, name)) return &entries[i]->val;
    return nullptr;
}

void StrPtrDict::VSetVar(const StrPtr& name, const StrPtr& value) {
    // A Pair is made only when count has reached the table size, so refilling after VClear
    // allocates nothing.
    if (size_t(count) == entries.size()) entries.push_back(std::make_unique<Pair>());
    entries[count]->var = name;
    entries[count]->val = value;
    ++count;
}

// Only the first match goes. It is swapped with the last live pair, which moves that pair to
// position i. The removed record stays past count for reuse.
void StrPtrDict::VRemoveVar(const StrPtr& name) {
    for (int i = 0; i < count; ++i) {
        if (SameName(entries[i]->var, name)) {
            --count;
            std::swap(entries[i], entries[count]);
            return;
        }
    }
}

bool StrPtrDict::VGetVarAt(int i, StrPtr& name, StrPtr& value) {
    if (i < 0 || i >= count) return false;
    name = entries[i]->var;
    value = entries[i]->val;
    return true;
}

// Records are kept; their views are simply overwritten by later sets.
void StrPtrDict::VClear() {
    count = 0;
}
