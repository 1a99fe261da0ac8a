// StrBufDict: owned pairs in insertion order; records past `count` are kept for reuse.
#include "support/strbufdict.h"

StrBufDict::StrBufDict() = default;
StrBufDict::~StrBufDict() = default;

StrPtr* StrBufDict::VGetVar(const StrPtr& name) {
    for (int i = 0; i < count; ++i)
        if (SameName(entries[i]->var, name)) return &entries[i]->val;
    return nullptr;
}

void StrBufDict::VSetVar(const StrPtr& name, const StrPtr& value) {
    if (size_t(count) == entries.size()) entries.push_back(std::make_unique<Pair>());
    Pair& p = *entries[count];
    // The source may be a view into one of this dictionary's own records (spare ones included).
    p.var.Clear();
    p.var.Append(name);
    p.val.Clear();
    p.val.Append(value);
    ++count;
}

void StrBufDict::VRemoveVar(const StrPtr& name) {
    for (int i = 0; i < count; ++i) {
        if (SameName(entries[i]->var, name)) {
            --count;
            std::swap(entries[i], entries[count]);
            return;
        }
    }
}

bool StrBufDict::VGetVarAt(int i, StrPtr& name, StrPtr& value) {
    if (i < 0 || i >= count) return false;
    name = entries[i]->var;
    value = entries[i]->val;
    return true;
}

void StrBufDict::VClear() {
    count = 0;
}
