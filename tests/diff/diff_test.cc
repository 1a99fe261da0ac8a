// The diff engine and its output forms: option letters, the six tokenizers, the analysis (valid,
// minimal against a dynamic-programming LCS, bounded by the cost limit) and the exact text of
// each form; the system's patch program rebuilds file B from the normal and unified forms.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "diff/diff.h"
#include "diff/diffanalysis.h"
#include "diff/diffflags.h"
#include "diff/sequence.h"
#include "support/filefixture.h"
#include "support/strbuf.h"
#include "support/tunables.h"
#include "support/workinterrupt.h"

namespace {

TEST(DiffFlags, ParsesLettersDigitsAndModifiers) {
    struct Case {
        const char* text;
        int type, sequence, modifier, context;
    } cases[] = {
        {nullptr, 0, 0, 0, -1}, {"", 0, 0, 0, -1},    {"u3", 2, 0, 0, 3},
        {"c", 1, 0, 0, -1},     {"C12", 1, 0, 0, 12}, {"gx", 0, 0, 4, -1},
        {"xg", 0, 0, 4, -1},    {"B", 0, 0, 0, -1},   {"n", 3, 0, 0, -1},
        {"N", 0, 0, 0, -1},     {"s", 5, 0, 0, -1},   {"h", 4, 1, 0, -1},
        {"v", 4, 5, 0, -1},     {"ul", 2, 2, 0, -1},  {"ub", 2, 3, 0, -1},
        {"uw", 2, 4, 0, -1},    {"W", 0, 0, 0, -1},   {"T", 0, 0, 2, -1},
        {"xt", 0, 0, 2, -1},    {"u0", 2, 0, 0, 0},   {"u99999999999", 2, 0, 0, 2147483647},
    };
    for (const Case& c : cases) {
        DiffFlags f(c.text);
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(f.type, c.type);
        EXPECT_EQ(f.sequence, c.sequence);
        EXPECT_EQ(f.modifier, c.modifier);
        EXPECT_EQ(f.contextCount, c.context);
    }
    DiffFlags f;
    f.Parse(static_cast<const StrPtr*>(nullptr));
    EXPECT_EQ(f.contextCount, -1);
    StrBuf text("u5");
    f.Parse(&text);
    EXPECT_EQ(f.type, 2);
    EXPECT_EQ(f.contextCount, 5);
}

class DiffTest : public FileFixture {
protected:
    // The two contents written to files "a" and "b", and binary file objects on them.
    std::pair<std::unique_ptr<FileSys>, std::unique_ptr<FileSys>> Files(const std::string& a,
                                                                        const std::string& b) {
        Put(P("a"), a);
        Put(P("b"), b);
        return {Make(FST_BINARY, P("a")), Make(FST_BINARY, P("b"))};
    }

    // Compares a and b and returns what WriteDiff wrote to a file.
    std::string Run(const std::string& a, const std::string& b, const char* flags) {
        auto [fa, fb] = Files(a, b);
        DiffFlags f(flags);
        Error e;
        Diff d;
        d.Compare(fa.get(), fb.get(), f, &e);
        EXPECT_FALSE(e.Test()) << Text(e);
        d.SetOutput(StrBuf(P("out").c_str()), &e);
        EXPECT_FALSE(e.Test()) << Text(e);
        d.WriteDiff(f);
        d.CloseOutput(&e);
        EXPECT_FALSE(e.Test()) << Text(e);
        return Get(P("out"));
    }

