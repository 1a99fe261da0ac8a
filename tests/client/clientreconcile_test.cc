// Tests of the reconcile services end to end against the stand-in server: missing, unchanged,
// changed and new files, batches of replies, the summary walk, moved files found by digest and by
// the lines they share, the ignore rules and the map in the walk, and the server's directory kept
// inside the permitted roots.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "map/mapbudget.h"
#include "scenariosuite.h"
#include "support/casemode.h"
#include "support/md5digest.h"
#include "support/pathconfinement.h"
#include "support/scopedenv.h"
#include "support/strbuf.h"
#include "support/workinterrupt.h"
#include "workspacetest.h"

namespace {

std::string Md5(const std::string& a) {
    Md5Digest md5;
    md5.Update(a.data(), uint32_t(a.size()));
    StrBuf out;
    md5.FinalHex(&out);
    return Str(out);
}

// The test hook between the reach of a path and the act: the first reach of `at` replaces it
// with `with` (a link prepared outside the walk), as a racing process could.
struct SwapAtReach {
    std::string at;
    std::string with;
    bool done = false;

    static inline SwapAtReach* active = nullptr;
    static void Hook(const StrPtr& path) {
        if (!active || active->done || Str(path) != active->at) return;
        active->done = rename(active->with.c_str(), active->at.c_str()) == 0;
    }
};

// How far this process has read the folder (0: not at all), from /proc/self/fdinfo, and how
// many descriptors it holds open on it.
long long ReadPosition(const std::string& folder, int* open) {
    long long read = 0;
    *open = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(fd.path(), ec) != folder) continue;
        ++*open;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        for (std::string line; std::getline(info, line);)
            if (line.rfind("pos:", 0) == 0 && std::atoll(line.c_str() + 4))
                read = std::atoll(line.c_str() + 4);
    }
    return read;
}

// Ctrl-C pressed at the walk's first look for it once it has begun to read the folder's names
// (or once it has read them all): whether that look came while the walk was still listing the
// folder (had not read all its names, or still held the listing open to put them in order).
struct PressWhileListing {
    std::string folder;
    long long end = 0;  // where a listing of the folder ends
    bool atEnd = false;
    bool pressed = false;
    bool whileListing = false;

    static bool Check(void* data) {
        auto* p = static_cast<PressWhileListing*>(data);
        int open = 0;
        const long long at = ReadPosition(p->folder, &open);
        if (!at || (p->atEnd && at != p->end)) return false;
        p->pressed = true;
        p->whileListing = p->atEnd ? open > 1 : at != p->end;
        return true;
    }
};

class ReconcileTest : public ScenarioSuite {
protected:
    void SetUp() override {
        ASSERT_TRUE(server->Ok());
        Run({"forget"});
    }

    Log Run(const std::vector<std::string>& argv) {
        LoggingUi ui;
        RunIn(server->Port(), place.ws, ui, argv);
        return ui.log;
    }
    // A file in the workspace (its directories made) and, with depot, the same name in the
    // depot holding depot's text.
    void Put(const std::string& name, const std::string& text, const char* depot = nullptr) {
        std::string path = place.ws + "/" + name;
        for (size_t i = place.ws.size() + 1; (i = path.find('/', i)) != std::string::npos; ++i)
            mkdir(path.substr(0, i).c_str(), 0755);
        std::ofstream(path, std::ios::binary) << text;
        if (depot) Run({"store", name, depot});
    }
    // Confines the client to the workspace, its temporary directory inside it.
    void ConfineToWorkspace(ScopedEnv& env) {
        env.Set("Z8CLIENTPATH", place.ws);
        const std::string temp = place.ws + "/.tmp";
        mkdir(temp.c_str(), 0755);
        env.Set("TEMP", temp);
    }
    // The info lines of a command, without "info ".
    static std::vector<std::string> Infos(const Log& log) {
        std::vector<std::string> out;
        for (const std::string& l : log.lines)
            if (l.rfind("info ", 0) == 0) out.push_back(l.substr(5));
        return out;
    }

