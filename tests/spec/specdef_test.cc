// Tests of form definitions: decoding fields and their options, writing form text from a
// dictionary byte for byte, reading form text and its errors, the word operations of the base
// form data, and every built-in definition going through form text and back.
#include "spec/specdef.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "spec/specbuiltins.h"
#include "spec/specdata.h"
#include "spec/specdatatable.h"
#include "specfixtures.h"
#include "support/error.h"
#include "support/msgdb.h"
#include "support/strbuftree.h"

namespace {

using spectest::P;
using spectest::S;
using spectest::Walk;
using spectest::WordData;

// Formats the error's message into a std::string; the tests compare it with "" to mean that no
// error was set.
std::string Msg(const Error& e) {
    StrBuf m;
    e.Fmt(m);
    return S(m);
}

// Puts every decoded attribute of a field on one line, so a case can compare a whole decode at
// once. Type, opt, fmt and open are printed as their integer values; preset, values and fixed are
// printed as raw text.
std::string Dump(const SpecField& f) {
    return S(f.tag) + " type=" + std::to_string(f.type) + " code=" + std::to_string(f.code) +
           " words=" + std::to_string(f.words) + " maxwords=" + std::to_string(f.maxwords) +
           " len=" + std::to_string(f.len) + " opt=" + std::to_string(f.opt) +
           " fmt=" + std::to_string(f.fmt) + " open=" + std::to_string(f.open) +
           " seq=" + std::to_string(f.seq) + " pre=" + S(f.preset) + " val=" + S(f.values) +
           " fixed=" + S(f.fixed);
}

// When a field gives no code, its code is its position, so "A;;B" gives codes 0 and 1. The
// expected numbers pin down how each name is mapped: wlist=1, select=2, llist=4, date=5, text=6,
// bulk=7, fmt C=4, R=2, I=3, open isolate=1, propagate=2. Unknown keys such as "other:thing" and
// "odd" are passed over without an error.
TEST(SpecDef, DecodesFieldsAndOptions) {
    struct Case {
        const char* definition;
        std::vector<std::string> want;
    };
    // In the N case, code "12abc" reads its leading digits as 12. Words 200 and maxwords "12x" are
    // both held to 10. Len 70000 wraps to 4464, which is 70000 - 65536. "NNN" has no digits and
    // gives code 0. Options combine as the decoder orders them: rq alone gives 2, ro alone 4, rq
    // then ro 5, z then rq 6, and opt:default then ro gives 1.
    const Case cases[] = {
        {"A;;",
         {"A type=0 code=0 words=1 maxwords=0 len=0 opt=0 fmt=0 open=0 seq=0 pre= val= fixed="}},
        {"A;;B",
         {"A type=0 code=0 words=1 maxwords=0 len=0 opt=0 fmt=0 open=0 seq=0 pre= val= fixed=",
          "B type=0 code=1 words=1 maxwords=0 len=0 opt=0 fmt=0 open=0 seq=0 pre= val= fixed="}},
        {"V;code:311;type:wlist;words:3;maxwords:4;len:64;seq:7;fmt:C;open:propagate;"
         "pre:inherit;val:a/b;fixed:x;other:thing;odd;;",
         {"V type=1 code=311 words=3 maxwords=4 len=64 opt=0 fmt=4 open=2 seq=7 pre=inherit "
          "val=a/b fixed=x"}},
        // A colon inside a value: "L:len:128" is an unknown format, which is ignored.
        {"D;code:NNN;type:text;fmt:L:len:128;;",
         {"D type=6 code=0 words=1 maxwords=0 len=0 opt=0 fmt=0 open=0 seq=0 pre= val= fixed="}},
        // Numbers keep the width of their field; word counts never pass the scratch array.
        {"N;len:70000;words:200;maxwords:12x;code:12abc;;",
         {"N type=0 code=12 words=10 maxwords=10 len=4464 opt=0 fmt=0 open=0 seq=0 pre= val= "
          "fixed="}},
        {"A;rq;;B;ro;;C;rq;ro;;D;opt:required;ro;;E;z;rq;;F;opt:default;ro;;G;opt:once;;",
         {"A type=0 code=0 words=1 maxwords=0 len=0 opt=2 fmt=0 open=0 seq=0 pre= val= fixed=",
          "B type=0 code=1 words=1 maxwords=0 len=0 opt=4 fmt=0 open=0 seq=0 pre= val= fixed=",
          "C type=0 code=2 words=1 maxwords=0 len=0 opt=5 fmt=0 open=0 seq=0 pre= val= fixed=",
          "D type=0 code=3 words=1 maxwords=0 len=0 opt=5 fmt=0 open=0 seq=0 pre= val= fixed=",
          "E type=0 code=4 words=1 maxwords=0 len=0 opt=6 fmt=0 open=0 seq=0 pre= val= fixed=",
          "F type=0 code=5 words=1 maxwords=0 len=0 opt=1 fmt=0 open=0 seq=0 pre= val= fixed=",
          "G type=0 code=6 words=1 maxwords=0 len=0 opt=3 fmt=0 open=0 seq=0 pre= val= fixed="}},
        {"T;type:bulk;;U;type:llist;;W;type:date;fmt:R;;X;type:select;fmt:I;open:isolate;;",
         {"T type=7 code=0 words=1 maxwords=0 len=0 opt=0 fmt=0 open=0 seq=0 pre= val= fixed=",
          "U type=4 code=1 words=1 maxwords=0 len=0 opt=0 fmt=0 open=0 seq=0 pre= val= fixed=",
          "W type=5 code=2 words=1 maxwords=0 len=0 opt=0 fmt=2 open=0 seq=0 pre= val= fixed=",
          "X type=2 code=3 words=1 maxwords=0 len=0 opt=0 fmt=3 open=1 seq=0 pre= val= fixed="}},
    };
    // The constructor that takes only a C string decodes up to the terminating NUL.
    for (const Case& c : cases) {
        Error e;
        SpecDef def(c.definition, &e);
        EXPECT_FALSE(e.Test()) << c.definition << ": " << Msg(e);
        std::vector<std::string> got;
        for (int i = 0; i < def.Count(); ++i) got.push_back(Dump(*def.Get(i)));
        EXPECT_EQ(got, c.want) << c.definition;
        // Get() is checked on both sides of its range: Count() and -1 each give nullptr.
        EXPECT_EQ(def.Get(def.Count()), nullptr);
        EXPECT_EQ(def.Get(-1), nullptr);
    }
}

// The field whose option fails is still counted, and decoding stops there. In
// "A;;B;opt:sometimes;;C;;" A and B are kept and C is not. Type names are matched exactly, so
// "Wlist" is refused.
TEST(SpecDef, DecodingErrorsKeepTheFieldAndStop) {
    struct Case {
        const char* definition;
        const char* message;
        int count;
    };
    const Case cases[] = {
        {"A;type:Wlist;;", "Unknown type 'Wlist' for field 'A'.", 1},
        {"A;;B;opt:sometimes;;C;;", "Unknown option 'sometimes' for field 'B'.", 2},
        {"A;open:wide;;B;;", "Unknown option 'wide' for field 'A'.", 1},
    };
    for (const Case& c : cases) {
        Error e;
        SpecDef def(c.definition, &e);
        EXPECT_EQ(Msg(e), c.message);
        EXPECT_EQ(def.Count(), c.count) << c.definition;
    }
}

TEST(SpecDef, FindIgnoresCaseAndTheTextEndsAtNul) {
    Error e;
    // The tags "View" and "view" differ only in case, and Find returns the first of them.
    SpecDef def("Client;;View;type:wlist;;view;;", &e);
    // Find compares the whole tag without regard to case, so "VIEW" finds View while the prefix
    // "Vie" finds nothing.
    ASSERT_EQ(def.Find(StrPtr("VIEW", 4)), def.Get(1));
    EXPECT_EQ(def.Find(StrPtr("Vie", 3)), nullptr);

    // Tags never hold a NUL, which would make View\0a0 and View\0a1 the same key.
    const std::string withNul("A;;Vi\0ew;type:wlist;;", 22);
    // The explicit length reaches past the NUL, yet decoding ends at it. Only A and the cut tag
    // "Vi" remain; "ew;type:wlist;;" is dropped.
    SpecDef cut(P(withNul), StrPtr(), &e);
    ASSERT_EQ(cut.Count(), 2);
    EXPECT_EQ(S(cut.Get(1)->tag), "Vi");
}

// Covers every kind of field used below. Id is required. Empty (z) is printed as a bare header and
// is required when validating. Def (opt:default) is also printed as a bare header. Absent is left
// out when it has no value.
const char FormDef[] =
    "Id;code:1;rq;;Words;words:2;;Sel;type:select;val:a/b;;Line;type:line;;Text;type:text;;"
    "List;type:wlist;words:2;;Lines;type:llist;;Cmts;type:wlist;fmt:C;;Def;type:llist;"
    "opt:default;;Empty;type:wlist;z;;Absent;type:line;;";

// Each field is preceded by a blank line. One-line values follow "Tag:\t", while lists and text go
// on tab-indented lines of their own. Outside a C-format field a comment is rewritten: "## about"
// and "# trailing" become "#  about" and "#  trailing". Cmts has fmt:C and keeps "## own line" and
// "##after" as given.
TEST(SpecDef, FormatsExactly) {
    Error e;
    // Subtracting 1 from sizeof leaves the terminating NUL out of the definition text.
    SpecDef def(StrPtr(FormDef, sizeof FormDef - 1), StrPtr("# A form.\n", 10), &e);
    ASSERT_FALSE(e.Test()) << Msg(e);
    StrBufTree d;
    const std::pair<const char*, const char*> vars[] = {
        {"Id", "x1"},
        {"IdComment", "## about"},
        {"Words", "a b"},
        {"Sel", "a"},
        {"Line", "one line"},
        {"Text", "t1\n\nt2"},
        {"List0", "//a/... //c/a/..."},
        {"List1", ""},  // empty without a comment: no line
        {"List2", "//b/... //c/b/..."},
        {"ListComment2", "# trailing"},
        {"Lines0", "first\nsecond"},
        {"Lines1", "x\n\ty"},  // already continued: kept as it is
        {"Cmts0", ""},
        {"CmtsComment0", "## own line"},
        {"Cmts1", "v"},
        {"CmtsComment1", "##after"},
    };
    for (auto& [k, v] : vars) d.SetVar(k, v);
    SpecDataTable table(&d);
    StrBuf out;
    // The output follows the definition's order, not the order in which the dictionary was filled.
    // Entries are written as follows: List1 is empty without a comment and gets no line; Cmts0 is
    // empty with a comment and gets that comment on its own line; "first\nsecond" splits into two
    // list lines; and "x\n\ty", already continued, is written as it is.
    def.Format(&table, &out);
    EXPECT_EQ(S(out),
              "# A form.\n"
              "\nId:\tx1\t#  about\n"
              "\nWords:\ta b\n"
              "\nSel:\ta\n"
              "\nLine:\tone line\n"
              "\nText:\n\tt1\n\t\n\tt2\n"
              "\nList:\n\t//a/... //c/a/...\n\t//b/... //c/b/...\t#  trailing\n"
              "\nLines:\n\tfirst\n\tsecond\n\tx\n\ty\n"
              "\nCmts:\n\t## own line\n\tv\t##after\n"
              "\nDef:\n"
              "\nEmpty:\n");

    // Without a comment text the first field starts the output.
    SpecDef bare("Id;;", &e);
    StrBufTree one;
    one.SetVar("Id", "");
    SpecDataTable t1(&one);
    // The same buffer is reused, and the result holds only the new form, so Format replaces rather
    // than appends. An empty one-line value is written as "Id:" with no tab.
    bare.Format(&t1, &out);
    EXPECT_EQ(S(out), "Id:\n");
}

// A value from outside (a program's dict, the server's tagged form) with a line end in it: form
// text carries it where the text can (a quoted part, a list's further line, a text field), and
// formatting refuses it where it cannot, so that no line of it ever reads as a field.
const char LineEndDef[] =
    "Owner;;W;words:2;;V;type:wlist;;L;type:line;;Lines;type:llist;;T;type:text;;";

// A line end is kept only where the form text can carry it. Inside double quotes it stays within
// the value; in a list it becomes a further line; in a text field it becomes an indented line. In
// a word field, a one-line field or a comment, formatting refuses it. In the second case the quote
// follows a '#', so it does not open a quoted part.
TEST(SpecDef, LineEndsInValuesNeverStartAField) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> vars;
        const char* text;      // the form text, or the message of the refusal
        const char* readBack;  // the dictionary parsed from the text
    };
    const Case cases[] = {
        {{{"W", "ws1\nOwner: mallory"}, {"Owner", "alice"}},
         "Line break outside double quotes in field 'W'.",
         ""},
        {{{"L", "a # \"\nOwner: mallory"}}, "Line break outside double quotes in field 'L'.", ""},
        {{{"Owner", "alice"}, {"OwnerComment", "## c\nOwner: mallory"}},
         "Line break outside double quotes in field 'Owner'.",
         ""},
        // An open quote would take the fields after it into the value, and end in a later one.
        {{{"W", "x\""}, {"L", "\"\nOwner: mallory\n\""}}, "No matching end quote in 'x\"'.", ""},
        {{{"L", "\"a\nOwner: mallory\""}},
         "L:\t\"a\nOwner: mallory\"\n",
         "L=\"a\nOwner: mallory\""},
        // A list goes on over a line end on lines of its own, but never inside a quoted part.
        {{{"Lines0", "a\n\tb\nOwner: mallory"}, {"Lines1", "\"c\nd\""}},
         "Lines:\n\ta\n\tb\n\tOwner: mallory\n\t\"c\nd\"\n",
         "Lines0=a|Lines1=b|Lines2=Owner: mallory|Lines3=\"c\nd\""},
        {{{"T", "first\nOwner: mallory\n\n#x\n"}},
         "T:\n\tfirst\n\tOwner: mallory\n\t\n\t#x\n",
         "T=first\nOwner: mallory\n\n#x\n"},
    };
    for (const Case& c : cases) {
        Error e;
        SpecDef def(StrPtr(LineEndDef, sizeof LineEndDef - 1), StrPtr(), &e);
        StrBufTree d;
        for (auto& [k, v] : c.vars) d.SetVar(k, v);
        SpecDataTable table(&d);
        StrBuf out;
        // The buffer is set beforehand so the test can see that a refusal empties it instead of
        // leaving old text behind.
        out.Set("stale");
        def.Format(&table, &out, &e);
        SCOPED_TRACE(c.text);
        if (e.Test()) {
            EXPECT_EQ(Msg(e), c.text);
            EXPECT_EQ(S(out), "");
            continue;
        }
        EXPECT_EQ(S(out), c.text);
        StrBufTree back;
        SpecDataTable t2(&back);
        // Parsing without validation reads back exactly the dictionary given in readBack. A quoted
        // line end in L stays within the one value, and the "Owner: mallory" line in T stays
        // inside the text.
        def.Parse(out, &t2, &e, false);
        EXPECT_EQ(Msg(e), "");
        EXPECT_EQ(Walk(back), c.readBack);
    }

    // Words with a line end (or a carriage return, a blank to form text) are quoted and read
    // back as themselves, in a word field and in a list; a field of one line refuses them.
    struct WordCase {
        const char* tag;
        std::vector<std::string> words;
        const char* text;
    };
    const WordCase words[] = {
        {"W", {"a\nb", "c"}, "W:\t\"a\nb\" c\n"},
        {"V", {"x\nOwner: mallory"}, "V:\n\t\"x\nOwner: mallory\"\n"},
        {"W", {"\r", "a\rb"}, "W:\t\"\r\" \"a\rb\"\n"},
        {"L", {"a\nOwner: mallory"}, "Line break outside double quotes in field 'L'."},
    };
    for (const WordCase& c : words) {
        Error e;
        SpecDef def(StrPtr(LineEndDef, sizeof LineEndDef - 1), StrPtr(), &e);
        WordData d;
        // WordData::Key appends the index even for a one-line field, so W's words are stored under
        // "W0".
        d.values[std::string(c.tag) + "0"] = c.words;
        StrBuf out;
        def.Format(&d, &out, &e);
        SCOPED_TRACE(c.text);
        if (e.Test()) {
            EXPECT_EQ(Msg(e), c.text);
            continue;
        }
        EXPECT_EQ(S(out), c.text);
        WordData back;
        def.Parse(out, &back, &e, false);
        EXPECT_EQ(Msg(e), "");
        // The whole map is compared, so any word split apart or joined together on the way back
        // fails here.
        EXPECT_EQ(back.values, d.values);
    }
}