    // The snakes of the analysis of a and b with the given tokenizer letters.
    struct Snakes {
        std::vector<DiffSnake> list;
        int na = 0, nb = 0;
        bool valid = true;  // in order, from (0, 0) to the ends, tokens equal
    };
    Snakes Analyse(const std::string& a, const std::string& b, const char* flags = "") {
        auto [fa, fb] = Files(a, b);
        DiffFlags f(flags);
        Error e;
        Sequence sa(fa.get(), f, &e), sb(fb.get(), f, &e);
        EXPECT_FALSE(e.Test());
        DiffAnalysis an(&sa, &sb);
        Snakes out;
        out.na = sa.Lines();
        out.nb = sb.Lines();
        int atA = 0, atB = 0;
        for (DiffSnake* s = an.GetSnake(); s; s = s->next) {
            out.list.push_back(*s);
            if (s->startA < atA || s->startB < atB || s->endA - s->startA != s->endB - s->startB)
                out.valid = false;
            for (int i = s->startA; i < s->endA && out.valid; ++i)
                if (!sa.Equal(i, sb, s->startB + (i - s->startA))) out.valid = false;
            atA = s->endA;
            atB = s->endB;
        }
        const DiffSnake& first = out.list.front();
        const DiffSnake& last = out.list.back();
        if (first.startA || first.startB || last.endA != out.na || last.endB != out.nb)
            out.valid = false;
        return out;
    }

    static int Matched(const Snakes& s) {
        int n = 0;
        for (const DiffSnake& d : s.list) n += d.endA - d.startA;
        return n;
    }
};

std::string Lines(int from, int to, const char* prefix = "l") {
    std::string s;
    for (int i = from; i <= to; ++i) s += prefix + std::to_string(i) + "\n";
    return s;
}

TEST_F(DiffTest, TokenizersSplitAndCompareAsTheirModesSay) {
    struct Case {
        const char* flags;
        std::string a, b;
        bool same;
    } cases[] = {
        {"l", "a\r\nb\n", "a\nb", true},      {"", "a\r\nb\n", "a\nb", false},
        {"l", "a\rb\r", "a\nb\n", true},      {"b", "a  b\n", "a\tb\n", true},
        {"b", "ab\n", "a b\n", false},        {"b", "a \n", "a\n", true},
        {"b", "a b \r\n", "a\tb\n", true},    {"w", "a b\n", "ab\n", true},
        {"w", " a\t b \n", "ab\r\n", true},   {"w", "ab\n", "ac\n", false},
        {"", "x\ny", "x\ny\n", false},        {"l", "x\ny", "x\ny\n", true},
        {"b", "x\n\ny\n", "x\n \ny\n", true}, {"", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.flags) + ": " + c.a + " | " + c.b);
        EXPECT_EQ(Run(c.a, c.b, c.flags).empty(), c.same);
    }
}

TEST_F(DiffTest, WordAndClassReadersMakeTheirTokens) {
    struct Case {
        const char* flags;
        std::string text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"v", "foo, bar\n", {"foo", ",", " ", "bar", "\n"}},
        {"v", "a\r\r\nb\n\n", {"a", "\r\r\n", "b", "\n", "\n"}},
        {"v", "x\xc3\xa9y  -+z", {"x\xc3\xa9y", "  ", "-+", "z"}},
        {"h", "foo  bar\nx", {"foo ", " ", "bar\n", "x"}},
        {"", "a\nb", {"a\n", "b"}},
        {"l", "a\r\nb\rc\n\r", {"a\r\n", "b\r", "c\n", "\r"}},
    };
    for (const Case& c : cases) {
        Put(P("t"), c.text);
        auto f = Make(FST_BINARY, P("t"));
        Error e;
        Sequence s(f.get(), DiffFlags(c.flags), &e);
        ASSERT_FALSE(e.Test());
        std::vector<std::string> got;
        for (int i = 0; i < s.Lines(); ++i)
            got.push_back(c.text.substr(size_t(s.Start(i)), size_t(s.End(i) - s.Start(i))));
        EXPECT_EQ(got, c.tokens) << c.flags << ": " << c.text;
    }
}

TEST_F(DiffTest, TwoEmptyFilesGiveOneEmptySnake) {
    Snakes s = Analyse("", "");
    ASSERT_EQ(s.list.size(), 1u);
    EXPECT_EQ(s.list[0].startA, 0);
    EXPECT_EQ(s.list[0].endA, 0);
    EXPECT_EQ(s.list[0].startB, 0);
    EXPECT_EQ(s.list[0].endB, 0);
}

