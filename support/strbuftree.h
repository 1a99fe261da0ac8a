// StrBufTree: a sorted multimap dictionary (names in unsigned byte order, every value of a name
// kept in insertion order) over the balanced tree StrArrVTree; StrBufTreeIdx also remembers the
// insertion order over all values. Form data and the client's tagged records use them.
#pragma once

#include <memory>
#include <vector>

#include "support/strdict.h"

class StrArrVTree;

class StrBufTree : public StrDict {
public:
    StrBufTree();
    ~StrBufTree() override;

    // Iteration yields every value of every name: names in order, values in insertion order.
    StrDictIterator* GetIterator() override;
    StrPtr* VGetVar(const StrPtr& name) override;  // the first value of the name
    void VSetVar(const StrPtr& name, const StrPtr& value) override;  // adds a value
    void VRemoveVar(const StrPtr& name) override;  // the name with all its values
    bool VGetVarAt(int i, StrPtr& name, StrPtr& value) override;  // i-th name, first value
    void VClear() override;
    int VGetVarCount() override;

protected:
    std::unique_ptr<StrArrVTree> tree;
    std::unique_ptr<StrDictIterator> treeIterator;
};

class StrBufTreeIdx : public StrBufTree {
public:
    StrBufTreeIdx();
    ~StrBufTreeIdx() override;

    void VSetVar(const StrPtr& name, const StrPtr& value) override;
    void VRemoveVar(const StrPtr& name) override;
    bool VGetVarAt(int i, StrPtr& name, StrPtr& value) override;  // i-th value set
    void VClear() override;
    int VGetVarCount() override;

private:
    struct IndexEntry {
        const void* node;  // the tree's record of the name
        StrBuf* value;     // one of its values
    };
    std::vector<IndexEntry> index;
};
