// Regular expressions: every compile error text, the matching semantics of the pattern engine
// (leftmost start, first successful path, greedy repetition, words, anchors), the fixed-string
// matcher, case folding and inversion.
#include "support/regexmatcher.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error.h"

namespace {

std::string Render(const Error& e) {
    StrBuf out;
    e.Fmt(out);
    return std::string(out.Text(), out.Length());
}

TEST(RegexMatcher, CompileErrors) {
    struct Case {
        const char* pattern;
        const char* text;
    } cases[] = {
        {nullptr, "NULL argument"},
        {"(a*)*", "*+ operand could be empty"},
        {"()+", "*+ operand could be empty"},
        {"^*", "*+ operand could be empty"},
        {"\\<+", "*+ operand could be empty"},
        {"a**", "nested *?+"},
        {"a+?", "nested *?+"},
        {"(ab)*+", "nested *?+"},
        {"*a", "?+* follows nothing"},
        {"a|?b", "?+* follows nothing"},
        {"(+)", "?+* follows nothing"},
        {"[z-a]", "invalid [] range"},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "too many ()"},
        {"(a(b)", "unmatched ()"},
        {"ab)", "unmatched ()"},
        {"a|b)c", "unmatched ()"},
        {"[abc", "unmatched []"},
        {"[]", "unmatched []"},
        {"[^", "unmatched []"},
        {"abc\\", "trailing \\"},
    };
    for (const auto& c : cases) {
        RegexMatcher m(2);
        Error e;
        m.Compile(c.pattern, &e);
        EXPECT_EQ(e.GetSeverity(), E_FAILED) << c.text;
        EXPECT_EQ(Render(e), std::string("Regular expression error: ") + c.text)
            << (c.pattern ? c.pattern : "(null)");
        // A failed compile leaves nothing to match with.
        Error e2;
        EXPECT_FALSE(m.Match("abc", &e2));
        EXPECT_EQ(Render(e2), "Regular expression error: Null parameter");
    }
}

TEST(RegexMatcher, ProgramSizeLimit) {
    // A literal node takes 3 bytes, its characters and a NUL; with the check byte and the
    // branch and end nodes the program is pattern length + 11 bytes and must stay below 32767.
    struct Case {
        size_t length;
        bool ok;
    } cases[] = {{32755, true}, {32756, false}, {100000, false}};
    for (const auto& c : cases) {
        std::string pattern(c.length, 'a');
        RegexMatcher m(2);
        Error e;
        m.Compile(pattern.c_str(), &e);
        EXPECT_EQ(!e.Test(), c.ok) << c.length;
        if (!c.ok) {
            EXPECT_EQ(Render(e), "Regular expression error: regexp too big");
        }
    }
    // Sets grow the program much faster than the pattern: 1100 copies of [a-z] need 33000 bytes.
    std::string sets;
    for (int i = 0; i < 1100; ++i) sets += "[a-z]";
    RegexMatcher m(2);
    Error e;
    m.Compile(sets.c_str(), &e);
    EXPECT_EQ(Render(e), "Regular expression error: regexp too big");
}

struct MatchCase {
    const char* pattern;
    const char* text;
    bool match;
    size_t begin;
    size_t end;
};

void RunMatches(int flags, const MatchCase* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const MatchCase& c = cases[i];
        RegexMatcher m(flags);
        Error e;
        m.Compile(c.pattern, &e);
        ASSERT_FALSE(e.Test()) << c.pattern << ": " << Render(e);
        EXPECT_EQ(m.Match(c.text, &e), c.match) << c.pattern << " ~ " << c.text;
        EXPECT_FALSE(e.Test()) << Render(e);
        EXPECT_EQ(m.MatchBegin(), c.begin) << c.pattern << " ~ " << c.text;
        EXPECT_EQ(m.MatchEnd(), c.end) << c.pattern << " ~ " << c.text;
    }
}

