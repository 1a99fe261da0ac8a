// TicketFile: key normalisation, the user/ticket split with its markers, the wildcard user, the
// rewrite order, the lock (time-out and stale lock), refusals, a failed rewrite, and concurrent
// updates from several processes.
#include "support/ticketfile.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <utime.h>

#include <ctime>

#include "savedtunables.h"
#include "support/error.h"
#include "support/filesys.h"
#include "support/msgsupp.h"
#include "support/tunables.h"
#include "tempenv.h"
#include "waitchild.h"

namespace {

// Formats the Error into a std::string built with the StrBuf's length, so the message text is
// compared in full.
std::string Render(const Error& e) {
    StrBuf out;
    e.Fmt(out);
    return std::string(out.Text(), out.Length());
}

// The length comes from strlen, so the text ends at its first NUL; a test that needs an embedded
// NUL builds the StrPtr with an explicit length instead.
StrPtr P(const char* s) {
    return StrPtr(s, (uint32_t)strlen(s));
}

// Each test gets its own tickets.txt under the fixture's temporary root, and pathBuf holds that
// path in the form TicketFile takes.
class Tickets : public TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        path = root + "/tickets.txt";
        pathBuf.Set(path.c_str());
    }
    // A new TicketFile is made for every call because an object serves a single operation.
    // "(null)" marks a missing ticket so it cannot be mistaken for an empty one.
    std::string Get(const char* port, const char* user) {
        TicketFile f(pathBuf);
        const StrBuf* t = f.GetTicket(P(port), P(user));
        return t ? std::string(t->Text()) : "(null)";
    }
    // A nonzero remove deletes the entry instead of setting it, and any error fails the test with
    // its rendered message.
    void Update(const char* port, const char* user, const char* ticket, int remove = 0) {
        TicketFile f(pathBuf);
        Error e;
        f.UpdateEntry(P(port), P(user), P(ticket), remove, &e);
        EXPECT_FALSE(e.Test()) << Render(e);
    }
    std::string path;
    StrBuf pathBuf;
};

