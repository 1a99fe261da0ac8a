// StrBufTree and StrBufTreeIdx: a multimap dictionary over StrArrVTree, and its variant that
// also indexes every value in insertion order.
#include "support/strbuftree.h"

#include <algorithm>
#include <cstring>

#include "support/error.h"

StrBufTree::StrBufTree() = default;
StrBufTree::~StrBufTree() = default;

// Copies the name into the reused key record, cut at its first NUL, so "ab\0c" and "ab" reach the
// same record. Find, Add and VRemoveVar each call it before touching the tree.
void StrBufTree::SetKey(const StrPtr& name) {
    // The tree compares names as texts: up to the first NUL.
    const void* nul = name.Length() ? std::memchr(name.Text(), 0, name.Length()) : nullptr;
    uint32_t n = nul ? uint32_t(static_cast<const char*>(nul) - name.Text()) : name.Length();
    key.name.Clear();
    key.name.Append(name.Text(), n);
}

StrArrNode* StrBufTree::Find(const StrPtr& name) {
    SetKey(name);
    return static_cast<StrArrNode*>(tree.Get(&key));
}

// The value is copied into a new StrBuf first. FindNode gives the node where the key is or would
// go, and Compare decides whether that node already holds this name. The copy is released only
// after it is stored, so when PutBelow fails the unique_ptr frees it.
StrArrNode* StrBufTree::Add(const StrPtr& name, const StrPtr& value, StrBuf** added) {
    SetKey(name);
    auto v = std::make_unique<StrBuf>(value);
    VarTreeNode* at = tree.FindNode(&key);
    StrArrNode* node = at ? static_cast<StrArrNode*>(at->Value()) : nullptr;
    if (node && tree.Compare(&key, node) == 0) {
        node->values.Put(v.get());
    } else {
        // A new name: its record is made holding the value, so that the record's list of values
        // is exactly as long as it needs to be.
        key.values.Clear();
        key.values.Put(v.get());
        Error e;
        node = static_cast<StrArrNode*>(tree.PutBelow(at, &key, &e));
        // Cleared whether or not PutBelow succeeded, so the next lookup through key starts with no
        // values.
        key.values.Clear();
        if (!node) return nullptr;
    }
    *added = v.release();
    return node;
}

StrDictIterator* StrBufTree::GetIterator() {
    // One iterator per dictionary, made on the first call and rewound on each later one. Starting
    // a second walk restarts any walk already in progress.
    if (!treeIterator) treeIterator = std::make_unique<StrTreeIterator>(this);
    treeIterator->Reset();
    return treeIterator.get();
}

StrPtr* StrBufTree::VGetVar(const StrPtr& name) {
    StrArrNode* node = Find(name);
    return node ? static_cast<StrBuf*>(node->values.Get(0)) : nullptr;
}

void StrBufTree::VSetVar(const StrPtr& name, const StrPtr& value) {
    StrBuf* added;
    Add(name, value, &added);
}

void StrBufTree::VRemoveVar(const StrPtr& name) {
    SetKey(name);
    tree.Remove(&key);
}

// Steps i nodes from the first, so the cost grows with i and a full walk by index is quadratic.
// Here i counts names, not values, and a record with no values yields an empty value.
bool StrBufTree::VGetVarAt(int i, StrPtr& name, StrPtr& value) {
    if (i < 0) return false;
    VarTreeNode* n = tree.FirstNode();
    for (; n && i > 0; --i) n = tree.NextNode(n);
    if (!n) return false;
    const StrArrNode* node = static_cast<const StrArrNode*>(n->Value());
    name = node->name;
    const StrBuf* first = static_cast<const StrBuf*>(node->values.Get(0));
    value = first ? StrPtr(*first) : StrPtr("", 0);
    return true;
}

void StrBufTree::VClear() {
    tree.Clear();
}

// index counts values within the current name's record. The result is false once node has run past
// the last name.
bool StrTreeIterator::Get(StrPtr& name, StrPtr& value) {
    if (!node) return false;
    const StrArrNode* n = static_cast<const StrArrNode*>(node->Value());
    const StrBuf* v = static_cast<const StrBuf*>(n->values.Get(index));
    if (!v) return false;
    name = n->name;
    value = *v;
    return true;
}

// Moves through the current name's values, then to the next node at its first value. For example,
// a with two values and b with one give a/0, a/1, b/0.
void StrTreeIterator::Next() {
    if (!node) return;
    const StrArrNode* n = static_cast<const StrArrNode*>(node->Value());
    if (++index < n->values.Count()) return;
    node = dict->tree.NextNode(node);
    index = 0;
}

void StrTreeIterator::Reset() {
    node = dict->tree.FirstNode();
    index = 0;
}

StrBufTreeIdx::StrBufTreeIdx() = default;
StrBufTreeIdx::~StrBufTreeIdx() = default;

// Each stored value is indexed as a (record, value) pair, so values come back in insertion order
// across all names. When Add fails, nothing is indexed.
void StrBufTreeIdx::VSetVar(const StrPtr& name, const StrPtr& value) {
    StrBuf* added;
    if (StrArrNode* node = Add(name, value, &added)) index.push_back({node, added});
}

// The index entries are dropped before the base removes the record, while node still identifies
// it. erase_if keeps the other entries in order.
void StrBufTreeIdx::VRemoveVar(const StrPtr& name) {
    StrArrNode* node = Find(name);
    if (!node) return;
    std::erase_if(index, [node](const IndexEntry& e) { return e.node == node; });
    StrBufTree::VRemoveVar(name);
}

// A direct lookup that counts values, unlike the base, which walks i names.
bool StrBufTreeIdx::VGetVarAt(int i, StrPtr& name, StrPtr& value) {
    if (i < 0 || size_t(i) >= index.size()) return false;
    name = index[i].node->name;
    value = *index[i].value;
    return true;
}

// The index is emptied first so that no entry outlives the records it points at.
void StrBufTreeIdx::VClear() {
    index.clear();
    StrBufTree::VClear();
}
