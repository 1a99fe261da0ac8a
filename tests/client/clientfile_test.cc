// Tests of the workspace-file helpers: type codes, digest names, the check-file type table,
// progress forwarding and path confinement.
#include "client/clientfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/clientuser.h"
#include "support/environmentstore.h"
#include "support/error.h"
#include "support/fileio.h"
#include "support/pathconfinement.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"
#include "support/uniquefd.h"

namespace {

std::string Text(const Error& e) {
    StrBuf out;
    e.Fmt(out, 0);
    return std::string(out.Text(), out.Length());
}

TEST(ParseFileType, Codes) {
    struct Case {
        const char* code;  // null: absent
        int want;
        const char* message;  // expected message, "" for none
    } cases[] = {
        {nullptr, 0x1, ""},
        {"", 0x1, ""},
        {"0", 0x1, ""},
        {"1", 0x2, ""},
        {"2", 0x101, ""},
        {"3", 0x102, ""},
        {"4", 0x6, ""},
        {"5", 0x7, ""},
        {"8", 0xC, ""},
        {"80", 0xC, ""},
        {"81", 0x100C, ""},
        {"82", 0x200C, ""},
        {"03", 0x3001, ""},
        {"04", 0x4001, ""},
        {"9", 0x1001, ""},
        {"91", 0x1001, ""},  // the kind already carries a line ending
        {"B", 0x1101, ""},
        {"b", 0x1101, ""},
        {"C", 0x201, ""},
        {"F", 0x302, ""},
        {"K", 0xF, ""},
        {"M", 0x10F, ""},
        {"O", 0xE, ""},
        {"Q", 0x10E, ""},
        {"Z", 0x2, ""},
        {"001", 0xC01, ""},
        {"101", 0xC02, ""},
        {"002", 0xC01, "Bad uncompress flag (2) in filetype code: 002"},
        {"05", 0x1, "Bad line ending flag (5) in filetype code: 05"},
        {"binary", 0x2, "Bad filetype code: binary"},
        {"binary+x", 0x2, "Bad filetype code: binary+x"},
        {"2011", 0xD01, "Bad filetype code: 2011"},
        {"text", 0xC02, "Bad filetype code: text"},  // "tex": kind 29 is binary, "x" uncompresses
        {"0x2", 0xC01, "Bad uncompress flag (2) in filetype code: 0x2"},
        {"#", 0x2, "Bad filetype code: #"},
    };
    for (const Case& c : cases) {
        Error e;
        StrBuf code;
        if (c.code) code.Set(c.code);
        FileSysType got = ParseFileType(c.code ? &code : nullptr, &e);
        EXPECT_EQ(got, c.want) << (c.code ? c.code : "(absent)");
        EXPECT_EQ(Text(e), c.message) << (c.code ? c.code : "(absent)");
        if (*c.message) {
            EXPECT_EQ(e.GetSeverity(), E_FATAL);
        }
    }
}

TEST(DigestTypeNumber, Names) {
    struct Case {
        const char* name;
        int want;
    } cases[] = {{"md5", 1},  {"GitText", 2}, {"GitBinary", 3}, {"sha256", 4},
                 {"sha1", 0}, {"", 0},        {"md55", 0},      {"md", 0}};
    for (const Case& c : cases) EXPECT_EQ(DigestTypeNumber(StrBuf(c.name)), c.want) << c.name;
}

TEST(CheckFileDecide, Table) {
    StrBuf force("binary+F"), type2("modified-type"), type3("text+k"), size100("100"), path("ws/f");
    struct Case {
        int detected;
        int xfiles;
        int64_t size;
        const StrPtr* force;
        const StrPtr* type2;
        const StrPtr* type3;
        const StrPtr* fileSize;
        int action;
        const char* type;
        const char* tell;
    } cases[] = {
        {0x1, 0, 10, nullptr, nullptr, nullptr, nullptr, 3, "text", ""},
        {0x1, -1, 10, nullptr, nullptr, nullptr, nullptr, 0, "text", ""},
        {0x1, 0, 200, nullptr, nullptr, nullptr, &size100, 3, "ctext", ""},
        {0x1, 0, 100, nullptr, nullptr, nullptr, &size100, 3, "text", ""},
        {0x1, 0, 200, &force, nullptr, nullptr, &size100, 3, "binary+F", ""},
        {0x101, -1, 1, nullptr, nullptr, nullptr, nullptr, 2, "text",
         "ws/f - using text instead of xtext"},
        {0x101, 0, 200, nullptr, nullptr, nullptr, &size100, 3, "text+Cx", ""},
        {0x2, 0, 1, &force, nullptr, nullptr, nullptr, 0, "binary+F", ""},
        {0x102, 0, 1, nullptr, nullptr, nullptr, nullptr, 0, "xbinary", ""},
        {0x202, 3, 1, nullptr, nullptr, nullptr, nullptr, 2, "binary",
         "ws/f - using binary instead of apple"},
        {0x302, 4, 1, nullptr, nullptr, nullptr, nullptr, 0, "apple+x", ""},
        {0x6, 0, 1, nullptr, nullptr, nullptr, nullptr, 4, "",
         "ws/f - symlink file can't be added."},
        {0x6, 1, 1, nullptr, nullptr, nullptr, nullptr, 0, "symlink", ""},
        {0x5, -1, 1, nullptr, nullptr, nullptr, nullptr, 4, "",
         "ws/f - directory file can't be added."},
        {0x8, 9, 1, nullptr, nullptr, nullptr, nullptr, 4, "",
         "ws/f - special file can't be added."},
        {0xB, 0, 0, nullptr, nullptr, nullptr, nullptr, 1, "text", "ws/f - empty, assuming text."},
        {0xB, 0, 0, nullptr, nullptr, &type3, nullptr, 1, "text", "ws/f - empty, assuming text+k."},
        {0xA, 0, 0, nullptr, &type2, nullptr, nullptr, 1, "text",
         "ws/f - unreadable, assuming text (modified-type)."},
        {0x9, 0, 0, &force, nullptr, nullptr, nullptr, 1, "binary+F",
         "ws/f - missing, assuming binary+F."},
        {0xC, 4, 1, nullptr, nullptr, nullptr, nullptr, 2, "text",
         "ws/f - using text instead of unicode"},
        {0xE, 6, 200, nullptr, nullptr, nullptr, &size100, 3, "utf16+C", ""},
        {0xE, 5, 1, nullptr, nullptr, nullptr, nullptr, 2, "binary",
         "ws/f - using binary instead of utf16"},
        {0x10F, 7, 1, nullptr, nullptr, nullptr, nullptr, 3, "xutf8", ""},
        {0x1234, 0, 1, nullptr, nullptr, nullptr, nullptr, 3, "text", ""},  // unlisted: first row
    };
    for (const Case& c : cases) {
        CheckFileVars vars;
        vars.forceType = c.force;
        vars.type2 = c.type2;
        vars.type3 = c.type3;
        vars.fileSize = c.fileSize;
        CheckFileAnswer answer;
        Error tell;
        CheckFileDecide(c.detected, c.xfiles, c.size, path, vars, &answer, &tell);
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.detected << std::dec << " xfiles " << c.xfiles);
        EXPECT_EQ(answer.action, c.action);
        if (c.action != 4) {
            EXPECT_EQ(std::string(answer.type.Text()), c.type);
        }
        EXPECT_EQ(Text(tell), c.tell);
        if (*c.tell) {
            EXPECT_EQ(tell.GetSeverity(), c.action == 4 ? E_FAILED : E_INFO);
        }
    }
}

