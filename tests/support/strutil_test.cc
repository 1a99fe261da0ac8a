// String utilities: number parsing, case-aware comparison in the three modes, splitting,
// replacement and the depot name.
#include "support/strutil.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "support/casemode.h"

namespace {

// Saves the global CaseMode before the constructor body changes it, and puts it back on
// destruction, so one case, or a failed expectation, never leaves its mode set for the next case
// or test.
struct CaseModeScope {
    int saved = CaseMode;
    explicit CaseModeScope(int m) { CaseMode = m; }
    ~CaseModeScope() { CaseMode = saved; }
};

// Maps any int to -1, 0 or 1, for example Sign(-7) = 0 - 1 = -1, so the CompareN checks depend
// only on the sign of the result and not its size.
int Sign(int v) {
    return (v > 0) - (v < 0);
}

TEST(StrUtil, ParsesNumbers) {
    // Leading blanks are skipped and parsing stops at the first non-digit, so "  -17xyz" gives
    // -17; text with no digits gives 0.
    EXPECT_EQ(StrUtil::ParseInt64("  -17xyz"), -17);
    EXPECT_EQ(StrUtil::ParseInt64("abc"), 0);

    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0x10", true, 16},   {"010", true, 8}, {"-5", true, -5},
        {"12abc", false, 12}, {"", false, 0},   {"99999999999999999999", false, INT64_MAX},
    };
    // v starts at -1 so a parse that never stores is caught, and errno is primed so the check
    // after the call shows the strict parser leaves errno as it found it. "12abc" fails yet still
    // stores 12, and the overflowing text stores INT64_MAX.
    for (const auto& c : cases) {
        int64_t v = -1;
        errno = 1234;
        EXPECT_EQ(StrUtil::ParseInt64Strict(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(errno, 1234);
    }
}

// Mode 0 returns the raw byte difference, mode 1 ignores case, and mode 2 decides by the folded
// letters and falls back to case only on a tie ("abc"/"ABC" gives 'a' - 'A'). A shorter string
// meets the other's next byte, giving -'c', and bytes compare unsigned, so 0xe9 sorts above 'e'.
TEST(StrUtil, ComparesUnderEachCaseMode) {
    struct Case {
        int mode;
        const char *a, *b;
        int want;
    } cases[] = {
        {0, "abc", "ABD", 'a' - 'A'}, {1, "abc", "ABD", 'c' - 'd'}, {2, "abc", "ABD", 'c' - 'd'},
        {0, "abc", "ABC", 'a' - 'A'}, {1, "abc", "ABC", 0},         {2, "abc", "ABC", 'a' - 'A'},
        {0, "ab", "ab", 0},           {1, "ab", "abc", -'c'},       {0, "\xe9", "e", 0xe9 - 'e'},
    };
    for (const auto& c : cases) {
        CaseModeScope scope(c.mode);
        EXPECT_EQ(StrUtil::Compare(c.a, c.b), c.want) << c.mode << " " << c.a << " " << c.b;
    }
    // CompareN looks only at the first string's length: "ab" against "abc" is equal, but "abc"
    // against "ab" is not. Mode 2 still breaks a folded tie by case, so "ABC" sorts before "abc".
    struct NCase {
        int mode;
        const char *a, *b;
        int sign;
    } ncases[] = {
        {0, "ab", "abc", 0},      {0, "abd", "abc", 1}, {1, "ABC", "abcdef", 0},
        {2, "ABC", "abcdef", -1}, {0, "abc", "ab", 1},
    };
    for (const auto& c : ncases) {
        CaseModeScope scope(c.mode);
        EXPECT_EQ(Sign(StrBuf(c.a).CompareN(StrBuf(c.b))), c.sign) << c.mode << " " << c.a;
    }
    // CompareNoCase folds case whatever the global mode is, giving 'c' - 'd'.
    EXPECT_EQ(StrUtil::CompareNoCase("ABC", "abd"), 'c' - 'd');
    {
        CaseModeScope scope(CaseHybrid);
        EXPECT_FALSE(StrUtil::EqualChar('A', 'a'));
        // CompareChar folds letters before subtracting here, so its result differs from the raw 65
        // - 98.
        EXPECT_NE(StrUtil::CompareChar('A', 'b'), 'A' - 'b');
    }
    {
        CaseModeScope scope(CaseInsensitive);
        EXPECT_TRUE(StrUtil::EqualChar('A', 'a'));
    }
}

TEST(StrUtil, HexRoundTrip) {
    StrBuf out;
    const unsigned char bytes[] = {0x00, 0xab, 0x7f};
    EXPECT_STREQ(StrUtil::HexEncode(bytes, 3, out), "00AB7F");
    out.Clear();
    EXPECT_STREQ(StrUtil::HexEncodeLower(bytes, 3, out), "00ab7f");
    unsigned char back[3];
    // Decoding accepts mixed-case hex digits.
    StrUtil::HexDecode("00Ab7f", back, 3);
    EXPECT_EQ(0, memcmp(back, bytes, 3));
}

// A byte count whose hex text would not fit a StrBuf fails as out of memory before any byte is
// read or written (2n must not wrap around to a small allocation).
TEST(StrUtil, HexEncodeRefusesLengthWhoseDoubleWraps) {
    const unsigned char bytes[1] = {0};
    StrBuf out("kept");
    // 0x80000000 doubled wraps to 0 in 32 bits, and 0x80000001 doubled wraps to 2. Since bytes
    // holds one element, passing shows that nothing is read past it and out is left untouched.
    EXPECT_THROW(StrUtil::HexEncode(bytes, 0x80000000u, out), std::bad_alloc);
    EXPECT_THROW(StrUtil::HexEncodeLower(bytes, 0x80000001u, out), std::bad_alloc);
    EXPECT_STREQ(out.Text(), "kept");
}

TEST(StrUtil, Replace) {
    struct Case {
        const char *src, *search, *repl, *want;
    } cases[] = {
        {"aXbXc", "X", "YY", "aYYbYYc"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"abc", "", "Z", "abc"},
        {"abab", "abab", "", ""},
    };
    // out starts as "junk", so the results show that Replace overwrites the output. Replacement
    // text is not scanned again ("aaa" becomes six a's), and an empty search string leaves the
    // source as it is.
    for (const auto& c : cases) {
        StrBuf out("junk");
        StrUtil::Replace(out, StrBuf(c.src), StrBuf(c.search), StrBuf(c.repl));
        EXPECT_STREQ(out.Text(), c.want) << c.src;
    }
}

TEST(StrUtil, SplitWordsHonoursQuotes) {
    StrBuf out;
    char* words[8];
    // Quotes group "b c" into one word, and a doubled quote inside a word yields one literal
    // quote.
    int n = StrUtil::SplitWords(out, "a \"b c\" d\"\"e", words, 8, ' ');
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(words[0], "a");
    EXPECT_STREQ(words[1], "b c");
    EXPECT_STREQ(words[2], "d\"e");
    // The count caps the number of words returned, and blank-only input yields none.
    EXPECT_EQ(StrUtil::SplitWords(out, "x y z", words, 2, ' '), 2);
    EXPECT_EQ(StrUtil::SplitWords(out, "   ", words, 8, ' '), 0);
}

TEST(StrUtil, DepotName) {
    struct Case {
        const char *path, *want;
    } cases[] = {{"//depot/main/x", "depot"}, {"//depot", ""}, {"/depot/x", ""}, {"///x", ""}};
    // A name is taken only after a leading "//" and up to a further slash, so "//depot",
    // "/depot/x" and the empty name in "///x" all give "".
    for (const auto& c : cases) {
        StrBuf out;
        StrUtil::DepotName(StrBuf(c.path), out);
        EXPECT_STREQ(out.Text(), c.want) << c.path;
    }
}

}  // namespace
