// SplitShellWords: command lines split as the POSIX shell quotes them, with nothing expanded.
#include "support/shellwords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error.h"

namespace {

// One table row: the expected words, where a lone "!" is a marker meaning the split must fail
// because a quote is left open.
struct Case {
    std::string line;
    std::vector<std::string> words;  // the words, or {"!"} for an unterminated quote
};

TEST(ShellWords, SplitsByTheShellsQuotingRules) {
    const Case cases[] = {
        {"", {}},
        {"  \t\n ", {}},
        {"prog a  b\tc", {"prog", "a", "b", "c"}},
        {"sh -c 'exit 3'", {"sh", "-c", "exit 3"}},
        {"'it''s' \"a b\"c", {"its", "a bc"}},
        {"'' \"\"", {"", ""}},
        {R"(a\ b c\\d \'e)", {"a b", "c\\d", "'e"}},
        {R"("a \"b\" \$x \\ \n")", {R"(a "b" $x \ \n)"}},
        {"'$HOME' ~ * `id` $(id)", {"$HOME", "~", "*", "`id`", "$(id)"}},
        {"a\\\nb", {"ab"}},
        {"tail\\", {"tail\\"}},
        {"'open", {"!"}},
        {"\"open \\\"", {"!"}},
    };
    for (const Case& c : cases) {
        std::vector<StrBuf> words;
        Error e;
        // The line is turned into a StrBuf from its C string, so the split sees it only up to its
        // first NUL; no case holds one.
        const bool ok = SplitShellWords(StrBuf(c.line.c_str()), words, &e);
        std::vector<std::string> got;
        for (const StrBuf& w : words) got.push_back(std::string(w.Text(), w.Length()));
        // For a failing row only the return value and the error text, which quotes the whole line,
        // are checked; any words collected are ignored.
        if (c.words == std::vector<std::string>{"!"}) {
            EXPECT_FALSE(ok) << c.line;
            StrBuf text;
            e.Fmt(text);
            EXPECT_EQ(std::string(text.Text()),
                      "Command line '" + c.line + "' ends inside a quoted part.");
        } else {
            EXPECT_TRUE(ok) << c.line;
            EXPECT_EQ(got, c.words) << c.line;
        }
    }
}

}  // namespace