struct RecordingProgress : ClientProgress {
    std::vector<std::string>* log;
    explicit RecordingProgress(std::vector<std::string>* log) : log(log) {}
    void Description(const StrPtr& d, int units) override {
        log->push_back("desc " + std::string(d.Text()) + " " + std::to_string(units));
    }
    void Total(int64_t t) override { log->push_back("total " + std::to_string(t)); }
    int Update(int64_t p) override {
        log->push_back("update " + std::to_string(p));
        return 0;
    }
    void Done(int fail) override { log->push_back("done " + std::to_string(fail)); }
};

uint32_t ticks = 0;
uint32_t FakeClock() {
    return ticks;
}

TEST(ClientProgressReport, ForwardsChangesAndEnds) {
    std::vector<std::string> log;
    ClientProgressReport report(std::make_unique<RecordingProgress>(&log), FakeClock);
    report.SetDescription(StrBuf("ws/a"));
    report.SetUnits(3);
    report.SetTotal(40);
    report.SetPosition(0, 0);
    ticks += 1000;
    report.Increment(4, 0);
    report.Increment(4, 2);
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log.front(), "desc ws/a 3");
    EXPECT_EQ(log.back(), "done 1");
    EXPECT_NE(std::find(log.begin(), log.end(), "total 40"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "update 8"), log.end());
}