    TempWorkspace place;
};

TEST_F(ReconcileTest, KnownFilesAreCheckedAndNewOnesFound) {
    Put("a.txt", "alpha\n", "alpha\n");
    Put("b.txt", "bravo, changed\n", "bravo\n");
    Put("d/e/f.txt", "foxtrot\n", "foxtrot\n");
    Run({"store", "gone.txt", "golf\n"});
    Put("new.txt", "new\n");
    Put("d/new.bin", std::string("\0\1\2", 3));
    Put(".z8root", "");
    ASSERT_EQ(symlink("a.txt", (place.ws + "/lnk").c_str()), 0);

    Log ui = Run({"reconcile", "--no-match"});
    EXPECT_EQ(Infos(ui), (std::vector<std::string>{
                             "a.txt - same",
                             "b.txt - changed",
                             "d/e/f.txt - same",
                             "gone.txt - missing",
                             // With a file missing, the sizes of new files go along.
                             "d/new.bin - added size=3",
                             "lnk - added size=5",
                             "new.txt - added size=4",
                             "batches: 3",
                         }))
        << ui.All();

    // Digests (a link's is its text and a newline) and times instead.
    struct stat sb;
    ASSERT_EQ(stat((place.ws + "/new.txt").c_str(), &sb), 0);
    ui = Run({"reconcile", "--no-match", "--digest", "--time"});
    EXPECT_TRUE(ui.Has("info new.txt - added digest=" + Md5("new\n") +
                       " time=" + std::to_string(sb.st_mtime)))
        << ui.All();
    EXPECT_TRUE(ui.Has("info lnk - added digest=" + Md5("a.txt\n"))) << ui.All();
    EXPECT_TRUE(ui.Has("info d/new.bin - added digest=" + Md5(std::string("\0\1\2", 3))))
        << ui.All();

    // Without traverse only the top directory is walked.
    ui = Run({"reconcile", "--no-match", "--no-traverse"});
    EXPECT_FALSE(ui.Has("d/new.bin")) << ui.All();
    EXPECT_TRUE(ui.Has("info new.txt - added")) << ui.All();
}

TEST_F(ReconcileTest, AMatchingTimeIsSameWithoutReadingTheFile) {
    Put("t.txt", "text\n");
    // Same size, other content: only the time makes it "same".
    Run({"store", "-m", "1600000000", "t.txt", "TEXT\n"});
    struct timeval times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimes((place.ws + "/t.txt").c_str(), times), 0);
    ASSERT_EQ(chmod((place.ws + "/t.txt").c_str(), 0), 0);
    Log ui = Run({"reconcile", "--no-match"});
    EXPECT_TRUE(ui.Has("info t.txt - same")) << ui.All();
    chmod((place.ws + "/t.txt").c_str(), 0644);
}

TEST_F(ReconcileTest, RepliesGoInBatchesOfAThousand) {
    mkdir((place.ws + "/many").c_str(), 0755);
    for (int i = 0; i < 2500; ++i) std::ofstream(place.ws + "/many/f" + std::to_string(i)) << i;
    Log ui = Run({"reconcile", "--no-match"});
    EXPECT_TRUE(ui.Has("info batches: 1000 1000 500")) << ui.lines.size();
    EXPECT_EQ(ui.Count(" - added"), 2500);
}