TEST_F(DiffTest, EqualHashesOfDifferentLinesAreAChange) {
    // These two lines have the same hash; only their bytes tell them apart.
    EXPECT_EQ(Run("a\nkycgeoqx\nb\n", "a\necuqpohv\nb\n", ""),
              "2c2\n< kycgeoqx\n---\n> ecuqpohv\n");
    Snakes s = Analyse("kycgeoqx\n", "ecuqpohv\n");
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(Matched(s), 0);
}

TEST_F(DiffTest, TheCostLimitStillGivesACompleteList) {
    int saved = Tunables::Get(TN_DIFF_SLIMIT2);
    Tunables::SetValue(TN_DIFF_SLIMIT2, 10000);
    Snakes different = Analyse(Lines(1, 200, "a"), Lines(1, 200, "b"));
    // Much alike, but with changes too far apart for one search: still valid, mostly matched.
    std::string a, b;
    for (int i = 0; i < 400; ++i) {
        a += "line " + std::to_string(i) + "\n";
        b += (i % 3 ? "line " : "other ") + std::to_string(i) + "\n";
        if (i % 50 == 0) b += "inserted\n";
    }
    Snakes alike = Analyse(a, b);
    Tunables::SetValue(TN_DIFF_SLIMIT2, saved);

    EXPECT_TRUE(different.valid);
    EXPECT_EQ(different.list.back().endA, 200);
    EXPECT_EQ(different.list.back().endB, 200);
    EXPECT_TRUE(alike.valid);
    EXPECT_GE(Matched(alike), 200);
}

// The length of the longest common subsequence of two token lists.
int Lcs(const std::vector<int>& a, const std::vector<int>& b) {
    std::vector<std::vector<int>> t(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j)
            t[i][j] =
                a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    return t[a.size()][b.size()];
}

std::string Join(const std::vector<int>& lines, bool lastNewline = true) {
    std::string s;
    for (size_t i = 0; i < lines.size(); ++i) {
        s += "line" + std::to_string(lines[i]);
        if (i + 1 < lines.size() || lastNewline) s += "\n";
    }
    return s;
}

std::vector<int> RandomLines(std::mt19937& rng, int maxLen, int alphabet) {
    std::vector<int> v(rng() % size_t(maxLen + 1));
    for (int& x : v) x = int(rng() % size_t(alphabet));
    return v;
}

TEST_F(DiffTest, TheEditScriptIsMinimal) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 400; ++round) {
        int alphabet = 2 + round % 6;
        std::vector<int> a = RandomLines(rng, 40, alphabet), b = RandomLines(rng, 40, alphabet);
        // Half the rounds start from a copy of A with a few edits.
        if (round % 2) {
            b = a;
            for (int k = rng() % 5; k > 0; --k) {
                size_t at = b.empty() ? 0 : rng() % b.size();
                if (rng() % 2 && !b.empty())
                    b.erase(b.begin() + long(at));
                else
                    b.insert(b.begin() + long(at), int(rng() % size_t(alphabet)));
            }
        }
        Snakes s = Analyse(Join(a), Join(b));
        ASSERT_TRUE(s.valid) << "round " << round;
        ASSERT_EQ(Matched(s), Lcs(a, b)) << "round " << round << "\nA:\n"
                                         << Join(a) << "B:\n"
                                         << Join(b);
    }
}