// Tags are matched without regard to case, so "id:" is stored as Id. The raw quotes of Words are
// kept in the dictionary. A blank line inside Text is kept, and the text ends with a line end. The
// own-line comment takes a list index of its own.
TEST(SpecDef, ParsesIntoATable) {
    Error e;
    SpecDef def(StrPtr(FormDef, sizeof FormDef - 1), StrPtr(), &e);
    const std::string text =
        "# A form.\n\nid:\tx1\n\nList:\n\tv1 ## c1\n\t## own\n\tv2\n\n"
        "Text:\n\tt1\n\n\tt2\n\nWords:\t\"a b\" c\n";
    StrBufTree d;
    SpecDataTable table(&d);
    def.Parse(P(text), &table, &e, false);
    ASSERT_FALSE(e.Test()) << Msg(e);
    EXPECT_EQ(Walk(d),
              "Id=x1|List0=v1|List1=|List2=|List3=v2|ListComment0=## c1|ListComment2=## own|"
              "Text=t1\n\nt2\n|Words=\"a b\" c");

    StrBuf out;
    // Formatting that table writes three list lines, because List1 is empty and has no comment.
    // Line and Absent have no value and are left out.
    def.Format(&table, &out);
    EXPECT_EQ(S(out),
              "Id:\tx1\n\nWords:\t\"a b\" c\n\nText:\n\tt1\n\t\n\tt2\n\n"
              "List:\n\tv1\t#  c1\n\t## own\n\tv2\n\nDef:\n\nEmpty:\n");
}

