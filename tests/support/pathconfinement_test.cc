// Paths resolved through links as the kernel walks them, and file objects that keep to their
// roots at the moment each operation acts: links planted or swapped in after a path was
// checked must not carry a write, read, delete, chmod or move outside.
#include "support/pathconfinement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filefixture.h"
#include "support/error.h"
#include "support/fileio.h"
#include "support/filesys.h"
#include "support/strarray.h"
#include "support/strbufdict.h"
#include "support/uniquefd.h"

namespace {

class PathConfinementTest : public FileFixture {
protected:
    void SetUp() override {
        FileFixture::SetUp();
        // dir/ws is the root; dir/out lies outside it.
        mkdir(P("ws").c_str(), 0700);
        mkdir(P("out").c_str(), 0700);
        Put(P("out/secret"), "secret");
        confinement = std::make_shared<PathConfinement>(
            StrBuf(P("ws").c_str()), std::vector<std::string>(), StrBuf(P("ws").c_str()));
    }
    std::unique_ptr<FileSys> Confined(FileSysType type, const std::string& path) {
        auto f = Make(type, path);
        f->SetConfinement(confinement);
        return f;
    }
    std::string Resolved(const std::string& path, bool followFinal) {
        std::string out;
        return ResolvePath(StrBuf(path.c_str()), followFinal, &out) ? out : "(none)";
    }
    // Checks what a walk saw at the last name: with `found`, what lstat(2) of `foundAt` finds.
    static void ExpectSeen(const EntrySeen& seen, bool known, bool found,
                           const std::string& foundAt, const std::string& what) {
        EXPECT_EQ(seen.known, known) << what;
        EXPECT_EQ(seen.found, found) << what;
        struct stat sb;
        if (found) {
            ASSERT_EQ(lstat(foundAt.c_str(), &sb), 0) << what;
            EXPECT_EQ(seen.sb.st_ino, sb.st_ino) << what;
            EXPECT_EQ(seen.sb.st_mode, sb.st_mode) << what;
        }
    }