// Runs the system's patch program on a copy of A with the diff; its output file's content.
std::string Patch(const std::string& dir, const std::string& form) {
    std::string cmd = "cd " + dir + " && cp a p && /usr/bin/patch -s " + form +
                      " -o patched p out >/dev/null 2>&1";
    int rc = system(cmd.c_str());
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) return "(patch failed)";
    std::ifstream in(dir + "/patched", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST_F(DiffTest, PatchRebuildsBFromTheNormalAndUnifiedForms) {
    if (access("/usr/bin/patch", X_OK)) GTEST_SKIP() << "no patch program";
    std::mt19937 rng(777);
    struct Form {
        const char* flags;
        const char* option;
    } forms[] = {{"", "--normal"}, {"u", "-u"}, {"u0", "-u"}, {"u1", "-u"}, {"U5", "-u"}};
    for (int round = 0; round < 24; ++round) {
        std::vector<int> a = RandomLines(rng, 30, 5), b = RandomLines(rng, 30, 5);
        if (round % 3 == 0) {
            b = a;
            if (!b.empty()) b[rng() % b.size()] = 9;
            b.push_back(7);
        }
        // Some files lose their last newline.
        std::string ta = Join(a, round % 4 != 1), tb = Join(b, round % 4 != 2);
        for (const Form& f : forms) {
            Run(ta, tb, f.flags);
            EXPECT_EQ(Patch(dir, f.option), tb)
                << "round " << round << " form " << f.flags << "\nA:\n"
                << ta << "\nB:\n"
                << tb << "\ndiff:\n"
                << Get(P("out"));
        }
    }
}

TEST_F(DiffTest, NormalForm) {
    EXPECT_EQ(Run(Lines(1, 6), Lines(1, 4) + "new\n" + Lines(5, 6), ""), "4a5\n> new\n");
    EXPECT_EQ(Run(Lines(1, 4), "l1\nl3\nl4\n", ""), "2d1\n< l2\n");
    EXPECT_EQ(Run(Lines(1, 5), "l1\nl2\nX\nl5\n", ""), "3,4c3\n< l3\n< l4\n---\n> X\n");
    EXPECT_EQ(Run("a\n", "a\nb\nc\n", ""), "1a2,3\n> b\n> c\n");
    EXPECT_EQ(Run("", "x\n", ""), "0a1\n> x\n");
    EXPECT_EQ(Run("a\nb", "a\nc\n", ""), "2c2\n< b\n\\ No newline at end of file\n---\n> c\n");
}

TEST_F(DiffTest, ContextForm) {
    std::string a = Lines(1, 10), b = a;
    b.replace(b.find("l5"), 2, "X5");
    EXPECT_EQ(Run(a, b, "c"),
              "***************\n*** 2,8 ****\n  l2\n  l3\n  l4\n! l5\n  l6\n  l7\n  l8\n"
              "--- 2,8 ----\n  l2\n  l3\n  l4\n! X5\n  l6\n  l7\n  l8\n");
    // A hunk that only adds lines shows no lines of A; one that only removes, none of B.
    EXPECT_EQ(Run(Lines(1, 3), "l1\nnew\nl2\nl3\n", "c1"),
              "***************\n*** 1,2 ****\n--- 1,3 ----\n  l1\n+ new\n  l2\n");
    EXPECT_EQ(Run(Lines(1, 3), "l1\nl3\n", "c1"),
              "***************\n*** 1,3 ****\n  l1\n- l2\n  l3\n--- 1,2 ----\n");
}

TEST_F(DiffTest, UnifiedForm) {
    std::string a = Lines(1, 10), b = a;
    b.replace(b.find("l5"), 2, "X5");
    EXPECT_EQ(Run(a, b, "u"), "@@ -2,7 +2,7 @@\n l2\n l3\n l4\n-l5\n+X5\n l6\n l7\n l8\n");
    EXPECT_EQ(Run("a\nb", "a\nb\n", "u"),
              "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n");
    // An empty range is numbered by the line before it.
    EXPECT_EQ(Run("p\nq\n", "z\np\nq\n", "u0"), "@@ -0,0 +1,1 @@\n+z\n");
}

TEST_F(DiffTest, ChangesWithinTwiceTheContextShareAHunk) {
    auto hunks = [&](int gap) {
        std::string a = Lines(1, 30), b = a;
        b.replace(b.find("l5\n"), 2, "X5");
        std::string far = "l" + std::to_string(6 + gap) + "\n";
        b.replace(b.find(far), far.size() - 1, "Y");
        std::string out = Run(a, b, "u");
        return std::count(out.begin(), out.end(), '@') / 4;
    };
    EXPECT_EQ(hunks(6), 1);
    EXPECT_EQ(hunks(7), 2);
}

TEST_F(DiffTest, RcsHtmlAndSummaryForms) {
    EXPECT_EQ(Run(Lines(1, 5), "l1\nl2\nl5\n", "n"), "d3 2\n");
    EXPECT_EQ(Run(Lines(1, 3), "l1\nX\nY\nl3\n", "n"), "d2 1\na2 2\nX\nY\n");
    EXPECT_EQ(Run("a\n", "b\na\n", "n"), "a0 1\nb\n");
    EXPECT_EQ(Run("one two three\n", "one 2 three\n", "h"),
              "one <font color=red>two </font><font color=blue>2 </font>three\n");
    EXPECT_EQ(Run(Lines(1, 4), "l1\nA\nB\nC\nl4\nnew\n", "s"),
              "add 1 chunks 1 lines\ndeleted 0 chunks 0 lines\nchanged 1 chunks 2 / 3 lines\n");
}

TEST_F(DiffTest, AStreamOutputEndsCopiedLinesWithANewline) {
    auto [fa, fb] = Files("x\r\ny\r\n", "x\r\nz\r\n");
    DiffFlags f("u");
    Error e;
    Diff d;
    d.Compare(fa.get(), fb.get(), f, &e);
    char* text = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&text, &size);
    d.SetOutput(mem);
    d.WriteDiff(f);
    fclose(mem);
    EXPECT_EQ(std::string(text, size), "@@ -1,2 +1,2 @@\n x\n-y\n+z\n");
    free(text);
    // To a path the lines are copied as they are.
    EXPECT_EQ(Run("x\r\ny\r\n", "x\r\nz\r\n", "u"), "@@ -1,2 +1,2 @@\n x\r\n-y\r\n+z\r\n");
}