// Parse errors are prefixed with the line they were found on. Values stored before the error stay
// in the table, as kept shows. A continuation line for a one-line field, or a second header,
// counts as too many entries. "Id:" with no line end after it is a syntax error on an empty token.
TEST(SpecDef, ParseErrors) {
    struct Case {
        const char* text;
        bool validate;
        const char* message;
        const char* kept;
    };
    // Validation checks a select against its values and rewrites "B" to the listed "b". Without
    // validation, "c" and "B" are stored as given. A missing required field is reported without a
    // line prefix. When both Id and Empty are absent, the message names Id.
    const Case cases[] = {
        {"X:\tv\n", false, "Error detected at line 1.\nUnknown field name 'X'.", ""},
        {"Id:\ta\n\nId:\tb\n", false, "Error detected at line 3.\nToo many entries for field 'Id'.",
         "Id=a"},
        {"Id:\ta\n\tb\n", false, "Error detected at line 2.\nToo many entries for field 'Id'.",
         "Id=a"},
        {"Text:\n\ta\n\nText:\n\tb\n", false,
         "Error detected at line 6.\nToo many entries for field 'Text'.", "Text=a\n"},
        {"Line:\ta\n\nId:", false, "Error detected at line 3.\nSyntax error in ''.", "Line=a"},
        {"Sel:\tc\n", true, "Error detected at line 1.\nValue for field 'Sel' must be one of a/b.",
         ""},
        {"Sel:\tc\n", false, "", "Sel=c"},
        {"Sel:\tB\n", false, "", "Sel=B"},
        {"Id:\tx\n\nSel:\tB\n\nEmpty:\n", true, "", "Id=x|Sel=b"},
        // An empty-list field counts as given only when its tag is there.
        {"Id:\tx\n", true, "Missing required field 'Empty'.", "Id=x"},
        {"Sel:\ta\n", true, "Missing required field 'Id'.", "Sel=a"},
        // A comment before the value is not a value (and keeps the text from the colon on).
        {"Id:\t## c\n\tx\n", false, "", "Id=x|IdComment=\t## c"},
    };
    for (const Case& c : cases) {
        Error e;
        SpecDef def(StrPtr(FormDef, sizeof FormDef - 1), StrPtr(), &e);
        StrBufTree d;
        SpecDataTable table(&d);
        // strlen gives the length, since StrPtr here takes an explicit length.
        def.Parse(StrPtr(c.text, uint32_t(strlen(c.text))), &table, &e, c.validate);
        EXPECT_EQ(Msg(e), c.message) << c.text;
        EXPECT_EQ(Walk(d), c.kept) << c.text;
    }
}