TEST(CheckClientPathAgainst, ConfinesPaths) {
    TempDir dir("wsfiles-");
    std::string ws = dir / "ws";
    std::string home = dir / "home";
    mkdir(ws.c_str(), 0700);
    mkdir(home.c_str(), 0700);
    // The temporary directory is always permitted: keep it apart from the test's own tree,
    // which may itself lie under /tmp.
    std::string temp = dir / "temp";
    mkdir(temp.c_str(), 0700);
    StrBuf tempText(temp.c_str());
    ASSERT_EQ(symlink(home.c_str(), (ws + "/h").c_str()), 0);
    // Links planted in the workspace: to a protected file, and out of every root.
    ASSERT_EQ(symlink((home + "/.z8tickets").c_str(), (ws + "/t").c_str()), 0);
    ASSERT_EQ(symlink("../elsewhere", (ws + "/out").c_str()), 0);
    // Protected files that are links, or lie under one: what they lead to is protected too.
    ASSERT_EQ(symlink((ws + "/cfg.txt").c_str(), (home + "/z8enviro").c_str()), 0);
    ASSERT_EQ(symlink(ws.c_str(), (dir / "lnk").c_str()), 0);
    StrBuf tickets((home + "/.z8tickets").c_str());
    StrBuf settings((home + "/z8enviro").c_str());
    StrBuf guarded((dir / "lnk/sub/guard").c_str());
    StrBuf protectedFiles[4] = {tickets, StrBuf(), settings, guarded};
    StrBuf roots((ws + ";" + home).c_str());
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {ws + "/a/b.c", true},
        {home + "/other", true},
        {home + "/.z8tickets", false},
        {home + "//./.z8tickets", false},
        {ws + "/../home/.z8tickets", false},
        {ws + "/h/.z8tickets", false},  // through a linked directory
        {ws + "/h/z8enviro", false},
        {ws + "/t", false},            // a link to a protected file
        {ws + "/out", true},           // the link itself lies inside ...
        {ws + "/out/x", false},        // ... but nothing is reached through it
        {home + "/.Z8TICKETS", true},  // names compare exactly on this platform
        {dir / "elsewhere", false},
        {ws + "/../elsewhere", false},
        {ws + "/cfg.txt", false},  // what a protected link points to
        {ws + "/cfg.txt2", true},
        {ws + "/sub/guard", false},  // a protected file reached without its linked directory
        {ws + "/sub/guard2", true},
        {temp + "/t1.tmp", true},
    };
    for (const Case& c : cases) {
        auto f = FileSys::Create(FST_BINARY);
        f->SetPath(StrBuf(c.path.c_str()));
        Error e;
        int got = CheckClientPathAgainst(f.get(), roots, tempText, protectedFiles, 4, &e);
        EXPECT_EQ(got, c.ok ? 1 : 0) << c.path;
        if (!c.ok) {
            EXPECT_EQ(Text(e), "File " + c.path + " is not inside permitted filesystem path " +
                                   std::string(roots.Text()));
            EXPECT_EQ(e.GetSeverity(), E_FAILED);
        }
    }
    // No roots: every path but the protected ones.
    auto f = FileSys::Create(FST_BINARY);
    f->SetPath(StrBuf((dir / "elsewhere").c_str()));
    Error e;
    EXPECT_EQ(CheckClientPathAgainst(f.get(), StrBuf(), StrBuf(), protectedFiles, 4, &e), 1);
    f->SetPath(tickets);
    EXPECT_EQ(CheckClientPathAgainst(f.get(), StrBuf(), StrBuf(), protectedFiles, 4, &e), 0);
    f->SetPath(StrBuf((ws + "/t").c_str()));
    EXPECT_EQ(CheckClientPathAgainst(f.get(), StrBuf(), StrBuf(), protectedFiles, 4, &e), 0);
}

