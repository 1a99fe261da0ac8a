// The personal server helper on the local side: the case flag, the facade's either-or, finding a
// server in a directory, and a new server made end to end with the stand-in z8d (settings and
// ignore files, root and id, the argument vector it was started with, the server spec it got),
// users' own files kept, and a failed start undone.
#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "client/serverhelper.h"
#include "support/error.h"
#include "support/scopedenv.h"
#include "workspacetest.h"

namespace {

std::string Text(const Error& e) {
    StrBuf out;
    e.Fmt(out, Error::EF_NEWLINE);
    return Str(out);
}

class ServerHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        char buf[PATH_MAX];
        ASSERT_TRUE(getcwd(buf, sizeof buf));
        startDir = buf;
        env.Set("HOME", place.root);
        env.Set("PATH", std::string(Z8_SOURCE_DIR) + "/tests/fakes:" + getenv("PATH"));
        env.Set("Z8D_RECORD", place.root + "/starts");
        for (const char* name : {"Z8CONFIG", "Z8IGNORE", "Z8CHARSET", "Z8INITROOT", "Z8D_FAIL"})
            env.Unset(name);
    }
    void TearDown() override { ASSERT_EQ(chdir(startDir.c_str()), 0); }

    // The argument vectors z8d was started with, one JSON line each.
    std::vector<std::string> Starts() const {
        std::vector<std::string> out;
        std::ifstream in(place.root + "/starts");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    static void Put(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    // A helper for the directory (empty: "ws") with the names given, case-sensitive and
    // without Unicode.
    std::unique_ptr<ServerHelperApi> Local(const char* user = "alice", const char* client = "ws1",
                                           const std::string& dir = {}) {
        Error e;
        auto api = std::make_unique<ServerHelperApi>(&e);
        EXPECT_FALSE(e.Test()) << Text(e);
        api->SetDirectory(dir.empty() ? place.ws.c_str() : dir.c_str(), &e);
        api->SetUser(user);
        api->SetClient(client);
        api->SetCaseSensitive("0", &e);
        api->SetUnicode(0);
        EXPECT_FALSE(e.Test()) << Text(e);
        return api;
    }

    TempWorkspace place;
    std::string startDir;
    // Every variable the fixture or its tests change, put back when the test ends.
    ScopedEnv env;
};

TEST_F(ServerHelperTest, CaseFlagFromText) {
    struct Case {
        const char* text;
        const char* flag;
        const char* error;
    } cases[] = {
        {"-C2", "-C2", ""},
        {"1", "-C1", ""},
        {"x", "-C0", ""},
        {"5", "", "CaseFlag must be set to -C0 or -C1\n"},
        {"-C-1", "", "CaseFlag must be set to -C0 or -C1\n"},
    };
    for (const Case& c : cases) {
        Error e;
        ServerHelper helper(&e);
        helper.SetCaseSensitive(StrBuf(c.text), &e);
        EXPECT_EQ(Str(helper.GetCaseFlag()), c.flag) << c.text;
        EXPECT_EQ(Text(e), c.error) << c.text;
    }
}

TEST_F(ServerHelperTest, FacadeIsLocalOrRemote) {
    Error e;
    ServerHelperApi local(&e);
    EXPECT_EQ(local.SetDirectory("/somewhere", &e), 1);
    EXPECT_EQ(local.SetPort("host:1666", &e), 0);
    EXPECT_EQ(Text(e), "ServerHelperApi already refers to a local Quarlane Server.\n");

    Error e2;
    ServerHelperApi remote(&e2);
    EXPECT_EQ(remote.SetPort("host:1666", &e2), 1);
    EXPECT_EQ(remote.SetDirectory("/somewhere", &e2), 0);
    EXPECT_EQ(Text(e2), "ServerHelperApi already refers to a remote Quarlane Server.\n");
}

TEST_F(ServerHelperTest, ConfigurationNameIsKeptInUserSettings) {
    Error e;
    ServerHelper helper(&e);
    EXPECT_EQ(Str(helper.GetConfigFileName()), "z8config.txt");
    EXPECT_EQ(ReadFile(place.root + "/.config/quarlane/environment"), "Z8CONFIG=z8config.txt\n");

    env.Set("Z8CONFIG", "mine.cfg");
    ServerHelper second(&e);
    EXPECT_EQ(Str(second.GetConfigFileName()), "mine.cfg");
}

TEST_F(ServerHelperTest, ExistsMakesTheDirectoryAndFindsAServer) {
    std::string dir = place.ws + "/new/deep";
    Error e;
    ServerHelperApi api(&e);
    api.SetDirectory(dir.c_str(), &e);
    LoggingUi ui;
    EXPECT_EQ(api.Exists(&ui, &e), 0);
    EXPECT_FALSE(e.Test()) << Text(e);
    char buf[PATH_MAX];
    ASSERT_TRUE(getcwd(buf, sizeof buf));
    EXPECT_EQ(std::string(buf), dir);
    EXPECT_FALSE(Exists(dir + "/db.check"));
    EXPECT_TRUE(ui.log.lines.empty()) << ui.log.All();

    ASSERT_EQ(mkdir((dir + "/.z8root").c_str(), 0700), 0);
    ServerHelperApi again(&e);
    again.SetDirectory(dir.c_str(), &e);
    EXPECT_EQ(again.Exists(&ui, &e), 1);
    EXPECT_EQ(ui.log.All(), "message Nothing to do - existing dvcs tree at " + dir + "/.z8root\n");
}

// The ignore file is the first name of the setting without a directory; with none, the default
// name is added to the setting.
TEST_F(ServerHelperTest, IgnoreFileChosenFromSetting) {
    struct Case {
        const char* setting;
        const char* wantSetting;
        const char* wantFile;
    } cases[] = {
        {"sub/ign.txt", "sub/ign.txt;z8ignore.txt", "z8ignore.txt"},
        {"a/x;mine.txt;other.txt", "a/x;mine.txt;other.txt", "mine.txt"},
    };
    for (const Case& c : cases) {
        env.Set("Z8IGNORE", c.setting);
        Error e;
        ServerHelper helper(&e);
        helper.SetDirectory(StrBuf(place.ws.c_str()));
        helper.Exists(nullptr, &e);
        EXPECT_EQ(Str(helper.GetIgnoreSetting()), c.wantSetting);
        EXPECT_EQ(Str(helper.GetIgnoreFile()), c.wantFile);
    }
}

TEST_F(ServerHelperTest, InitWritesFilesAndStartsServer) {
    auto api = Local();
    LoggingUi ui;
    Error e;
    ASSERT_EQ(api->Exists(&ui, &e), 0);
    EXPECT_EQ(api->InitLocalServer(&ui, &e), 0);
    ASSERT_FALSE(e.Test()) << Text(e) << ui.log.All();

    const std::string root = place.ws + "/.z8root";
    EXPECT_EQ(ReadFile(place.ws + "/z8config.txt"),
              "Z8IGNORE=z8ignore.txt\n"
              "Z8CHARSET=none\n"
              "Z8INITROOT=$configdir\n"
              "Z8USER=alice\n"
              "Z8PORT=rsh:z8d -i -J off -r \"$configdir/.z8root\"\n"
              "Z8CLIENT=ws1\n");
    EXPECT_EQ(ReadFile(place.ws + "/z8ignore.txt"),
              "z8config.txt\nz8ignore.txt\n.svn\n.git\n.DS_Store\n.z8root\n*.swp\n");
    EXPECT_EQ(ReadFile(root + "/server.id"), "ws1\n");
    ASSERT_EQ(Starts().size(), 3u);
    EXPECT_EQ(Starts()[0], "[\"-r\", \"" + root +
                               "\", \"-xnn\", \"-u\", \"alice\", \"-C0\", \"-q\", \"-Joff\"]");
    // Each later connection starts the server through the settings file's port.
    EXPECT_EQ(Starts()[1], "[\"-i\", \"-J\", \"off\", \"-r\", \"" + root + "\"]");

    const std::string state = ReadFile(root + "/standin.json");
    EXPECT_NE(state.find("\"server\": \"\\nServerID: ws1\\nType: server\\nServices: local\\n"
                         "Description:\\n\\tDVCS local personal repo\\n\""),
              std::string::npos)
        << state;
    EXPECT_NE(state.find("\"switches\": [\n  [\n   \"-i\"\n  ]\n ]"), std::string::npos) << state;

    // A second initialisation of the same helper does nothing.
    EXPECT_EQ(api->InitLocalServer(&ui, &e), 0);
    EXPECT_EQ(Starts().size(), 3u);
}

// Files the user already had are added to, each on a line of its own; the ignore file is the
// one chosen from the setting, never a file named after the whole list.
TEST_F(ServerHelperTest, InitAddsToUsersOwnFiles) {
    env.Set("Z8IGNORE", "a/x;mine.txt");
    Put(place.ws + "/z8config.txt", "Z8EDITOR=vi");
    Put(place.ws + "/mine.txt", "*.o");
    auto api = Local();
    Error e;
    api->Exists(nullptr, &e);
    EXPECT_EQ(api->InitLocalServer(nullptr, &e), 0);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(ReadFile(place.ws + "/z8config.txt").substr(0, 42),
              "Z8EDITOR=vi\nZ8IGNORE=a/x;mine.txt\nZ8CHARSE");
    EXPECT_EQ(ReadFile(place.ws + "/mine.txt"),
              "*.o\nz8config.txt\na/x;mine.txt\n.svn\n.git\n.DS_Store\n.z8root\n*.swp\n");
    EXPECT_FALSE(Exists(place.ws + "/a"));

    // An ignore file that already names the root is left alone.
    const std::string again = place.root + "/again";
    auto other = Local("bob", nullptr, again);
    Error e2;
    other->Exists(nullptr, &e2);
    Put(again + "/mine.txt", "x\n.z8root\n");
    EXPECT_EQ(other->InitLocalServer(nullptr, &e2), 0) << Text(e2);
    EXPECT_EQ(ReadFile(again + "/mine.txt"), "x\n.z8root\n");
}

TEST_F(ServerHelperTest, FailedStartIsUndone) {
    env.Set("Z8D_FAIL", "  no locks here  ");
    const std::string mine = "# my settings\nZ8EDITOR=vi\n";
    for (bool hadConfig : {false, true}) {
        const std::string dir = place.root + (hadConfig ? "/had" : "/new");
        if (hadConfig) {
            ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
            Put(dir + "/z8config.txt", mine);
        }
        auto api = Local("alice", nullptr, dir);
        Error e;
        LoggingUi ui;
        api->Exists(&ui, &e);
        EXPECT_EQ(api->InitLocalServer(&ui, &e), 1);
        EXPECT_EQ(Text(e),
                  "\nz8d server failed to initialize.  A 2015.1 or later z8d server\nmust be in "
                  "your path and runable.\n");
        EXPECT_EQ(ui.log.All(), "message no locks here\nmessage " + Text(e));
        EXPECT_EQ(Names(dir), hadConfig ? std::vector<std::string>{"z8config.txt"}
                                        : std::vector<std::string>{});
        if (hadConfig) {
            EXPECT_EQ(ReadFile(dir + "/z8config.txt"), mine);
        }
    }
}

// A root that cannot be made (here a link to nowhere stands in its way) undoes the settings
// written before it, as a failed start does: they would make the directory look like a server.
TEST_F(ServerHelperTest, RootThatCannotBeMadeIsUndone) {
    const std::string mine = "Z8EDITOR=vi\n";
    Put(place.ws + "/z8config.txt", mine);
    ASSERT_EQ(symlink("nowhere/root", (place.ws + "/.z8root").c_str()), 0);
    auto api = Local();
    Error e;
    ASSERT_EQ(api->Exists(nullptr, &e), 0) << Text(e);
    EXPECT_EQ(api->InitLocalServer(nullptr, &e), 1);
    EXPECT_TRUE(e.Test());
    EXPECT_EQ(ReadFile(place.ws + "/z8config.txt"), mine);
    EXPECT_TRUE(Starts().empty());
}

TEST_F(ServerHelperTest, NamesWithControlCharactersAreRefused) {
    struct Case {
        const char* user;
        const char* client;
        const char* error;
    } cases[] = {
        {"alice\nZ8PORT=rsh:evil", "ws1",
         "The user name of a personal server may not hold control characters.\n"},
        {"alice", "ws\x1b",
         "The client name of a personal server may not hold control characters.\n"},
    };
    for (const Case& c : cases) {
        auto api = Local(c.user, c.client);
        Error e;
        api->Exists(nullptr, &e);
        api->InitLocalServer(nullptr, &e);
        EXPECT_EQ(Text(e), c.error);
        EXPECT_TRUE(Names(place.ws).empty());
    }
}

// With Unicode the user goes to the server percent-encoded when it holds anything but letters and
// digits, and the settings ask for the locale's character set.
TEST_F(ServerHelperTest, UnicodeServerGetsEncodedUser) {
    const std::string savedLocale = setlocale(LC_CTYPE, nullptr);
    ASSERT_TRUE(setlocale(LC_CTYPE, "C.UTF-8"));
    auto api = Local("j. doe", "ws1");
    api->SetUnicode(1);
    Error e;
    api->Exists(nullptr, &e);
    EXPECT_EQ(api->InitLocalServer(nullptr, &e), 0);
    setlocale(LC_CTYPE, savedLocale.c_str());
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_NE(ReadFile(place.ws + "/z8config.txt").find("\nZ8CHARSET=auto\n"), std::string::npos);
    ASSERT_FALSE(Starts().empty());
    EXPECT_NE(Starts()[0].find("\"-xne\", \"-u\", \"j%2E%20doe\""), std::string::npos)
        << Starts()[0];
}

}  // namespace
