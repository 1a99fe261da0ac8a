// Tests of the workspace file services against the stand-in server: files on disk after sync,
// delete, move, check, convert and submit, and hostile calls that must neither touch files
// outside the permitted roots nor leave partial files behind. They run under the sanitizers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/clientservices.h"
#include "client/clientuser.h"
#include "scenariosuite.h"
#include "support/error.h"
#include "support/scopedenv.h"
#include "support/strbuf.h"
#include "workspacetest.h"

namespace {

class ClientFileServicesTest : public ScenarioSuite {
protected:
    void SetUp() override {
        ASSERT_TRUE(server->Ok());
        ASSERT_FALSE(tree.root.empty());
    }

    // Runs one command on a fresh connection whose current directory is the workspace.
    Log Run(const std::vector<std::string>& argv) {
        LoggingUi ui;
        RunIn(server->Port(), ws, ui, argv);
        return ui.log;
    }

    TempWorkspace tree;
    const std::string& root = tree.root;
    const std::string& ws = tree.ws;
    ScopedEnv env;
};

TEST_F(ClientFileServicesTest, SyncWritesVerifiedFilesAndReplacesOnlyOnCommit) {
    Run({"store", "-w", "-m", "1700000000", "a.txt", "one\ntwo\n"});
    Run({"store", "-t", "1", "-x", "d/b.bin", "00ff4100"});
    Run({"store", "-t", "4", "lnk", "a.txt"});
    Log ui = Run({"sync", "--digest", "--chunk", "3", "a.txt", "d/b.bin", "lnk"});
    EXPECT_TRUE(ui.Has("3 file(s) synced.")) << ui.First();

    EXPECT_EQ(ReadFile(ws + "/a.txt"), "one\ntwo\n");
    EXPECT_EQ(ReadFile(ws + "/d/b.bin"), std::string("\0\xff"
                                                     "A\0",
                                                     4));
    char link[64] = {};
    ASSERT_GT(readlink((ws + "/lnk").c_str(), link, sizeof link - 1), 0);
    EXPECT_STREQ(link, "a.txt");
    struct stat sb;
    ASSERT_EQ(stat((ws + "/a.txt").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mtime, 1700000000);
    EXPECT_TRUE(sb.st_mode & S_IWUSR);
    ASSERT_EQ(stat((ws + "/d/b.bin").c_str(), &sb), 0);
    EXPECT_FALSE(sb.st_mode & S_IWUSR);

    // Without commit, and with a digest that does not match, the old file stays and no
    // temporary is left behind.
    Run({"store", "-w", "a.txt", "changed\n"});
    ui = Run({"sync", "-n", "a.txt"});
    EXPECT_EQ(ReadFile(ws + "/a.txt"), "one\ntwo\n");
    ui = Run({"sync", "--bad-digest", "a.txt"});
    EXPECT_TRUE(ui.Has("error " + ws + "/a.txt corrupted during transfer (or bad on the server)"));
    EXPECT_TRUE(ui.Has("Sync failed."));
    EXPECT_EQ(ReadFile(ws + "/a.txt"), "one\ntwo\n");
    EXPECT_EQ(Names(ws), (std::vector<std::string>{"a.txt", "d", "lnk"}));

    ui = Run({"sync", "--digest", "a.txt"});
    EXPECT_EQ(ReadFile(ws + "/a.txt"), "changed\n");
}

TEST_F(ClientFileServicesTest, OpeningAgainUnderAHandleDropsTheFileBeingWritten) {
    // The first file goes with its object, so the second open finds nothing to clobber. Handle
    // names short and long: the open keeps its own copy of the name, on the stack up to 63 bytes.
    for (const std::string& handle :
         {std::string("h"), std::string(63, 'h'), std::string(64, 'h'), std::string(300, 'h')}) {
        const std::string path = ws + "/f" + std::to_string(handle.size());
        Log ui = Run({"reopen", path, handle});
        EXPECT_FALSE(ui.Has("clobber")) << handle.size() << ": " << ui.First();
        EXPECT_FALSE(ui.Has("handle")) << handle.size() << ": " << ui.First();
        EXPECT_EQ(ReadFile(path), "second\n") << handle.size();
        EXPECT_EQ(Names(ws), (std::vector<std::string>{"f" + std::to_string(handle.size())}));
        unlink(path.c_str());
    }
}

TEST_F(ClientFileServicesTest, FilesAreDeletedMovedCheckedConvertedAndSent) {
    Run({"store", "-w", "d/a.txt", "alpha\n"});
    Run({"store", "-t", "8", "-w", "u.txt", "h\xc3\xa9\n"});
    Run({"sync", "d/a.txt", "u.txt"});

    Log ui = Run({"check", "d/a.txt", "nosuch"});
    EXPECT_TRUE(ui.Has("info d/a.txt - text exists"));
    EXPECT_TRUE(ui.Has("info nosuch - text exists"));
    EXPECT_TRUE(ui.Has("message " + ws + "/nosuch - missing, assuming text."));
    ui = Run({"verify", "d/a.txt"});
    EXPECT_TRUE(ui.Has("info d/a.txt - same"));

    ui = Run({"convert", "utf8", "utf16", "u.txt"});
    EXPECT_EQ(ReadFile(ws + "/u.txt"), std::string("\xff\xfeh\0\xe9\0\n\0", 8));

    ui = Run({"move", "--rmdir", "d/a.txt", "e/b.txt"});
    EXPECT_TRUE(ui.Has("info d/a.txt - moved to e/b.txt"));
    EXPECT_EQ(ReadFile(ws + "/e/b.txt"), "alpha\n");
    EXPECT_EQ(Names(ws), (std::vector<std::string>{"e", "u.txt"}));

    ui = Run({"submit", "e/b.txt"});
    EXPECT_TRUE(ui.Has("info e/b.txt - stored 6 bytes, digest "));

    ui = Run({"delete", "--rmdir", "e/b.txt"});
    EXPECT_TRUE(ui.Has("info 1 file(s) deleted."));
    EXPECT_EQ(Names(ws), (std::vector<std::string>{"u.txt"}));
}

// Calls a well-behaved server never makes: each must end with a clear error and leave the
// workspace as it was.
TEST_F(ClientFileServicesTest, HostileCallsTouchNothing) {
    const std::string outside = root + "/outside";
    // The temporary directory is always permitted: keep it apart from the test's tree.
    const std::string temp = root + "/temp";
    mkdir(temp.c_str(), 0700);
    env.Set("TEMP", temp);
    env.Set("Z8CLIENTPATH", ws);
    struct Case {
        std::vector<std::string> call;
        std::string error;
    } cases[] = {
        {{"call", "client-OpenFile", "path=" + outside, "handle=h"},
         "File " + outside + " is not inside permitted filesystem path " + ws},
        {{"call", "client-OpenFile", "path=" + ws + "/../outside", "handle=h"},
         "is not inside permitted filesystem path"},
        {{"call", "client-WriteFile", "handle=nosuch", "data=x"}, "nosuch: no such handle!"},
        {{"call", "client-WriteFile", "handle=h"}, "Required parameter 'data' not set!"},
        {{"call", "client-CloseFile", "handle=nosuch"}, "nosuch: no such handle!"},
        {{"call", "client-MoveFile", "path=" + outside, "path2=" + ws + "/x", "confirm=dm-M"},
         "File " + outside + " is not inside permitted filesystem path"},
        {{"call", "client-DeleteFile", "path=" + outside}, "is not inside permitted"},
        {{"call", "client-ConvertFile", "path=" + ws + "/x", "perms=rw", "charset1=utf8"},
         "Required parameter 'charset' not set!"},
    };
    for (const Case& c : cases) {
        Log ui = Run(c.call);
        EXPECT_TRUE(ui.Has(c.error)) << c.call[1] << ": " << ui.First();
        EXPECT_TRUE(Names(ws).empty()) << c.call[1];
        EXPECT_EQ(access(outside.c_str(), F_OK), -1) << c.call[1];
    }
}

}  // namespace