// Here a bare "1666" becomes "localhost:1666" and host names match in any case, while user names
// are case-sensitive. A plain user splits from its ticket at the last colon ("alice:a" owns "b").
// After a ****** or ++++++ user the whole remainder is the ticket, and a stored ****** user
// matches any user asked for. Lines without '=' or without a ticket are ignored.
TEST_F(Tickets, LookupsNormaliseKeysAndSplitUsers) {
    Write(path,
          "localhost:1666=bob:T1\n"
          "SERVER:1666=alice:T2\n"
          "multi:1=alice:a:b\n"
          "fp:1=******:AB:CD:EF\n"
          "fp:2=++++++:12:34\n"
          "junk line\n"
          "nocolon:1=alice\n"
          "wild:1=******:W\n");
    struct Case {
        const char* port;
        const char* user;
        const char* want;
    } cases[] = {
        {"1666", "bob", "T1"},           {"localhost:1666", "bob", "T1"},
        {"LOCALHOST:1666", "bob", "T1"}, {"1666", "Bob", "(null)"},
        {"server:1666", "alice", "T2"},  {"server:1666", "******", "T2"},
        {"multi:1", "alice:a", "b"},     {"multi:1", "alice", "(null)"},
        {"fp:1", "******", "AB:CD:EF"},  {"fp:1", "anyone", "AB:CD:EF"},
        {"fp:2", "++++++", "12:34"},     {"nocolon:1", "alice", "(null)"},
        {"wild:1", "carol", "W"},        {"nosuch:1", "bob", "(null)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Get(c.port, c.user), c.want) << c.port << " " << c.user;

    TicketFile f(pathBuf);
    StrBuf out;
    // Only alice's own entry is listed, with its key as written in the file; "alice:a" is a
    // different user.
    f.ListUser(P("alice"), out);
    EXPECT_EQ(std::string(out.Text()), "SERVER:1666 T2\n");
    // One operation per object.
    EXPECT_EQ(f.GetTicket(P("server:1666"), P("alice")), nullptr);
}

TEST_F(Tickets, AnyLineEndingIsRead) {
    // CRLF endings and a missing final newline are both read, and the rewrite writes every line
    // with a bare newline.
    if (!FileSys::Create(FST_TICKET)) GTEST_SKIP() << "no buffered text files yet";
    Write(path, "a:1=u:A\r\nb:1=u:B\r\nc:1=u:C");
    EXPECT_EQ(Get("a:1", "u"), "A");
    EXPECT_EQ(Get("b:1", "u"), "B");
    EXPECT_EQ(Get("c:1", "u"), "C");
    Update("d:1", "u", "D");
    EXPECT_EQ(Read(path), "a:1=u:A\nb:1=u:B\nc:1=u:C\nd:1=u:D\n");
}

// Junk and valueless lines vanish on the first rewrite, the kept entries stay in file order, the
// new key is appended in its normalised form, and the file ends up mode 0600.
TEST_F(Tickets, RewriteKeepsOrderAndDropsJunk) {
    Write(path, "a:1=u:old\njunk\nb:2=u:keep\nc:3=novalue\nd:4=******:W\n");
    Update("a:1", "u", "new");
    EXPECT_EQ(Read(path), "a:1=u:new\nb:2=u:keep\nd:4=******:W\n");
    EXPECT_EQ(Mode(path), 0600);
    Update("1666", "u", "T");
    EXPECT_EQ(Read(path), "a:1=u:new\nb:2=u:keep\nd:4=******:W\nlocalhost:1666=u:T\n");
    // The wildcard entry becomes the user's.
    Update("d:4", "v", "V");
    Update("b:2", "u", "", 1);
    EXPECT_EQ(Read(path), "a:1=u:new\nd:4=v:V\nlocalhost:1666=u:T\n");
    // Removing with the wildcard user removes the first entry of the key.
    Update("localhost:1666", "******", "", 1);
    EXPECT_EQ(Read(path), "a:1=u:new\nd:4=v:V\n");
    // The lock file taken for each rewrite is gone afterwards.
    EXPECT_FALSE(Exists(path + ".lck"));
}

TEST_F(Tickets, MissingFileAndDirectory) {
    EXPECT_EQ(Get("1666", "u"), "(null)");
    Update("1666", "u", "T");
    EXPECT_EQ(Read(path), "localhost:1666=u:T\n");

    // When the ticket path is a directory, the update reports no error and writes nothing into it,
    // and a lookup finds nothing.
    std::string dir = root + "/dir";
    std::filesystem::create_directories(dir);
    StrBuf dirBuf(dir.c_str());
    TicketFile f(dirBuf);
    Error e;
    f.UpdateEntry(P("1666"), P("u"), P("T"), 0, &e);
    EXPECT_FALSE(e.Test());
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    TicketFile g(dirBuf);
    EXPECT_EQ(g.GetTicket(P("1666"), P("u")), nullptr);
}

TEST_F(Tickets, EntriesThatWouldBreakTheLineAreRefused) {
    Write(path, "a:1=u:T\n");
    struct Case {
        StrPtr port, user, ticket;
    } cases[] = {
        {P("evil=x:1"), P("u"), P("T")},       {P("a:1"), P("u"), P("T\nb:1=u:injected")},
        {P("a:1"), P("u\r"), P("T")},          {P("a:1\n"), P("u"), P("T")},
        {P("a:1"), P("u"), StrPtr("T\0x", 3)},
    };
    // Each entry would put '=', CR, LF or NUL into the line. Every one is refused with
    // TicketBadEntry and leaves the file byte for byte as before.
    for (const Case& c : cases) {
        TicketFile f(pathBuf);
        Error e;
        f.UpdateEntry(c.port, c.user, c.ticket, 0, &e);
        EXPECT_TRUE(e.CheckId(MsgSupp::TicketBadEntry));
        EXPECT_EQ(Read(path), "a:1=u:T\n");
    }
}

TEST_F(Tickets, LockTimesOutAndStaleLockIsRemoved) {
    Write(path, "a:1=u:T\n");
    Write(path + ".lck", "");
    // SavedTunables restores filesys.locktry and every other tunable when the test ends.
    SavedTunables saved;
    Tunables::Set("filesys.locktry=3");
    TicketFile f(pathBuf);
    Error e;
    f.UpdateEntry(P("a:1"), P("u"), P("N"), 0, &e);
    // With only three tries against a fresh lock, the update fails and leaves both the file and
    // the other holder's lock in place.
    EXPECT_EQ(Render(e), "Too many trys to get lock " + path + ".lck.");
    EXPECT_EQ(Read(path), "a:1=u:T\n");
    EXPECT_TRUE(Exists(path + ".lck"));

    // A lock older than filesys.lockdelay is left by a dead process: it goes.
    struct utimbuf old = {time(nullptr) - 1000, time(nullptr) - 1000};
    // Backdating the lock by 1000 seconds makes the next update treat it as stale.
    ASSERT_EQ(utime((path + ".lck").c_str(), &old), 0);
    Update("a:1", "u", "N");
    EXPECT_EQ(Read(path), "a:1=u:N\n");
    EXPECT_FALSE(Exists(path + ".lck"));
}

TEST_F(Tickets, FailedRewriteKeepsTheOldFile) {
    std::string before;
    for (int i = 0; i < 100; ++i) before += "host" + std::to_string(i) + ":1666=user:TICKET\n";
    Write(path, before);
    // The file is about 2390 bytes (10 lines of 23 plus 90 of 24), well past the child's 1000-byte
    // RLIMIT_FSIZE. With SIGXFSZ ignored, the oversized write fails with an error instead of
    // killing the child, and the child exits 0 only if that error reached the Error.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &rl);
        TicketFile f(pathBuf);
        Error e;
        f.UpdateEntry(P("new:1"), P("u"), P("T"), 0, &e);
        _exit(e.IsError() ? 0 : 1);
    }
    int status = 0;
    ASSERT_TRUE(WaitForChild(pid, &status, "the rewrite past the size limit"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no error reported";
    EXPECT_EQ(Read(path), before);
    int n = 0;
    // Only regular files are counted, so the fixture's home directory is ignored, and a count of 1
    // means no temporary or lock file was left behind.
    for (auto& d : std::filesystem::directory_iterator(root)) n += d.is_regular_file();
    EXPECT_EQ(n, 1) << "temporary or lock file left behind";
}

// Six processes each add a different key at the same time. An entry is missing afterwards if any
// read-modify-write overlaps another without the lock. The children use _exit so they skip the
// test framework's teardown.
TEST_F(Tickets, ConcurrentUpdatesLoseNothing) {
    const int processes = 6;
    pid_t pids[processes];
    for (int i = 0; i < processes; ++i) {
        pids[i] = fork();
        ASSERT_GE(pids[i], 0);
        if (pids[i] == 0) {
            std::string port = "host" + std::to_string(i) + ":1666";
            std::string ticket = "T" + std::to_string(i);
            TicketFile f(pathBuf);
            Error e;
            f.UpdateEntry(P(port.c_str()), P("u"), P(ticket.c_str()), 0, &e);
            _exit(e.Test() ? 1 : 0);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_TRUE(WaitForChild(pid, &status, "a process updating the ticket file"));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int i = 0; i < processes; ++i) {
        std::string port = "host" + std::to_string(i) + ":1666";
        EXPECT_EQ(Get(port.c_str(), "u"), "T" + std::to_string(i));
    }
}

}  // namespace