    std::shared_ptr<PathConfinement> confinement;
};

TEST_F(PathConfinementTest, ResolvesLinksWhereTheyStand) {
    mkdir(P("ws/a").c_str(), 0700);
    mkdir(P("ws/a/b").c_str(), 0700);
    symlink("../../out", P("ws/a/b/up").c_str());
    symlink(P("out").c_str(), P("ws/abs").c_str());
    symlink("../secret", P("ws/a/rel").c_str());
    symlink("loop2", P("ws/loop1").c_str());
    symlink("loop1", P("ws/loop2").c_str());
    std::string real;
    {
        char buf[PATH_MAX];
        ASSERT_TRUE(realpath(dir.c_str(), buf));
        real = buf;
    }
    struct Case {
        std::string path;
        bool followFinal;
        std::string want;
    } cases[] = {
        {P("ws/a/b/up/secret"), false, real + "/ws/out/secret"},
        {P("ws/abs/secret"), false, real + "/out/secret"},
        {P("ws/abs"), false, real + "/ws/abs"},
        {P("ws/abs"), true, real + "/out"},
        {P("ws/abs/"), false, real + "/out"},
        {P("ws/a/rel"), true, real + "/ws/secret"},
        {P("ws/a/../abs/x/../y"), false, real + "/out/y"},
        {P("ws/new/dir/../f"), false, real + "/ws/new/f"},
        {P("ws/loop1"), false, real + "/ws/loop1"},
        {P("ws/loop1"), true, "(none)"},
        {P("ws/") + std::string(PATH_MAX, 'x'), false, "(none)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Resolved(c.path, c.followFinal), c.want) << c.path;
    // One walk for both forms gives what two walks give, also for paths ending in "." or "..".
    std::vector<std::string> paths = {P("ws/a/.."), P("ws/abs/."), P("ws/abs/.."), "ws/abs"};
    for (const Case& c : cases) paths.push_back(c.path);
    for (const std::string& path : paths) {
        std::string entry = "(none)", target = "(none)";
        const bool ok = ResolveEntryAndTarget(StrBuf(path.c_str()), &entry, &target);
        const std::string wantEntry = Resolved(path, false), wantTarget = Resolved(path, true);
        EXPECT_EQ(ok, wantEntry != "(none)" && wantTarget != "(none)") << path;
        if (ok) {
            EXPECT_EQ(entry + " " + target, wantEntry + " " + wantTarget) << path;
        }
    }
}

// One walk tells, for each name of a path as written, the entry it led to and whether that is a
// link: the same as resolving each leading part of the path on its own, its last name not
// followed, and looking there.
TEST_F(PathConfinementTest, TheWalkTellsWhereEachNameLed) {
    mkdir(P("ws/a").c_str(), 0700);
    mkdir(P("ws/a/b").c_str(), 0700);
    symlink("a", P("ws/l").c_str());
    symlink("b", P("ws/a/lb").c_str());
    symlink(P("out").c_str(), P("ws/a/b/up").c_str());
    symlink("loop", P("ws/loop").c_str());
    for (const char* path :
         {"ws/a/b", "ws/l/lb", "ws/l/../a/./lb/up/new", "ws//l/b/", "ws/a/x/y", "ws/loop/x"}) {
        SCOPED_TRACE(path);
        const std::string text = P(path);
        std::vector<NameSeen> names;
        ResolveEachName(StrBuf(text.c_str()), &names);
        size_t i = 0;
        for (size_t start = 0; start < text.size();) {
            size_t end = std::min(text.find('/', start), text.size());
            const std::string name = text.substr(start, end - start), part = text.substr(0, end);
            start = end + 1;
            if (name.empty()) continue;
            ASSERT_LT(i, names.size()) << part;
            const NameSeen& seen = names[i++];
            std::string want = name == "." || name == ".." ? "" : Resolved(part, false);
            struct stat sb;
            const bool link = !want.empty() && lstat(part.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode);
            if (want == "(none)") want.clear();  // beyond a loop of links
            EXPECT_EQ(seen.entry, want) << part;
            EXPECT_EQ(seen.link, link) << part;
        }
        EXPECT_EQ(i, names.size());
    }
}

TEST_F(PathConfinementTest, TheWalkTellsWhatItSawAtTheLastName) {
    // Known only where an lstat of the path itself would find the same: no link at the last
    // name, and a directory that holds it.
    mkdir(P("ws/d").c_str(), 0700);
    Put(P("ws/f"), "f");
    symlink(P("out").c_str(), P("ws/abs").c_str());
    symlink("nowhere", P("ws/dangling").c_str());
    struct Case {
        std::string path;
        bool known, found;
    } cases[] = {
        {P("ws/new"), true, false},
        {P("ws/f"), true, true},
        {P("ws/d"), true, true},
        {P("ws/abs/secret"), true, true},  // through a linked directory
        {P("ws/abs/new"), true, false},
        {P("ws/abs"), false, false},  // a link: its target decides
        {P("ws/dangling"), false, false},
        {P("ws/missing/x"), false, false},  // no directory to hold it
        {P("ws/f/x"), false, false},
        {P("ws/d/"), false, false},
        {P("ws/d/.."), false, false},
    };
    for (const Case& c : cases) {
        std::string entry, target;
        EntrySeen seen;
        seen.known = seen.found = true;
        ASSERT_TRUE(ResolveEntryAndTarget(StrBuf(c.path.c_str()), &entry, &target, &seen))
            << c.path;
        ExpectSeen(seen, c.known, c.found, c.path, c.path);
    }
}

TEST_F(PathConfinementTest, EachWalkSeesTheLinksStandingAtThatMoment) {
    // The same deep path walked again after each change on the disk: a link put in place of a
    // directory of the path, or of its last name, after a walk that found none must be
    // followed by the next walk, and taken away again, no longer followed.
    mkdir(P("ws/a").c_str(), 0700);
    mkdir(P("ws/a/b").c_str(), 0700);
    mkdir(P("out/b").c_str(), 0700);
    Put(P("out/b/f"), "out");
    std::string real;
    {
        char buf[PATH_MAX];
        ASSERT_TRUE(realpath(dir.c_str(), buf));
        real = buf;
    }
    const std::string path = P("ws/a/b/f");
    struct Step {
        const char* what;
        std::function<void()> change;
        std::string entry, target;
        bool known, found;
        std::string foundAt;  // what lstat(2) of this finds is what the walk saw
    } steps[] = {
        {"no file yet", [] {}, "/ws/a/b/f", "/ws/a/b/f", true, false, ""},
        {"a file", [&] { Put(P("ws/a/b/f"), "in"); }, "/ws/a/b/f", "/ws/a/b/f", true, true,
         P("ws/a/b/f")},
        {"a directory of the path made a link",
         [&] {
             rename(P("ws/a").c_str(), P("ws/a.old").c_str());
             symlink(P("out").c_str(), P("ws/a").c_str());
         },
         "/out/b/f", "/out/b/f", true, true, P("out/b/f")},
        {"the link taken away again",
         [&] {
             unlink(P("ws/a").c_str());
             rename(P("ws/a.old").c_str(), P("ws/a").c_str());
         },
         "/ws/a/b/f", "/ws/a/b/f", true, true, P("ws/a/b/f")},
        {"the last name made a link",
         [&] {
             unlink(P("ws/a/b/f").c_str());
             symlink(P("out/b/f").c_str(), P("ws/a/b/f").c_str());
         },
         "/ws/a/b/f", "/out/b/f", false, false, ""},
        {"the last name a link to nothing",
         [&] {
             unlink(P("ws/a/b/f").c_str());
             symlink("nowhere", P("ws/a/b/f").c_str());
         },
         "/ws/a/b/f", "/ws/a/b/nowhere", false, false, ""},
        {"a directory of the path made a file",
         [&] {
             rename(P("ws/a").c_str(), P("ws/a.old").c_str());
             Put(P("ws/a"), "file");
         },
         "/ws/a/b/f", "/ws/a/b/f", false, false, ""},
    };
    for (const Step& step : steps) {
        step.change();
        std::string entry, target;
        EntrySeen seen;
        ASSERT_TRUE(ResolveEntryAndTarget(StrBuf(path.c_str()), &entry, &target, &seen))
            << step.what;
        EXPECT_EQ(entry, real + step.entry) << step.what;
        EXPECT_EQ(target, real + step.target) << step.what;
        EXPECT_EQ(Resolved(path, false), real + step.entry) << step.what;
        EXPECT_EQ(Resolved(path, true), real + step.target) << step.what;
        ExpectSeen(seen, step.known, step.found, step.foundAt, step.what);
    }
}

TEST_F(PathConfinementTest, EveryOperationIsCheckedWhereItActs) {
    // The server's path was fine when it was checked: ws/d was a directory. Then ws/d became
    // a link out, and ws/lf a link to a file outside.
    symlink(P("out").c_str(), P("ws/d").c_str());
    symlink(P("out/secret").c_str(), P("ws/lf").c_str());
    const std::string refused = "is not inside permitted filesystem path " + P("ws");
    struct Case {
        const char* what;
        std::string path;
        std::function<void(FileSys*, Error*)> act;
    } cases[] = {
        {"write", P("ws/d/secret"),
         [](FileSys* f, Error* e) { f->WriteAll(StrBuf("overwritten"), e); }},
        {"create", P("ws/d/new"), [](FileSys* f, Error* e) { f->WriteAll(StrBuf("new"), e); }},
        {"read through the last link", P("ws/lf"),
         [](FileSys* f, Error* e) {
             StrBuf out;
             f->ReadAll(&out, e);
         }},
        {"delete", P("ws/d/secret"), [](FileSys* f, Error* e) { f->Unlink(e); }},
        {"chmod", P("ws/d/secret"), [](FileSys* f, Error* e) { f->Chmod(FPM_RO, e); }},
        {"time", P("ws/lf"),
         [](FileSys* f, Error* e) {
             f->modTime = 1000000000;
             f->ChmodTime(e);
         }},
        {"truncate", P("ws/lf"), [](FileSys* f, Error* e) { f->Truncate(e); }},
        {"make directories", P("ws/d/x/y/f"),
         [](FileSys* f, Error* e) { f->MakeParentDirs(f->Path(), e); }},
        {"list through the last link", P("ws/d"),
         [](FileSys* f, Error* e) { EXPECT_EQ(f->ListDirectory(e)->Count(), 0); }},
    };
    for (const Case& c : cases) {
        auto f = Confined(FST_BINARY, c.path);
        Error e;
        c.act(f.get(), &e);
        EXPECT_NE(Text(e).find(refused), std::string::npos) << c.what << ": " << Text(e);
    }
    EXPECT_EQ(Get(P("out/secret")), "secret");
    struct stat sb;
    ASSERT_EQ(stat(P("out/secret").c_str(), &sb), 0);
    EXPECT_TRUE(sb.st_mode & S_IWUSR);
    EXPECT_NE(sb.st_mtime, 1000000000);
    EXPECT_NE(access(P("out/new").c_str(), F_OK), 0);
    EXPECT_NE(access(P("out/x").c_str(), F_OK), 0);

    // Inside the root every operation acts, a link that stays inside included.
    Put(P("ws/in"), "in");
    symlink("in", P("ws/lin").c_str());
    auto in = Confined(FST_BINARY, P("ws/lin"));
    StrBuf content;
    Error e;
    in->ReadAll(&content, &e);
    auto made = Confined(FST_BINARY, P("ws/n/m/f"));
    made->MakeParentDirs(made->Path(), &e);
    made->WriteAll(StrBuf("f"), &e);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(std::string(content.Text()), "in");
    EXPECT_EQ(Get(P("ws/n/m/f")), "f");
}

TEST_F(PathConfinementTest, StatusAndAttributesAreReadOnlyInside) {
    // A link to a file outside, and a linked directory that leads out.
    symlink(P("out/secret").c_str(), P("ws/lf").c_str());
    symlink(P("out").c_str(), P("ws/d").c_str());
    chmod(P("out/secret").c_str(), 0600);
    struct Case {
        std::string path;
        bool confined;
        int stat;
        bool known;  // the other status reads see the file
    } cases[] = {
        {P("ws/lf"), false, FSF_SYMLINK | FSF_EXISTS | FSF_WRITEABLE, true},
        {P("ws/lf"), true, FSF_SYMLINK, false},
        {P("ws/d/secret"), false, FSF_EXISTS | FSF_WRITEABLE, true},
        {P("ws/d/secret"), true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.confined ? " (confined)" : ""));
        auto f = c.confined ? Confined(FST_BINARY, c.path) : Make(FST_BINARY, c.path);
        EXPECT_EQ(f->Stat(), c.stat);
        EXPECT_EQ(f->StatModeTime() > 0, c.known);
        EXPECT_EQ(f->StatModeTimeFine().seconds > 0, c.known);
        EXPECT_EQ(f->GetSize(), c.known ? 6 : -1);
        EXPECT_EQ(f->HasOnlyPermissions(), c.known);
        EXPECT_EQ(f->DetectType(), c.stat & FSF_SYMLINK ? FST_SYMLINK
                                   : c.known            ? FST_TEXT
                                                        : FST_MISSING);
    }
    const std::string refused = "is not inside permitted filesystem path " + P("ws");
    for (const char* path : {"ws/lf", "ws/d/secret"}) {
        auto f = Confined(FST_BINARY, P(path));
        Error ge, se;
        StrBufDict names;
        f->GetExtendedAttributes(&names, &ge);
        f->SetExtendedAttribute(StrBuf("planted"), StrBuf("x"), &se);
        EXPECT_NE(Text(ge).find(refused), std::string::npos) << path << ": " << Text(ge);
        EXPECT_NE(Text(se).find(refused), std::string::npos) << path << ": " << Text(se);
    }
    EXPECT_LT(getxattr(P("out/secret").c_str(), "user.planted", nullptr, 0), 0);
}

TEST_F(PathConfinementTest, TreesAreRemovedOnlyInside) {
    // A tree outside, reached through a linked directory, and one inside.
    for (const char* d : {"out/tree", "ws/t", "ws/t/sub"}) mkdir(P(d).c_str(), 0700);
    Put(P("out/tree/f"), "f");
    Put(P("ws/t/sub/f"), "f");
    symlink(P("out").c_str(), P("ws/d").c_str());
    struct Case {
        const char* tree;
        const char* file;
        bool removed;
    } cases[] = {{"ws/d/tree", "out/tree/f", false}, {"ws/t", "ws/t/sub/f", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        // Neither a removal asked for nor that of a directory marked delete-on-close.
        for (bool onClose : {false, true}) {
            auto tree = Confined(FST_DIRECTORY, P(c.tree));
            Error e;
            if (onClose)
                tree->SetDeleteOnClose();
            else
                tree->RemoveTree(tree->Path(), &e);
            tree.reset();
            EXPECT_EQ(Text(e).find("is not inside permitted filesystem path") == std::string::npos,
                      c.removed || onClose)
                << Text(e);
            EXPECT_EQ(access(P(c.file).c_str(), F_OK) != 0, c.removed);
        }
    }
}

TEST_F(PathConfinementTest, BothFilesOfAFileWithForksKeepToTheRoots) {
    // The data file and the header file "%name", each a link that leads out.
    Put(P("out/header"),
        std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + std::string(18, '\0'));
    struct Case {
        const char* link;  // the one of the two that is a link out
        const char* to;
    } cases[] = {{"ws/doc", "out/secret"}, {"ws/%doc", "out/header"}};
    const std::string refused = "is not inside permitted filesystem path " + P("ws");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        unlink(P("ws/doc").c_str());
        unlink(P("ws/%doc").c_str());
        Put(P("ws/doc"), "data");
        Put(P("ws/%doc"), Get(P("out/header")));
        unlink(P(c.link).c_str());
        symlink(P(c.to).c_str(), P(c.link).c_str());
        struct stat before;
        ASSERT_EQ(stat(P(c.to).c_str(), &before), 0);
        const std::string content = Get(P(c.to));

        auto apple = Confined(FST_M_APPLE | FST_BINARY, P("ws/doc"));
        StrBuf read;
        Error re, te, we;
        apple->ReadAll(&read, &re);
        EXPECT_NE(Text(re).find(refused), std::string::npos) << Text(re);
        apple->modTime = 1000000000;
        apple->ChmodTime(&te);
        EXPECT_NE(Text(te).find(refused), std::string::npos) << Text(te);
        // An AppleSingle stream of one data fork, "new".
        const std::string stream = std::string("\x00\x05\x16\x00\x00\x02\x00\x00", 8) +
                                   std::string(16, '\0') + std::string("\x00\x01", 2) +
                                   std::string("\x00\x00\x00\x01\x00\x00\x00\x26", 8) +
                                   std::string("\x00\x00\x00\x03", 4) + "new";
        apple->WriteAll(StrPtr(stream.data(), uint32_t(stream.size())), &we);
        EXPECT_NE(Text(we).find(refused), std::string::npos) << Text(we);

        struct stat after;
        ASSERT_EQ(stat(P(c.to).c_str(), &after), 0);
        EXPECT_EQ(after.st_mtime, before.st_mtime);
        EXPECT_EQ(Get(P(c.to)), content);
    }
}

TEST_F(PathConfinementTest, RenamesStayInsideAndMovedLinksMustStillPointInside) {
    mkdir(P("ws/a").c_str(), 0700);
    mkdir(P("ws/a/b").c_str(), 0700);
    // Fine where it stands (ws/a/b/../../x is ws/x); moved up one level it would point out.
    symlink("../../x", P("ws/a/b/l").c_str());
    auto link = Confined(FST_SYMLINK, P("ws/a/b/l"));
    auto up = Confined(FST_SYMLINK, P("ws/a/l"));
    Error e;
    link->Rename(up.get(), &e);
    EXPECT_EQ(Text(e),
              "File " + P("ws/a/l") + " is not inside permitted filesystem path " + P("ws"));
    char text[64] = {};
    EXPECT_GT(readlink(P("ws/a/b/l").c_str(), text, sizeof text - 1), 0);
    EXPECT_NE(access(P("ws/a/l").c_str(), F_OK), 0);

    // Sideways it still points where it did.
    mkdir(P("ws/c").c_str(), 0700);
    mkdir(P("ws/c/d").c_str(), 0700);
    auto side = Confined(FST_SYMLINK, P("ws/c/d/l"));
    Error se;
    link->Rename(side.get(), &se);
    EXPECT_FALSE(se.Test()) << Text(se);

    // A file is not moved through a linked directory out of the root.
    symlink(P("out").c_str(), P("ws/o").c_str());
    Put(P("ws/f"), "f");
    auto f = Confined(FST_BINARY, P("ws/f"));
    auto out = Confined(FST_BINARY, P("ws/o/f"));
    Error re;
    f->Rename(out.get(), &re);
    EXPECT_TRUE(re.Test());
    EXPECT_NE(access(P("out/f").c_str(), F_OK), 0);
    EXPECT_EQ(Get(P("ws/f")), "f");
}

// What a tree holds, entry by entry: kind, content or link text, permissions, time and
// extended attributes; nothing followed.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    std::function<void(const std::string&, const std::string&)> walk =
        [&](const std::string& path, const std::string& name) {
            struct stat sb;
            if (lstat(path.c_str(), &sb) < 0) return;
            std::string what = std::to_string(sb.st_mode) + " " +
                               std::to_string(sb.st_mtim.tv_sec) + "." +
                               std::to_string(sb.st_mtim.tv_nsec) + " ";
            char text[4096];
            if (S_ISLNK(sb.st_mode)) {
                const ssize_t n = readlink(path.c_str(), text, sizeof text);
                what += "-> " + std::string(text, size_t(std::max<ssize_t>(n, 0)));
            } else if (S_ISREG(sb.st_mode)) {
                std::ifstream in(path, std::ios::binary);
                what += std::string(std::istreambuf_iterator<char>(in), {});
                const ssize_t n = llistxattr(path.c_str(), text, sizeof text);
                if (n > 0) what += " xattrs " + std::string(text, size_t(n));
            } else if (S_ISDIR(sb.st_mode)) {
                if (DIR* d = opendir(path.c_str())) {
                    while (dirent* ent = readdir(d))
                        if (strcmp(ent->d_name, ".") && strcmp(ent->d_name, ".."))
                            walk(path + "/" + ent->d_name, name + "/" + ent->d_name);
                    closedir(d);
                }
            }
            out[name] = what;
        };
    walk(root, "");
    return out;
}

// The test's hook: on the chosen reach, a name in the workspace is swapped for a link out, as a
// racing process would swap it between the reach and the act.
struct Swap {
    std::string name;  // replaced by a link
    std::string to;    // what the link points to
    int at = 0;        // on this reach (1 is the first)
    int reaches = 0;
};
Swap* activeSwap = nullptr;

void SwapAtReach(const StrPtr&) {
    Swap* s = activeSwap;
    if (!s || ++s->reaches != s->at) return;
    rename(s->name.c_str(), (s->name + ".was").c_str());
    symlink(s->to.c_str(), s->name.c_str());
}

TEST_F(PathConfinementTest, ANameSwappedForALinkBetweenTheReachAndTheActLeadsNowhereOutside) {
    // In each workspace: a directory d (with d/f, d/sub/f and d/l, a link to f) and a file f;
    // outside, a directory of the same shape and a secret. The swaps: d for a link to the
    // outside directory, or f for a link to the secret, on the first reach of an operation, on
    // its second, ... until it makes no more.
    struct Op {
        const char* what;
        const char* swapped;  // "d" or "f"
        std::function<std::string(const std::string& ws, Error* e)> act;
    };
    auto readAll = [&](const std::string& path, Error* e) {
        StrBuf out;
        Confined(FST_BINARY, path)->ReadAll(&out, e);
        return std::string(out.Text(), out.Length());
    };
    const Op ops[] = {
        {"read", "f", [&](const std::string& ws, Error* e) { return readAll(ws + "/f", e); }},
        {"read in a folder", "d",
         [&](const std::string& ws, Error* e) { return readAll(ws + "/d/f", e); }},
        {"digest", "f",
         [&](const std::string& ws, Error* e) {
             StrBuf out;
             Confined(FST_BINARY, ws + "/f")->ContentMD5(&out, e);
             return std::string(out.Text());
         }},
        {"write", "f",
         [&](const std::string& ws, Error* e) {
             Confined(FST_BINARY, ws + "/f")->WriteAll(StrBuf("written"), e);
             return std::string();
         }},
        {"write in a folder", "d",
         [&](const std::string& ws, Error* e) {
             Confined(FST_BINARY, ws + "/d/f")->WriteAll(StrBuf("written"), e);
             return std::string();
         }},
        {"create", "d",
         [&](const std::string& ws, Error* e) {
             Confined(FST_BINARY, ws + "/d/new")->WriteAll(StrBuf("new"), e);
             return std::string();
         }},
        {"temporary file", "d",
         [&](const std::string& ws, Error* e) {
             auto t = Confined(FST_BINARY, ws + "/d/f");
             t->MakeTempBeside(t->Path());
             t->WriteAll(StrBuf("temp"), e);
             return std::string();
         }},
        {"rename out of a folder", "d",
         [&](const std::string& ws, Error* e) {
             auto to = Confined(FST_BINARY, ws + "/moved");
             Confined(FST_BINARY, ws + "/d/f")->Rename(to.get(), e);
             return std::string();
         }},
        {"rename into a folder", "d",
         [&](const std::string& ws, Error* e) {
             auto to = Confined(FST_BINARY, ws + "/d/f");
             auto from = Confined(FST_BINARY, ws + "/g");
             from->WriteAll(StrBuf("g"), e);
             from->Rename(to.get(), e);
             return std::string();
         }},
        {"unlink", "d",
         [&](const std::string& ws, Error* e) {
             Confined(FST_BINARY, ws + "/d/f")->Unlink(e);
             return std::string();
         }},
        {"chmod", "d",
         [&](const std::string& ws, Error* e) {
             Confined(FST_BINARY, ws + "/d/f")->Chmod(FPM_RO, e);
             return std::string();
         }},
        {"time", "f",
         [&](const std::string& ws, Error* e) {
             auto f = Confined(FST_BINARY, ws + "/f");
             f->modTime = 1000000000;
             f->ChmodTime(e);
             f->ChmodTimeFine({1000000000, 5}, e);
             return std::string();
         }},
        {"truncate", "f",
         [&](const std::string& ws, Error* e) {
             Confined(FST_BINARY, ws + "/f")->Truncate(e);
             Confined(FST_BINARY, ws + "/f")->Truncate(1, e);
             return std::string();
         }},
        {"extended attributes", "f",
         [&](const std::string& ws, Error* e) {
             auto f = Confined(FST_BINARY, ws + "/f");
             f->SetExtendedAttribute(StrBuf("planted"), StrBuf("x"), e);
             StrBufDict all;
             f->GetExtendedAttributes(&all, e);
             std::string got;
             StrPtr name, value;
             for (int i = 0; all.VGetVarAt(i, name, value); i++) got += value.Text();
             return got;
         }},
        {"status", "f",
         [&](const std::string& ws, Error* e) {
             auto f = Confined(FST_BINARY, ws + "/f");
             // The secret's size and time (11 bytes, 1234567890) are no answer of the
             // workspace file's.
             return std::to_string(f->GetSize()) + " " + std::to_string(f->StatModeTime()) + " " +
                    std::to_string(f->StatModeTimeFine().seconds) + " " +
                    std::to_string(f->GetOwnerUid() >= 0 && f->HasOnlyPermissions());
         }},
        {"make directories", "d",
         [&](const std::string& ws, Error* e) {
             auto f = Confined(FST_BINARY, ws + "/d/x/y/f");
             f->MakeParentDirs(f->Path(), e);
             return std::string();
         }},
        {"remove empty parents", "d",
         [&](const std::string& ws, Error* e) {
             auto f = Confined(FST_BINARY, ws + "/d/empty/f");
             f->RemoveEmptyParents(f->Path(), e);
             return std::string();
         }},
        {"remove a tree", "d",
         [&](const std::string& ws, Error* e) {
             auto f = Confined(FST_DIRECTORY, ws + "/d/sub");
             f->RemoveTree(f->Path(), e);
             return std::string();
         }},
        {"list", "d",
         [&](const std::string& ws, Error* e) {
             std::string names;
             auto list = Confined(FST_DIRECTORY, ws + "/d")->ListDirectory(e);
             for (int i = 0; i < list->Count(); i++)
                 names += std::string(list->Get(i)->Text()) + " ";
             return names;
         }},
        {"make a link", "d",
         [&](const std::string& ws, Error* e) {
             Confined(FST_SYMLINK, ws + "/d/made")->WriteAll(StrBuf("f\n"), e);
             return std::string();
         }},
        {"read a link", "d",
         [&](const std::string& ws, Error* e) { return readAll(ws + "/d/l", e); }},
    };
    for (const Op& op : ops) {
        for (int at = 1;; at++) {
            SCOPED_TRACE(std::string(op.what) + ", swapped on reach " + std::to_string(at));
            // A fresh pair of trees for each try.
            const std::string base = P(std::string(op.what) + " " + std::to_string(at));
            const std::string ws = base + "/ws", out = base + "/out";
            for (const std::string& d : {base, ws, ws + "/d", ws + "/d/sub", ws + "/d/empty", out,
                                         out + "/sub", out + "/empty"})
                mkdir(d.c_str(), 0700);
            for (const std::string& d : {ws + "/d", out}) {
                const std::string content = d == out ? "secret" : "inside";
                Put(d + "/f", content);
                Put(d + "/sub/f", content);
                symlink("f", (d + "/l").c_str());
            }
            Put(ws + "/f", "inside");
            Put(out + "/secret", "secret file");
            const struct timespec times[2] = {{1234567890, 0}, {1234567890, 0}};
            utimensat(AT_FDCWD, (out + "/secret").c_str(), times, 0);
            setxattr((out + "/secret").c_str(), "user.secret", "secret", 6, 0);
            confinement = std::make_shared<PathConfinement>(
                StrBuf(ws.c_str()), std::vector<std::string>(), StrBuf(ws.c_str()));
            const auto before = Snapshot(out);
            Swap swap{ws + "/" + op.swapped, std::string(op.swapped) == "d" ? out : out + "/secret",
                      at};
            activeSwap = &swap;
            SetReachHook(SwapAtReach);
            Error e;
            const std::string got = op.act(ws, &e);
            SetReachHook(nullptr);
            activeSwap = nullptr;
            EXPECT_EQ(Snapshot(out), before);
            for (const char* secret : {"secret", "11 ", "1234567890"})
                EXPECT_EQ(got.find(secret), std::string::npos) << got;
            if (swap.reaches < at) break;
        }
    }
}

TEST_F(PathConfinementTest, ARacingSwapOfAFileAndAFolderNeverLeadsOutside) {
    // A thread exchanges ws/f with a link to the secret, and ws/d with a link to the outside
    // directory, as fast as it can, while this one reads, digests, writes, moves and removes
    // through them a fixed number of times. Every escape is counted.
    mkdir(P("ws/d").c_str(), 0700);
    mkdir(P("out/d").c_str(), 0700);
    Put(P("ws/f"), "inside");
    symlink(P("out/secret").c_str(), P("ws/f.swap").c_str());
    symlink(P("out/d").c_str(), P("ws/d.swap").c_str());
    const auto before = Snapshot(P("out"));
    std::atomic<bool> done{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!done.load()) {
            for (const char* name : {"ws/f", "ws/d"})
                renameat2(AT_FDCWD, P(name).c_str(), AT_FDCWD, (P(name) + ".swap").c_str(),
                          RENAME_EXCHANGE);
            swaps++;
        }
    });
    constexpr int kRounds = 1500;
    int escapes = 0;
    StrBuf secretDigest;
    {
        auto secret = Make(FST_BINARY, P("out/secret"));
        Error e;
        secret->ContentMD5(&secretDigest, &e);
    }
    for (int i = 0; i < kRounds; i++) {
        Error e;
        StrBuf read;
        Confined(FST_BINARY, P("ws/f"))->ReadAll(&read, &e);
        if (std::string(read.Text()).find("secret") != std::string::npos) escapes++;
        Error de;
        StrBuf digest;
        Confined(FST_BINARY, P("ws/f"))->ContentMD5(&digest, &de);
        if (digest == secretDigest) escapes++;
        const std::string name = "/n" + std::to_string(i);
        Error we;
        Confined(FST_BINARY, P("ws/d") + name)->WriteAll(StrBuf("written"), &we);
        Error me;
        auto moved = Confined(FST_BINARY, P("ws/m"));
        moved->WriteAll(StrBuf("moved"), &me);
        auto into = Confined(FST_BINARY, P("ws/d") + name + ".m");
        moved->Rename(into.get(), &me);
        Error ue;
        Confined(FST_BINARY, P("ws/d") + name)->Unlink(&ue);
    }
    done = true;
    swapper.join();
    EXPECT_EQ(escapes, 0);
    EXPECT_EQ(Snapshot(P("out")), before);
    // The swaps did race the operations: the thread ran throughout.
    EXPECT_GT(swaps.load(), 0);
}

