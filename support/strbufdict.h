// StrBufDict: a dictionary owning copies of its names and values, in insertion order. Records
// are kept after a clear and reused, so a dictionary refilled per message stops allocating.
#pragma once

#include <memory>
#include <vector>

#include "support/strdict.h"

class StrBufDict : public StrDict {
public:
    StrBufDict();
    ~StrBufDict() override;

    StrPtr* VGetVar(const StrPtr& name) override;
    void VSetVar(const StrPtr& name, const StrPtr& value) override;
    void VRemoveVar(const StrPtr& name) override;
    bool VGetVarAt(int i, StrPtr& name, StrPtr& value) override;
    void VClear() override;
    int VGetVarCount() override { return count; }

protected:
    // The value of pair i (0 <= i < count), which stays where it is until the pair is removed or
    // the dictionary cleared.
    StrPtr* ValueAt(int i) { return &entries[i]->val; }

private:
    struct Pair {
        StrBuf var;
        StrBuf val;
    };
    std::vector<std::unique_ptr<Pair>> entries;  // entries.size() is the table size
    int count = 0;
};
