// HostFacts: the working directory with a checked PWD, the ticket and trust file defaults, and
// the user and host names.
#include "support/hostfacts.h"

#include <pwd.h>

#include "support/environmentstore.h"
#include "tempenv.h"

namespace {

// Host takes root, home, env, Write and UserKey from TempEnv and adds nothing of its own.
class Host : public TempEnv {};

// GetCwd keeps PWD only when it resolves to the process's real directory: the link resolves to
// real and comes back as written, while an unrelated or missing directory falls back to the real
// path.
TEST_F(Host, CwdTakesPwdOnlyWhenItNamesTheSameDirectory) {
    std::string real = root + "/real";
    std::string link = root + "/link";
    std::string other = root + "/other";
    std::filesystem::create_directories(real);
    std::filesystem::create_directories(other);
    std::filesystem::create_directory_symlink(real, link);
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
    // The process's own directory becomes real; saved lets the last line return to where the test
    // runner started.
    ASSERT_EQ(chdir(real.c_str()), 0);

    struct Case {
        const char* pwd;  // null: unset
        std::string want;
    } cases[] = {
        {nullptr, real},
        {link.c_str(), link},   // the user's own name for this directory is kept
        {other.c_str(), real},  // stale: left by a parent before a chdir
        {"/nonexistent/dir", real},
    };
    for (const Case& c : cases) {
        if (c.pwd)
            env.Set("PWD", c.pwd);
        else
            env.Unset("PWD");
        StrBuf out;
        HostFacts::GetCwd(out, nullptr);
        EXPECT_EQ(std::string(out.Text()), c.want) << (c.pwd ? c.pwd : "unset");
    }
    // GetOsCwd ignores PWD: the last case left PWD at /nonexistent/dir, yet the real path comes
    // back.
    StrBuf os;
    HostFacts::GetOsCwd(os, 0);
    EXPECT_EQ(std::string(os.Text()), real);
    ASSERT_EQ(chdir(saved), 0);
}

TEST_F(Host, TempDirectoryIsTempThenTmpThenTmpdir) {
    struct Case {
        const char* temp;
        const char* tmp;
        const char* tmpdir;
        const char* want;
    } cases[] = {
        {"/t/temp", "/t/tmp", "/t/tmpdir", "/t/temp"},
        {nullptr, "/t/tmp", "/t/tmpdir", "/t/tmp"},
        {nullptr, nullptr, "/t/tmpdir", "/t/tmpdir"},
        {nullptr, nullptr, nullptr, "/tmp"},
    };
    for (const Case& c : cases) {
        // Each case sets or unsets all three names, so no value from an earlier case leaks into
        // the next.
        for (auto [name, value] : {std::pair{"TEMP", c.temp}, {"TMP", c.tmp}, {"TMPDIR", c.tmpdir}})
            value ? env.Set(name, value) : env.Unset(name);
        StrBuf out;
        HostFacts::GetTempDirectory(out, nullptr);
        EXPECT_STREQ(out.Text(), c.want);
    }
    // The settings files name it too.
    Write(UserKey(), "TMP=/t/registry\n");
    StrBuf out;
    HostFacts::GetTempDirectory(out, nullptr);
    EXPECT_STREQ(out.Text(), "/t/registry");
}

TEST_F(Host, TicketAndTrustFiles) {
    StrBuf out;
    EnvironmentStore store;
    EXPECT_TRUE(HostFacts::GetTicketFile(out, &store));
    EXPECT_EQ(std::string(out.Text()), home + "/z8tickets.txt");
    EXPECT_TRUE(HostFacts::GetTrustFile(out, &store));
    EXPECT_EQ(std::string(out.Text()), home + "/z8trust.txt");
    // A Z8TICKETS value in the store replaces the home default.
    store.Update("Z8TICKETS", "/elsewhere/t");
    EXPECT_TRUE(HostFacts::GetTicketFile(out, &store));
    EXPECT_STREQ(out.Text(), "/elsewhere/t");

    // With HOME set to / the result has one slash, /z8trust.txt, so the separator is not doubled.
    env.Set("HOME", "/");
    EXPECT_TRUE(HostFacts::GetTrustFile(out, nullptr));
    EXPECT_STREQ(out.Text(), "/z8trust.txt");
}

TEST_F(Host, UserComesFromUsernameThenUserThenPasswd) {
    StrBuf out;
    env.Set("USERNAME", "first");
    env.Set("USER", "second");
    EXPECT_TRUE(HostFacts::GetUser(out, nullptr));
    EXPECT_STREQ(out.Text(), "first");
    env.Unset("USERNAME");
    EXPECT_TRUE(HostFacts::GetUser(out, nullptr));
    EXPECT_STREQ(out.Text(), "second");
    env.Unset("USER");
    // getpwuid can return null when the user has no password entry; the last check is then
    // skipped.
    struct passwd* pw = getpwuid(getuid());
    if (pw) {
        EXPECT_TRUE(HostFacts::GetUser(out, nullptr));
        EXPECT_STREQ(out.Text(), pw->pw_name);
    }
}

TEST_F(Host, HostAndIds) {
    StrBuf out;
    EXPECT_TRUE(HostFacts::GetHost(out));
    EXPECT_GT(out.Length(), 0u);
    EXPECT_EQ(HostFacts::GetProcessId(), (int64_t)getpid());
    EXPECT_EQ(HostFacts::GetThreadId(), (int64_t)getpid());  // the main thread
}

}  // namespace