TEST_F(ReconcileTest, TheSummaryReportsEachPlaceOnce) {
    Put("src/known.c", "k\n", "k\n");
    Put("src/deep/new.c", "n\n");
    Put("src/new2.c", "n\n");
    Put("newdir/a/b.txt", "b\n");
    Put("newdir/c.txt", "c\n");
    Put("top.txt", "t\n");
    Put("top2.txt", "t\n");
    Put("known.txt", "k\n", "k\n");
    Log ui = Run({"reconcile", "--summary"});
    std::vector<std::string> added;
    for (const std::string& l : Infos(ui))
        if (l.find(" - added") != std::string::npos) added.push_back(l);
    EXPECT_EQ(added, (std::vector<std::string>{"newdir/... - added", "src/... - added",
                                               "top.txt - added", "top2.txt - added"}))
        << ui.All();

    ui = Run({"reconcile", "--summary", "--skip-current"});
    EXPECT_TRUE(ui.Has("info ... - added") || ui.Has("info " + place.ws + "/... - added"))
        << ui.All();
    EXPECT_EQ(ui.Count(" - added"), 1) << ui.All();

    // A map line that excludes a directory keeps its files from being reported.
    ui = Run({"reconcile", "--summary", "--map", place.ws + "/...", "--map",
              "-" + place.ws + "/src/...", "--map", "-" + place.ws + "/newdir/..."});
    EXPECT_FALSE(ui.Has("src/... - added")) << ui.All();
    EXPECT_FALSE(ui.Has("newdir/... - added")) << ui.All();
    EXPECT_TRUE(ui.Has("info top.txt - added")) << ui.All();
}

TEST_F(ReconcileTest, MovedFilesAreFoundByDigestOrByLinesInCommon) {
    Run({"store", "exact.txt", "same content\n"});
    Put("moved/exact.txt", "same content\n");
    Run({"store", "edited.txt", "one\ntwo\nthree\nfour\nfive\n"});
    // The candidate with the most lines in common wins; on a tie, the first.
    Put("cand/a.txt", "one\nTWO\nthree\nfour\nfive\n");
    Put("cand/b.txt", "one\ntwo\nthree\n");
    Put("cand/c.txt", "zero\nnothing\n");
    Run({"store", "lost.txt", "nothing like it\n"});
    Log ui = Run({"reconcile"});
    EXPECT_TRUE(ui.Has("info exact.txt - moved to moved/exact.txt (exact)")) << ui.All();
    // a.txt shares four lines (one, three to five); the largest line end seen is 5.
    EXPECT_TRUE(ui.Has("info edited.txt - moved to cand/a.txt (lines 4, upper 6)")) << ui.All();
    EXPECT_TRUE(ui.Has("info lost.txt - not found")) << ui.All();
}

TEST_F(ReconcileTest, OnEqualScoresTheFirstCandidateWins) {
    Run({"store", "gone.txt", "red\ngreen\nblue\n"});
    Put("x/first.txt", "red\nGREEN\nblue\n");
    Put("x/second.txt", "RED\ngreen\nblue\n");
    Log ui = Run({"reconcile"});
    EXPECT_TRUE(ui.Has("info gone.txt - moved to x/first.txt (lines 2, upper 4)")) << ui.All();
}

TEST_F(ReconcileTest, IgnoredFilesAndDirectoriesStayOut) {
    Put(".z8ignore", "*.o\nbuild/\n");
    Put("x.o", "o");
    Put("x.c", "c");
    Put("build/out.c", "c");
    ScopedEnv env;
    env.Set("Z8IGNORE", ".z8ignore");
    Log ui = Run({"reconcile", "--no-match"});
    EXPECT_TRUE(ui.Has("info x.c - added")) << ui.All();
    EXPECT_TRUE(ui.Has("info .z8ignore - added")) << ui.All();
    EXPECT_FALSE(ui.Has("x.o")) << ui.All();
    EXPECT_FALSE(ui.Has("build/")) << ui.All();
    ui = Run({"reconcile", "--no-match", "--skip-ignore"});
    EXPECT_TRUE(ui.Has("info x.o - added")) << ui.All();
    EXPECT_TRUE(ui.Has("info build/out.c - added")) << ui.All();
}