TEST_F(PathConfinementTest, LinksThatStayInsideTheRootsWorkAsBefore) {
    // Two roots, ws and other, the first also named through a link (wsl); links of every kind
    // that lead from one place inside to another.
    mkdir(P("other").c_str(), 0700);
    mkdir(P("ws/real").c_str(), 0700);
    mkdir(P("ws/a").c_str(), 0700);
    mkdir(P("ws/a/b").c_str(), 0700);
    Put(P("ws/real/f"), "real");
    Put(P("other/g"), "other");
    symlink(P("ws").c_str(), P("wsl").c_str());
    symlink(P("ws/real").c_str(), P("ws/absdir").c_str());       // absolute, same root
    symlink("../../real/f", P("ws/a/b/up").c_str());             // relative, climbing
    symlink(P("other/g").c_str(), P("ws/toother").c_str());      // absolute, other root
    symlink(P("wsl/real").c_str(), P("ws/vialink").c_str());     // through the root's link
    symlink("../ws/real/f", P("other/back").c_str());            // out of a root and back in
    symlink("absdir/f", P("ws/chain").c_str());                  // a link to a link
    symlink(P("ws/a/../real").c_str(), P("ws/dotted").c_str());  // ".." in an absolute text
    confinement = std::make_shared<PathConfinement>(StrBuf((P("wsl") + ";" + P("other")).c_str()),
                                                    std::vector<std::string>(), StrBuf("roots"));
    struct Case {
        const char* path;
        const char* content;
    } cases[] = {
        {"ws/real/f", "real"},  {"wsl/real/f", "real"},  {"ws/absdir/f", "real"},
        {"ws/a/b/up", "real"},  {"ws/toother", "other"}, {"ws/vialink/f", "real"},
        {"other/back", "real"}, {"ws/chain", "real"},    {"ws/dotted/f", "real"},
        {"wsl/a/b/up", "real"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto f = Confined(FST_BINARY, P(c.path));
        Error e;
        StrBuf read;
        f->ReadAll(&read, &e);
        EXPECT_FALSE(e.Test()) << Text(e);
        EXPECT_EQ(std::string(read.Text()), c.content);
        EXPECT_EQ(f->Stat() & FSF_EXISTS, FSF_EXISTS);
        // Written through the same links, it changes the file it read.
        Error we;
        f->WriteAll(StrBuf(c.content), &we);
        EXPECT_FALSE(we.Test()) << Text(we);
    }
    // A root that does not exist yet is made with the first directories under it, as the first
    // file of a new workspace makes it.
    confinement = std::make_shared<PathConfinement>(StrBuf(P("new/ws").c_str()),
                                                    std::vector<std::string>(), StrBuf("roots"));
    auto first = Confined(FST_BINARY, P("new/ws/d/f"));
    Error e;
    first->MakeParentDirs(first->Path(), &e);
    first->WriteAll(StrBuf("first"), &e);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(P("new/ws/d/f")), "first");
}