TEST(RegexMatcher, PatternSemantics) {
    const MatchCase cases[] = {
        // greedy repetition, and a repetition takes the last character of a literal run only
        {"ab*", "abbbc", true, 0, 4},
        {"ab+", "xabbb", true, 1, 5},
        {"ab?c", "xac", true, 1, 3},
        {"a+b", "caaab", true, 1, 5},
        {"x*", "abc", true, 0, 0},
        {"(ab)+", "xababx", true, 1, 5},
        {"(ab)*c", "ababc", true, 0, 5},
        {"(a|b)*c", "abbac", true, 0, 5},
        {"(ab)?c", "abc", true, 0, 3},
        // leftmost start, then the first successful path rather than the longest
        {"a|ab", "ab", true, 0, 1},
        {"ab|a", "ab", true, 0, 2},
        {"(a|ab)c", "abc", true, 0, 3},
        {"b|ab", "ab", true, 0, 2},
        // alternatives by '|' or by newline
        {"a|b", "xb", true, 1, 2},
        {"a\nb", "xb", true, 1, 2},
        {"cat|dog", "hotdog", true, 3, 6},
        // anchors match only at the ends of the whole text
        {"^ab", "cab", false, 0, 0},
        {"^ab", "abc", true, 0, 2},
        {"ab$", "cab", true, 1, 3},
        {"a$", "a\nb", false, 0, 0},
        {"$", "abc", true, 3, 3},
        {"", "abc", true, 0, 0},
        // words
        {"\\<cat\\>", "a cat", true, 2, 5},
        {"\\<cat\\>", "concat", false, 0, 0},
        {"\\<cat\\>", "cats", false, 0, 0},
        {"\\<cat", "x_cat cat", true, 6, 9},
        // sets: ranges, negation, ']' and '-' first, '-' last
        {"[^a-c]+", "abcdef", true, 3, 6},
        {"[]x]", "a]", true, 1, 2},
        {"[-x]", "a-", true, 1, 2},
        {"[a-]+", "b-a-c", true, 1, 4},
        {"[0-9]+", "abc123def", true, 3, 6},
        {"[a-cx-z]*q", "abyzq", true, 0, 5},
        // '.' and escapes
        {"a.c", "xabcx", true, 1, 4},
        {"a.c", "ac", false, 0, 0},
        {"\\.", "a.b", true, 1, 2},
        {"\\(a\\)", "(a)", true, 0, 3},
        {"\\t", "tab", true, 0, 1},
        // a literal that every match needs, and a required first character
        {"x*abc", "xxab", false, 0, 0},
        {"x*abc", "zzabc", true, 2, 5},
        {"b+c", "abbbd bc", true, 6, 8},
        {"abc", "ababc", true, 2, 5},
        // the single sign-on word pattern
        {"\"([^\"]*)\"|'([^']*)'|([^\"' \t]+)", "  \"a b\" c", true, 2, 7},
        {"\"([^\"]*)\"|'([^']*)'|([^\"' \t]+)", "'x y'", true, 0, 5},
        {"\"([^\"]*)\"|'([^']*)'|([^\"' \t]+)", "\t word\tnext", true, 2, 6},
        {"\"([^\"]*)\"|'([^']*)'|([^\"' \t]+)", " \t ", false, 0, 0},
    };
    RunMatches(2, cases, std::size(cases));
}

TEST(RegexMatcher, CaseAndInvert) {
    const MatchCase ignoreCase[] = {
        {"ABC", "xabcx", true, 1, 4},
        {"abc", "xABcx", true, 1, 4},
        {"[a-c]+", "xCAB", true, 1, 4},
    };
    RunMatches(2 | RegexBase::IgnoreCase, ignoreCase, std::size(ignoreCase));

    const MatchCase respected[] = {{"ABC", "xabcx", false, 0, 0}};
    RunMatches(2, respected, std::size(respected));

    // Inverted: the result flips and no offsets are reported.
    const MatchCase inverted[] = {
        {"ABC", "xabcx", false, 0, 0},
        {"ABC", "xyz", true, 0, 0},
    };
    RunMatches(2 | RegexBase::IgnoreCase | RegexBase::Invert, inverted, std::size(inverted));
}

TEST(RegexMatcher, FixedStrings) {
    const MatchCase fixed[] = {
        {"b.c", "abxc", false, 0, 0},    {"b.c", "ab.cd", true, 1, 4},
        {"(a*)*", "x(a*)*", true, 1, 6},  // no pattern syntax at all
        {"", "abc", true, 0, 0},         {"abc", "ab", false, 0, 0},
    };
    RunMatches(RegexBase::Fixed, fixed, std::size(fixed));

    const MatchCase folded[] = {{"AbC", "xaBcx", true, 1, 4}};
    RunMatches(RegexBase::Fixed | RegexBase::IgnoreCase, folded, std::size(folded));

    const MatchCase inverted[] = {{"b.c", "abxc", true, 0, 0}, {"b", "abc", false, 0, 0}};
    RunMatches(RegexBase::Fixed | RegexBase::Invert, inverted, std::size(inverted));
}

TEST(RegexMatcher, SubjectMayHoldAnyByte) {
    // The text is bounded by its length, not by a terminator.
    RegexMatcher m(2);
    Error e;
    m.Compile("a.c", &e);
    const char bytes[] = {'x', 'a', '\0', 'c'};
    EXPECT_TRUE(m.Match(StrPtr(bytes, 4), &e));
    EXPECT_EQ(m.MatchBegin(), 1u);
    EXPECT_EQ(m.MatchEnd(), 4u);
    EXPECT_FALSE(m.Match(StrPtr(bytes, 3), &e));  // "c" lies past the view
    EXPECT_FALSE(e.Test());
}

TEST(RegexMatcher, MatchWithoutPatternFails) {
    RegexMatcher m(2);
    Error e;
    EXPECT_FALSE(m.Match("abc", &e));
    EXPECT_EQ(Render(e), "Regular expression error: Null parameter");

    Error e2;
    m.Compile("a", &e2);
    EXPECT_FALSE(m.Match(static_cast<const char*>(nullptr), &e2));
    EXPECT_EQ(Render(e2), "Regular expression error: Null parameter");
}

TEST(RegexMatcher, DeepBacktrackingFailsCleanly) {
    // Each turn of a group loop nests the matcher a little deeper; a long subject reports an
    // error instead of exhausting the stack, and a moderate one still matches.
    RegexMatcher m(2);
    Error e;
    m.Compile("(ab)*c", &e);
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "ab";
    text += "c";
    EXPECT_TRUE(m.Match(text.c_str(), &e));
    EXPECT_EQ(m.MatchEnd(), text.size());

    std::string longText;
    for (int i = 0; i < 100000; ++i) longText += "ab";
    longText += "c";
    EXPECT_FALSE(m.Match(longText.c_str(), &e));
    EXPECT_EQ(Render(e), "Regular expression error: recursion too deep");
}

}  // namespace
