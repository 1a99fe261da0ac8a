// Byte strings: growth sizes, appends from the string itself, in-place edits, the bounded
// readers that take fields off received bytes, and held copies.
#include "support/strbuf.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/strheld.h"

namespace {

// Copies exactly Length bytes, so embedded NULs and a missing terminator do not change the result.
std::string S(const StrPtr& p) {
    return std::string(p.Text(), p.Length());
}

TEST(StrBuf, EmptyCostsNothingAndGrowthSizesAreExact) {
    StrBuf s;
    EXPECT_EQ(s.Length(), 0u);
    // A default StrBuf has no block at all, yet Text still reads as empty text.
    EXPECT_EQ(s.Size(), 0u);
    EXPECT_STREQ(s.Text(), "");

    s.Append("");
    // Even an empty append gives the buffer a block, of 2 bytes.
    EXPECT_EQ(s.Size(), 2u);
    EXPECT_EQ(s.Length(), 0u);

    StrBuf big;
    big.Append(std::string(5000, 'x').c_str());
    // Growing from nothing sizes the block exactly: 5000 bytes plus the terminator.
    EXPECT_EQ(big.Size(), 5001u);

    StrBuf hundred;
    hundred.ResizeExact(100);
    hundred.FillChar('y', 100);
    EXPECT_EQ(hundred.Size(), 101u);
    hundred.Append("z");
    // The exact 101-byte block has no room for one more byte and its terminator, so it grows, to
    // 198 bytes rather than to the 103 needed.
    EXPECT_EQ(hundred.Size(), 198u);
    EXPECT_EQ(hundred.Length(), 101u);
    EXPECT_EQ(hundred.Text()[101], 0);
}

TEST(StrBuf, AppendsItsOwnTextWhileGrowing) {
    StrBuf s("abcdef");
    // Each pass appends the buffer to itself while the block may be reallocated, so the source
    // must be read safely across the move; 12 doublings give 6 << 12 = 24576 bytes.
    for (int i = 0; i < 12; ++i) s.Append(s);
    EXPECT_EQ(s.Length(), 6u << 12);
    for (uint32_t i = 0; i < s.Length(); ++i) ASSERT_EQ(s[i], "abcdef"[i % 6]);
    StrBuf t("0123456789");
    // The three bytes at offset 5, "567", come from the buffer's own block.
    t.Append(t.Text() + 5, 3);
    EXPECT_EQ(S(t), "0123456789567");
}

TEST(StrBuf, ClearLeavesNoOldTextBehindAndSettingFromItselfKeepsIt) {
    StrBuf s("secret");
    s.Clear();
    EXPECT_STREQ(s.Text(), "");
    StrBuf fresh;
    fresh.Clear();
    EXPECT_STREQ(fresh.Text(), "");

    // A view of the string's own text from its start survives being set back into it.
    StrBuf t("abcdef");
    // A view of its own first three bytes shortens the text in place and puts a terminator at
    // index 3.
    t = StrPtr(t.Text(), 3);
    EXPECT_EQ(S(t), "abc");
    EXPECT_EQ(t.Text()[3], 0);
    // The source overlaps the destination one byte further on, so the bytes must be moved, not
    // copied blindly.
    t.Set(StrPtr(t.Text() + 1, 2));
    EXPECT_EQ(S(t), "bc");
}

// Setting replaces the text whatever its source: another text that fits the block (which is
// kept), one that does not, a part of the string's own text, nothing at all.
TEST(StrBuf, SetReplacesTheTextWhateverItsSource) {
    struct Case {
        const char* what;
        void (*op)(StrBuf&);
        const char* want;
        bool sameBlock;
    } cases[] = {
        {"shorter text", [](StrBuf& s) { s.Set("xy"); }, "xy", true},
        {"shorter counted text", [](StrBuf& s) { s.Set("xyz", 2); }, "xy", true},
        {"view", [](StrBuf& s) { s = StrPtr("uvw", 3); }, "uvw", true},
        {"text filling the block", [](StrBuf& s) { s.Set("12345678"); }, "12345678", true},
        {"longer text", [](StrBuf& s) { s.Set("0123456789abcdef"); }, "0123456789abcdef", false},
        {"own text from inside", [](StrBuf& s) { s.Set(s.Text() + 2); }, "cdefgh", true},
        {"own counted text from inside", [](StrBuf& s) { s.Set(s.Text() + 2, 3); }, "cde", true},
        {"own view from inside", [](StrBuf& s) { s = StrPtr(s.Text() + 5, 3); }, "fgh", true},
        {"empty text", [](StrBuf& s) { s.Set(""); }, "", true},
        {"empty view", [](StrBuf& s) { s = StrPtr(); }, "", true},
    };
    for (const Case& c : cases) {
        // "abcdefgh" gets a block that "12345678" still fits with its terminator, while the
        // 16-byte text forces a new one.
        StrBuf s("abcdefgh");
        const char* block = s.Text();
        c.op(s);
        EXPECT_EQ(S(s), c.want) << c.what;
        EXPECT_EQ(s.Text()[s.Length()], 0) << c.what;
        // sameBlock records whether the original block must be kept; setting from the buffer's own
        // text must work either way.
        EXPECT_EQ(s.Text() == block, c.sameBlock) << c.what;
    }
}

TEST(StrBuf, GrowthPastThirtyTwoBitsFailsInsteadOfWrapping) {
    // Each would need more than 32 bits of length (with the terminator); none may wrap around
    // to a small allocation and then copy past it.
    struct Case {
        const char* what;
        void (*op)(StrBuf&);
    } cases[] = {
        {"Alloc", [](StrBuf& s) { s.Alloc(0xFFFFFFFFu); }},
        {"Append", [](StrBuf& s) { s.Append("x", 0xFFFFFFFFu); }},
        {"AppendNoOverlap", [](StrBuf& s) { s.AppendNoOverlap("x", 0xFFFFFFFFu); }},
        {"Append of its own text", [](StrBuf& s) { s.Append(s.Text(), 0xFFFFFFFFu); }},
        {"Append past the limit", [](StrBuf& s) { s.Append("x", StrBuf::MaxLength - 2); }},
    };
    for (const Case& c : cases) {
        StrBuf s("abc");
        // 3 existing bytes plus 0xFFFFFFFF, or plus MaxLength - 2, go past the limit, so growth
        // must throw before anything is allocated or copied.
        EXPECT_THROW(c.op(s), std::bad_alloc) << c.what;
        // After the throw the text is still "abc", so the size check comes before any change to
        // the block.
        EXPECT_EQ(S(s), "abc") << c.what;
    }
}

// AllocInBlock reserves only what fits the block with a terminator after it; otherwise it
// reserves nothing and leaves the block as it was (the shared empty buffer included).
TEST(StrBuf, AllocInBlockNeverGrows) {
    StrBuf s("abc");
    const uint32_t size = s.Size();
    // For a block of size S holding 3 bytes, room is S - 3; asking for all of it would leave no
    // byte for the terminator.
    const uint32_t room = size - s.Length();  // the terminator's byte included
    for (uint32_t n : {room, room + 1, 0xFFFFFFFFu}) {
        EXPECT_EQ(s.AllocInBlock(n), nullptr) << n;
        EXPECT_EQ(S(s), "abc") << n;
        EXPECT_EQ(s.Size(), size) << n;
    }
    // room - 1 bytes fit; the pointer is the old end, Text() + 3, and Length becomes S - 1 with
    // Size unchanged.
    char* p = s.AllocInBlock(room - 1);
    EXPECT_EQ(p, s.Text() + 3);
    EXPECT_EQ(s.Length(), size - 1);
    EXPECT_EQ(s.Size(), size);

    StrBuf empty;
    // A buffer with no block reserves nothing, even for 0 bytes, and still has no block
    // afterwards.
    EXPECT_EQ(empty.AllocInBlock(0), nullptr);
    EXPECT_EQ(empty.Size(), 0u);
}

TEST(StrBuf, ResizeExactKeepsThePrefixAndTerminates) {
    StrBuf s("hello world");
    s.ResizeExact(5);
    EXPECT_EQ(S(s), "hello");
    // Shrinking to 5 keeps "hello" and leaves a block of exactly 6 bytes.
    EXPECT_EQ(s.Size(), 6u);
    StrBuf e;
    e.ResizeExact(3);
    // On an empty buffer ResizeExact sets the length to 3 and terminates it; the three bytes
    // themselves are not checked.
    EXPECT_EQ(e.Length(), 3u);
    EXPECT_EQ(e.Text()[3], 0);
}

TEST(StrBuf, InPlaceEdits) {
    struct Case {
        const char* in;
        void (*op)(StrBuf&);
        const char* want;
    } cases[] = {
        {"a\r\n", [](StrBuf& s) { s.StripNewline(); }, "a"},
        {"a\n\n", [](StrBuf& s) { s.StripNewline(); }, "a\n"},
        {"a\n\r", [](StrBuf& s) { s.StripNewline(); }, "a\n"},
        {"   ", [](StrBuf& s) { s.TrimBlanks(); }, ""},
        {" \tx \t ", [](StrBuf& s) { s.TrimBlanks(); }, "\tx \t"},
        {"MiXeD 9", [](StrBuf& s) { s.ToLower(); }, "mixed 9"},
        {"a/b/c", [](StrBuf& s) { s.ReplaceChar('/', '\\'); }, "a\\b\\c"},
        {"x%y%%", [](StrBuf& s) { s.DoublePercents(2); }, "x%y%%%%"},
        {"abcdef", [](StrBuf& s) { s.FillChar('*', 3); }, "***def"},
    };
    // From the rows: StripNewline drops one trailing "\r\n", "\n" or "\r"; TrimBlanks removes
    // spaces but keeps tabs; DoublePercents(2) doubles only the '%' at or after index 2; FillChar
    // overwrites the leading bytes.
    for (const auto& c : cases) {
        StrBuf s(c.in);
        c.op(s);
        EXPECT_EQ(S(s), c.want) << c.in;
        EXPECT_EQ(s.Text()[s.Length()], 0);
    }
    StrBuf t("ab  ");
    EXPECT_NE(t.TrimTrailingBlanks(), nullptr);
    EXPECT_EQ(S(t), "ab");
    // TrimTrailingBlanks gives non-null when it removed blanks and null when none were left to
    // remove.
    EXPECT_EQ(t.TrimTrailingBlanks(), nullptr);

    StrBuf ind;
    ind.AppendIndented("one\ntwo");
    // Each line gets a leading tab, and a final newline is added even though the input lacks one.
    EXPECT_EQ(S(ind), "\tone\n\ttwo\n");
}

TEST(StrPtr, Predicates) {
    struct Case {
        const char* text;
        bool numeric;
    } cases[] = {{"  -12", true}, {"12 ", false}, {"+", false}, {"", false}, {"007", true}};
    // Leading blanks and a minus are accepted; trailing blanks, a lone sign and empty text are
    // not.
    for (const auto& c : cases) EXPECT_EQ(StrBuf(c.text).IsNumeric(), c.numeric) << c.text;

    StrBuf s("prefix-body");
    EXPECT_TRUE(s.StartsWith("prefix", 6));
    // A zero-length prefix always matches; a prefix longer than the text never does.
    EXPECT_TRUE(s.StartsWith("zzz", 0));
    EXPECT_FALSE(s.StartsWith("prefix-body-more", 16));
    EXPECT_TRUE(s.EndsWith("body", 4));
    EXPECT_FALSE(s.EndsWith("Body", 4));
    // IsHex32 takes 32 hex digits in either case and rejects any other character.
    EXPECT_TRUE(StrBuf("0123456789abcdefABCDEF0123456789").IsHex32());
    EXPECT_FALSE(StrBuf("0123456789abcdefABCDEF012345678g").IsHex32());
}

TEST(StrPtr, Encodings) {
    StrBuf out;
    StrBuf("\x01Z").AppendHex(out);
    // AppendHex writes two uppercase digits for each byte.
    EXPECT_EQ(S(out), "015A");

    struct Case {
        const char* in;
        bool percent, all;
        const char* want;
    } cases[] = {
        {"a b%\x7f\xe9", false, false, "a b%%7F\xe9"},
        {"a b%", true, false, "a b%25"},
        {"a b-\xe9", false, true, "a%20b%2D%E9"},
    };
    for (const auto& c : cases) {
        StrBuf enc;
        StrBuf(c.in).PercentEncode(enc, c.percent, c.all);
        // With both flags off only 0x7F is escaped; percent adds '%' as %25; all escapes the
        // space, '-' and 0xE9 while letters stay.
        EXPECT_EQ(S(enc), c.want) << c.in;
    }
}

TEST(StrPtr, ReadersStayInsideTheView) {
    const char bytes[] = {1, 2, 3};
    StrPtr p(bytes, 3);
    EXPECT_EQ(p.TakeInt32(), 0u);
    // Fewer than four bytes remain, so TakeInt32 gives 0 and consumes nothing.
    EXPECT_EQ(p.Length(), 3u);

    const char dec[] = {'-', '4', '2', 0, 'x'};
    StrPtr d(dec, 5);
    // The decimal stops at the NUL, which is consumed too, leaving "x".
    EXPECT_EQ(d.TakeDecimal(), -42);
    EXPECT_EQ(S(d), "x");

    // A count larger than what remains takes only what remains.
    const char counted[] = {10, 0, 0, 0, 'a', 'b'};
    StrPtr c(counted, 6);
    StrPtr out;
    c.TakeCounted(out);
    // The count is larger than the two bytes left, so out gets "ab" and the view is used up.
    EXPECT_EQ(S(out), "ab");
    EXPECT_EQ(c.Length(), 0u);

    // Many digits wrap instead of overflowing; the view ends without a NUL.
    const char digits[] = "99999999999999999999";
    StrPtr w(digits, 20);
    w.TakeDecimal();
    // The value wraps and the reader stops at the view's end, never reaching the NUL that lies
    // past it.
    EXPECT_EQ(w.Length(), 0u);

    const char cs[] = {'a', 'b', 'c', 'd'};
    StrPtr s(cs, 4);
    char dest[3];
    s.TakeCString(dest, 3);
    EXPECT_STREQ(dest, "ab");
    // A 3-byte destination consumes three bytes but keeps two plus a NUL, so 'c' is dropped and
    // "d" remains.
    EXPECT_EQ(S(s), "d");

    const char body[] = {'3', 0, 'x', 'y'};
    StrPtr b(body, 4);
    StrBuf got;
    b.TakeDecimalCounted(got);
    // The decimal count 3 is clipped to the two bytes that follow the NUL.
    EXPECT_EQ(S(got), "xy");
}

TEST(StrInt, FormatsEveryValueAndIndexedNames) {
    EXPECT_EQ(S(StrInt(0)), "0");
    EXPECT_EQ(S(StrInt(-42)), "-42");
    // INT64_MIN cannot be negated as an int64, so its formatting is checked on its own.
    EXPECT_EQ(S(StrInt(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(S(StrInt(INT64_MAX)), "9223372036854775807");
    EXPECT_EQ(S(StrIndexedName("code", 3)), "code3");
    EXPECT_EQ(S(StrIndexedName("code", -1)), "code-1");
    StrIndexedName longName(std::string(100, 'n').c_str(), 12);
    // The 100-byte prefix is cut so the name, with "12" still at its end, is 63 bytes.
    EXPECT_EQ(longName.Length(), 63u);
    EXPECT_TRUE(longName.EndsWith("12", 2));
}

}  // namespace

TEST(StrHeld, CopiesAndTerminatesShortAndLongValues) {
    // Below, at and past the size that stays on the stack; the copy outlives its source.
    for (size_t n : {size_t(0), size_t(7), size_t(8), size_t(300)}) {
        SCOPED_TRACE(n);
        auto source = std::make_unique<StrBuf>();
        for (size_t i = 0; i < n; ++i) source->Append(i % 2 ? "a" : "b", 1);
        const std::string want(source->Text(), source->Length());
        const StrHeld<8> held(*source);
        // Freeing the source shows that the held value is its own copy, whether it sits inline or
        // not.
        source.reset();
        EXPECT_EQ(std::string(held.Get().Text(), held.Get().Length()), want);
        EXPECT_EQ(std::string(held.Text()), want);
        // Text and Get() both read from the same copy.
        EXPECT_EQ(held.Text(), held.Get().Text());
    }
}
