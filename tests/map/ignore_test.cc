// Tests of the ignore rules: the texts one line expands to, the names setting, and decisions over
// real directory trees (every rule kind, negation order, directory rules, nearer and earlier
// files, the built-in rules, the deciding line, the cache of ignore files read, and the bounded
// cost of keep rules on a directory).
#include "map/ignore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/casemode.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/tunables.h"
#include "support/workinterrupt.h"

namespace {

StrBuf S(const std::string& s) {
    return StrBuf(StrPtr(s.data(), uint32_t(s.size())));
}

std::vector<std::string> Texts(const StrArray& a) {
    std::vector<std::string> out;
    for (int i = 0; i < a.Count(); ++i) out.emplace_back(a.Get(i)->Text(), a.Get(i)->Length());
    return out;
}

class IgnoreTree : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/z8ign.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        root = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + root + "'";
        (void)system(cmd.c_str());
    }

    // Writes a file below the root, making its directories.
    void Put(const std::string& name, const std::string& content) {
        std::string path = root + "/" + name;
        for (size_t i = root.size() + 1; (i = path.find('/', i)) != std::string::npos; ++i)
            mkdir(path.substr(0, i).c_str(), 0755);
        std::ofstream(path, std::ios::binary) << content;
    }
    std::string P(const std::string& name) const { return root + "/" + name; }

    int Reject(Ignore& ig, const std::string& name, const std::string& names = ".z8ignore",
               const char* config = nullptr, StrBuf* out = nullptr) {
        StrBuf c(config ? config : "");
        return ig.Reject(S(P(name)), S(names), config ? &c : nullptr, out);
    }
    int RejectDir(Ignore& ig, const std::string& name, const std::string& names = ".z8ignore") {
        return ig.RejectDir(S(P(name)), S(names));
    }

    std::string root;
};

TEST(IgnoreExpand, OneLineGivesItsPatternsAndMarker) {
    struct Case {
        const char* line;
        std::vector<std::string> want;
    } cases[] = {
        {"foo.txt",
         {"D/foo.txt", "D/.../foo.txt", "D/foo.txt/...", "D/.../foo.txt/...", "#LINE 7:foo.txt"}},
        {"*.obj", {"D/....obj", "D/....obj/...", "#LINE 7:*.obj"}},
        {"\\build\\", {"D/build/...", "#LINE 7:\\build\\"}},
        {"/bin/", {"D/bin/...", "#LINE 7:/bin/"}},
        {"build/", {"D/build/...", "D/.../build/...", "#LINE 7:build/"}},
        {"!keep.log",
         {"!D/keep.log", "!D/.../keep.log", "!D/keep.log/...", "!D/.../keep.log/...",
          "#LINE 7:!keep.log"}},
        // A '*' after the leading ones keeps the anchored form; "**" spans directories.
        {"*a*", {"D/*a*", "D/...a*", "D/*a*/...", "D/...a*/...", "#LINE 7:*a*"}},
        {"src/**", {"D/src/...", "D/.../src/...", "#LINE 7:src/**"}},
        {"a...b",
         {"### SENSELESS JUXTAPOSITION D/a...b", "### SENSELESS JUXTAPOSITION D/.../a...b",
          "### SENSELESS JUXTAPOSITION D/a...b/...", "### SENSELESS JUXTAPOSITION D/.../a...b/...",
          "#LINE 7:a...b"}},
    };
    for (const Case& c : cases) {
        StrArray texts;
        Ignore::ExpandPattern(StrBuf(c.line), StrBuf("D"), 7, texts);
        EXPECT_EQ(Texts(texts), c.want) << c.line;
    }
}