// SetLine on WordData splits the text into words and checks their count before SetWords stores
// them; GetLine joins them back. W takes exactly 2 words and M takes 2 to 3. A line field keeps
// its whole text as one word. Many's maxwords of 99 is held to 10, and twelve words are cut to the
// first ten rather than refused.
TEST(SpecData, WordsSplitCountAndJoin) {
    Error e;
    SpecDef def("W;words:2;;M;words:2;maxwords:3;;L;type:line;;Many;words:1;maxwords:99;;", &e);
    ASSERT_FALSE(e.Test());
    const SpecField* w = def.Get(0);
    const SpecField* m = def.Get(1);
    const SpecField* l = def.Get(2);
    const SpecField* many = def.Get(3);

    struct Case {
        const SpecField* field;
        const char* value;
        std::vector<std::string> words;  // empty: the count is refused
        const char* joined;
    };
    // When joining, a word is quoted if it is empty or holds '#'. A quote left open while
    // splitting is closed when the words are joined.
    const Case cases[] = {
        {w, "  a   b ", {"a", "b"}, "a b"},
        {w, "a \"b c\"", {"a", "b c"}, "a \"b c\""},
        {w, "\"\" x#y", {"", "x#y"}, "\"\" \"x#y\""},
        {w, "a \"b c", {"a", "b c"}, "a \"b c\""},  // a quote left open runs to the end
        // A line end, or a carriage return (a blank to form text), is kept within quotes.
        {w, "\"a\nb\" c", {"a\nb", "c"}, "\"a\nb\" c"},
        {w, "\"\r\" \"a\rb\"", {"\r", "a\rb"}, "\"\r\" \"a\rb\""},
        {w, "a", {}, ""},
        {w, "a b c", {}, ""},
        {m, "a b c", {"a", "b", "c"}, "a b c"},
        {m, "a b", {"a", "b"}, "a b"},
        {m, "a b c d", {}, ""},
        {l, "a b  c", {"a b  c"}, "a b  c"},
        {many,
         "1 2 3 4 5 6 7 8 9 10 11 12",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
         "1 2 3 4 5 6 7 8 9 10"},
    };
    for (const Case& c : cases) {
        WordData d;
        Error err;
        d.SetLine(c.field, 0, StrPtr(c.value, uint32_t(strlen(c.value))), &err);
        std::string name = S(c.field->tag) + " <" + c.value + ">";
        // An empty expected list marks a case whose word count is refused, so only the message is
        // checked.
        if (c.words.empty()) {
            EXPECT_EQ(Msg(err), "Wrong number of words for field '" + S(c.field->tag) + "'.")
                << name;
            continue;
        }
        ASSERT_FALSE(err.Test()) << name << ": " << Msg(err);
        EXPECT_EQ(d.values[WordData::Key(c.field, 0)], c.words) << name;
        StrPtr cmt;
        const StrPtr* got = d.GetLine(c.field, 0, &cmt);
        ASSERT_NE(got, nullptr) << name;
        EXPECT_EQ(S(*got), c.joined) << name;
    }

    // Fewer stored words than the field takes give an empty value; none give no value.
    WordData d;
    d.values["W0"] = {"a"};
    StrPtr cmt;
    const StrPtr* got = d.GetLine(w, 0, &cmt);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(S(*got), "");
    EXPECT_EQ(d.GetLine(w, 1, &cmt), nullptr);
}

