// The AVL tree against a std::map model, with its shape checked after every change; and the
// string multimap tree.
#include "support/vvartree.h"

#include <gtest/gtest.h>

#include <new>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/error.h"

namespace {

// The key orders the tree. The payload shows which Put's copy is the stored one.
struct Item {
    int key;
    int payload;
};

// Copy and Delete keep live equal to the number of items stored on the heap. The destructor clears
// so that the overridden Delete runs.
class ItemTree : public VVarTree {
public:
    ~ItemTree() override { Clear(); }
    int Compare(const void* a, const void* b) const override {
        int x = ((const Item*)a)->key, y = ((const Item*)b)->key;
        return x < y ? -1 : x > y;
    }
    void* Copy(const void* v) const override {
        ++live;
        return new Item(*(const Item*)v);
    }
    void Delete(void* v) const override {
        --live;
        delete (Item*)v;
    }
    static inline int live = 0;
};

// Checks links, heights and balances of the subtree; returns its height.
int CheckShape(const VarTreeNode* n, const VarTreeNode* parent, int& nodes) {
    // An empty subtree has height 0, so a leaf has height 1.
    if (!n) return 0;
    EXPECT_EQ(n->Parent(), parent);
    ++nodes;
    int hl = CheckShape(n->Left(), n, nodes);
    int hr = CheckShape(n->Right(), n, nodes);
    EXPECT_EQ(n->Height(), 1 + std::max(hl, hr));
    // Balance is left height minus right height, and AVL keeps its size at most 1.
    EXPECT_EQ(n->Balance(), hl - hr);
    EXPECT_LE(std::abs(hl - hr), 1);
    return 1 + std::max(hl, hr);
}

// The node walk, Count and live must all equal the model's size. The in-order walk must give the
// map's ascending keys with their payloads.
void CheckAgainst(const ItemTree& t, const std::map<int, int>& model) {
    int nodes = 0;
    CheckShape(t.Root(), nullptr, nodes);
    ASSERT_EQ(nodes, (int)model.size());
    ASSERT_EQ(t.Count(), (int)model.size());
    ASSERT_EQ(ItemTree::live, (int)model.size());
    auto it = model.begin();
    for (VarTreeNode* n = t.FirstNode(); n; n = t.NextNode(n), ++it) {
        ASSERT_NE(it, model.end());
        EXPECT_EQ(((Item*)n->Value())->key, it->first);
        EXPECT_EQ(((Item*)n->Value())->payload, it->second);
    }
    EXPECT_EQ(it, model.end());
}

TEST(VVarTree, ThreeAscendingKeysRotateOnce) {
    ItemTree t;
    // After key 3 the root 1 leans right by two, and one rotation makes 2 the root with height 2.
    for (int k : {1, 2, 3}) {
        Item it{k, 0};
        // Put stores a copy, so a stack-local Item may go out of scope.
        ASSERT_NE(t.Put(&it, nullptr), nullptr);
    }
    ASSERT_NE(t.Root(), nullptr);
    EXPECT_EQ(((Item*)t.Root()->Value())->key, 2);
    EXPECT_EQ(((Item*)t.Root()->Left()->Value())->key, 1);
    EXPECT_EQ(((Item*)t.Root()->Right()->Value())->key, 3);
    EXPECT_EQ(t.Root()->Height(), 2);
}

TEST(VVarTree, PutOfAnEqualKeyReplacesTheValue) {
    ItemTree t;
    Item a{5, 1}, b{5, 2};
    t.Put(&a, nullptr);
    void* stored = t.Put(&b, nullptr);
    EXPECT_EQ(t.Count(), 1);
    // Replacing an equal key deletes the old copy, so one item stays live.
    EXPECT_EQ(ItemTree::live, 1);
    EXPECT_EQ(((Item*)stored)->payload, 2);
    // Putting the stored pointer itself keeps it.
    EXPECT_EQ(t.Put(stored, nullptr), stored);
    EXPECT_EQ(ItemTree::live, 1);
}

TEST(VVarTree, FindNodeGivesTheInsertionParent) {
    ItemTree t;
    Item probe{7, 0};
    EXPECT_EQ(t.FindNode(&probe), nullptr);
    for (int k : {10, 5, 15}) {
        Item it{k, 0};
        t.Put(&it, nullptr);
    }
    // Key 7 would go below 5, and FindNode returns that last node of the search instead of null.
    EXPECT_EQ(((Item*)t.FindNode(&probe)->Value())->key, 5);
    EXPECT_EQ(t.Get(&probe), nullptr);
    probe.key = 15;
    EXPECT_EQ(((Item*)t.Get(&probe))->key, 15);
    // Remove of an absent key returns false.
    EXPECT_FALSE(t.Remove(&(probe = Item{99, 0})));
}

// Random and ordered runs of puts and removes, checked against the model after every step.
TEST(VVarTree, MatchesAMapModel) {
    std::mt19937 rng(99);
    struct Case {
        const char* name;
        int steps;
        int keyRange;
        int removePercent;
        bool ordered;
    } cases[] = {{"random", 3000, 200, 40, false},
                 {"ascending", 500, 0, 0, true},
                 {"churn", 5000, 50, 50, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemTree t;
        std::map<int, int> model;
        for (int i = 0; i < c.steps; ++i) {
            // Ordered runs put ascending keys only, which forces repeated rebalancing. keyRange is
            // unused there because the ternary skips the modulo.
            int key = c.ordered ? i : (int)(rng() % c.keyRange);
            if ((int)(rng() % 100) < c.removePercent) {
                Item probe{key, 0};
                // Remove's result must match whether the model held the key.
                EXPECT_EQ(t.Remove(&probe), model.erase(key) == 1);
            } else {
                Item it{key, i};
                void* stored = t.Put(&it, nullptr);
                ASSERT_NE(stored, nullptr);
                // Payload i shows the stored copy is the latest Put.
                EXPECT_EQ(((Item*)stored)->payload, i);
                model[key] = i;
            }
            CheckAgainst(t, model);
            // Stops the case at the first failure, so one broken shape does not bury the output.
            if (HasFailure()) return;
        }
        // Drain in random order: removals of two-child nodes keep the in-order sequence.
        std::vector<int> keys;
        for (auto& kv : model) keys.push_back(kv.first);
        std::shuffle(keys.begin(), keys.end(), rng);
        for (int k : keys) {
            Item probe{k, 0};
            ASSERT_TRUE(t.Remove(&probe));
            model.erase(k);
            CheckAgainst(t, model);
            if (HasFailure()) return;
        }
        EXPECT_EQ(t.Root(), nullptr);
    }
}

// A copy that cannot be allocated leaves the tree as it was and reports the failure.
class FailingTree : public ItemTree {
public:
    void* Copy(const void* v) const override {
        // Simulates an allocation failure on every copy once fail is set.
        if (fail) throw std::bad_alloc();
        return ItemTree::Copy(v);
    }
    bool fail = false;
};

TEST(VVarTree, AllocationFailureSetsTheError) {
    FailingTree t;
    Item a{1, 1};
    ASSERT_NE(t.Put(&a, nullptr), nullptr);
    t.fail = true;
    // Both a new key (2) and a replacement of key 1 fail. The tree keeps one item, whose payload
    // is still 1.
    for (Item it : {Item{2, 2}, Item{1, 9}}) {
        Error e;
        // Put turns the bad_alloc into a null result and a fatal Error with a memory message.
        EXPECT_EQ(t.Put(&it, &e), nullptr);
        EXPECT_TRUE(e.IsFatal());
        StrBuf text;
        e.Fmt(text);
        EXPECT_STREQ(text.Text(), "Request too large for server memory (try later?).");
    }
    EXPECT_EQ(t.Count(), 1);
    EXPECT_EQ(((Item*)t.Get(&a))->payload, 1);
    EXPECT_EQ(t.Put(&a, nullptr), nullptr);  // without an Error too
}

TEST(VVarTree, ClearDeletesEverything) {
    {
        ItemTree t;
        for (int k = 0; k < 100; ++k) {
            Item it{k, k};
            t.Put(&it, nullptr);
        }
        // Clear runs Delete on every item and leaves the tree usable for the Put below.
        t.Clear();
        EXPECT_EQ(ItemTree::live, 0);
        EXPECT_EQ(t.Count(), 0);
        EXPECT_EQ(t.FirstNode(), nullptr);
        Item it{1, 1};
        t.Put(&it, nullptr);
    }
    EXPECT_EQ(ItemTree::live, 0);  // the destructor cleared the rest
}

TEST(StrArrVTree, StoresNamesWithTheirValues) {
    StrArrVTree t;
    struct Case {
        const char* name;
        std::vector<const char*> values;
    } cases[] = {{"b", {"1", "2"}}, {"a", {"x"}}, {"\xe9", {}}, {"B", {"y"}}};
    for (const Case& c : cases) {
        StrArrNode n;
        n.name.Set(c.name);
        // An empty value list ("\xe9") is stored like any other.
        for (const char* v : c.values) n.values.Put(new StrBuf(v));
        ASSERT_NE(t.Put(&n, nullptr), nullptr);  // the values now belong to the tree
    }
    std::vector<std::string> order;
    for (VarTreeNode* n = t.FirstNode(); n; n = t.NextNode(n))
        order.push_back(((StrArrNode*)n->Value())->name.Text());
    // Unsigned byte order: "B" < "a" < "b" < 0xE9.
    EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "b", "\xe9"}));

    // A lookup key needs only its name set.
    StrArrNode key;
    key.name.Set("b");
    StrArrNode* got = (StrArrNode*)t.Get(&key);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->values.Count(), 2);
    EXPECT_STREQ(((StrBuf*)got->values.Get(1))->Text(), "2");
    EXPECT_TRUE(t.Remove(&key));
    EXPECT_EQ(t.Get(&key), nullptr);
}

}  // namespace