TEST(IgnoreNames, SemicolonsSeparateAndASlashMakesAFixedFile) {
    struct Case {
        const char* names;
        std::vector<std::string> fixed;
        std::vector<std::string> plain;
    } cases[] = {
        {"a;b/c", {"b/c"}, {"a"}},
        {"x/y", {"x/y"}, {}},
        {";;.z8ignore;;/etc/ign;", {"/etc/ign"}, {".z8ignore"}},
        {"one", {}, {"one"}},
    };
    for (const Case& c : cases) {
        Ignore ig;
        StrArray fixed, plain;
        EXPECT_EQ(ig.ListFileNames(StrBuf(c.names), 1, 0, fixed), int(c.fixed.size()));
        EXPECT_EQ(ig.ListFileNames(StrBuf(c.names), 0, 1, plain), int(c.plain.size()));
        EXPECT_EQ(Texts(fixed), c.fixed) << c.names;
        EXPECT_EQ(Texts(plain), c.plain) << c.names;
    }
}

TEST_F(IgnoreTree, EveryRuleKindOverATree) {
    Put(".z8ignore",
        "# a comment\n"
        "\n"
        "  *.o  \n"
        "/bin/\n"
        "build/\n"
        "tmp\n"
        "*.log\n"
        "!keep.log\n"
        "!late.txt\n"
        "*.txt\n"
        "\\#hash\n"
        "a...b\n"
        "deep/**/x.c\n");
    // A nearer file wins over a farther one.
    Put("sub/.z8ignore", "!*.o\n");
    Ignore ig;
    struct Case {
        const char* path;
        int want;
    } cases[] = {
        {"x.o", 1},          {"d1/d2/x.o", 1},  {"sub/x.o", 0},   {"sub/y/x.o", 0},
        {"bin/x", 1},        {"sub/bin/x", 0},  {"build/x", 1},   {"sub/build/y/z", 1},
        {"buildx", 0},       {"tmp", 1},        {"tmp/inner", 1}, {"a/tmp/inner", 1},
        {"x.log", 1},        {"d/keep.log", 0}, {"keep.log", 0},  {"late.txt", 1},
        {"#hash", 1},        {"a...b", 0},      {"axyzb", 0},     {"deep/x.c", 0},
        {"deep/q/r/x.c", 1}, {"plain.c", 0},    {".z8ignore", 0}, {"sub/.z8root", 1},
        {".z8root/f", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Reject(ig, c.path), c.want) << c.path;
    // Asked again in another order, with the rules built for other directories in between.
    for (int i = int(std::size(cases)) - 1; i >= 0; --i)
        EXPECT_EQ(Reject(ig, cases[i].path), cases[i].want) << cases[i].path;
}

TEST_F(IgnoreTree, DirectoriesAndKeepRulesInside) {
    Put("one/.z8ignore", "build/\n!build/keep.txt\n");
    Put("two/.z8ignore", "!build/keep.txt\nbuild/\n");
    Put("three/.z8ignore", "*\n!*.c\n");
    Ignore ig;
    // A keep line further down reaches into the directory, so the directory is walked.
    EXPECT_EQ(RejectDir(ig, "one/build"), 0);
    EXPECT_EQ(Reject(ig, "one/build/keep.txt"), 0);
    EXPECT_EQ(Reject(ig, "one/build/other.txt"), 1);
    EXPECT_EQ(RejectDir(ig, "two/build"), 1);
    EXPECT_EQ(Reject(ig, "two/build/keep.txt"), 1);
    EXPECT_EQ(RejectDir(ig, "three/src"), 0);
    EXPECT_EQ(Reject(ig, "three/src/x.h"), 1);
    EXPECT_EQ(Reject(ig, "three/src/x.c"), 0);
    // The configuration file is ignored as a file only.
    EXPECT_EQ(ig.RejectDir(S(P("cfg/.z8config")), S(".z8ignore"), nullptr), 0);
    StrBuf config(".z8config");
    EXPECT_EQ(ig.Reject(S(P("cfg/.z8config")), S(".z8ignore"), &config), 1);
    EXPECT_EQ(ig.RejectDir(S(P("cfg/.z8config")), S(".z8ignore"), &config), 0);
    EXPECT_EQ(ig.Reject(S(P("cfg/.z8config/inner")), S(".z8ignore"), &config), 0);
    EXPECT_EQ(ig.Reject(S(P("cfg/.z8config")), S(".z8ignore"), nullptr), 0);
}

TEST_F(IgnoreTree, NamesEarlierInTheSettingWinAndFixedFilesApplyEverywhere) {
    Put("ws/first", "!*.tmp\n");
    Put("ws/second", "*.tmp\n*.bak\n");
    Put("elsewhere/list", "*.bak\n!x.bak\n");
    Ignore ig;
    EXPECT_EQ(Reject(ig, "ws/a.tmp", "first;second"), 0);
    EXPECT_EQ(Reject(ig, "ws/a.tmp", "second;first"), 1);
    EXPECT_EQ(Reject(ig, "ws/a.bak", "first;second"), 1);
    std::string fixed = P("elsewhere/list");
    EXPECT_EQ(Reject(ig, "ws/sub/y.bak", fixed), 1);
    EXPECT_EQ(Reject(ig, "ws/sub/x.bak", fixed), 0);
    EXPECT_EQ(Reject(ig, "ws/sub/x.bak", "unset"), 0);
    EXPECT_EQ(Reject(ig, "ws/sub/.z8root", "unset"), 1);
}

TEST_F(IgnoreTree, OutNamesTheDecidingFileAndLine) {
    Put(".z8ignore", "*.log\n\n  !keep.log\n");
    Ignore ig;
    StrBuf out;
    EXPECT_EQ(Reject(ig, "d/x.log", ".z8ignore", nullptr, &out), 1);
    EXPECT_EQ(std::string(out.Text()), P(".z8ignore") + ":1:*.log");
    EXPECT_EQ(Reject(ig, "keep.log", ".z8ignore", nullptr, &out), 0);
    EXPECT_EQ(std::string(out.Text()), P(".z8ignore") + ":3:!keep.log");
    EXPECT_EQ(Reject(ig, "r/.z8root", ".z8ignore", nullptr, &out), 1);
    EXPECT_EQ(std::string(out.Text()), "- defaults:1:**/.z8root");
}

TEST_F(IgnoreTree, FilesAreReadOncePerObject) {
    Put("a/.z8ignore", "*.x\n");
    Ignore ig;
    EXPECT_EQ(Reject(ig, "a/f.x"), 1);
    // Changed, removed or added ignore files are not read again by the same object...
    Put("a/.z8ignore", "*.y\n");
    Put(".z8ignore", "*.z\n");
    EXPECT_EQ(Reject(ig, "a/g.x"), 1);
    EXPECT_EQ(Reject(ig, "a/g.y"), 0);
    EXPECT_EQ(Reject(ig, "a/g.z"), 0);
    // ...but a directory not seen before is looked at, and a new object reads them all.
    Put("a/b/.z8ignore", "*.w\n");
    EXPECT_EQ(Reject(ig, "a/b/h.w"), 1);
    EXPECT_EQ(Reject(ig, "a/b/h.x"), 1);
    Ignore fresh;
    EXPECT_EQ(Reject(fresh, "a/g.y"), 1);
    EXPECT_EQ(Reject(fresh, "a/g.z"), 1);
}

TEST_F(IgnoreTree, SiblingDirectoriesKeepTheirOwnRules) {
    Put("a/.z8ignore", "*.a\n");
    Put("b/.z8ignore", "*.b\n");
    Ignore ig;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Reject(ig, "a/f.a"), 1);
        EXPECT_EQ(Reject(ig, "b/f.b"), 1);
        EXPECT_EQ(Reject(ig, "a/g.a"), 1);
        EXPECT_EQ(Reject(ig, "a/g.b"), 0);
        EXPECT_EQ(Reject(ig, "c/g.a"), 0);
    }
}

