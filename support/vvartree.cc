// The AVL tree: insertion, removal and the height/balance retrace with rotations.
#include "support/vvartree.h"

#include <cstring>
#include <new>

#include "support/error.h"
#include "support/msgdb.h"

namespace {

int HeightOf(const VarTreeNode* n) {
    return n ? n->Height() : 0;
}

VarTreeNode* Leftmost(VarTreeNode* n) {
    while (n->Left()) n = n->Left();
    return n;
}

}  // namespace

VVarTree::~VVarTree() {
    // Subclasses have already deleted the values (their destructors call Clear); free any
    // nodes a subclass left behind without touching their values.
    VarTreeNode* n = root;
    while (n) {
        if (n->left) {
            n = n->left;
        } else if (n->right) {
            n = n->right;
        } else {
            VarTreeNode* up = n->parent;
            if (up) (up->left == n ? up->left : up->right) = nullptr;
            delete n;
            n = up;
        }
    }
}

VarTreeNode* VVarTree::FindNode(const void* key) const {
    VarTreeNode* n = root;
    VarTreeNode* last = nullptr;
    while (n) {
        last = n;
        int c = Compare(key, n->value);
        if (c == 0) return n;
        n = c < 0 ? n->left : n->right;
    }
    return last;
}

void* VVarTree::Get(const void* key) const {
    VarTreeNode* n = FindNode(key);
    return n && Compare(key, n->value) == 0 ? n->value : nullptr;
}

VarTreeNode* VVarTree::FirstNode() const {
    return root ? Leftmost(root) : nullptr;
}

VarTreeNode* VVarTree::NextNode(VarTreeNode* node) const {
    if (!node) return nullptr;
    if (node->right) return Leftmost(node->right);
    while (node->parent && node->parent->right == node) node = node->parent;
    return node->parent;
}

void* VVarTree::Put(const void* value, Error* e) {
    VarTreeNode* parent = FindNode(value);
    int c = parent ? Compare(value, parent->value) : 0;
    if (parent && c == 0) {
        if (parent->value != value) {
            try {
                // Copy before deleting: the new value may share bytes with the old one.
                void* copy = Copy(value);
                Delete(parent->value);
                parent->value = copy;
            } catch (const std::bad_alloc&) {
                ReportTooLarge(e);
                return nullptr;
            }
        }
        return parent->value;
    }
    return Attach(parent, c, value, e);
}

void* VVarTree::PutBelow(VarTreeNode* parent, const void* value, Error* e) {
    return Attach(parent, parent ? Compare(value, parent->value) : 0, value, e);
}

// Hangs a new node with a copy of value below parent, on the side c says (the root when the
// tree is empty), and rebalances.
void* VVarTree::Attach(VarTreeNode* parent, int c, const void* value, Error* e) {
    try {
        VarTreeNode* node = new VarTreeNode;
        try {
            node->value = Copy(value);
        } catch (const std::bad_alloc&) {
            delete node;
            throw;
        }
        node->tree = this;
        node->parent = parent;
        ++count;
        if (!parent)
            root = node;
        else if (c < 0)
            parent->left = node;
        else
            parent->right = node;
        Retrace(parent);
        return node->value;
    } catch (const std::bad_alloc&) {
        ReportTooLarge(e);
        return nullptr;
    }
}

bool VVarTree::Remove(const void* key) {
    VarTreeNode* node = FindNode(key);
    if (!node || Compare(key, node->value) != 0) return false;

    VarTreeNode* start;
    if (node->left && node->right) {
        // The in-order successor takes the node's place, children and recorded shape, so that
        // the retrace compares against what the node's parent last saw.
        VarTreeNode* s = Leftmost(node->right);
        if (s->parent != node) {
            start = s->parent;
            s->parent->left = s->right;
            if (s->right) s->right->parent = s->parent;
            s->right = node->right;
            node->right->parent = s;
        } else {
            start = s;
        }
        s->left = node->left;
        node->left->parent = s;
        ReplaceChild(node, s);
        s->height = node->height;
        s->balance = node->balance;
    } else {
        start = node->parent;
        ReplaceChild(node, node->left ? node->left : node->right);
    }

    Delete(node->value);
    delete node;
    --count;
    Retrace(start);
    return true;
}

