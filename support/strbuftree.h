// StrBufTree: a sorted multimap dictionary (names in unsigned byte order, every value of a name
// kept in insertion order) over the balanced tree StrArrVTree; StrBufTreeIdx also remembers the
// insertion order over all values. Form data and the client's tagged records use them.
#pragma once

#include <memory>
#include <vector>

#include "support/strdict.h"
#include "support/vvartree.h"

class StrBufTree;

// Walks every value of every name: names in order, each name's values in insertion order.
class StrTreeIterator : public StrDictIterator {
public:
    explicit StrTreeIterator(StrBufTree* dict) : dict(dict) {}
    bool Get(StrPtr& name, StrPtr& value) override;
    void Next() override;
    void Reset() override;

private:
    VarTreeNode* node = nullptr;
    StrBufTree* dict;
    int index = 0;
};

class StrBufTree : public StrDict {
public:
    StrBufTree();
    ~StrBufTree() override;

    StrDictIterator* GetIterator() override;
    StrPtr* VGetVar(const StrPtr& name) override;                    // the first value of the name
    void VSetVar(const StrPtr& name, const StrPtr& value) override;  // adds a value
    void VRemoveVar(const StrPtr& name) override;                    // the name with all its values
    bool VGetVarAt(int i, StrPtr& name, StrPtr& value) override;     // i-th name, first value
    void VClear() override;
    int VGetVarCount() override { return tree.Count(); }

protected:
    friend class StrTreeIterator;

    // The record of a name, or null.
    StrArrNode* Find(const StrPtr& name);
    // Adds a value to the name's record (made when missing); returns the record and the stored
    // value, or null when the record could not be made (the value is then dropped).
    StrArrNode* Add(const StrPtr& name, const StrPtr& value, StrBuf** added);

    StrArrVTree tree;

private:
    void SetKey(const StrPtr& name);

    StrArrNode key;  // reused for lookups, so that they do not allocate once warm
    std::unique_ptr<StrTreeIterator> treeIterator;
};

class StrBufTreeIdx : public StrBufTree {
public:
    StrBufTreeIdx();
    ~StrBufTreeIdx() override;

    void VSetVar(const StrPtr& name, const StrPtr& value) override;
    // Removes the name's record and the index entries of exactly that record's values.
    void VRemoveVar(const StrPtr& name) override;
    bool VGetVarAt(int i, StrPtr& name, StrPtr& value) override;  // i-th value set
    void VClear() override;
    int VGetVarCount() override { return int(index.size()); }

private:
    struct IndexEntry {
        const StrArrNode* node;
        const StrBuf* value;
    };
    std::vector<IndexEntry> index;
};