TEST_F(IgnoreTree, UnreadableIgnoreFilesHaveNoRules) {
    // A directory and a named pipe where ignore files would be: neither is read.
    ASSERT_EQ(mkdir(P(".z8ignore").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(P("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(P("sub/.z8ignore").c_str(), 0600), 0);
    Ignore ig;
    EXPECT_EQ(Reject(ig, "sub/x.o"), 0);
    EXPECT_EQ(Reject(ig, "missing/dir/x.o", "nofile;/no/such/file"), 0);
}

// Keep rules whose join with a directory once searched for millions of steps each, 64 of them
// (the rules fuzzing found) against a directory of 40 '(': they do not reach into it, and are
// decided without a join. With a rejecting line before them the directory is ignored; with a
// keep line after them that does reach in, it is walked.
TEST_F(IgnoreTree, KeepRulesOnADirectoryNeedNoJoin) {
    std::string crafted;
    for (int k = 1; k <= 64; ++k) crafted += "!/*%%1*%%2*!/x" + std::to_string(k) + "\n";
    const std::string dir(40, '(');
    Put("one/.z8ignore", crafted);
    Put("two/.z8ignore", "((*/\n" + crafted);
    Put("three/.z8ignore", "((*/\n" + crafted + "!/((*/keep\n");
    const int savedTrace = Tunables::Get(DT_MAP);
    Tunables::Set("map=3");
    testing::internal::CaptureStdout();
    Ignore ig;
    const int one = RejectDir(ig, "one/" + dir);
    const int two = RejectDir(ig, "two/" + dir);
    const int three = RejectDir(ig, "three/" + dir);
    std::string trace = testing::internal::GetCapturedStdout();
    Tunables::SetValue(DT_MAP, savedTrace);
    EXPECT_EQ(one, 0);
    EXPECT_EQ(two, 1);
    EXPECT_EQ(three, 0);
    EXPECT_EQ(trace.find("map joined"), std::string::npos);
    EXPECT_NE(trace.find("match[+" + P("three/((*/keep/...") + "]KEEP"), std::string::npos)
        << trace;
}

// Keep rules whose join with a directory cannot finish within its bound (rules with more
// wildcards than a join may number, directories whose names hold wildcard characters): the
// directory may hold kept files, so it is kept and walked; each directory's joins have a bound
// of their own, so one directory's crafted name or rules cost the next nothing, within a walk
// or after it. Each row: the root ignore file, then the directories checked (in order, in one
// walk and then again in a second) and whether each is ignored.
TEST_F(IgnoreTree, KeepRulesAJoinCannotDecideKeepTheDirectory) {
    std::string crafted;
    for (int k = 1; k <= 64; ++k)
        crafted += "!/*%%1*%%2*%%3*%%4*%%5*%%6*%%7*%%8*%%9*!/x" + std::to_string(k) + "\n";
    struct Case {
        std::string rules;
        std::vector<std::pair<std::string, int>> dirs;
    };
    std::vector<std::pair<std::string, int>> parens;
    for (int d = 0; d < 8; ++d) parens.emplace_back(std::string(40 + d, '('), 0);
    const Case cases[] = {
        {"*\n!**.keep\n!**a**a**a**a**a**a**a**a**a**.keep\n",
         {{"one", 0},
          {"one/a0000...a...a...a...a...a...a...a...a...a", 0},
          {"one/zz*v", 0},
          {"one/zzplain", 0},
          {"two/zz*v", 0}}},
        {"((*/\n" + crafted, parens},
        // A rule that is decided at once still rejects.
        {"((*/\n!/x\n", {{"((((", 1}}},
    };
    const int savedTrace = Tunables::Get(DT_MAP);
    for (const Case& c : cases) {
        Put(".z8ignore", c.rules);
        Ignore ig;
        Tunables::Set("map=3");
        testing::internal::CaptureStdout();
        std::vector<int> got[2];
        for (int walk = 0; walk < 2; ++walk) {
            IgnoreWalk scope(&ig);
            for (const auto& d : c.dirs) got[walk].push_back(RejectDir(ig, d.first));
            EXPECT_FALSE(scope.error.Test()) << c.rules;
        }
        std::string trace = testing::internal::GetCapturedStdout();
        Tunables::SetValue(DT_MAP, savedTrace);
        std::vector<int> want;
        for (const auto& d : c.dirs) want.push_back(d.second);
        EXPECT_EQ(got[0], want) << c.rules;
        EXPECT_EQ(got[1], want) << c.rules;
        // Out of a walk alike.
        EXPECT_EQ(RejectDir(ig, c.dirs.back().first), c.dirs.back().second);
        int joins = 0;
        for (size_t at = 0; (at = trace.find("map joined", at)) != std::string::npos; ++at) ++joins;
        EXPECT_LE(joins, 2 * int(c.dirs.size())) << c.rules;
    }
}

// Lines that are one plain name match a path only through a component of that name, so they are
// looked up by name rather than tried one by one: a 120-deep chain of folders (c000 to c119),
// each with an ignore file of 1,000 lines that are pieces of the folders' names (every one found
// in the path, none a whole component), is decided within the walk's budget; tried one by one,
// each check there would search the path for every line of every file above it and match its
// patterns, past what a walk may spend. The names still decide as lines do: "c061" in the file
// at depth 60 ignores what lies below c061, "q" ignores the file q (and Q when the case mode
// folds), and "!keep" after "Keep" keeps the file keep (and KEEP when the mode folds).
TEST_F(IgnoreTree, PlainNamesAreDecidedByLookupInADeepChain) {
    auto folder = [](int d) {
        char name[8];
        snprintf(name, sizeof name, "c%03d", d);
        return std::string(name);
    };
    std::vector<std::string> pieces;
    for (int d = 0; d < 120; ++d)
        for (size_t length = 1; length < 4; ++length)
            for (size_t at = 0; at + length <= 4; ++at) {
                std::string piece = folder(d).substr(at, length);
                if (std::find(pieces.begin(), pieces.end(), piece) == pieces.end())
                    pieces.push_back(piece);
            }
    std::string lines;
    for (size_t i = 0; i < 1000; ++i) lines += pieces[i % pieces.size()] + "\n";
    lines += "q\n";
    std::string dir;
    for (int d = 0; d < 120; ++d) {
        dir += folder(d) + "/";
        Put(dir + ".z8ignore", d == 60   ? lines + "c061\n"
                               : d == 90 ? "Keep\n" + lines + "!keep\n"
                                         : lines);
    }
    const int savedCase = CaseMode;
    for (int mode : {CaseSensitive, CaseInsensitive}) {
        CaseMode = mode;
        Ignore ig;
        IgnoreWalk walk(&ig);
        std::string at;
        for (int d = 0; d < 120; ++d) {
            // Below c090, "!keep" may reach into a directory: it is kept and walked.
            EXPECT_EQ(RejectDir(ig, at + folder(d)), d > 60 && d <= 90 ? 1 : 0) << d;
            at += folder(d) + "/";
            EXPECT_EQ(Reject(ig, at + "f.c"), d > 60 ? 1 : 0) << d;
            EXPECT_EQ(Reject(ig, at + "q"), 1) << d;
            EXPECT_EQ(Reject(ig, at + "Q"), mode == CaseSensitive && d <= 60 ? 0 : 1) << d;
        }
        EXPECT_EQ(Reject(ig, at + "keep"), 0);
        EXPECT_EQ(Reject(ig, at + "KEEP"), mode == CaseSensitive ? 1 : 0);
        EXPECT_FALSE(walk.error.Test());
    }
    CaseMode = savedCase;
}

// Deep trees as a repository may hold them, checked as a walk checks them (each folder as a
// directory, then a file in it): the rules of a folder are made from its parent's once, and a
// check looks at its path once whatever the number of ignore files above it, so the work of the
// walk grows with the bytes of the paths checked, not with their square. A chain of 1,200
// folders holds an ignore file in each (".z8ignore", a name no path holds) and one at its top
// ("top", "*.o"); 1,000 sibling folders lie 3,000 characters deep.
TEST_F(IgnoreTree, ChecksInDeepTreesCostWhatTheirPathsCost) {
    std::vector<std::string> chain, siblings;
    std::string path = "chain";
    Put("chain/top", "*.o\n");
    Put("chain/.z8ignore", "*.o\n");
    for (int d = 0; d < 1200; ++d) {
        chain.push_back(path += "/a");
        ASSERT_EQ(mkdir(P(path).c_str(), 0755), 0);
        std::ofstream(P(path + "/.z8ignore")) << "x\n";
    }
    std::string deep = "siblings";
    while (deep.size() < 3000) deep += "/" + std::string(99, 'd');
    Put(deep + "/.z8ignore", "");
    Put("siblings/.z8ignore", "*.o\n");
    for (int i = 0; i < 1000; ++i) {
        siblings.push_back(deep + "/s" + std::to_string(i));
        ASSERT_EQ(mkdir(P(siblings.back()).c_str(), 0755), 0);
    }
    struct Case {
        const char* what;
        const std::vector<std::string>& folders;
        const char* names;
    } cases[] = {
        {"a chain with one ignore file at the top", chain, "top"},
        {"a chain with one in every folder", chain, ".z8ignore"},
        {"sibling folders 3,000 characters deep", siblings, ".z8ignore"},
    };
    for (const Case& c : cases) {
        Ignore ig;
        IgnoreWalk walk(&ig);
        long long bytes = 0;
        int wrong = 0;
        for (const std::string& f : c.folders) {
            wrong += RejectDir(ig, f, c.names) != 0;
            wrong += Reject(ig, f + "/f.o", c.names) != 1;
            bytes += 2 * static_cast<long long>(P(f).size());
        }
        EXPECT_EQ(wrong, 0) << c.what;
        EXPECT_FALSE(walk.error.Test()) << c.what;
        // What the checks cost: at most some 64 units a byte (each of the 1,200 ignore files
        // above a folder deep in the chain takes a look-up of its name); a check that looked at
        // each file's part of the path, or walked up the folders above, would take hundreds.
        EXPECT_LT(walk.Work(), 128 * bytes) << c.what;
    }
}

// Ctrl-C wherever it comes (reading an ignore file, making its rules, a check) leaves nothing
// behind that changes a later answer: a file it left unread is read when next needed. The
// checks run once to count the looks at Ctrl-C they make; then, for each look, a new object
// runs them interrupted there, and again, uninterrupted, with the answers of a fresh object.
TEST_F(IgnoreTree, CtrlCAnywhereChangesNoLaterAnswer) {
    std::string many;
    for (int i = 0; i < 2500; ++i) many += "x" + std::to_string(i) + "\n";
    Put(".z8ignore", many + "*.o\n");
    Put("a/.z8ignore", many + "!keep.o\n");
    Put("a/b/.z8ignore", "*.c\n");
    auto answers = [&](Ignore& ig) {
        std::vector<int> out;
        for (const char* name : {"f.o", "x7", "a/keep.o", "a/b/g.c", "a/b/h.o", "a/b/h.txt"})
            out.push_back(Reject(ig, name));
        out.push_back(RejectDir(ig, "a/b"));
        // Last in the folder of the first: the next walk begins where this one ended.
        out.push_back(Reject(ig, "g.o"));
        return out;
    };
    const std::vector<int> want{1, 1, 0, 1, 1, 0, 0, 1};
    struct Interrupt {
        int at;  // the look that answers Ctrl-C (0: none)
        int looks = 0;
    };
    auto check = [](void* data) {
        auto* i = static_cast<Interrupt*>(data);
        return ++i->looks == i->at;
    };
    Interrupt counting{0};
    {
        Ignore ig;
        WorkInterrupt scope(check, &counting);
        IgnoreWalk walk(&ig);
        EXPECT_EQ(answers(ig), want);
    }
    ASSERT_GE(counting.looks, 6);
    for (int at = 1; at <= counting.looks; ++at) {
        Ignore ig;
        Interrupt ctrlC{at};
        {
            WorkInterrupt scope(check, &ctrlC);
            IgnoreWalk walk(&ig);
            answers(ig);
            EXPECT_TRUE(scope.Interrupted()) << at;
        }
        IgnoreWalk walk(&ig);
        EXPECT_EQ(answers(ig), want) << at;
        EXPECT_FALSE(walk.error.Test()) << at;
    }
}

// What the rules of ignore files may hold and cost. Each row: an ignore file and where it lies,
// a file checked in that directory and the answer; error: the check fails the walk (naming the
// file) and answers "not ignored". The rules hold only the part of a path below their file's
// directory, so a file deep down holds what one at the top holds; with the ceiling of the bytes
// held lowered to 4 MB, 2,000 one-letter lines (about 2.7 MB) fit and 4,000 do not. 60,000
// lines whose text the name holds, so that each is searched for and matched, cost more than a
// check may spend; a name that holds none of them passes them over.
TEST_F(IgnoreTree, IgnoreFilesTooLargeOrCostlyFailTheWalk) {
    std::string deep;
    while (deep.size() < 3000) deep += std::string(99, 'd') + "/";
    std::string letters, costly;
    for (int i = 0; i < 2000; ++i) letters += "a\n";
    for (int i = 0; i < 60000; ++i) costly += "b*a*y\n";
    // Past the bytes that may be held, even a file of comments alone is not read whole.
    std::string comments;
    while (comments.size() < (80 << 10)) comments += "# " + std::string(60, 'x') + "\n";
    struct Case {
        std::string dir;
        std::string rules;
        std::string name;
        int rejected;
        bool error;
        long long ceiling;
    };
    const long long saved = MapBudget::ceilingBytes;
    const Case cases[] = {
        {"", letters, "a", 1, false, 4 << 20},
        {deep, letters, "a", 1, false, 4 << 20},
        {"", letters + letters, "a", 0, true, 4 << 20},
        {deep, letters + letters, "a", 0, true, 4 << 20},
        {"", costly, std::string(40, 'b') + "y", 0, true, saved},
        {"", costly, std::string(40, 'c') + "y", 0, false, saved},
        {"", comments + "a\n", "a", 0, true, 64 << 10},
    };
    int n = 0;
    for (Case c : cases) {
        MapBudget::ceilingBytes = c.ceiling;
        c.dir = "c" + std::to_string(n++) + "/" + c.dir;
        Put(c.dir + ".z8ignore", c.rules);
        Ignore ig;
        {
            IgnoreWalk walk(&ig);
            EXPECT_EQ(Reject(ig, c.dir + c.name), c.rejected) << c.dir.size();
            EXPECT_EQ(walk.error.Test(), c.error) << c.dir.size();
            if (c.error) {
                StrBuf text;
                walk.error.Fmt(text);
                EXPECT_NE(std::string(text.Text()).find(P(c.dir + ".z8ignore")), std::string::npos)
                    << text.Text();
            }
        }
        // A check of its own has nowhere to fail: the file has no rules, or the line does not
        // match.
        EXPECT_EQ(Reject(ig, c.dir + c.name), c.rejected);
    }
    MapBudget::ceilingBytes = saved;
}

// The answer for a path does not depend on what other walks read, and what one walk's ignore
// files hold does not hold back the next. With the bytes the rules may take lowered to 4 MB, two
// folders' files of 2,000 one-letter lines (about 2.7 MB each) cannot be held together: each
// walk over one of them forgets the rules made before. A file changed after it was read, or
// made in a folder already looked at, still answers as the client first saw it (the content
// read is kept and the rules made from it again); a small new file in between is read. Each
// row is one walk (a check, and whether it is ignored), or a file written between walks.
TEST_F(IgnoreTree, WalksAnswerAlikeWhateverOthersRead) {
    std::string letters;
    for (int i = 0; i < 2000; ++i) letters += "a\n";
    Put("one/.z8ignore", letters);
    Put("two/.z8ignore", letters);
    Put("small/.z8ignore", "*.x\n");
    struct Step {
        std::string path;
        std::string text;  // a file to write, or
        int ignored;       // the answer of a walk's check of path
    };
    const Step steps[] = {
        {"small/f.x", "", 1},
        {"small/sub/f.x", "", 1},
        {"small/.z8ignore", "*.y\n", -1},
        {"small/sub/.z8ignore", "!*.x\n", -1},
        {"one/a", "", 1},
        {"small/f.x", "", 1},
        {"small/f.y", "", 0},
        {"two/a", "", 1},
        {"new/.z8ignore", "*.z\n", -1},
        {"new/f.z", "", 1},
        {"small/sub/f.x", "", 1},
        {"one/a", "", 1},
        {"small/f.x", "", 1},
    };
    const long long saved = MapBudget::ceilingBytes;
    MapBudget::ceilingBytes = 4 << 20;
    Ignore ig;
    for (const Step& s : steps) {
        if (s.ignored < 0) {
            Put(s.path, s.text);
            continue;
        }
        IgnoreWalk walk(&ig);
        EXPECT_EQ(Reject(ig, s.path), s.ignored) << s.path;
        EXPECT_FALSE(walk.error.Test()) << s.path;
    }
    MapBudget::ceilingBytes = saved;
}

// With the case mode folding, "A/.z8ignore" and "a/.z8ignore" are still two files to this file
// system: the rules read under one spelling never answer for the other, whichever was read
// first (a folded cache once answered for a folder by a file of another folder read before).
TEST_F(IgnoreTree, ASpellingReadBeforeAnswersForNoOther) {
    Put("A/.z8ignore", "*.x\n");
    ASSERT_EQ(mkdir(P("a").c_str(), 0755), 0);
    const int savedCase = CaseMode;
    CaseMode = CaseInsensitive;
    for (const bool upperFirst : {true, false}) {
        Ignore ig;
        IgnoreWalk walk(&ig);
        for (const char* name :
             upperFirst ? std::vector{"A/f.x", "a/f.x"} : std::vector{"a/f.x", "A/f.x"})
            EXPECT_EQ(Reject(ig, name), name[0] == 'A' ? 1 : 0) << name << upperFirst;
    }
    CaseMode = savedCase;
}

// The cache stores a copy of an entry with all it knows of the file: what it read, its rules,
// and whether it was too large or left unread (an entry taken for one with no rules would
// answer "not ignored" for ever).
TEST(IgnoreTableTest, AStoredEntryKeepsWhatItKnows) {
    struct Case {
        const char* text;
        bool read, tooLarge, unread;
    } cases[] = {
        {"*.o\n", true, false, false},
        {"", false, true, false},
        {"", false, false, true},
        {"!x\n", true, true, false},
    };
    IgnoreTable table;
    for (const Case& c : cases) {
        IgnoreTableEntry entry;
        entry.path.Set(c.text);
        entry.path.Append(c.tooLarge ? "/large" : c.unread ? "/unread" : "/read");
        entry.prefix.Set("/ws");
        entry.text.Set(c.text);
        entry.read = c.read;
        entry.tooLarge = c.tooLarge;
        entry.unread = c.unread;
        entry.rules.Add(StrBuf("#FILE x"), 0, IgnoreRule::File);
        entry.ruleBytes = 77;
        Error e;
        ASSERT_TRUE(table.Put(&entry, &e));
        const IgnoreTableEntry* held = table.Find(entry.path);
        ASSERT_TRUE(held) << entry.path.Text();
        EXPECT_NE(held, &entry);
        EXPECT_EQ(std::string(held->prefix.Text()), "/ws");
        EXPECT_EQ(std::string(held->text.Text()), c.text);
        EXPECT_EQ(held->read, c.read) << entry.path.Text();
        EXPECT_EQ(held->tooLarge, c.tooLarge) << entry.path.Text();
        EXPECT_EQ(held->unread, c.unread) << entry.path.Text();
        EXPECT_EQ(held->rules.Count(), 1);
        EXPECT_EQ(held->ruleBytes, 77);
    }
}

}  // namespace