void VVarTree::Clear() {
    VarTreeNode* n = root;
    while (n) {
        if (n->left) {
            n = n->left;
        } else if (n->right) {
            n = n->right;
        } else {
            VarTreeNode* up = n->parent;
            if (up) (up->left == n ? up->left : up->right) = nullptr;
            Delete(n->value);
            delete n;
            n = up;
        }
    }
    root = nullptr;
    count = 0;
}

// Puts `by` (may be null) where `node` hangs: the parent's child link or the root.
void VVarTree::ReplaceChild(VarTreeNode* node, VarTreeNode* by) {
    VarTreeNode* parent = node->parent;
    if (by) by->parent = parent;
    if (!parent)
        root = by;
    else if (parent->left == node)
        parent->left = by;
    else
        parent->right = by;
}

namespace {

void Recompute(VarTreeNode* n, int& height, int& balance) {
    int hl = HeightOf(n->Left());
    int hr = HeightOf(n->Right());
    height = 1 + (hl > hr ? hl : hr);
    balance = hl - hr;
}

}  // namespace

// The node's right child takes its place; the node becomes that child's left child.
void VVarTree::RotateLeft(VarTreeNode* node) {
    VarTreeNode* r = node->right;
    node->right = r->left;
    if (r->left) r->left->parent = node;
    ReplaceChild(node, r);
    r->left = node;
    node->parent = r;
    Recompute(node, node->height, node->balance);
    Recompute(r, r->height, r->balance);
}

void VVarTree::RotateRight(VarTreeNode* node) {
    VarTreeNode* l = node->left;
    node->left = l->right;
    if (l->right) l->right->parent = node;
    ReplaceChild(node, l);
    l->right = node;
    node->parent = l;
    Recompute(node, node->height, node->balance);
    Recompute(l, l->height, l->balance);
}

// Restores the AVL shape at a node whose balance left -1..1; returns the subtree's new root.
VarTreeNode* VVarTree::Rebalance(VarTreeNode* node) {
    if (node->balance < -1) {
        if (node->right->balance > 0) RotateRight(node->right);
        RotateLeft(node);
    } else {
        if (node->left->balance < 0) RotateLeft(node->left);
        RotateRight(node);
    }
    return node->parent;
}

// Updates heights and balances from node up to the root, rotating where a balance leaves
// -1..1. Stops at a node whose height and balance did not change: nothing above can.
void VVarTree::Retrace(VarTreeNode* node) {
    while (node) {
        int height, balance;
        Recompute(node, height, balance);
        bool same = height == node->height && balance == node->balance;
        node->height = height;
        node->balance = balance;
        if (balance < -1 || balance > 1) {
            // The rotated subtree's root is new to its parent: always carry on above it.
            node = Rebalance(node)->parent;
            continue;
        }
        if (same) return;
        node = node->parent;
    }
}

void VVarTree::ReportTooLarge(Error* e) {
    if (e) e->Set(MsgDb::TooLarge);
}

int StrArrVTree::Compare(const void* a, const void* b) const {
    int r = std::strcmp(((const StrArrNode*)a)->name.Text(), ((const StrArrNode*)b)->name.Text());
    return r < 0 ? -1 : r > 0;
}

void* StrArrVTree::Copy(const void* value) const {
    const StrArrNode* from = (const StrArrNode*)value;
    StrArrNode* node = new StrArrNode;
    try {
        node->name = from->name;
        node->values = from->values;
    } catch (...) {
        delete node;
        throw;
    }
    return node;
}

void StrArrVTree::Delete(void* value) const {
    StrArrNode* node = (StrArrNode*)value;
    for (int i = 0; i < node->values.Count(); ++i) delete (StrBuf*)node->values.Get(i);
    delete node;
}
