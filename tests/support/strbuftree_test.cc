// Tests of StrBufTree (name order, multiple values, iteration) and StrBufTreeIdx (insertion
// order over all values; removal by record).
#include "support/strbuftree.h"

#include <gtest/gtest.h>

#include <string>

#include "support/casemode.h"

namespace {

std::string S(const StrPtr& s) {
    return std::string(s.Text(), s.Length());
}

std::string Walk(StrDict& d) {
    std::string out;
    StrPtr n, v;
    for (StrDictIterator* it = d.GetIterator(); it->Get(n, v); it->Next())
        out += (out.empty() ? "" : " ") + S(n) + "=" + S(v);
    return out;
}

std::string ByIndex(StrDict& d) {
    std::string out;
    StrPtr n, v;
    for (int i = 0; d.GetVarAt(i, n, v); ++i) out += (out.empty() ? "" : " ") + S(n) + "=" + S(v);
    return out;
}

TEST(StrBufTree, OrderAndMultipleValues) {
    StrBufTree t;
    EXPECT_EQ(Walk(t), "");
    t.SetVar("b", "1");
    t.SetVar("a", "2");
    t.SetVar("b", "3");
    t.SetVar("\xe9", "hi");  // bytes order unsigned: after every ASCII name
    t.SetVar("B", "up");
    EXPECT_EQ(Walk(t), "B=up a=2 b=1 b=3 \xe9=hi");
    EXPECT_EQ(ByIndex(t), "B=up a=2 b=1 \xe9=hi");
    EXPECT_EQ(t.GetVarCount(), 4);
    EXPECT_EQ(S(*t.GetVar("b")), "1");
    EXPECT_EQ(t.GetVar("c"), nullptr);

    t.RemoveVar("b");
    EXPECT_EQ(Walk(t), "B=up a=2 \xe9=hi");
    t.VClear();
    EXPECT_EQ(t.GetVarCount(), 0);
    EXPECT_EQ(Walk(t), "");
    t.SetVar("x", "again");
    EXPECT_EQ(Walk(t), "x=again");
}

TEST(StrBufTreeIdx, InsertionOrderAndRemoval) {
    StrBufTreeIdx t;
    t.SetVar("b", "1");
    t.SetVar("a", "2");
    t.SetVar("b", "3");
    EXPECT_EQ(ByIndex(t), "b=1 a=2 b=3");
    EXPECT_EQ(Walk(t), "a=2 b=1 b=3");
    EXPECT_EQ(t.GetVarCount(), 3);

    t.RemoveVar("b");
    EXPECT_EQ(ByIndex(t), "a=2");
    t.RemoveVar("zz");
    EXPECT_EQ(t.GetVarCount(), 1);
    t.VClear();
    EXPECT_EQ(ByIndex(t), "");
}

TEST(StrBufTreeIdx, RemovalKeepsOtherRecordsEqualWithoutCase) {
    // "A" and "a" are separate records; removing one must not drop the other's index entries,
    // whatever the case mode (the tree would keep the record while the index lost it).
    int saved = CaseMode;
    CaseMode = CaseInsensitive;
    StrBufTreeIdx t;
    t.SetVar("A", "upper");
    t.SetVar("a", "lower");
    t.RemoveVar("a");
    CaseMode = saved;
    EXPECT_EQ(ByIndex(t), "A=upper");
    EXPECT_EQ(Walk(t), "A=upper");
}

}  // namespace
