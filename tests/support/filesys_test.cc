// File objects on real files in a temporary directory: the factory, opens, permissions, times,
// size hints, renames with their directory/file conflicts, links, temporary names, lock files,
// digests, directory walkers and content detection.
#include "support/filesys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "filefixture.h"
#include "support/error.h"
#include "support/fileio.h"
#include "support/msgsupp.h"
#include "support/strarray.h"
#include "support/tunables.h"
#include "support/workinterrupt.h"

namespace {

// The file fixture, with short rename retries so that failing renames end quickly.
class FileSysTest : public FileFixture {
protected:
    void SetUp() override {
        FileFixture::SetUp();
        savedWait = Tunables::Get(TN_SYS_RENAME_WAIT);
        Tunables::SetValue(TN_SYS_RENAME_WAIT, 50);
    }
    void TearDown() override {
        Tunables::SetValue(TN_SYS_RENAME_WAIT, savedWait);
        FileFixture::TearDown();
    }

    int savedWait = 0;
};

TEST_F(FileSysTest, FactoryRefusesCodesThatNameNoClass) {
    for (int code : {3, 4, 8, 9, 13, 16, 18, 31, 0x203, 0x20c})
        EXPECT_EQ(FileSys::Create(code), nullptr) << code;
    for (int code : {2, 5, 6, 7, 11, 0x22, 0x102}) {
        auto f = FileSys::Create(code);
        ASSERT_NE(f, nullptr) << code;
        EXPECT_EQ(f->GetType(), code);
    }
    EXPECT_NE(dynamic_cast<FileIOSymlink*>(FileSys::Create(6).get()), nullptr);
    EXPECT_NE(dynamic_cast<FileIOEmpty*>(FileSys::Create(11).get()), nullptr);
}

TEST_F(FileSysTest, WritesReadsAndAppliesPermissionsAndTimeAtClose) {
    auto f = Make(FST_BINARY, P("a"));
    Error e;
    f->perms = FPM_RO;
    f->modTime = 1000000000;
    f->Open(FOM_WRITE, &e);
    f->Write("hello", 5, &e);
    f->Close(&e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(P("a")), "hello");
    struct stat sb;
    ASSERT_EQ(stat(P("a").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0444u & ~(unsigned)FileIO::Umask());
    EXPECT_EQ(sb.st_mtime, 1000000000);
    EXPECT_EQ(f->StatModeTime(), 1000000000);
    EXPECT_EQ(f->Stat(), FSF_EXISTS);

    char buf[16];
    f->Open(FOM_READ, &e);
    int n = f->Read(buf, sizeof buf, &e);
    EXPECT_EQ(std::string(buf, n), "hello");
    EXPECT_EQ(f->Read(buf, sizeof buf, &e), 0);
    f->Close(&e);
    EXPECT_FALSE(e.Test());

    // Permission words follow the kind, with the umask applied; owner-only files keep to the
    // owner's bits.
    struct Case {
        int kind, type, word, ownerOnlyWord;
    } cases[] = {{FPM_RO, 2, 0444, 0400},      {FPM_RW, 2, 0666, 0600},
                 {FPM_RW, 0x102, 0777, 0700},  {FPM_RXO, 2, 0500, 0500},
                 {FPM_RWO, 2, 0600, 0600},     {FPM_RWXO, 2, 0700, 0700},
                 {FPM_ROO, 0x102, 0555, 0500}, {99, 2, 0666, 0600}};
    for (const auto& c : cases) {
        EXPECT_EQ(FileSys::PermissionWord(c.kind, c.type), c.word & ~FileIO::Umask()) << c.kind;
        EXPECT_EQ(FileSys::PermissionWord(c.kind, c.type, true), c.ownerOnlyWord & ~FileIO::Umask())
            << c.kind;
    }

    // A temporary file in the temporary directory is the owner's alone, whatever its kind.
    auto temp = FileSys::Create(FST_BINARY);
    temp->MakeTempInTempDir(StrBuf(dir.c_str()));
    temp->perms = FPM_RW;
    temp->SetDeleteOnClose();
    temp->WriteAll(StrBuf("private"), &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    ASSERT_EQ(stat(temp->Path().Text(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u & ~(unsigned)FileIO::Umask());
}

TEST_F(FileSysTest, CloseNotesTheTimeOfTheFileItClosedWhenAsked) {
    // Noted from the descriptor: what stands at the path afterwards plays no part. Buffered,
    // translated and compressed kinds close through the same descriptor.
    struct Case {
        FileSysType type;
        bool asked;
        int64_t modTime;
        bool noted;
    } cases[] = {
        {FST_BINARY, true, 0, true},   {FST_TEXT, true, 0, true},
        {FST_UTF8, true, 0, true},     {FST_BINARY | FST_C_GZIP, true, 0, true},
        {FST_BINARY, false, 0, false}, {FST_BINARY, true, 1000000000, false},
    };
    for (const Case& c : cases) {
        const std::string path = P("noted");
        unlink(path.c_str());
        auto f = Make(c.type, path);
        f->modTime = c.modTime;
        if (c.asked) f->NoteModTimeAtClose();
        Error e;
        WriteAll(f.get(), "abc", 2, &e);
        ASSERT_FALSE(e.Test()) << c.type << ": " << Text(e);
        struct stat sb;
        ASSERT_EQ(stat(path.c_str(), &sb), 0);
        const struct utimbuf elsewhen = {1, 1};
        ASSERT_EQ(utime(path.c_str(), &elsewhen), 0);
        EXPECT_EQ(f->ModTimeAtClose(), c.noted ? int64_t(sb.st_mtime) : -1) << c.type;
        // A later open forgets it: its own close notes anew.
        f->Open(FOM_READ, &e);
        EXPECT_EQ(f->ModTimeAtClose(), -1) << c.type;
        f->Close(&e);
        EXPECT_EQ(f->ModTimeAtClose(), -1) << c.type;
    }
}

TEST_F(FileSysTest, ExclusiveOpenOfAnExistingFileIsNotOurs) {
    Put(P("x"), "theirs");
    auto f = Make(FST_BINARY | FST_M_EXCL, P("x"));
    f->SetDeleteOnClose();
    Error e;
    f->Open(FOM_WRITE, &e);
    ASSERT_TRUE(e.Test());
    EXPECT_EQ(Text(e).rfind("open for write: " + P("x") + ": ", 0), 0u) << Text(e);
    EXPECT_TRUE(f->OpenFailedExists());
    EXPECT_FALSE(f->IsDeleteOnClose());
    f.reset();
    EXPECT_EQ(Get(P("x")), "theirs");
}

TEST_F(FileSysTest, AFileExpectedNewIsWrittenWhateverTookItsNameMeanwhile) {
    // A read-only file created with its final mode is still written, cut back to what arrived
    // and given its time; a name taken after the caller found it free is opened as before.
    const unsigned readOnly = 0444u & ~(unsigned)FileIO::Umask();
    struct Case {
        const char* name;
        const char* before;  // content already there, or null
        bool danglingLink;
    } cases[] = {
        {"free", nullptr, false},
        {"taken by a file", "theirs, longer than what arrives", false},
        {"taken by a link to nothing", nullptr, true},
    };
    for (const Case& c : cases) {
        const std::string path = P(std::string("new-") + c.name);
        const std::string written = P(std::string("new-") + c.name + "-target");
        if (c.before) Put(path, c.before);
        if (c.danglingLink) {
            ASSERT_EQ(symlink(written.c_str(), path.c_str()), 0);
        }
        auto f = Make(FST_BINARY, path);
        f->perms = FPM_RO;
        f->modTime = 1000000000;
        f->sizeHint = FileSys::BufferSize() + 10;
        f->SetDeleteOnClose();
        f->ExpectNewFile();
        Error e;
        f->Open(FOM_WRITE, &e);
        EXPECT_TRUE(f->IsDeleteOnClose()) << c.name;
        f->Write("abcd", 4, &e);
        f->Close(&e);
        ASSERT_FALSE(e.Test()) << c.name << ": " << Text(e);
        const std::string& at = c.danglingLink ? written : path;
        EXPECT_EQ(Get(at), "abcd") << c.name;
        struct stat sb;
        ASSERT_EQ(stat(at.c_str(), &sb), 0) << c.name;
        EXPECT_EQ(sb.st_mode & 0777, readOnly) << c.name;
        EXPECT_EQ(sb.st_mtime, 1000000000) << c.name;
    }
}

TEST_F(FileSysTest, SizeHintGivesTheFinalSizeAndNeverLeavesZeros) {
    auto f = Make(FST_BINARY, P("h"));
    const int64_t hint = FileSys::BufferSize() + 10;
    f->sizeHint = hint;
    Error e;
    f->Open(FOM_WRITE, &e);
    EXPECT_EQ(f->GetSize(), hint);
    f->Write("abcd", 4, &e);
    f->Close(&e);
    ASSERT_FALSE(e.Test());
    EXPECT_EQ(Get(P("h")), "abcd");
}

TEST_F(FileSysTest, SizeHintNeverCutsOrZeroesAFileOpenedReadWrite) {
    // Hints below and above one buffer: neither may cut the file or write into its bytes.
    for (int64_t hint : {int64_t(10), int64_t(FileSys::BufferSize()) + 10}) {
        const std::string old(size_t(FileSys::BufferSize()) * 2, 'x');
        Put(P("rw"), old);
        auto f = Make(FST_BINARY, P("rw"));
        f->sizeHint = hint;
        Error e;
        f->Open(FOM_RW, &e);
        f->Write("ab", 2, &e);
        f->Close(&e);
        ASSERT_FALSE(e.Test()) << Text(e);
        EXPECT_EQ(Get(P("rw")), "ab" + old.substr(2)) << hint;
    }
}

TEST_F(FileSysTest, StatBits) {
    Put(P("file"), "x");
    Put(P("empty"), "");
    mkdir(P("dir").c_str(), 0700);
    symlink("file", P("link").c_str());
    symlink("nowhere", P("dangling").c_str());
    chmod(P("file").c_str(), 0700);
    struct Case {
        const char* name;
        int bits;
    } cases[] = {
        {"file", FSF_EXISTS | FSF_WRITEABLE | FSF_EXECUTABLE},
        {"empty", FSF_EXISTS | FSF_WRITEABLE | FSF_EMPTY},
        {"dir", FSF_EXISTS | FSF_WRITEABLE | FSF_EXECUTABLE | FSF_DIRECTORY | FSF_SPECIAL},
        {"link", FSF_SYMLINK | FSF_EXISTS | FSF_WRITEABLE | FSF_EXECUTABLE},
        {"dangling", FSF_SYMLINK},
        {"missing", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Make(FST_BINARY, P(c.name))->Stat(), c.bits) << c.name;
}

TEST_F(FileSysTest, RenameReplacesTheTargetAndCarriesPermissions) {
    Put(P("src"), "new");
    Put(P("dst"), "old");
    auto src = Make(FST_BINARY, P("src"));
    auto dst = Make(FST_BINARY, P("dst"));
    src->perms = FPM_RO;
    Error e;
    src->Rename(dst.get(), &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(P("dst")), "new");
    EXPECT_EQ(access(P("src").c_str(), F_OK), -1);
    EXPECT_FALSE(dst->Stat() & FSF_WRITEABLE);
}

TEST_F(FileSysTest, RenameFailureKeepsTheTarget) {
    // A missing source fails at once.
    Put(P("dst"), "old");
    auto missing = Make(FST_BINARY, P("missing"));
    auto dst = Make(FST_BINARY, P("dst"));
    Error e;
    missing->Rename(dst.get(), &e);
    EXPECT_EQ(Text(e).rfind("chmod: " + P("missing") + ": ", 0), 0u) << Text(e);
    EXPECT_EQ(Get(P("dst")), "old");

    // A target that cannot be replaced is reported at once and stays as it was.
    Put(P("src"), "new");
    mkdir(P("full").c_str(), 0700);
    Put(P("full/keep"), "k");
    auto src = Make(FST_BINARY, P("src"));
    auto full = Make(FST_BINARY, P("full"));
    Error re;
    src->Rename(full.get(), &re);
    EXPECT_NE(Text(re).find("rename: failed to rename " + P("full") + " after 1 attempts: "),
              std::string::npos)
        << Text(re);
    EXPECT_EQ(Get(P("full/keep")), "k");
    EXPECT_EQ(Get(P("src")), "new");
}

// A file object whose every rename fails with one errno, counting the attempts.
class FailingRename : public FileIOBinary {
public:
    int RenameRaw(const StrPtr&, const StrPtr&, FileSys*) override {
        ++calls;
        errno = err;
        return -1;
    }
    int err = 0;
    int calls = 0;
};

TEST_F(FileSysTest, OnlyFailuresThatCanClearUpAreRetried) {
    const int retries = Tunables::Get(TN_SYS_RENAME_MAX);
    struct Case {
        int err;
        int attempts;
    } cases[] = {{EBUSY, 1 + retries}, {ETXTBSY, 1 + retries}, {EACCES, 1}, {EPERM, 1}, {ENOENT, 1},
                 {EISDIR, 1},          {ENOTEMPTY, 1},         {EROFS, 1}};
    Put(P("src"), "s");
    for (const auto& c : cases) {
        FailingRename src;
        src.SetPath(StrBuf(P("src").c_str()));
        src.err = c.err;
        auto dst = Make(FST_BINARY, P("dst"));
        Error e;
        src.Rename(dst.get(), &e);
        EXPECT_EQ(src.calls, c.attempts) << strerror(c.err);
        EXPECT_NE(
            Text(e).find(" after " + std::to_string(c.attempts) + " attempts: " + strerror(c.err)),
            std::string::npos)
            << Text(e);
    }
}

TEST_F(FileSysTest, RenameResolvesDirectoryAndFileConflicts) {
    // A file renamed onto a path inside a directory of its own name.
    Put(P("a"), "content");
    auto a = Make(FST_BINARY, P("a"));
    auto ab = Make(FST_BINARY, P("a/b"));
    Error e;
    a->Rename(ab.get(), &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(P("a/b")), "content");

    // A file inside a directory renamed onto that directory.
    mkdir(P("d").c_str(), 0700);
    Put(P("d/x"), "x content");
    auto dx = Make(FST_BINARY, P("d/x"));
    auto d = Make(FST_BINARY, P("d"));
    dx->Rename(d.get(), &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(P("d")), "x content");

    // ... which the directory must not hold anything else for.
    mkdir(P("full").c_str(), 0700);
    Put(P("full/x"), "1");
    Put(P("full/y"), "2");
    auto fx = Make(FST_BINARY, P("full/x"));
    auto full = Make(FST_BINARY, P("full"));
    Error ne;
    fx->Rename(full.get(), &ne);
    EXPECT_EQ(Text(ne), "Rename failed, directory " + P("full") + " not empty.");
    EXPECT_EQ(Get(P("full/y")), "2");
}

TEST_F(FileSysTest, SymlinksAreWrittenAndReadAsTheirTargetText) {
    auto w = Make(FST_SYMLINK, P("ln"));
    Error e;
    w->Open(FOM_WRITE, &e);
    w->Write("target/file\n", 12, &e);
    w->Close(&e);
    ASSERT_FALSE(e.Test()) << Text(e);
    char buf[64];
    ssize_t n = readlink(P("ln").c_str(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), "target/file");

    auto r = Make(FST_SYMLINK, P("ln"));
    r->Open(FOM_READ, &e);
    n = r->Read(buf, sizeof buf, &e);
    r->Close(&e);
    EXPECT_EQ(std::string(buf, n), "target/file\n");

    // A text longer than any link ends in an error, however much of it arrives.
    auto big = Make(FST_SYMLINK, P("big"));
    std::string piece(1 << 20, 'a');
    big->Open(FOM_WRITE, &e);
    for (int i = 0; i < 8; i++) big->Write(piece.data(), (int)piece.size(), &e);
    big->Close(&e);
    EXPECT_EQ(Text(e).rfind("symlink: " + P("big") + ": ", 0), 0u) << Text(e);
    struct stat sb;
    EXPECT_EQ(lstat(P("big").c_str(), &sb), -1);
}

TEST_F(FileSysTest, RemoveTreeNeverFollowsALinkedDirectory) {
    mkdir(P("keep").c_str(), 0700);
    Put(P("keep/precious"), "p");
    mkdir(P("tree").c_str(), 0700);
    mkdir(P("tree/sub").c_str(), 0700);
    Put(P("tree/sub/f"), "f");
    symlink(P("keep").c_str(), P("tree/link").c_str());
    auto f = Make(FST_DIRECTORY, P("tree"));
    Error e;
    f->RemoveTree(StrBuf(P("tree").c_str()), &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(access(P("tree").c_str(), F_OK), -1);
    EXPECT_EQ(Get(P("keep/precious")), "p");
}

TEST_F(FileSysTest, MakeParentDirsAndRemoveEmptyParents) {
    auto f = Make(FST_BINARY, P("a/b/c/file"));
    Error e;
    f->MakeParentDirs(f->Path(), &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    struct stat sb;
    ASSERT_EQ(stat(P("a/b/c").c_str(), &sb), 0);
    Put(P("a/b/.DS_Store"), "");
    f->stopDir.Set(dir.c_str());
    f->RemoveEmptyParents(f->Path(), &e);
    EXPECT_EQ(access(P("a").c_str(), F_OK), -1);
    EXPECT_EQ(access(dir.c_str(), F_OK), 0);
}

TEST_F(FileSysTest, MakeParentDirsWalksAnyNumberOfComponentsWithoutRecursing) {
    // Far beyond the system's path limit: refused at once.
    std::string deep = dir;
    for (int i = 0; i < 60000; ++i) deep += "/a";
    auto f = Make(FST_BINARY, deep + "/f");
    Error e;
    f->MakeParentDirs(f->Path(), &e);
    EXPECT_NE(Text(e).find("File name too long"), std::string::npos) << Text(e).substr(0, 80);
    EXPECT_NE(access(P("a").c_str(), F_OK), 0);

    // Just within it: every level is made.
    std::string within = dir;
    while (within.size() + 13 < PATH_MAX - 2) within += "/bbbbbbbbbb";
    auto g = Make(FST_BINARY, within + "/f");
    Error ge;
    g->MakeParentDirs(g->Path(), &ge);
    EXPECT_FALSE(ge.Test()) << Text(ge).substr(0, 80);
    struct stat sb;
    EXPECT_EQ(stat(within.c_str(), &sb), 0);
}

TEST_F(FileSysTest, TemporaryFilesAreCreatedExclusivelyAndNeverThroughALink) {
    auto t = FileSys::Create(FST_BINARY);
    t->MakeTempInTempDir(StrBuf(dir.c_str()));
    std::string name = t->Path().Text();
    EXPECT_EQ(name.rfind(dir + "/t", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");

    // Someone plants a link at the chosen name before we open it.
    Put(P("victim"), "safe");
    ASSERT_EQ(symlink(P("victim").c_str(), name.c_str()), 0);
    Error e;
    t->Open(FOM_WRITE, &e);
    t->Write("ours", 4, &e);
    t->Close(&e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(P("victim")), "safe");
    EXPECT_NE(std::string(t->Path().Text()), name);
    EXPECT_EQ(Get(t->Path().Text()), "ours");
    struct stat sb;
    ASSERT_EQ(stat(t->Path().Text(), &sb), 0);
    t->SetDeleteOnClose();
    std::string made = t->Path().Text();
    t.reset();
    EXPECT_EQ(access(made.c_str(), F_OK), -1);
}

TEST_F(FileSysTest, LockFileIsTakenWaitedForAndStaleOnesRemoved) {
    auto f = Make(FST_BINARY, P("tickets"));
    Error e;
    auto lock = f->CreateLockFile(&e);
    ASSERT_TRUE(lock) << Text(e);
    EXPECT_EQ(access(P("tickets.lck").c_str(), F_OK), 0);

    // A fresh lock held by someone else: one pass of waiting, then the error.
    int saved = Tunables::Get(TN_FILESYS_LOCKTRY);
    Tunables::SetValue(TN_FILESYS_LOCKTRY, 2);
    Error busy;
    EXPECT_FALSE(f->CreateLockFile(&busy));
    EXPECT_EQ(Text(busy), "Too many trys to get lock " + P("tickets.lck") + ".");

    // Releasing removes the lock file.
    lock.reset();
    EXPECT_EQ(access(P("tickets.lck").c_str(), F_OK), -1);

    // A stale lock is removed and the lock taken.
    Put(P("tickets.lck"), "");
    struct utimbuf old = {1000, 1000};
    utime(P("tickets.lck").c_str(), &old);
    Tunables::SetValue(TN_FILESYS_LOCKTRY, 3);
    Error stale;
    EXPECT_TRUE(f->CreateLockFile(&stale)) << Text(stale);
    Tunables::SetValue(TN_FILESYS_LOCKTRY, saved);
}

TEST_F(FileSysTest, UnderRoots) {
    struct Case {
        const char *path, *roots;
        bool under;
    } cases[] = {
        {"/ws/a/b", "", true},    {"/ws/a/../b", "/ws", false}, {"/ws/a", "/ws", true},
        {"/wsx/a", "/ws", false}, {"/WS/a", "/ws", false},      {"/other/a", "/x;;/other", true},
        {"/ws/a", ";;", false},  // a list of no roots holds nothing
    };
    for (const auto& c : cases) {
        auto f = Make(FST_BINARY, c.path);
        EXPECT_EQ(f->IsUnderRoots(StrBuf(c.roots)), c.under) << c.path << " in " << c.roots;
    }
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    EXPECT_TRUE(Make(FST_BINARY, "rel/x")->IsUnderRoots(StrBuf(".")));
    // A relative path is judged where it lies, not by the current directory alone.
    EXPECT_TRUE(
        Make(FST_BINARY, "rel/x")->IsUnderRoots(StrBuf((std::string(cwd) + "/rel").c_str())));
    EXPECT_FALSE(
        Make(FST_BINARY, "other/x")->IsUnderRoots(StrBuf((std::string(cwd) + "/rel").c_str())));
}

TEST_F(FileSysTest, ContentDigests) {
    Put(P("empty"), "");
    Put(P("abc"), "abc");
    struct Case {
        const char* name;
        int kind;
        const char* want;
    } cases[] = {
        {"abc", 1, "900150983CD24FB0D6963F7D28E17F72"},
        {"empty", 2, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"},
        {"abc", 2, "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f"},
        {"abc", 3, "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f"},
        {"abc", 4, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abc", 5, ""},
    };
    for (const auto& c : cases) {
        StrBuf out;
        Error e;
        Make(FST_BINARY, P(c.name))->ContentBlobDigest(c.kind, &out, &e);
        EXPECT_FALSE(e.Test());
        EXPECT_STREQ(out.Text(), c.want) << c.name << " kind " << c.kind;
    }
}

TEST_F(FileSysTest, CompareCopyAndLines) {
    Put(P("one"), std::string(100000, 'x') + "a");
    Put(P("two"), std::string(100000, 'x') + "b");
    Put(P("three"), std::string(100000, 'x') + "a");
    Error e;
    EXPECT_EQ(Make(FST_BINARY, P("one"))->ContentsDiffer(Make(FST_BINARY, P("two")).get(), &e), 1);
    EXPECT_EQ(Make(FST_BINARY, P("one"))->ContentsDiffer(Make(FST_BINARY, P("three")).get(), &e),
              0);

    auto copy = Make(FST_BINARY, P("copy"));
    Make(FST_BINARY, P("one"))->CopyTo(copy.get(), FPM_RO, &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(P("copy")), Get(P("one")));
    EXPECT_FALSE(copy->Stat() & FSF_WRITEABLE);

    Put(P("lines"), "first\r\nx");
    auto l = Make(FST_BINARY, P("lines"));
    l->Open(FOM_READ, &e);
    StrBuf line;
    EXPECT_EQ(l->ReadLine(&line, &e), 1);
    EXPECT_STREQ(line.Text(), "first\r");
    EXPECT_EQ(l->ReadLine(&line, &e), -1);
    EXPECT_STREQ(line.Text(), "x");
    EXPECT_EQ(l->ReadLine(&line, &e), 0);
    l->Close(&e);
}

TEST_F(FileSysTest, DetectType) {
    std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
    Put(P("empty"), "");
    Put(P("text"), "plain text\n");
    Put(P("pdf"), "%PDF-1.4 looks like text\n");
    Put(P("gz"), gz);
    Put(P("xgz"), gz);
    chmod(P("xgz").c_str(), 0700);
    Put(P("xtext"), "#!/bin/sh\necho\n");
    chmod(P("xtext").c_str(), 0700);
    Put(P("bin"), std::string("ab\0cd", 5));
    mkdir(P("dir").c_str(), 0700);
    symlink("text", P("link").c_str());
    struct Case {
        const char* name;
        int want;
    } cases[] = {
        {"empty", FST_EMPTY},   {"missing", FST_MISSING}, {"text", FST_TEXT}, {"pdf", FST_BINARY},
        {"gz", 0x402},          {"xgz", 0x102},           {"xtext", 0x101},   {"bin", FST_BINARY},
        {"dir", FST_DIRECTORY}, {"link", FST_SYMLINK},
    };
    for (const auto& c : cases) {
        auto f = Make(FST_BINARY, P(c.name));
        f->contentCharset = 0;
        EXPECT_EQ(f->DetectType(), c.want) << c.name;
    }
}

// Each byte value that decides the type, at each place of the words the scan looks at a word at
// a time, and past them: a control byte, NUL or DEL makes a file binary, white space, the
// printable bytes next to them and high bytes do not.
TEST_F(FileSysTest, DetectTypeSeesEveryControlByteWherever) {
    const std::pair<unsigned char, int> bytes[] = {
        {0x00, FST_BINARY}, {0x01, FST_BINARY}, {0x08, FST_BINARY}, {0x09, FST_TEXT},
        {0x0a, FST_TEXT},   {0x0d, FST_TEXT},   {0x0e, FST_BINARY}, {0x1f, FST_BINARY},
        {0x20, FST_TEXT},   {0x7e, FST_TEXT},   {0x7f, FST_BINARY}, {0x80, FST_TEXT},
        {0xff, FST_TEXT},
    };
    for (const auto& [byte, want] : bytes)
        for (size_t at = 0; at < 21; ++at) {
            std::string content(21, 'a');
            content[at] = char(byte);
            Put(P("f"), content);
            auto f = Make(FST_BINARY, P("f"));
            f->contentCharset = 0;
            EXPECT_EQ(f->DetectType(), want) << int(byte) << " at " << at;
        }
}

// Ctrl-C for the work in its scope, counting the looks at it: from look `stopAt` on, it answers
// that Ctrl-C was pressed. Each block read looks once.
struct CountedCtrlC {
    int looks = 0;
    int stopAt = INT_MAX;
    WorkInterrupt scope{[](void* self) {
                            auto* c = static_cast<CountedCtrlC*>(self);
                            return ++c->looks >= c->stopAt;
                        },
                        this};
};

// Opens a pipe for writing again and again until it goes: a reader that waits in open(2) for a
// writer is let go (to read the end of the pipe) instead of hanging the test.
class PipeWriterNudge {
public:
    explicit PipeWriterNudge(std::string path) : path(std::move(path)), thread([this] { Run(); }) {}
    ~PipeWriterNudge() {
        done = true;
        thread.join();
    }

private:
    void Run() {
        while (!done) {
            int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
            usleep(1000);
        }
    }
    std::string path;
    std::atomic<bool> done{false};
    std::thread thread;
};

// Every read of content, whatever layer it goes through, opens only a regular file: a pipe, a
// device or a directory is refused at once, never waited for or read.
TEST_F(FileSysTest, ReadsRefuseWhatIsNotARegularFile) {
    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(P("dir").c_str(), 0700), 0);
    PipeWriterNudge nudge(P("fifo"));
    CountedCtrlC ctrlC;
    ctrlC.stopAt = 64;  // a reader that reads a device on ends here rather than never
    using Read = void (*)(FileSys*, StrBuf*, Error*);
    const std::pair<const char*, Read> reads[] = {
        {"md5", [](FileSys* f, StrBuf* out, Error* e) { f->ContentMD5(out, e); }},
        {"blob", [](FileSys* f, StrBuf* out, Error* e) { f->ContentBlobDigest(2, out, e); }},
        {"sha256", [](FileSys* f, StrBuf* out, Error* e) { f->ContentBlobDigest(4, out, e); }},
        {"all", [](FileSys* f, StrBuf* out, Error* e) { f->ReadAll(out, e); }},
    };
    for (const std::string& path : {P("fifo"), std::string("/dev/zero"), P("dir")})
        for (FileSysType type :
             {int(FST_BINARY), int(FST_TEXT), FST_BINARY | FST_C_GUNZIP, int(FST_UTF16)})
            for (const auto& [name, read] : reads) {
                auto f = Make(type, path);
                StrBuf out;
                Error e;
                read(f.get(), &out, &e);
                EXPECT_TRUE(e.CheckId(MsgSupp::NotRegularFile))
                    << path << " " << type << " " << name;
                EXPECT_EQ(Text(e), path + " is not a regular file.") << path << " " << name;
                EXPECT_EQ(out.Length(), 0u) << path << " " << type << " " << name;
            }
    EXPECT_EQ(ctrlC.looks, 0);

    // The files a user names (settings, tickets) are read as they always were.
    auto null = Make(FST_BINARY, "/dev/null");
    null->AllowSpecialFiles();
    StrBuf out;
    Error e;
    null->ReadAll(&out, &e);
    EXPECT_FALSE(e.Test()) << Text(e);
}

// Runs `work` on a thread of its own and waits for it at most `seconds`; when it has not ended
// by then, runs `release` until it ends (what it waits for is given to it) and answers false.
bool EndsWithin(int seconds, const std::function<void()>& work,
                const std::function<void()>& release) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    for (int i = 0; i < seconds * 100 && !done; i++) usleep(10000);
    const bool inTime = done;
    while (!done) {
        release();
        usleep(10000);
    }
    worker.join();
    return inTime;
}

// A write onto what is no regular file never waits without end: a pipe no one reads fails at
// the open, naming it, and one whose reader takes nothing is waited for only until Ctrl-C (a
// wait is a slice of 100 ms: the 20 s bound only says what never came). A device that takes
// everything (/dev/null) is written as before.
TEST_F(FileSysTest, WritesOntoAPipeNeverWaitWithoutEnd) {
    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
    // What frees a writer that waits for the pipe: a reader that opens it and reads it empty.
    int reader = -1;
    auto drain = [&] {
        if (reader < 0) reader = open(P("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char piece[1 << 16];
        while (reader >= 0 && read(reader, piece, sizeof piece) > 0) {
        }
    };
    for (FileSysType type : {int(FST_BINARY), int(FST_TEXT), FST_BINARY | FST_C_GUNZIP}) {
        auto f = Make(type, P("fifo"));
        Error e;
        EXPECT_TRUE(EndsWithin(
            20, [&] { f->Open(FOM_WRITE, &e); }, drain))
            << type << ": the open of a pipe no one reads waited for a reader";
        EXPECT_EQ(Text(e), "open for write: " + P("fifo") + ": No such device or address") << type;
        Error ce;
        f->Close(&ce);
    }

    // A reader that opens the pipe and never reads: the writer fills it, then waits, a slice at
    // a time, until Ctrl-C.
    if (reader < 0) reader = open(P("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    for (FileSysType type : {int(FST_BINARY), int(FST_TEXT)}) {
        auto f = Make(type, P("fifo"));
        Error e;
        int looks = 0;
        EXPECT_TRUE(EndsWithin(
            20,
            [&] {
                CountedCtrlC ctrlC;
                ctrlC.stopAt = 3;
                f->Open(FOM_WRITE, &e);
                const std::string block(1 << 16, 'x');
                for (int i = 0; i < 64 && !e.Test(); i++)
                    f->Write(block.data(), int(block.size()), &e);
                Error ce;
                f->Close(&ce);
                looks = ctrlC.looks;
            },
            drain))
            << type << ": the write waited for the pipe's reader past Ctrl-C";
        EXPECT_TRUE(e.CheckId(MsgSupp::WriteInterrupted)) << type << " " << Text(e);
        EXPECT_EQ(Text(e), "Writing " + P("fifo") + " was interrupted.") << type;
        EXPECT_EQ(looks, 3) << type;
        drain();
    }
    close(reader);

    auto null = Make(FST_BINARY, "/dev/null");
    Error e;
    null->Open(FOM_WRITE, &e);
    null->Write("x", 1, &e);
    Error ce;
    null->Close(&ce);
    EXPECT_FALSE(e.Test()) << Text(e);
}

// A file is read no further than the size it had when it was opened, through every layer: a
// file that grows meanwhile is read as it was, and the reading then fails as changed.
TEST_F(FileSysTest, ReadsStopAtTheSizeTheFileHadWhenOpened) {
    Put(P("before"), std::string(10000, 'a'));
    for (FileSysType type : {int(FST_BINARY), int(FST_TEXT), FST_BINARY | FST_C_GUNZIP}) {
        Put(P("grows"), std::string(10000, 'a'));
        auto f = Make(type, P("grows"));
        Error e;
        f->Open(FOM_READ, &e);
        ASSERT_FALSE(e.Test()) << Text(e);
        std::ofstream(P("grows"), std::ios::binary | std::ios::app) << std::string(50000, 'b');
        std::string got;
        char piece[3000];
        for (int n; (n = f->Read(piece, sizeof piece, &e)) > 0;) got.append(piece, size_t(n));
        EXPECT_TRUE(e.CheckId(MsgSupp::ChangedWhileRead)) << type << " " << Text(e);
        Error ce;
        f->Close(&ce);
        StrBuf want;
        Error we;
        Make(type, P("before"))->ReadAll(&want, &we);
        ASSERT_FALSE(we.Test()) << Text(we);
        // Layers that read ahead give up what they held at the error: what came is a part of
        // the file as it was, never of what was added.
        EXPECT_TRUE(got.size() <= want.Length() && !memcmp(got.data(), want.Text(), got.size()))
            << type << ": " << got.size() << " of " << want.Length();
        if (type == FST_BINARY) {
            EXPECT_EQ(got.size(), want.Length());
        }
    }
}

// What Ctrl-C's first look does (the file is open, nothing read yet) to a file of 10,000 bytes:
// cut it to 5,000 bytes, or write other bytes over it in place and give it a new time.
struct ChangeWhileRead {
    std::string path;
    bool cut = true;
    int looks = 0;
    WorkInterrupt scope{[](void* self) {
                            auto* c = static_cast<ChangeWhileRead*>(self);
                            if (++c->looks > 1) return false;
                            if (c->cut) return truncate(c->path.c_str(), 5000) != 0;
                            std::ofstream(c->path, std::ios::binary | std::ios::in)
                                << std::string(10000, 'z');
                            struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
                            return utimensat(AT_FDCWD, c->path.c_str(), times, 0) != 0;
                        },
                        this};
};

// A file whose size or content changes while it is read gives no digest, copy or comparison:
// what was read never stood on disk whole. Each reader fails as changed and gives nothing.
TEST_F(FileSysTest, ReadsOfAFileThatChangesMeanwhileFail) {
    using Read = void (*)(FileSys*, const std::string&, StrBuf*, Error*);
    const std::pair<const char*, Read> reads[] = {
        {"md5",
         [](FileSys* f, const std::string&, StrBuf* out, Error* e) { f->ContentMD5(out, e); }},
        {"blob", [](FileSys* f, const std::string&, StrBuf* out,
                    Error* e) { f->ContentBlobDigest(3, out, e); }},
        {"sha256", [](FileSys* f, const std::string&, StrBuf* out,
                      Error* e) { f->ContentBlobDigest(4, out, e); }},
        {"all", [](FileSys* f, const std::string&, StrBuf* out, Error* e) { f->ReadAll(out, e); }},
        {"copy",
         [](FileSys* f, const std::string& dir, StrBuf* out, Error* e) {
             auto copy = Make(FST_BINARY, dir + "/copy");
             f->CopyTo(copy.get(), FPM_RW, e);
         }},
    };
    for (bool cut : {true, false})
        for (FileSysType type : {int(FST_BINARY), int(FST_TEXT), FST_BINARY | FST_C_GUNZIP})
            for (const auto& [name, read] : reads) {
                Put(P("f"), std::string(10000, 'a'));
                ChangeWhileRead change{P("f"), cut};
                StrBuf out;
                Error e;
                read(Make(type, P("f")).get(), dir, &out, &e);
                const std::string what = std::string(name) + (cut ? " cut " : " rewritten ") +
                                         std::to_string(type) + ": " + Text(e);
                EXPECT_TRUE(e.CheckId(MsgSupp::ChangedWhileRead)) << what;
                EXPECT_EQ(Text(e), P("f") + " changed while it was read.") << what;
                if (strcmp(name, "all")) {
                    EXPECT_EQ(out.Length(), 0u) << what;
                }
                EXPECT_GT(change.looks, 0) << what;
            }
}

// Ctrl-C ends the reading of a large file between two blocks, whichever layer reads it.
TEST_F(FileSysTest, CtrlCEndsAReadBetweenBlocks) {
    ASSERT_EQ(truncate((Put(P("large"), ""), P("large")).c_str(), off_t(1) << 30), 0);
    for (FileSysType type :
         {int(FST_BINARY), int(FST_TEXT), FST_BINARY | FST_C_GUNZIP, int(FST_UTF8)}) {
        CountedCtrlC ctrlC;
        ctrlC.stopAt = 3;
        StrBuf out;
        Error e;
        Make(type, P("large"))->ContentMD5(&out, &e);
        EXPECT_TRUE(e.CheckId(MsgSupp::ReadInterrupted)) << type;
        EXPECT_EQ(Text(e), "Reading " + P("large") + " was interrupted.") << type;
        EXPECT_EQ(out.Length(), 0u) << type;
        EXPECT_EQ(ctrlC.looks, 3) << type;
    }
}

// The type scan reads as far as the scan size the caller passes on (a server's), or the
// tunable's without one, and no further than the file goes; it reads a block at a time, and
// stops where a byte has decided that the sample is binary.
TEST_F(FileSysTest, DetectTypeScansAsFarAsTheCallerAsks) {
    Put(P("late"), std::string(5000, 'a') + '\0' + "tail");
    Put(P("late70k"), std::string(70000, 'a') + '\0');
    Put(P("text1m"), std::string(1 << 20, 'a'));
    ASSERT_EQ(truncate((Put(P("zeros"), ""), P("zeros")).c_str(), off_t(1) << 30), 0);
    const int saved = Tunables::Get(TN_FILESYS_BINARYSCAN);
    struct Case {
        const char* name;
        int tunable;
        int64_t scan;
        int want;
        int maxLooks;  // blocks of 4096 bytes read, and one look that finds the end
    } cases[] = {
        {"late", 65536, 4096, FST_TEXT, 1},
        {"late", 65536, 8192, FST_BINARY, 2},
        {"late", 65536, -1, FST_BINARY, 3},
        {"late", 4096, 8192, FST_BINARY, 2},
        {"late", 4096, -1, FST_TEXT, 1},
        {"late70k", 65536, 100000, FST_BINARY, 19},
        {"late70k", 65536, -1, FST_TEXT, 16},
        {"text1m", 65536, 4000000000, FST_TEXT, 257},
        {"zeros", 65536, 4000000000, FST_BINARY, 1},
    };
    for (const Case& c : cases) {
        Tunables::SetValue(TN_FILESYS_BINARYSCAN, c.tunable);
        CountedCtrlC ctrlC;
        auto f = Make(FST_BINARY, P(c.name));
        f->contentCharset = 0;
        EXPECT_EQ(f->DetectType(c.scan), c.want) << c.name << " " << c.scan;
        EXPECT_LE(ctrlC.looks, c.maxLooks) << c.name << " " << c.scan;
    }
    Tunables::SetValue(TN_FILESYS_BINARYSCAN, saved);

    // Ctrl-C ends a long scan between two blocks: the content cannot be told.
    CountedCtrlC ctrlC;
    ctrlC.stopAt = 5;
    EXPECT_EQ(Make(FST_BINARY, P("text1m"))->DetectType(4000000000), FST_CANT);
    EXPECT_EQ(ctrlC.looks, 5);
}

}  // namespace