// Comments reach CommentWords with their key and whether they stand on their own line. The comment
// after the first value is reported at index 1 and the own-line comment at 2; the next value is
// then stored at V3. A text field is stored as one word, "x\n".
TEST(SpecData, ParseThroughWords) {
    Error e;
    SpecDef def("V;type:wlist;words:2;;D;type:text;;", &e);
    WordData d;
    def.Parse(P("V:\n\ta b ## c\n\t## own\n\tc d\n\nD:\n\tx\n"), &d, &e, false);
    ASSERT_FALSE(e.Test()) << Msg(e);
    EXPECT_EQ(d.values["V0"], (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(d.values["V3"], (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(d.values["D0"], (std::vector<std::string>{"x\n"}));
    EXPECT_EQ(d.comments, (std::vector<std::string>{"V1 after ## c", "V2 own ## own"}));

    def.Parse(P("V:\n\tone\n"), &d, &e, false);
    EXPECT_EQ(Msg(e), "Error detected at line 2.\nWrong number of words for field 'V'.");
}

// SpecData without a subclass cannot store words. SetLine sets a fatal error naming SpecData::Set.
// GetLine returns nullptr and writes a message naming SpecData::Get to stderr.
TEST(SpecData, BaseWithoutWordOperations) {
    Error e;
    SpecDef def("L;type:line;;", &e);
    SpecData d;
    d.SetLine(def.Get(0), 0, StrPtr("x", 1), &e);
    EXPECT_EQ(Msg(e), "SpecData::Set called!");
    EXPECT_TRUE(e.IsFatal());

    testing::internal::CaptureStderr();
    StrPtr cmt;
    EXPECT_EQ(d.GetLine(def.Get(0), 0, &cmt), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("SpecData::Get called!"),
              std::string::npos);
}

// Form data without a place for some fields, as a fixed structure would be.
class NarrowData : public SpecDataTable {
public:
    // Refuses the Line field with FieldUnknown and passes every other field on to the table.
    void SetLine(const SpecField* f, int index, const StrPtr& value, Error* e) override {
        if (f->tag == "Line") {
            e->Set(MsgDb::FieldUnknown) << f->tag;
            return;
        }
        SpecDataTable::SetLine(f, index, value, e);
    }
};

TEST(SpecDef, FieldWithoutAPlaceInTheData) {
    Error e;
    SpecDef def(StrPtr(FormDef, sizeof FormDef - 1), StrPtr(), &e);
    NarrowData d;
    // The parser reports the refusal as a missing built-in field at the line of "Line:". Id was
    // read before it and stays in the data.
    def.Parse(P("Id:\tx\n\nLine:\tnope\n"), &d, &e, false);
    EXPECT_EQ(Msg(e), "Error detected at line 3.\nSpec is missing builtin field: 'Line'");
    EXPECT_EQ(Walk(*d.Dict()), "Id=x");
}

// A value for every field a built-in form can hold, in the shape its type takes.
void Fill(const SpecDef& def, StrDict& d) {
    // Fills each field according to its type, with as many //wN/... words as the field's words
    // count.
    for (int i = 0; i < def.Count(); ++i) {
        const SpecField* f = def.Get(i);
        std::string words;
        for (int k = 0; k < f->words; ++k)
            words += (k ? " " : "") + std::string("//w") + std::to_string(k) + "/...";
        std::string tag = S(f->tag);
        switch (f->type) {
            case SFT_WORD:
                d.SetVar(P(tag), P(words));
                break;
            case SFT_SELECT:
                // A select without values takes none (validation would refuse any).
                if (f->values.Length())
                    d.SetVar(P(tag), P(S(f->values).substr(0, S(f->values).find('/'))));
                break;
            case SFT_LINE:
                d.SetVar(P(tag), P("a line, of text: with \"a # quoted\" part"));
                break;
            case SFT_DATE:
                d.SetVar(P(tag), P("2024/01/02 03:04:05"));
                break;
            case SFT_TEXT:
            case SFT_BULK:
                d.SetVar(P(tag), P("first line\n\n  indented # line\n"));
                break;
            case SFT_WLIST:
                d.SetVar(P(tag + "0"), P(words));
                d.SetVar(P(tag + "1"), P(words));
                // A C-format list also gets an after-value comment on entry 1, and an empty entry
                // 2 with a comment on its own line, so both comment placements are exercised.
                if (f->fmt == SFF_C) {
                    d.SetVar(P(tag + "Comment1"), P("## a note"));
                    d.SetVar(P(tag + "2"), P(""));
                    d.SetVar(P(tag + "Comment2"), P("## on its own line"));
                }
                break;
            case SFT_LLIST:
                d.SetVar(P(tag + "0"), P("//depot/a b/... //ws/a b/..."));
                // The second list line begins with '-', so a leading dash has to come back as part
                // of the value.
                d.SetVar(P(tag + "1"), P("-//depot/x/..."));
                break;
        }
    }
}

TEST(SpecBuiltins, EveryDefinitionRoundTrips) {
    // The count is checked first so that adding or removing a built-in form fails here, not
    // silently.
    ASSERT_EQ(SpecBuiltinCount, 17u);
    for (size_t b = 0; b < SpecBuiltinCount; ++b) {
        const SpecBuiltin& builtin = SpecBuiltins[b];
        SCOPED_TRACE(builtin.type);
        Error e;
        SpecDef def(builtin.definition, &e);
        ASSERT_FALSE(e.Test()) << Msg(e);
        ASSERT_GT(def.Count(), 0);

        StrBufTree d1, d2, d3;
        Fill(def, d1);
        SpecDataTable t1(&d1), t2(&d2), t3(&d3);
        StrBuf text1, text2;
        def.Format(&t1, &text1);
        // The form is parsed with validation, so Fill's values have to satisfy every required
        // field and every select of the form.
        def.Parse(text1, &t2, &e, true);
        ASSERT_FALSE(e.Test()) << Msg(e) << "\n" << S(text1);
        def.Format(&t2, &text2);
        // The second text must match the first byte for byte. The dictionaries are then compared
        // as d3 against d2, not against d1, because parsing normalises values. For example, it
        // adds a line end at the end of text.
        EXPECT_EQ(S(text2), S(text1));
        def.Parse(text2, &t3, &e, true);
        ASSERT_FALSE(e.Test()) << Msg(e);
        EXPECT_EQ(Walk(d3), Walk(d2));

        // Every field that had a value came back.
        for (int i = 0; i < def.Count(); ++i) {
            const SpecField* f = def.Get(i);
            // List fields are stored from index 0, so a list is checked by its "0" key.
            std::string key = S(f->tag) + (f->IsList() ? "0" : "");
            if (d1.GetVar(P(key))) {
                EXPECT_NE(d2.GetVar(P(key)), nullptr) << key;
            }
        }
    }
}

// Checks that the type names are distinct, since the map holds 17 of them. Group's Description
// keeps the literal "fmt:L:len:128". That value is taken whole as an unknown format and ignored,
// so the field decodes as text with len 0.
TEST(SpecBuiltins, KeepTheirLiteralTexts) {
    std::map<std::string, const char*> byType;
    for (size_t b = 0; b < SpecBuiltinCount; ++b)
        byType[SpecBuiltins[b].type] = SpecBuiltins[b].definition;
    EXPECT_EQ(byType.size(), 17u);
    Error e;
    SpecDef group(byType.at("group"), &e);
    const SpecField* desc = group.Find(StrPtr("Description", 11));
    ASSERT_NE(desc, nullptr);
    // The decoded Description must show type 6 (text) with len 0 and no other attributes set.
    EXPECT_EQ(Dump(*desc),
              "Description type=6 code=0 words=1 maxwords=0 len=0 opt=0 fmt=0 open=0 seq=0 pre= "
              "val= fixed=");
    EXPECT_NE(std::string(byType.at("group")).find("fmt:L:len:128;;"), std::string::npos);
    SpecDef stream(byType.at("stream"), &e);
    // Components in the stream form must decode with words 3, maxwords 4 and len 64, with fmt 4
    // and open 2. ParentView must decode with opt 2 and open 1, preset "inherit" and values
    // "noinherit/inherit".
    EXPECT_EQ(Dump(*stream.Find(StrPtr("Components", 10))),
              "Components type=1 code=0 words=3 maxwords=4 len=64 opt=0 fmt=4 open=2 seq=0 pre= "
              "val= fixed=");
    EXPECT_EQ(Dump(*stream.Find(StrPtr("ParentView", 10))),
              "ParentView type=0 code=0 words=1 maxwords=0 len=0 opt=2 fmt=0 open=1 seq=0 "
              "pre=inherit val=noinherit/inherit fixed=");
}

}  // namespace