// A check asked to create a new file does so only for a plain absolute path that holds no link
// and names nothing yet, in a built-in file class; every other path is walked and nothing is
// made. A refused path, or a file object deleted before its open, leaves nothing on disk, and an
// open for writing writes to the file the check made.
TEST(CheckClientPathAgainst, CreatesNewFilesOnlyWhereTheWalkWould) {
    TempDir tmp("createnew-");
    // Links above the test's directory would send every path down the walk.
    char real[PATH_MAX];
    ASSERT_NE(realpath(tmp.Path().c_str(), real), nullptr);
    const std::string dir = real, ws = dir + "/ws", other = dir + "/other";
    mkdir(ws.c_str(), 0700);
    mkdir(other.c_str(), 0700);
    ASSERT_EQ(symlink(other.c_str(), (ws + "/linkdir").c_str()), 0);
    ASSERT_EQ(symlink((other + "/target").c_str(), (ws + "/linkname").c_str()), 0);
    {
        UniqueFd fd(open((ws + "/existing").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(write(fd.Get(), "old", 3), 3);
    }
    // A protected file that is a dangling link to a workspace name.
    const std::string ticket = dir + "/tickets";
    ASSERT_EQ(symlink((ws + "/guarded").c_str(), ticket.c_str()), 0);
    StrBuf protectedFiles[1] = {StrBuf(ticket.c_str())};
    const StrBuf roots(ws.c_str());
    // A file class of the user's own: its open may not be a plain create.
    struct UserFile : FileIOBinary {};

    struct Case {
        std::string path;
        bool user;         // the user's file class
        bool confined;     // checked with the workspace as client path
        bool ok;           // the check admits the path
        bool createdHere;  // the check created the file
    } cases[] = {
        {ws + "/new", false, false, true, true},
        {ws + "/new", false, true, true, true},
        {ws + "/existing", false, false, true, false},
        {ws + "/linkname", false, false, true, false},     // a link at the last name
        {ws + "/linkdir/new", false, false, true, false},  // a link on the way
        {ws + "/missing/new", false, false, true, false},
        {ws + "//new", false, false, true, false},
        {ws + "/./new", false, false, true, false},
        {ws + "/../ws/new", false, false, true, false},
        {ws + "/.new", false, false, true, true},  // names that only start with dots
        {ws + "/..new", false, false, true, true},
        {"ws/new", false, false, true, false},  // relative
        {ws + "/new", true, false, true, false},
        {ws + "/guarded", false, false, false, false},  // what a protected link points to
        {other + "/new", false, true, false, false},    // outside the client path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.user ? " (user class)" : "") + (c.confined ? " (confined)" : ""));
        std::unique_ptr<FileSys> f;
        if (c.user)
            f = std::make_unique<UserFile>();
        else
            f = FileSys::Create(FST_BINARY);
        f->SetPath(StrBuf(c.path.c_str()));
        EntrySeen seen;
        seen.createAs = FPM_RO;
        Error e;
        const int got = CheckClientPathAgainst(f.get(), c.confined ? roots : StrBuf(), StrBuf(),
                                               protectedFiles, 1, &e, &seen);
        EXPECT_EQ(got, c.ok ? 1 : 0);
        struct stat sb;
        const bool there = lstat(c.path.c_str(), &sb) == 0;
        EXPECT_EQ(there && S_ISREG(sb.st_mode) && sb.st_size == 0, c.createdHere);
        EXPECT_EQ(seen.created, c.createdHere);
        if (c.createdHere) {
            EXPECT_TRUE(seen.known);
            EXPECT_FALSE(seen.found);
            EXPECT_EQ(int(sb.st_mode & 07777), FileSys::PermissionWord(FPM_RO, FST_BINARY));
        }
        // Nothing is made outside the workspace, and a linked name keeps pointing nowhere.
        EXPECT_NE(access((other + "/new").c_str(), F_OK), 0);
        EXPECT_NE(access((other + "/target").c_str(), F_OK), 0);
        EXPECT_NE(access((ws + "/guarded").c_str(), F_OK), 0);
        // Deleted before its open, the file object takes the file it made with it.
        f.reset();
        if (c.createdHere) {
            EXPECT_NE(lstat(c.path.c_str(), &sb), 0);
        }
    }
    EXPECT_EQ(access((ws + "/existing").c_str(), F_OK), 0);
}

// Remembered kinds of protected files: a link that the file layer makes or moves into a protected
// file's place is seen at the next check, and one made behind its back once the kinds are
// forgotten, as a Client does at each command. Each check is that of a new file, as received.
TEST(CheckClientPathAgainst, SeesProtectedFilesBecomeLinks) {
    TempDir tmp("kinds-");
    char real[PATH_MAX];
    ASSERT_NE(realpath(tmp.Path().c_str(), real), nullptr);
    const std::string dir = real, ws = dir + "/ws", ticket = dir + "/tickets",
                      parked = dir + "/parked", wanted = ws + "/x";
    mkdir(ws.c_str(), 0700);
    const StrBuf protectedFiles[1] = {StrBuf(ticket.c_str())};
    ProtectedFileKinds kinds;
    auto admits = [&] {
        auto f = FileSys::Create(FST_BINARY);
        f->SetPath(StrBuf(wanted.c_str()));
        EntrySeen seen;
        seen.createAs = FPM_RW;
        Error e;
        return CheckClientPathAgainst(f.get(), StrBuf(), StrBuf(), protectedFiles, 1, &e, &seen,
                                      &kinds) == 1;
    };
    auto linkThroughTheFileLayer = [&](const std::string& at) {
        auto l = FileSys::Create(FST_SYMLINK);
        l->SetPath(StrBuf(at.c_str()));
        Error e;
        l->Open(FOM_WRITE, &e);
        l->Write(wanted.data(), int(wanted.size()), &e);
        l->Close(&e);
        ASSERT_FALSE(e.Test()) << Text(e);
    };

    EXPECT_TRUE(admits());
    linkThroughTheFileLayer(ticket);
    EXPECT_FALSE(admits());

    // Moved into place by the file layer.
    ASSERT_EQ(unlink(ticket.c_str()), 0);
    kinds.Forget();
    EXPECT_TRUE(admits());
    ASSERT_EQ(symlink(wanted.c_str(), parked.c_str()), 0);
    {
        auto from = FileSys::Create(FST_SYMLINK), to = FileSys::Create(FST_SYMLINK);
        from->SetPath(StrBuf(parked.c_str()));
        to->SetPath(StrBuf(ticket.c_str()));
        Error e;
        from->Rename(to.get(), &e);
        ASSERT_FALSE(e.Test()) << Text(e);
    }
    EXPECT_FALSE(admits());

    // Made behind the file layer's back.
    ASSERT_EQ(unlink(ticket.c_str()), 0);
    kinds.Forget();
    EXPECT_TRUE(admits());
    ASSERT_EQ(symlink(wanted.c_str(), ticket.c_str()), 0);
    kinds.Forget();
    EXPECT_FALSE(admits());
    EXPECT_NE(access(wanted.c_str(), F_OK), 0);
}

// The open for writing of a file the check created writes through the descriptor it made: line
// endings, a size hint cut back and the final permissions as with an open of its own, with or
// without a client path.
TEST(CheckClientPathAgainst, OpenWritesTheFileTheCheckCreated) {
    TempDir tmp("createopen-");
    char real[PATH_MAX];
    ASSERT_NE(realpath(tmp.Path().c_str(), real), nullptr);
    const std::string dir = real;
    StrBuf protectedFiles[1] = {StrBuf((dir + "/tickets").c_str())};
    struct Case {
        FileSysType type;
        int perms;
        int64_t sizeHint;
        bool confined;
        std::string written, onDisk;
    } cases[] = {
        {FST_BINARY, FPM_RO, 0, false, "a\nb", "a\nb"},
        {FST_TEXT | FST_L_CRLF, FPM_RW, 0, false, "a\nb\n", "a\r\nb\r\n"},
        {FST_BINARY, FPM_RW, 1 << 20, false, "short", "short"},
        {FST_TEXT, FPM_RO, 0, true, "confined\n", "confined\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir + "/f" + std::to_string(n++);
        SCOPED_TRACE(path);
        auto f = FileSys::Create(c.type);
        f->SetPath(StrBuf(path.c_str()));
        EntrySeen seen;
        seen.createAs = c.perms;
        Error e;
        ASSERT_EQ(CheckClientPathAgainst(f.get(), c.confined ? StrBuf(dir.c_str()) : StrBuf(),
                                         StrBuf(), protectedFiles, 1, &e, &seen),
                  1);
        EXPECT_TRUE(seen.created);
        EXPECT_EQ(f->GetConfinement() != nullptr, c.confined);
        struct stat made;
        ASSERT_EQ(lstat(path.c_str(), &made), 0);
        f->perms = c.perms;
        f->sizeHint = c.sizeHint;
        f->SetDeleteOnClose();
        f->ExpectNewFile();
        f->Open(FOM_WRITE, &e);
        f->Write(c.written.data(), int(c.written.size()), &e);
        f->Close(&e);
        ASSERT_FALSE(e.Test()) << Text(e);
        f->ClearDeleteOnClose();
        struct stat sb;
        ASSERT_EQ(lstat(path.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_ino, made.st_ino);
        EXPECT_EQ(int(sb.st_mode & 07777), FileSys::PermissionWord(c.perms, c.type));
        auto r = FileSys::Create(FST_BINARY);
        r->SetPath(StrBuf(path.c_str()));
        StrBuf content;
        r->ReadAll(&content, &e);
        EXPECT_EQ(std::string(content.Text(), content.Length()), c.onDisk);
    }
}

// The user's file follows HOME at each call and replaces what the buffer held; without a HOME
// there is none. The machine's is fixed.
TEST(RegistryStandInFiles, UserFileFollowsHome) {
    ScopedEnv env;
    struct Case {
        const char* home;  // null: unset
        const char* user;
    } cases[] = {
        {"/home/u", "/home/u/.config/quarlane/environment"},
        {"/", "//.config/quarlane/environment"},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        c.home ? env.Set("HOME", c.home) : env.Unset("HOME");
        StrBuf user("left over from before");
        StrPtr machine;
        RegistryStandInFiles(&user, &machine);
        EXPECT_EQ(std::string(user.Text(), user.Length()), c.user) << (c.home ? c.home : "unset");
        EXPECT_EQ(strlen(user.Text()), user.Length());
        EXPECT_EQ(std::string(machine.Text(), machine.Length()), "/etc/quarlane/environment");
    }
}

// Z8CONFIG is mostly unset and looked at for every file written: once a check found it unset,
// each way the setting can arrive later must still refuse a file of that name.
TEST(CheckNotReadByClient, SeesTheSettingOnceItArrives) {
    ScopedEnv env;
    env.Unset("Z8CONFIG");
    struct Case {
        const char* what;
        void (*arrive)(EnvironmentStore&, ScopedEnv&);
    } cases[] = {
        {"update", [](EnvironmentStore& s, ScopedEnv&) { s.Update("Z8CONFIG", "cfg.txt"); }},
        {"process environment, then reload",
         [](EnvironmentStore& s, ScopedEnv& env) {
             env.Set("Z8CONFIG", "cfg.txt");
             s.Reload();
         }},
    };
    for (const Case& c : cases) {
        env.Unset("Z8CONFIG");
        EnvironmentStore store;
        Client client(&store);
        auto admits = [&client](const char* path) {
            auto f = FileSys::Create(FST_BINARY);
            f->SetPath(StrBuf(path));
            Error e;
            return client.CheckNotReadByClient(f.get(), &e);
        };
        EXPECT_EQ(admits("/ws/cfg.txt"), 1) << c.what;
        EXPECT_EQ(admits("/ws/cfg.txt"), 1) << c.what;
        c.arrive(store, env);
        EXPECT_EQ(admits("/ws/cfg.txt"), 0) << c.what;
        EXPECT_EQ(admits("/ws/other.txt"), 1) << c.what;
    }
}

// A script the extension search would load is refused like the configuration file name: one
// whose name begins with a relative Z8EXTENSIONS entry, or with the first word of Z8LOGINSSO,
// wherever it lies. Other names, absolute entries of other directories and names of no script
// are written.
TEST(CheckNotReadByClient, RefusesTheScriptsTheExtensionSearchLoads) {
    ScopedEnv env;
    env.Unset("Z8CONFIG");
    struct Case {
        const char* extensions;  // null: unset
        const char* sso;
        const char* path;
        int want;
    } cases[] = {
        {"audit", nullptr, "/ws/audit.53.lua", 0},
        {"audit", nullptr, "/ws/sub/audit-tools.53.lua", 0},
        {"audit", nullptr, "audit-tools.53.lua", 0},
        {"audit", nullptr, "/ws/audit-tools.lua", 1},
        {"audit", nullptr, "/ws/audit.53.LUA", 1},
        {"audit", nullptr, "/ws/my-audit.53.lua", 1},
        {"a, audit", nullptr, "/ws/audit.53.lua", 0},
        {"other,", nullptr, "/ws/x.53.lua", 1},
        {"other, ", nullptr, "/ws/x.53.lua", 0},
        {"/abs/audit", nullptr, "/ws/audit.53.lua", 1},
        {"audit/", nullptr, "/ws/audit.53.lua", 1},
        {nullptr, "login --quiet", "/ws/login-x.53.lua", 0},
        {nullptr, "'lo gin' x", "/ws/lo gin.53.lua", 0},
        {nullptr, "/usr/bin/login", "/ws/login.53.lua", 1},
        {nullptr, nullptr, "/ws/audit.53.lua", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.extensions ? c.extensions : "-") + " | " +
                     (c.sso ? c.sso : "-") + " | " + c.path);
        c.extensions ? env.Set("Z8EXTENSIONS", c.extensions) : env.Unset("Z8EXTENSIONS");
        c.sso ? env.Set("Z8LOGINSSO", c.sso) : env.Unset("Z8LOGINSSO");
        EnvironmentStore store;
        Client client(&store);
        auto f = FileSys::Create(FST_BINARY);
        f->SetPath(StrBuf(c.path));
        Error e;
        EXPECT_EQ(client.CheckNotReadByClient(f.get(), &e), c.want);
    }
}

// An absolute entry of Z8EXTENSIONS, or an absolute first word of Z8LOGINSSO, names the directory
// the search loads its scripts from: those scripts are refused however the directory is reached,
// and so are the directory and the names on the way to it, where a link or a directory moved in
// would make another directory that one. The file object keeps refusing them where it acts.
TEST(CheckNotReadByClient, RefusesTheScriptsOfAnAbsoluteEntryThroughLinks) {
    TempDir tmp("absext-");
    char real[PATH_MAX];
    ASSERT_NE(realpath(tmp.Path().c_str(), real), nullptr);
    const std::string dir = real, ws = dir + "/ws", ext = ws + "/ext";
    for (const std::string& d : {ws, ext, ws + "/x"}) mkdir(d.c_str(), 0700);
    // A link the user left to the directory, and the entry spelled through another link.
    ASSERT_EQ(symlink(ext.c_str(), (ws + "/el").c_str()), 0);
    ASSERT_EQ(symlink(ws.c_str(), (dir + "/wl").c_str()), 0);
    ScopedEnv env;
    env.Unset("Z8CONFIG");
    env.Unset("Z8CLIENTPATH");
    env.Set("Z8EXTENSIONS", dir + "/wl/ext/audit, " + ws + "/tools/kit");
    env.Set("Z8LOGINSSO", ws + "/sso/login --quiet");
    EnvironmentStore store;
    Client client(&store);
    auto check = [&client](const std::string& path) {
        auto f = FileSys::Create(FST_BINARY);
        f->SetPath(StrBuf(path.c_str()));
        Error e;
        int ok = client.CheckNotReadByClient(f.get(), &e);
        return std::make_pair(ok, std::move(f));
    };
    struct Case {
        std::string path;
        int want;
    } cases[] = {
        {ext + "/audit.53.lua", 0},
        {ext + "/audit-x.53.lua", 0},
        {ws + "/el/audit-y.53.lua", 0},
        {dir + "/wl/ext/audit.53.lua", 0},
        {ws + "/tools/kit.53.lua", 0},  // a directory that does not exist yet
        {ws + "/sso/login-a.53.lua", 0},
        {ext, 0},
        {ws + "/el", 1},  // the user's link: no walk to the directory takes it
        {dir + "/wl", 0},
        {ws + "/tools", 0},
        {ws, 0},
        {ext + "/other.53.lua", 1},
        {ext + "/audit.lua", 1},
        {ext + "/audit.53.LUA", 1},
        {ws + "/x/audit.53.lua", 1},
        {ws + "/tools/kit", 1},
        {ws + "/sso/login", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(check(c.path).first, c.want) << c.path;

    // Admitted while x was a directory of its own; then x is made a link to the directory.
    auto [ok, f] = check(ws + "/x/audit.53.lua");
    ASSERT_EQ(ok, 1);
    auto planted = FileSys::Create(FST_BINARY);
    planted->SetPath(StrBuf((ws + "/x/t.tmp").c_str()));
    Error pe;
    planted->Open(FOM_WRITE, &pe);
    planted->Write("payload", 7, &pe);
    planted->Close(&pe);
    ASSERT_FALSE(pe.Test()) << Text(pe);
    ASSERT_EQ(rename((ws + "/x").c_str(), (ws + "/y").c_str()), 0);
    ASSERT_EQ(symlink(ext.c_str(), (ws + "/x").c_str()), 0);
    ASSERT_EQ(rename((ws + "/y/t.tmp").c_str(), (ext + "/t.tmp").c_str()), 0);
    Error we, re;
    f->Open(FOM_WRITE, &we);
    f->Close(&we);
    planted->Rename(f.get(), &re);
    for (const Error* e : {&we, &re})
        EXPECT_NE(Text(*e).find("is not inside permitted filesystem path"), std::string::npos)
            << Text(*e);
    EXPECT_NE(access((ext + "/audit.53.lua").c_str(), F_OK), 0);
}

// A Client looks at its protected files afresh at each command, though nothing in this process
// changed them.
TEST(CheckClientPath, LooksAtProtectedFilesAgainAtEachCommand) {
    TempDir tmp("kindscmd-");
    char real[PATH_MAX];
    ASSERT_NE(realpath(tmp.Path().c_str(), real), nullptr);
    const std::string dir = real, ticket = dir + "/tickets", wanted = dir + "/x";
    ScopedEnv env;
    env.Unset("Z8CLIENTPATH");
    EnvironmentStore store;
    Client client(&store);
    client.SetTicketFile(StrBuf(ticket.c_str()));
    auto admits = [&] {
        auto f = FileSys::Create(FST_BINARY);
        f->SetPath(StrBuf(wanted.c_str()));
        Error e;
        return client.CheckClientPath(f.get(), &e) == 1;
    };
    EXPECT_TRUE(admits());
    ASSERT_EQ(symlink(wanted.c_str(), ticket.c_str()), 0);
    client.Run("info", nullptr);
    EXPECT_FALSE(admits());
}

// The temporary directory a Client admits beside its roots is its own setting: looked up in the
// Client's settings store (TEMP, TMP, then TMPDIR) and kept for the Client's life.
TEST(CheckClientPath, AdmitsTheClientsTemporaryDirectory) {
    TempDir dir("clienttemp-");
    const std::string ws = dir / "ws", stored = dir / "stored", temp = dir / "temp",
                      tmpdir = dir / "tmpdir";
    for (const std::string& d : {ws, stored, temp, tmpdir}) mkdir(d.c_str(), 0700);
    ScopedEnv env;
    env.Set("Z8CLIENTPATH", ws);
    env.Unset("TMP");
    env.Set("TMPDIR", tmpdir);
    struct Case {
        const char* storeTemp;    // TEMP set in the Client's store only, or null
        const char* processTemp;  // TEMP of the process environment, or null
        std::string admitted;
    } cases[] = {
        {stored.c_str(), temp.c_str(), stored},
        {nullptr, temp.c_str(), temp},
        {nullptr, nullptr, tmpdir},
    };
    for (const Case& c : cases) {
        c.processTemp ? env.Set("TEMP", c.processTemp) : env.Unset("TEMP");
        EnvironmentStore store;
        if (c.storeTemp) store.Update("TEMP", c.storeTemp);
        Client client(&store);
        auto admits = [&client](const std::string& path) {
            auto f = FileSys::Create(FST_BINARY);
            f->SetPath(StrBuf(path.c_str()));
            Error e;
            return client.CheckClientPath(f.get(), &e) == 1;
        };
        EXPECT_TRUE(admits(ws + "/f")) << c.admitted;
        for (const std::string& d : {stored, temp, tmpdir})
            EXPECT_EQ(admits(d + "/t1.tmp"), d == c.admitted) << d << " with " << c.admitted;
        // A later change of the process environment does not move it.
        env.Set("TEMP", ws);
        EXPECT_TRUE(admits(c.admitted + "/t2.tmp")) << c.admitted;
    }
}

}  // namespace