// Ignore files a repository could hold to make the walk leave files out or run without end:
// the walk reports every file the rules keep, or ends with an error that names the ignore file.
// Keep rules reaching into directories whose names hold wildcard characters once spent a budget
// that lived as long as the client, and the directories after the first were ignored; the rules
// of a file too large to hold (its ceiling lowered here) once took gigabytes.
TEST_F(ReconcileTest, CraftedIgnoreFilesGiveEveryFileOrAnError) {
    struct Case {
        std::string rules;
        std::vector<std::string> files;
        std::vector<std::string> added;  // empty: the error
    };
    std::string letters;
    for (int i = 0; i < 4000; ++i) letters += "a\n";
    const Case cases[] = {
        {"*\n!**.keep\n!**a**a**a**a**a**a**a**a**a**.keep\n",
         {"a0000...a...a...a...a...a...a...a...a...a/f.keep", "zz*v/victim.keep",
          "zzplain/plain.keep", "x.c"},
         {"a0000...a...a...a...a...a...a...a...a...a/f.keep", "zz*v/victim.keep",
          "zzplain/plain.keep"}},
        {letters, {"a", "b"}, {}},
    };
    ScopedEnv env;
    env.Set("Z8IGNORE", ".z8ignore");
    const long long saved = MapBudget::ceilingBytes;
    MapBudget::ceilingBytes = 1 << 20;
    int n = 0;
    for (const Case& c : cases) {
        const std::string dir = "c" + std::to_string(n++) + "/";
        Put(dir + ".z8ignore", c.rules);
        for (const std::string& f : c.files) Put(dir + f, "x\n");
        Log ui = Run({"reconcile", "--no-match", "--dir", place.ws + "/" + dir});
        std::vector<std::string> added;
        for (const std::string& l : Infos(ui))
            if (l.size() > 8 && l.compare(l.size() - 8, 8, " - added") == 0)
                added.push_back(l.substr(dir.size(), l.size() - 8 - dir.size()));
        EXPECT_EQ(added, c.added) << ui.All();
        EXPECT_EQ(ui.Has("error The rules of ignore file " + place.ws + "/" + dir +
                         ".z8ignore are too large"),
                  c.added.empty())
            << ui.All();
    }
    MapBudget::ceilingBytes = saved;
}

TEST_F(ReconcileTest, TheWalkStaysInsideThePermittedRoots) {
    std::string outside = place.root + "/outside";
    mkdir(outside.c_str(), 0755);
    std::ofstream(outside + "/secret.txt") << "s\n";
    Put("in.txt", "i\n");
    ASSERT_EQ(symlink(outside.c_str(), (place.ws + "/out").c_str()), 0);
    ASSERT_EQ(symlink(".", (place.ws + "/loop").c_str()), 0);
    ScopedEnv env;
    env.Set("Z8CLIENTPATH", place.ws);
    // The temporary directory is permitted too: keep it away from the test's root.
    std::string temp = place.ws + "/.tmp";
    mkdir(temp.c_str(), 0755);
    env.Set("TEMP", temp);

    // Linked directories are reported, never entered: no file behind them, no loop.
    Log ui = Run({"reconcile", "--no-match", "--map", place.root + "/..."});
    EXPECT_EQ(Infos(ui), (std::vector<std::string>{"in.txt - added", "loop - added", "out - added",
                                                   "batches: 3"}))
        << ui.All();

    // A directory outside the roots is refused, as any other path the server names.
    ui = Run({"reconcile", "--no-match", "--dir", outside, "--map", place.root + "/..."});
    EXPECT_TRUE(ui.Has("error File " + outside + " is not inside permitted filesystem path"))
        << ui.All();
    EXPECT_FALSE(ui.Has("secret")) << ui.All();
    ui = Run({"reconcile", "--no-match", "--dir", place.ws + "/out", "--map", place.root + "/..."});
    EXPECT_FALSE(ui.Has("secret")) << ui.All();
}