TEST_F(DiffTest, OutputAndInputFailuresAreErrors) {
    Diff d;
    Error e;
    d.SetOutput(StrBuf(P("no/such/dir/out").c_str()), &e);
    EXPECT_TRUE(e.Test());
    EXPECT_NE(Text(e).find("write"), std::string::npos);

    // The output's final component is never followed as a link.
    ASSERT_EQ(symlink(P("target").c_str(), P("link").c_str()), 0);
    Error le;
    d.SetOutput(StrBuf(P("link").c_str()), &le);
    EXPECT_TRUE(le.Test());
    EXPECT_FALSE(access(P("target").c_str(), F_OK) == 0);

    Error oe;
    auto missing = Make(FST_BINARY, P("missing"));
    auto other = Make(FST_BINARY, P("missing2"));
    d.Compare(missing.get(), other.get(), DiffFlags(""), &oe);
    EXPECT_TRUE(oe.Test());
}

TEST_F(DiffTest, UnifiedDeletionWritesEveryLineOrReportsTheReadError) {
    Put(P("gone"), "a\nb\r\nc");
    auto f = Make(FST_BINARY, P("gone"));
    Diff d;
    Error e;
    d.SetOutput(StrBuf(P("out").c_str()), &e);
    d.WriteUnifiedDeletion(f.get(), &e);
    d.CloseOutput(&e);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(P("out")), "@@ -1,3 +0,0 @@\n-a\n-b\r\n-c\n");

    // A directory opens but cannot be read: an error, and nothing written.
    ASSERT_EQ(mkdir(P("dir").c_str(), 0700), 0);
    auto dirFile = Make(FST_BINARY, P("dir"));
    Diff d2;
    Error e2;
    d2.SetOutput(StrBuf(P("out2").c_str()), &e2);
    d2.WriteUnifiedDeletion(dirFile.get(), &e2);
    Error ce;
    d2.CloseOutput(&ce);
    EXPECT_TRUE(e2.Test());
    EXPECT_EQ(Get(P("out2")), "");
}

TEST_F(DiffTest, LongLinesAcrossBuffersCompareByTheirBytes) {
    // Lines longer than the 4096-byte buffer, equal but for one byte near the end.
    std::string big(10000, 'q'), big2 = big;
    big2[9990] = 'r';
    EXPECT_EQ(Run("a\n" + big + "\nz\n", "a\n" + big + "\nz\n", ""), "");
    std::string out = Run("a\n" + big + "\nz\n", "a\n" + big2 + "\nz\n", "");
    EXPECT_EQ(out.substr(0, 4), "2c2\n");
    EXPECT_EQ(Run("a\n" + big + " \n", "a\n" + big + "\t\t\r\n", "b"), "");
}

