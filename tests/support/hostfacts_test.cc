// HostFacts: the working directory with a checked PWD, the ticket and trust file defaults, and
// the user and host names.
#include "support/hostfacts.h"

#include <pwd.h>

#include "support/environmentstore.h"
#include "tempenv.h"

namespace {

class Host : public TempEnv {};

TEST_F(Host, CwdTakesPwdOnlyWhenItNamesTheSameDirectory) {
    std::string real = root + "/real";
    std::string link = root + "/link";
    std::string other = root + "/other";
    std::filesystem::create_directories(real);
    std::filesystem::create_directories(other);
    std::filesystem::create_directory_symlink(real, link);
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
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
            setenv("PWD", c.pwd, 1);
        else
            unsetenv("PWD");
        StrBuf out;
        HostFacts::GetCwd(out, nullptr);
        EXPECT_EQ(std::string(out.Text()), c.want) << (c.pwd ? c.pwd : "unset");
    }
    StrBuf os;
    HostFacts::GetOsCwd(os, 0);
    EXPECT_EQ(std::string(os.Text()), real);
    ASSERT_EQ(chdir(saved), 0);
}

TEST_F(Host, TicketAndTrustFiles) {
    StrBuf out;
    EnvironmentStore store;
    EXPECT_TRUE(HostFacts::GetTicketFile(out, &store));
    EXPECT_EQ(std::string(out.Text()), home + "/z8tickets.txt");
    EXPECT_TRUE(HostFacts::GetTrustFile(out, &store));
    EXPECT_EQ(std::string(out.Text()), home + "/z8trust.txt");
    store.Update("Z8TICKETS", "/elsewhere/t");
    EXPECT_TRUE(HostFacts::GetTicketFile(out, &store));
    EXPECT_STREQ(out.Text(), "/elsewhere/t");

    setenv("HOME", "/", 1);
    EXPECT_TRUE(HostFacts::GetTrustFile(out, nullptr));
    EXPECT_STREQ(out.Text(), "/z8trust.txt");
}

TEST_F(Host, UserComesFromUsernameThenUserThenPasswd) {
    StrBuf out;
    setenv("USERNAME", "first", 1);
    setenv("USER", "second", 1);
    EXPECT_TRUE(HostFacts::GetUser(out, nullptr));
    EXPECT_STREQ(out.Text(), "first");
    unsetenv("USERNAME");
    EXPECT_TRUE(HostFacts::GetUser(out, nullptr));
    EXPECT_STREQ(out.Text(), "second");
    unsetenv("USER");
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
