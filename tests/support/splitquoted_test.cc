// Splitting the single sign-on command line into words: double- and single-quoted words keep
// their blanks and lose their quotes, other words end at blanks and quotes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error.h"
#include "support/strutil.h"

namespace {

std::vector<std::string> Split(const char* text, int max = 50) {
    StrBuf out;
    std::vector<char*> words(max > 0 ? max : 1);
    Error e;
    int n = StrUtil::SplitQuoted(out, text, words.data(), max, &e);
    EXPECT_FALSE(e.Test());
    return std::vector<std::string>(words.begin(), words.begin() + n);
}

using Words = std::vector<std::string>;

TEST(SplitQuoted, Words) {
    struct Case {
        const char* text;
        Words words;
    } cases[] = {
        {"", {}},
        {" \t ", {}},
        {"sso-login", {"sso-login"}},
        {"  /usr/bin/sso  --realm  corp  ", {"/usr/bin/sso", "--realm", "corp"}},
        {"run \"two words\" 'and more' end", {"run", "two words", "and more", "end"}},
        {"a\tb", {"a", "b"}},
        {"\"\" x", {"", "x"}},
        {"'it\"s' \"it's\"", {"it\"s", "it's"}},
        // a word right after a quoted one is kept, as is a quoted one right after a word
        {"\"a\"b", {"a", "b"}},
        {"ab\"c d\"", {"ab", "c d"}},
        // an unmatched quote is not part of any word
        {"\"abc", {"abc"}},
        {"x 'y", {"x", "y"}},
        {"'", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Split(c.text), c.words) << c.text;
}

TEST(SplitQuoted, StopsAtMax) {
    EXPECT_EQ(Split("a b c d", 2), (Words{"a", "b"}));
    EXPECT_EQ(Split("a b", 0), Words{});
}

TEST(SplitQuoted, ManyWordsStayValid) {
    // The words point into one buffer; they must stay valid however much it grew.
    std::string text;
    Words want;
    for (int i = 0; i < 50; ++i) {
        std::string w = "word" + std::to_string(i) + std::string(100, 'x');
        text += (i % 2 ? "'" + w + "' " : w + " ");
        want.push_back(w);
    }
    EXPECT_EQ(Split(text.c_str()), want);
}

}  // namespace
