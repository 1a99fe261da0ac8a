// An AVL-balanced binary tree of untyped values (VVarTree) whose subclasses compare, copy and
// delete the values; and StrArrVTree, the string multimap tree under StrBufTree.
#pragma once

#include "support/strbuf.h"
#include "support/vararray.h"

class Error;
class VVarTree;

// One tree node. Read-only to users of the tree: the tree links and balances them.
class VarTreeNode {
public:
    void* Value() const { return value; }
    VarTreeNode* Parent() const { return parent; }
    VarTreeNode* Left() const { return left; }
    VarTreeNode* Right() const { return right; }
    // Height of the subtree (1 for a leaf) and height(left) - height(right).
    int Height() const { return height; }
    int Balance() const { return balance; }

private:
    friend class VVarTree;
    void* value = nullptr;
    VarTreeNode* parent = nullptr;
    VarTreeNode* left = nullptr;
    VarTreeNode* right = nullptr;
    int balance = 0;
    int height = 1;
    VVarTree* tree = nullptr;
};

// The tree owns its nodes and the copies of the values it stores. The base destructor cannot
// reach the subclass's Delete, so every subclass destructor calls Clear().
class VVarTree {
public:
    VVarTree() = default;
    virtual ~VVarTree();
    VVarTree(const VVarTree&) = delete;
    VVarTree& operator=(const VVarTree&) = delete;

    virtual int Compare(const void* a, const void* b) const = 0;
    // The copy of a value that the tree stores.
    virtual void* Copy(const void* value) const = 0;
    virtual void Delete(void* value) const = 0;
    virtual void Dump(void* value, StrBuf& out) const {}

    // Stores a copy of value (replacing an equal one) and returns the stored value; on
    // allocation failure sets the Error and returns null.
    void* Put(const void* value, Error* e);
    // Put for a value that FindNode(value) just found absent, hung below the node it returned
    // (null for an empty tree): the search is not made again.
    void* PutBelow(VarTreeNode* parent, const void* value, Error* e);
    // The stored value equal to key, or null.
    void* Get(const void* key) const;
    // Removes and deletes the value equal to key; true when one was removed.
    bool Remove(const void* key);
    // Deletes every node and value.
    void Clear();
    int Count() const { return count; }

    VarTreeNode* Root() const { return root; }
    // In-order walk: the leftmost node; the in-order successor, null after the last.
    VarTreeNode* FirstNode() const;
    VarTreeNode* NextNode(VarTreeNode* node) const;
    // The node equal to key, else the last node on the search path (null for an empty tree).
    VarTreeNode* FindNode(const void* key) const;

private:
    void ReplaceChild(VarTreeNode* node, VarTreeNode* by);
    void RotateLeft(VarTreeNode* node);
    void RotateRight(VarTreeNode* node);
    VarTreeNode* Rebalance(VarTreeNode* node);
    void Retrace(VarTreeNode* node);
    static void ReportTooLarge(Error* e);
    void* Attach(VarTreeNode* parent, int c, const void* value, Error* e);

    VarTreeNode* root = nullptr;
    int count = 0;
};

// A value of StrArrVTree: a name and the list of its values (each a StrBuf the node owns).
struct StrArrNode {
    StrBuf name;
    VarArray values;
};

// A multimap from names to lists of strings. Put(node) stores a new node with a copy of the name
// and of the value list: the StrBuf values themselves pass to the tree, which deletes them.
class StrArrVTree : public VVarTree {
public:
    ~StrArrVTree() override { Clear(); }

    // Names as NUL-terminated texts in unsigned byte order: -1, 0 or 1.
    int Compare(const void* a, const void* b) const override;
    void* Copy(const void* value) const override;
    void Delete(void* value) const override;
};