// Under the roots an ignore file is read as every workspace file is, beneath them: one that is
// a link leading out of them holds no rules for the walk; one leading to a file inside them does.
TEST_F(ReconcileTest, IgnoreFilesAreReadBeneathTheRoots) {
    const std::string outside = place.root + "/outside";
    mkdir(outside.c_str(), 0755);
    std::ofstream(outside + "/rules") << "*.c\n";
    Put("rules/ignore", "*.c\n");
    Put("in/x.c", "x\n");
    Put("out/x.c", "x\n");
    ASSERT_EQ(symlink((place.ws + "/rules/ignore").c_str(), (place.ws + "/in/.z8ignore").c_str()),
              0);
    ASSERT_EQ(symlink((outside + "/rules").c_str(), (place.ws + "/out/.z8ignore").c_str()), 0);
    ScopedEnv env;
    ConfineToWorkspace(env);
    env.Set("Z8IGNORE", ".z8ignore");
    Log ui = Run({"reconcile", "--no-match"});
    EXPECT_TRUE(ui.Has("info out/x.c - added")) << ui.All();
    EXPECT_FALSE(ui.Has("info in/x.c")) << ui.All();
}

// A file the walk listed that is replaced by a link to an outside file between the reach of the
// file and the read of its digest (as a racing process could) is not read through the link: the
// walk opens the entry in the folder it holds, with no link followed.
TEST_F(ReconcileTest, AFileSwappedForALinkOutIsNotReadForItsDigest) {
    const std::string outside = place.root + "/outside";
    mkdir(outside.c_str(), 0755);
    std::ofstream(outside + "/secret") << "secret\n";
    Put("a.txt", "a\n");
    Put("f.txt", "inside\n");
    ASSERT_EQ(symlink((outside + "/secret").c_str(), (place.root + "/swap").c_str()), 0);
    ScopedEnv env;
    ConfineToWorkspace(env);
    SwapAtReach swap{place.ws + "/f.txt", place.root + "/swap"};
    SwapAtReach::active = &swap;
    SetReachHook(SwapAtReach::Hook);
    Log ui = Run({"reconcile", "--no-match", "--digest"});
    SetReachHook(nullptr);
    SwapAtReach::active = nullptr;
    EXPECT_TRUE(swap.done);
    EXPECT_TRUE(ui.Has("info a.txt - added digest=" + Md5("a\n"))) << ui.All();
    EXPECT_FALSE(ui.Has(Md5("secret\n"))) << ui.All();
}

// Ctrl-C is looked for while a folder's names are read and put in order, not only once the
// walk goes through them.
TEST_F(ReconcileTest, CtrlCIsLookedForWhileAFolderIsListed) {
    Put("big/f0", "");
    for (int i = 1; i < 10000; ++i) std::ofstream(place.ws + "/big/f" + std::to_string(i));
    char real[PATH_MAX];
    ASSERT_NE(realpath((place.ws + "/big").c_str(), real), nullptr);
    long long end = 0;
    {
        DIR* d = opendir(real);
        ASSERT_NE(d, nullptr);
        while (readdir(d)) {
        }
        int open = 0;
        end = ReadPosition(real, &open);
        closedir(d);
    }
    ASSERT_NE(end, 0);
    for (bool atEnd : {false, true}) {
        SCOPED_TRACE(atEnd ? "pressed once the names are read" : "pressed as they are read");
        PressWhileListing press{real, end, atEnd};
        Log ui;
        {
            WorkInterrupt ctrlC(PressWhileListing::Check, &press);
            ui = Run({"reconcile", "--no-match", "--dir", place.ws + "/big"});
        }
        EXPECT_TRUE(press.pressed);
        EXPECT_TRUE(press.whileListing);
        EXPECT_FALSE(ui.Has("batches")) << ui.All();
    }
}

TEST_F(ReconcileTest, TheWalksLeaveTheProcessCaseModeAlone) {
    Put("A.txt", "a\n");
    Put("b.txt", "b\n");
    const int saved = CaseMode;
    CaseMode = CaseInsensitive;
    // Folding case, the map's upper-case directory still covers the workspace.
    std::string upper = place.ws;
    for (char& c : upper) c = char(toupper((unsigned char)c));
    Log ui = Run({"reconcile", "--no-match", "--map", upper + "/..."});
    EXPECT_EQ(CaseMode, CaseInsensitive);
    CaseMode = saved;
    EXPECT_TRUE(ui.Has("info A.txt - added")) << ui.All();
    EXPECT_TRUE(ui.Has("info b.txt - added")) << ui.All();
}

}  // namespace
