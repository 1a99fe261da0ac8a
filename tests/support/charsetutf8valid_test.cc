// Tests of the UTF-8 validity scanner: the well-formed table, stop positions, and sequences
// split across calls.
#include "support/charsetutf8valid.h"

#include <gtest/gtest.h>

#include <string>

// Result 1 means every byte is valid. Result 0 means invalid, with pos at the start of the bad
// sequence. Result 3 means the input ends inside a sequence, with pos at its lead byte. For
// example, "ab\xE2\x82" gives 3 and a pos of 2.
TEST(CharSetUTF8Valid, WellFormedTable) {
    struct Case {
        std::string in;
        int result;
        size_t pos;
    } cases[] = {
        {"", 1, 0},
        {"abc", 1, 3},
        {"a\xC3\xA9", 1, 3},
        {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", 1, 17},
        {"a\xC0\x80", 0, 1},
        {"a\xC1\xBF", 0, 1},
        {"\xE0\x9F\xBF", 0, 0},      // overlong
        {"\xED\xA0\x80", 0, 0},      // surrogate
        {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong
        {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0},
        {"ab\x80", 0, 2},
        {"a\xE2\x28\xA1", 0, 1},
        {"ab\xE2\x82", 3, 2},
        {"\xF0\x9F\x98", 3, 0},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh validator, because an unfinished sequence carries its state into
        // the next call.
        CharSetUTF8Valid v;
        const char* pos = nullptr;
        EXPECT_EQ(v.Valid(c.in.data(), c.in.size(), &pos), c.result) << c.in;
        EXPECT_EQ((size_t)(pos - c.in.data()), c.pos) << c.in;
    }
}

TEST(CharSetUTF8Valid, SequenceSplitAcrossCalls) {
    CharSetUTF8Valid v;
    std::string a = "x\xE2\x82", b = "\xAC\x79";
    // The unfinished E2 82 is kept, and the AC at the start of the next call completes it, so that
    // call returns 1.
    EXPECT_EQ(v.Valid(a.data(), a.size()), 3);
    EXPECT_EQ(v.Valid(b.data(), b.size()), 1);
    std::string c = "\xED", d = "\xA0\x80";  // the special test carries over too
    // Only A0 and above follow ED here. That limit is kept across the split too, so the next call
    // rejects A0 80.
    EXPECT_EQ(v.Valid(c.data(), c.size()), 3);
    EXPECT_EQ(v.Valid(d.data(), d.size()), 0);
    // Reset drops whatever the earlier calls left behind, so a lone "y" is valid again.
    v.Reset();
    EXPECT_EQ(v.Valid(b.data() + 1, 1), 1);
}
