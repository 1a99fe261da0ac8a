// Tests of the form text tokenizer: the token sequences of line and multi-line mode, comments,
// quotes, the syntax errors and the line they are reported at, and the debug trace.
#include "spec/spectextparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "specfixtures.h"
#include "support/error.h"
#include "support/tunables.h"

namespace {

using spectest::S;

// Every token of the text as "result" or "result:out" (results 1 to 4 carry a text) until the
// parser ends. In multi-line cases every field is read as a text field. An error adds
// the Error's text after the line report.
std::vector<std::string> Tokens(const std::string& text, bool multi) {
    // The text is wrapped without a copy of its own, so `text` must outlive the parser. An
    // explicit length lets cases hold a NUL byte.
    SpecTextParser p(StrPtr(text.data(), uint32_t(text.size())));
    std::vector<std::string> out;
    StrBuf tok;
    Error e;
    // This is passed to each GetToken call as the mode flag. It starts in line mode, so the first
    // tag is always read as a tag line.
    bool inText = false;
    // The 100-call cap stops the loop when a parser never returns RESULT_END. The cases reach
    // their end in under a dozen calls.
    for (int calls = 0; calls < 100; ++calls) {
        int r = p.GetToken(inText, &tok, &e);
        if (r >= 1 && r <= 4)
            out.push_back(std::to_string(r) + ":" + S(tok));
        else
            out.push_back(std::to_string(r));
        // An error also returns 0, as the error cases expect, so the loop stops there too. It
        // leaves `e` set for the report below.
        if (r == SpecTextParser::RESULT_END) break;
        // A text field's comments and its value are read in multi-line mode.
        if (r == SpecTextParser::RESULT_TAG) inText = multi;
        // After a field ends, the next tag is read in line mode again. In multi-line cases the
        // text value itself ends the field, with no separate result after it.
        if (r == SpecTextParser::RESULT_VALUE || r == SpecTextParser::RESULT_DONE) inText = false;
    }
    // ReportLine must come before Fmt. It puts "Error detected at line N." ahead of the message,
    // and the expected strings hold both parts on two lines.
    if (e.Test()) {
        p.ReportLine(&e);
        StrBuf msg;
        e.Fmt(msg);
        out.push_back(S(msg));
    }
    return out;
}

// Holds one table row. `text` is a std::string so a row can hold bytes past a NUL, and `name`
// labels a failing row.
struct Case {
    const char* name;
    std::string text;
    bool multi;
    std::vector<std::string> want;
};

TEST(SpecTextParser, TokenSequences) {
    // Each row lists every result in order. For "A:\tb\n" the parser gives tag A, then value b,
    // then 5 and finally 0. A line starting with a single # is skipped with no token, while ##
    // comments come back as results 3 or 4.
    const Case cases[] = {
        {"one value", "A:\tb\n", false, {"1:A", "2:b", "5", "0"}},
        {"trailing blanks dropped", "A: one two  \n", false, {"1:A", "2:one two", "5", "0"}},
        {"CR is a blank", "A:\tb\r\n", false, {"1:A", "2:b", "5", "0"}},
        {"list lines", "A:\n\tx\n\ty\n", false, {"1:A", "2:x", "2:y", "5", "0"}},
        {"deep indent", "A:\n   x  \n", false, {"1:A", "2:x", "5", "0"}},
        {"two fields", "A:\tb\n\nB:\tc", false, {"1:A", "2:b", "5", "1:B", "2:c", "5", "0"}},
        {"colon in a value", "A:\thttp://h:1/x\n", false, {"1:A", "2:http://h:1/x", "5", "0"}},
        {"quoted part", "A: \"p q\" r\n", false, {"1:A", "2:\"p q\" r", "5", "0"}},
        {"quote holds # and newline",
         "A:\t\"x #\ny\" z\n",
         false,
         {"1:A", "2:\"x #\ny\" z", "5", "0"}},
        {"quote in a tag", "A\"b:\tc\n", false, {"1:A\"b", "2:c", "5", "0"}},
        {"comment after a value", "A:\tv ## note\n", false, {"1:A", "2:v", "3:## note", "5", "0"}},
        {"comment on its own line", "A:\n\t## note\n", false, {"1:A", "4:## note", "5", "0"}},
        {"comment after the tag", "A:\t## note\n", false, {"1:A", "4:\t## note", "5", "0"}},
        {"comment from the start of the call",
         "A:\tv\n## c\n",
         false,
         {"1:A", "2:v", "4:\n## c", "5", "0"}},
        {"single # skips its line",
         "# header\n# more\nA:\tb # gone\n\t# also gone\n",
         false,
         {"1:A", "2:b", "5", "0"}},
        {"comments before a tag", "## top\nA:\tb\n", false, {"3:## top", "1:A", "2:b", "5", "0"}},
        {"NUL ends the text", std::string("A:\tb\n\0B:\tc\n", 11), false, {"1:A", "2:b", "5", "0"}},
        {"empty text", "", false, {"0"}},
        {"blank lines only", "\n \n\t\n", false, {"0"}},

        {"text field",
         "D:\n\tline1\n\n\t  line2\n\nB:\tx\n",
         true,
         {"1:D", "2:line1\n\n  line2\n", "1:B", "2:x\n", "0"}},
        {"text on the tag line, newline added",
         "D:\tfirst\n\tsecond",
         true,
         {"1:D", "2:first\nsecond\n", "0"}},
        {"# after the first blank is text",
         "D:\n\t# x\n\t\t## y\n",
         true,
         {"1:D", "2:# x\n\t## y\n", "0"}},
        {"trailing empty lines dropped", "D:\n\ta\n\n\t\n", true, {"1:D", "2:a\n", "0"}},
        {"unindented line ends the text",
         "D:\n\ta\nB:\tc\n",
         true,
         {"1:D", "2:a\n", "1:B", "2:c\n", "0"}},
        {"empty text value", "D:\n\nB:\tc\n", true, {"1:D", "2:", "1:B", "2:c\n", "0"}},
        {"comment in a text field", "D:\n## c\n\tt\n", true, {"1:D", "4:\n## c", "2:\nt\n", "0"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.text, c.multi), c.want) << c.name;
}

TEST(SpecTextParser, ErrorsAndTheirLine) {
    const Case cases[] = {
        {"tag at the end",
         "A:",
         false,
         {"1:A", "0", "Error detected at line 1.\nSyntax error in ''."}},
        {"text tag at the end",
         "A:\tb\nD:",
         true,
         {"1:A", "2:b\n", "1:D", "0", "Error detected at line 2.\nSyntax error in ''."}},
        {"no colon", "Abc\nB:", false, {"0", "Error detected at line 1.\nSyntax error in 'Abc'."}},
        {"colon first", ":x\n", false, {"0", "Error detected at line 1.\nSyntax error in ''."}},
        {"colon starts a continuation line",
         "A:\tb\n:c\n",
         false,
         {"1:A", "2:b", "0", "Error detected at line 2.\nSyntax error in ''."}},
        {"blanks after the last newline",
         "A:\tb\n  ",
         false,
         {"1:A", "2:b", "0", "Error detected at line 2.\nSyntax error in ''."}},
        {"no end quote",
         "A: \"open\n",
         false,
         {"1:A", "0", "Error detected at line 2.\nNo matching end quote in '\"open'."}},
        {"no end quote, later lines",
         "A:\tx\nB:\n\tv \"q r\n\ts\n\tt\n",
         false,
         {"1:A", "2:x", "5", "1:B", "0",
          "Error detected at line 6.\nNo matching end quote in 'v \"q r'."}},
        {"no end quote at the end of the text",
         "A: \"open",
         false,
         {"1:A", "0", "Error detected at line 1.\nNo matching end quote in '\"open'."}},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.text, c.multi), c.want) << c.name;
}

TEST(SpecTextParser, TraceAtSpecLevelFive) {
    // Saves the debug level so it can be restored before the test ends, and later tests then run
    // at the level they had.
    const int before = Tunables::Get(DT_SPEC);
    Tunables::SetValue(DT_SPEC, 5);
    testing::internal::CaptureStdout();
    SpecTextParser p(StrPtr("A:", 2));
    StrBuf tok;
    Error e;
    EXPECT_EQ(p.GetToken(false, &tok, &e), SpecTextParser::RESULT_TAG);
    // Flushes stdout first, so trace output still buffered in stdio reaches the capture before it
    // is read.
    std::fflush(stdout);
    std::string trace = testing::internal::GetCapturedStdout();
    Tunables::SetValue(DT_SPEC, before);
    // There is one trace line per parser step. For "A:" there are two: one when the tag starts and
    // one when the colon returns it.
    EXPECT_EQ(trace, "x[START][*] -> save start\nx[TAG][:] -> return tag\n");
    // After the tag, both bytes of "A:" are used up, and TokenName gives "EOS".
    EXPECT_STREQ(p.TokenName(), "EOS");
}

}  // namespace