// Ctrl-C as the thread's WorkInterrupt, answering true from look `at` on (0: never), counting
// the looks at it.
struct CtrlCAt {
    int at = 0;
    int looks = 0;
    WorkInterrupt scope{[](void* self) {
                            auto* c = static_cast<CtrlCAt*>(self);
                            return ++c->looks == c->at || (c->at && c->looks > c->at);
                        },
                        this};
};

// Ctrl-C during a comparison. The analysis looks as it works (tokens compared, diagonals
// searched), not only when the files are read: Ctrl-C at any of its looks ends it there, with no
// snakes; and a Diff gives the interruption as its error and writes nothing. While writing, it
// looks at least every LookEvery lines and stops.
TEST_F(DiffTest, CtrlCEndsTheAnalysisAndTheOutput) {
    // Two unrelated files of 5,000 lines: most costly to compare, quick to read, and more
    // lines of output in each form than are written between two looks.
    std::string a, b;
    for (int i = 0; i < 5000; ++i) {
        a += "a" + std::to_string(i) + "\n";
        b += "b" + std::to_string(i) + "\n";
    }
    auto [fa, fb] = Files(a, b);
    DiffFlags lines;
    Error e;
    Sequence sa(fa.get(), lines, &e), sb(fb.get(), lines, &e);
    ASSERT_FALSE(e.Test());
    int analysisLooks = 0;
    {
        CtrlCAt never;
        DiffAnalysis whole(&sa, &sb);
        EXPECT_FALSE(whole.Interrupted());
        EXPECT_NE(whole.GetSnake(), nullptr);
        analysisLooks = never.looks;
    }
    ASSERT_GE(analysisLooks, 10);
    for (int at : {1, analysisLooks / 2, analysisLooks}) {
        CtrlCAt ctrlC{at};
        DiffAnalysis cut(&sa, &sb);
        EXPECT_TRUE(cut.Interrupted()) << at;
        EXPECT_EQ(cut.GetSnake(), nullptr) << at;
        EXPECT_EQ(ctrlC.looks, at);
    }

    // The Diff: Ctrl-C while reading or comparing is its error, and nothing is written.
    for (int at : {1, 4}) {
        CtrlCAt ctrlC{at};
        Diff d;
        Error de;
        d.Compare(fa.get(), fb.get(), lines, &de);
        EXPECT_EQ(Text(de), "Reading " + P("a") + " was interrupted.") << at;
        d.SetOutput(StrBuf(P("out").c_str()), &de);
        d.WriteDiff(lines);
        d.CloseOutput(&de);
        EXPECT_EQ(Get(P("out")), "") << at;
    }

    // Ctrl-C while writing: the writing stops at its next look.
    Diff d;
    d.Compare(fa.get(), fb.get(), lines, &e);
    ASSERT_FALSE(e.Test());
    for (const char* form : {"", "u", "c", "n", "h"}) {
        DiffFlags f(form);
        CtrlCAt ctrlC{1};
        d.SetOutput(StrBuf(P("out").c_str()), &e);
        d.WriteDiff(f);
        d.CloseOutput(&e);
        EXPECT_TRUE(d.Interrupted()) << form;
        EXPECT_EQ(ctrlC.looks, 1) << form;
        const std::string out = Get(P("out"));
        EXPECT_LE(std::count(out.begin(), out.end(), '\n'), Diff::LookEvery + 10) << form;
    }
    CtrlCAt never;
    d.SetOutput(StrBuf(P("out").c_str()), &e);
    d.WriteDiff(lines);
    d.CloseOutput(&e);
    EXPECT_FALSE(d.Interrupted());
    const std::string whole = Get(P("out"));
    EXPECT_EQ(std::count(whole.begin(), whole.end(), '<'), 5000);
}

}  // namespace
