// String arrays: ownership, order of the two compares, and view copies.
#include "support/strarray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a fresh StrArray with Put, which hands back a new element to set, sorts it with the given
// flag and reads the texts back by index.
std::vector<std::string> Sorted(std::vector<const char*> in, int exact) {
    StrArray a;
    for (const char* s : in) a.Put()->Set(s);
    a.Sort(exact);
    std::vector<std::string> out;
    for (int i = 0; i < a.Count(); ++i) out.push_back(a.Get(i)->Text());
    return out;
}

TEST(StrArray, SortExactOrFoldingCase) {
    using V = std::vector<std::string>;
    // With 1 the order is by unsigned bytes: 'B' (0x42) before 'a' (0x61), a prefix before its
    // extensions, 0xff last.
    EXPECT_EQ(Sorted({"a", "B"}, 1), (V{"B", "a"}));
    EXPECT_EQ(Sorted({"B", "a"}, 0), (V{"a", "B"}));
    EXPECT_EQ(Sorted({"ab", "a", "\xff", "b"}, 1), (V{"a", "ab", "b", "\xff"}));
    // With 0 case is folded: "alpha" precedes "ALPHA2" as its prefix, and "Zeta" follows "gamma".
    EXPECT_EQ(Sorted({"Zeta", "alpha", "Beta", "gamma", "ALPHA2"}, 0),
              (V{"alpha", "ALPHA2", "Beta", "gamma", "Zeta"}));
}

TEST(StrArray, GetClearAndReuse) {
    StrArray a;
    // Get gives null for any index outside 0 to Count()-1, negative ones included.
    EXPECT_EQ(a.Get(0), nullptr);
    a.Put()->Set("one");
    a.Put()->Set("two");
    EXPECT_EQ(a.Count(), 2);
    EXPECT_STREQ(a.Get(1)->Text(), "two");
    EXPECT_EQ(a.Get(2), nullptr);
    EXPECT_EQ(a.Get(-1), nullptr);
    a.Clear();
    EXPECT_EQ(a.Count(), 0);
    a.Put()->Set("three");
    EXPECT_STREQ(a.Get(0)->Text(), "three");
}

TEST(StrPtrArray, KeepsViewsNotBytes) {
    char text[] = "abcdef";
    StrPtrArray a;
    for (int i = 0; i < 200; ++i) a.Put(StrPtr(text + i % 6, 1));
    EXPECT_EQ(a.Count(), 200);
    EXPECT_EQ(a.Get(200), nullptr);
    // Index 7 holds the view Put at i = 7, which starts at text + 7 % 6 = text + 1.
    EXPECT_EQ(a.Get(7)->Text(), text + 1);
    // The change shows through the stored view, so the caller's bytes must outlive the array.
    text[1] = 'X';
    EXPECT_EQ((*a.Get(7))[0], 'X');
    a.Clear();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Get(0), nullptr);
}

}  // namespace
