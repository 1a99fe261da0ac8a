// StrPtrDict: a dictionary of borrowed views, in insertion order. It copies no bytes: the caller
// keeps names and values alive while the dictionary uses them (the RPC layer's received buffer).
#pragma once

#include <memory>
#include <vector>

#include "support/strdict.h"

class StrPtrDict : public StrDict {
public:
    StrPtrDict();
    ~StrPtrDict() override;

    StrPtr* VGetVar(const StrPtr& name) override;
    void VSetVar(const StrPtr& name, const StrPtr& value) override;
    void VRemoveVar(const StrPtr& name) override;
    bool VGetVarAt(int i, StrPtr& name, StrPtr& value) override;
    void VClear() override;
    int VGetVarCount() override { return count; }

private:
    struct Pair {
        StrPtr var;
        StrPtr val;
    };
    std::vector<std::unique_ptr<Pair>> entries;  // entries.size() is the table size
    int count = 0;
};