TEST_F(PathConfinementTest, AnObjectAtAnEntryOfAHeldDirectoryActsOnThatEntryOnly) {
    // The walk holds ws/d open; then ws/d is moved away and a link out takes its place.
    mkdir(P("ws/d").c_str(), 0700);
    Put(P("ws/d/f"), "inside");
    symlink(P("out/secret").c_str(), P("ws/d/l").c_str());
    mkfifo(P("ws/d/p").c_str(), 0600);
    UniqueFd held(open(P("ws/d").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held.IsOpen());
    rename(P("ws/d").c_str(), P("ws/moved").c_str());
    symlink(P("out").c_str(), P("ws/d").c_str());
    struct Case {
        const char* name;
        FileSysType type;
        const char* read;  // what reading gives
        bool readFails;
        int stat;
    } cases[] = {
        {"f", FST_BINARY, "inside", false, FSF_EXISTS | FSF_WRITEABLE},
        // A link at the name is never followed: its text is read only as a link.
        {"l", FST_BINARY, "", true, FSF_SYMLINK},
        {"l", FST_SYMLINK, "", false, FSF_SYMLINK},
        // A pipe is refused without waiting for a writer.
        {"p", FST_BINARY, "", true, FSF_EXISTS | FSF_WRITEABLE | FSF_SPECIAL | FSF_EMPTY},
        {"secret", FST_BINARY, "", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.type));
        auto f = FileSys::Create(c.type);
        f->SetPath(StrBuf(P(std::string("ws/d/") + c.name).c_str()));
        f->AtEntry(held.Get(), StrBuf(c.name));
        EXPECT_EQ(f->Stat(), c.stat);
        Error e;
        StrBuf read;
        f->ReadAll(&read, &e);
        EXPECT_EQ(e.Test(), c.readFails) << Text(e);
        if (c.type == FST_SYMLINK)
            EXPECT_EQ(std::string(read.Text()), P("out/secret") + "\n");
        else
            EXPECT_EQ(std::string(read.Text()), c.read);
        // The error names the path the object was given.
        if (c.readFails) {
            EXPECT_NE(Text(e).find(P("ws/d/")), std::string::npos) << Text(e);
        }
    }
    // Written and removed there too, never through the link that now stands at ws/d.
    auto w = FileSys::Create(FST_BINARY);
    w->SetPath(StrBuf(P("ws/d/new").c_str()));
    w->AtEntry(held.Get(), StrBuf("new"));
    Error e;
    w->WriteAll(StrBuf("new"), &e);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(P("ws/moved/new")), "new");
    w->Unlink(&e);
    EXPECT_NE(access(P("ws/moved/new").c_str(), F_OK), 0);
    EXPECT_NE(access(P("out/new").c_str(), F_OK), 0);
}

}  // namespace
