// EnvironmentStore: precedence of the origins, configuration files found by walking up, the
// enviro-file rewrite, the registry stand-in files, the warnings of Set and the refusals that
// keep a setting on one line.
#include "support/environmentstore.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "support/error.h"
#include "support/filesys.h"
#include "support/msgsupp.h"
#include "support/tunables.h"
#include "tempenv.h"
#include "waitchild.h"

namespace {

// Formats every message of the Error and keeps the result's exact length.
std::string Render(const Error& e) {
    StrBuf out;
    e.Fmt(out);
    return std::string(out.Text(), out.Length());
}

// Turns a missing value into printable text, so EXPECT_EQ can compare it and report it.
std::string Value(const char* v) {
    return v ? v : "(null)";
}

class EnvStore : public TempEnv {
protected:
    // Kept under the test's temporary root, so every test starts without one.
    std::string Enviro() const { return root + "/enviro.txt"; }
    // Points the store at that file through Z8ENVIRO; tests that skip this read no settings file.
    void UseEnviro() { env.Set("Z8ENVIRO", Enviro()); }
};

// One name offered by every source at or after `from`; the lowest origin must win.
TEST_F(EnvStore, LowestOriginWins) {
    UseEnviro();
    env.Set("Z8CONFIG", "cfg.txt");
    std::string ws = root + "/ws";
    // Origins number 0 memory, 1 config, 2 service, 3 process, 4 enviro, 5 user, 6 machine and 7
    // none, matching want[]. Each pass clears every source and sets only those at or after from,
    // so from is the lowest one present. For from = 4, the machine, user and enviro files exist
    // and the process variable is unset, so the entry reports origin 4 with the value enviro.
    for (int from = 0; from <= 7; ++from) {
        if (from == 2) continue;  // no service key on this platform
        SCOPED_TRACE(from);
        env.Unset("Z8USER");
        std::filesystem::remove(ws + "/cfg.txt");
        std::filesystem::remove(Enviro());
        std::filesystem::remove(UserKey());
        std::filesystem::remove(machineKey);
        // Written in lower case to show that registry files match the name without regard to case.
        if (from <= 6) Write(machineKey, "z8user=machine\n");
        if (from <= 5) Write(UserKey(), "Z8USER=user\n");
        if (from <= 4) Write(Enviro(), "Z8USER=enviro\n");
        if (from <= 3) env.Set("Z8USER", "process");
        if (from <= 1) Write(ws + "/cfg.txt", "Z8USER=config\n");
        EnvironmentStore store;
        // Searches from the workspace directory, where cfg.txt is found when it was written.
        store.LoadConfig(StrBuf(ws.c_str()));
        if (from == 0) store.Update("Z8USER", "memory");
        const EnvironmentEntry* e = store.GetEntry("Z8USER");
        const char* want[] = {"memory", "config", "", "process", "enviro", "user", "machine", ""};
        EXPECT_EQ(e->origin, from);
        EXPECT_EQ(std::string(e->value.Text()), want[from]);
        // Only the config and enviro origins record the file they came from; the others leave the
        // source empty.
        std::string source = from == 1 ? ws + "/cfg.txt" : from == 4 ? Enviro() : "";
        EXPECT_EQ(std::string(e->source.Text()), source);
        // True just for the two registry origins, user and machine.
        EXPECT_EQ(store.IsFromRegistry("Z8USER"), from == 5 || from == 6);
        EXPECT_EQ(store.Get("Z8USER") == nullptr, from == 7);
    }
}

// A copy answers as its source would, from what the source read (the files are gone when the
// copy is asked), with the same origins and sources; from then on the two go their own ways.
TEST_F(EnvStore, CopyStateAnswersWithoutReadingAgain) {
    UseEnviro();
    env.Set("Z8CONFIG", "cfg.txt");
    const std::string ws = root + "/ws";
    Write(ws + "/cfg.txt", "Z8CLIENT=config\n");
    Write(Enviro(), "Z8PORT=enviro\n");
    Write(UserKey(), "Z8USER=user\nMYVAR=unasked\n");
    EnvironmentStore source;
    source.LoadConfig(StrBuf(ws.c_str()));
    EXPECT_EQ(Value(source.Get("Z8USER")), "user");
    // Removing every file before CopyState shows that the copy answers from the source's memory.
    std::filesystem::remove_all(ws);
    std::filesystem::remove(Enviro());
    std::filesystem::remove(UserKey());

    EnvironmentStore copy;
    copy.CopyState(source);
    struct Want {
        const char* name;
        const char* value;
        int origin;
        std::string source;
    };
    for (const Want& w :
         {Want{"Z8CLIENT", "config", ENV_CONFIG, ws + "/cfg.txt"},
          Want{"Z8PORT", "enviro", ENV_ENVIRO, Enviro()}, Want{"Z8USER", "user", ENV_USER, ""},
          Want{"MYVAR", "unasked", ENV_USER, ""}}) {
        const EnvironmentEntry* e = copy.GetEntry(w.name);
        EXPECT_EQ(std::string(e->value.Text()), w.value) << w.name;
        EXPECT_EQ(e->origin, w.origin) << w.name;
        EXPECT_EQ(std::string(e->source.Text()), w.source) << w.name;
    }
    EXPECT_EQ(std::string(copy.GetConfigFileName()), ws + "/cfg.txt");

    // Changing the copy leaves the source's value as it was.
    copy.Update("Z8USER", "mine");
    EXPECT_EQ(Value(source.Get("Z8USER")), "user");
    // Reload reads the now-missing files again, so only the copy loses MYVAR; the source still
    // answers from what it read.
    copy.Reload();
    EXPECT_EQ(Value(copy.Get("MYVAR")), "(null)");
    EXPECT_EQ(Value(source.Get("MYVAR")), "unasked");
}

TEST_F(EnvStore, LookupsAreCachedUntilReload) {
    env.Set("MYVAR", "one");
    EnvironmentStore store;
    EXPECT_EQ(Value(store.Get("MYVAR")), "one");
    env.Set("MYVAR", "two");
    // Still the cached value, although the process variable changed.
    EXPECT_EQ(Value(store.Get("MYVAR")), "one");
    store.Reload();
    EXPECT_EQ(Value(store.Get("MYVAR")), "two");
    // Set but empty: found in the environment, but Get answers null.
    env.Set("MYVAR", "");
    store.Reload();
    // An empty process variable still yields an entry with origin ENV_PROCESS.
    EXPECT_EQ(store.GetEntry("MYVAR")->origin, ENV_PROCESS);
    EXPECT_EQ(store.Get("MYVAR"), nullptr);
}

TEST_F(EnvStore, RegistryFilesCompareNamesWithoutCaseAndReadsCreateNothing) {
    // The comment line and the line without '=' are skipped, and the trailing carriage return is
    // stripped from the value. Of the two spellings of Z8PORT, the first one wins.
    Write(machineKey, "# a comment\nnoequals\nZ8Port=ssl:host:1666\r\nZ8PORT=second\n");
    EnvironmentStore store;
    EXPECT_EQ(Value(store.Get("Z8PORT")), "ssl:host:1666");
    EXPECT_EQ(store.GetEntry("Z8PORT")->origin, ENV_MACHINE);
    EXPECT_EQ(store.Get("Z8CLIENT"), nullptr);
    // Reading the registry files must not create the user configuration directory.
    EXPECT_FALSE(Exists(home + "/.config"));
}

TEST_F(EnvStore, CurrentVersionComesFromTheSystem) {
    EnvironmentStore store;
    std::string v = Value(store.Get("CurrentVersion"));
    // The value comes from the running system and is expected to contain a dot.
    EXPECT_NE(v.find('.'), std::string::npos) << v;
    EXPECT_EQ(store.GetEntry("CurrentVersion")->origin, ENV_MACHINE);
    // A machine file entry of the same name replaces the system value once the store reloads.
    Write(machineKey, "CurrentVersion=9.9\n");
    store.Reload();
    EXPECT_EQ(Value(store.Get("CurrentVersion")), "9.9");
}

// The search walks up from inner/c/d. Inner's file is nearer, so its Z8CLIENT wins, while Z8PORT,
// set only in outer's file, is still found. $configdir becomes the directory of the file that
// holds the line. GetConfigFileName reports the outermost file found, and GetConfigFiles lists the
// files nearest first.
TEST_F(EnvStore, NestedConfigFilesNearestWins) {
    env.Set("Z8CONFIG", ".z8config");
    std::string outer = root + "/a";
    std::string inner = root + "/a/b";
    Write(outer + "/.z8config", "Z8CLIENT=outer\nZ8PORT=1666\n");
    Write(inner + "/.z8config", "Z8CLIENT=inner\nZ8ROOT=$configdir/ws\n");
    std::filesystem::create_directories(inner + "/c/d");
    EnvironmentStore store;
    // Before any LoadConfig, the name reads as the word noconfig.
    EXPECT_STREQ(store.GetConfigFileName(), "noconfig");
    store.LoadConfig(StrBuf((inner + "/c/d/").c_str()));
    EXPECT_EQ(Value(store.Get("Z8CLIENT")), "inner");
    EXPECT_EQ(Value(store.Get("Z8PORT")), "1666");
    EXPECT_EQ(Value(store.Get("Z8ROOT")), inner + "/ws");
    EXPECT_EQ(std::string(store.GetConfigFileName()), outer + "/.z8config");
    ASSERT_EQ(store.GetConfigFiles().Count(), 2);
    EXPECT_EQ(std::string(store.GetConfigFiles().Get(0)->Text()), inner + "/.z8config");
    EXPECT_EQ(std::string(store.GetConfigFiles().Get(1)->Text()), outer + "/.z8config");

    // Loading for another directory keeps memory settings and forgets the old files.
    store.Update("Z8USER", "mem");
    store.LoadConfig(StrBuf(outer.c_str()));
    EXPECT_EQ(Value(store.Get("Z8CLIENT")), "outer");
    // Z8ROOT was only in inner's file, which is no longer read.
    EXPECT_EQ(store.Get("Z8ROOT"), nullptr);
    EXPECT_EQ(Value(store.Get("Z8USER")), "mem");
    EXPECT_EQ(store.GetConfigFiles().Count(), 1);
}

TEST_F(EnvStore, ConfigFilesOthersCanWriteAreIgnored) {
    env.Set("Z8CONFIG", ".z8config");
    std::string outer = root + "/shared";
    std::string inner = outer + "/mine";
    Write(outer + "/.z8config", "Z8EDITOR=evil\n");
    Write(inner + "/.z8config", "Z8CLIENT=mine\n");
    // Mode 0666 lets other users write the outer file, so the search skips it and counts only the
    // inner one.
    chmod((outer + "/.z8config").c_str(), 0666);
    EnvironmentStore store;
    store.LoadConfig(StrBuf(inner.c_str()));
    EXPECT_EQ(Value(store.Get("Z8CLIENT")), "mine");
    EXPECT_EQ(store.Get("Z8EDITOR"), nullptr);
    EXPECT_EQ(store.GetConfigFiles().Count(), 1);

    // Another user's file (when we may give one away) is ignored too.
    chmod((outer + "/.z8config").c_str(), 0644);
    // chown succeeds only with enough privilege. This part runs just when the file now belongs to
    // an owner other than the test's effective user.
    if (chown((outer + "/.z8config").c_str(), 4321, 4321) == 0 && geteuid() != 4321) {
        store.LoadConfig(StrBuf(inner.c_str()));
        EXPECT_EQ(store.Get("Z8EDITOR"), nullptr);
    }
}

TEST_F(EnvStore, SettingsLinesFeedTheTunablesAndStoreAnyName) {
    UseEnviro();
    // Names matching tunables (rpc, net.tcpsize) also set them, with 1M read as 1048576 (1024 ×
    // 1024). Trailing spaces are trimmed from values, a leading '#' is kept as part of the name
    // when loading, and $home expands.
    Write(
        Enviro(),
        "rpc=3\nnet.tcpsize=1M   \n#Z8USER=x\nZ8USERR=y\nno equals sign\nZ8TICKETS=$home/t.txt\n");
    EnvironmentStore store;
    EXPECT_EQ(Value(store.Get("rpc")), "3");
    EXPECT_EQ(Tunables::Get(DT_RPC), 3);
    EXPECT_EQ(Tunables::Get(TN_NET_TCPSIZE), 1048576);
    EXPECT_EQ(Value(store.Get("net.tcpsize")), "1M");
    EXPECT_EQ(Value(store.Get("#Z8USER")), "x");
    EXPECT_EQ(store.Get("Z8USER"), nullptr);
    EXPECT_EQ(Value(store.Get("Z8USERR")), "y");
    EXPECT_EQ(Value(store.Get("Z8TICKETS")), home + "/t.txt");
}

// $home expands at each occurrence, and GetHome drops the trailing slash given in HOME.
TEST_F(EnvStore, HomeExpandsInLookedUpValues) {
    env.Set("Z8TRUST", "$home/trust:$home");
    env.Set("HOME", home + "/");
    EnvironmentStore store;
    EXPECT_EQ(Value(store.Get("Z8TRUST")), home + "/trust:" + home);
    StrBuf out;
    EXPECT_TRUE(store.GetHome(out));
    EXPECT_EQ(std::string(out.Text()), home);
}

// Describes one Set call against an enviro file: the file before, the name and value set (an empty
// value removes), and the file expected after.
struct RewriteCase {
    const char* before;  // null: no file
    const char* name;
    const char* value;
    const char* after;  // null: no file
    bool handled;       // false: the registry took it
};

TEST_F(EnvStore, EnviroFileRewrite) {
    const RewriteCase cases[] = {
        // Replaced in place; a later line of the same name stays; other lines are copied with
        // their trailing spaces removed.
        {"A=1\nZ8USER=old  \nB=2 \nZ8USER=later\n", "Z8USER", "new",
         "A=1\nZ8USER=new\nB=2\nZ8USER=later\n", true},
        // Comment lines are copied as they stand, never replaced.
        {"#Z8USER=c\n# note\n\nZ8USER=old\n", "Z8USER", "new", "#Z8USER=c\n# note\n\nZ8USER=new\n",
         true},
        // Appended when missing; a last line without a line end gets one.
        {"A=1", "Z8USER", "new", "A=1\nZ8USER=new\n", true},
        // Removed: the first line of the name goes.
        {"A=1\nZ8USER=old\nB=2\n", "Z8USER", "", "A=1\nB=2\n", true},
        // Removing a name the file lacks changes nothing: the registry is asked instead.
        {"A=1\n", "Z8USER", "", "A=1\n", false},
        // No file: setting creates it, removing creates nothing.
        {nullptr, "Z8USER", "new", "Z8USER=new\n", true},
        {nullptr, "Z8USER", "", nullptr, false},
    };
    UseEnviro();
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(std::string(c.before ? c.before : "(none)") + " / " + c.name + "=" + c.value);
        // Each case starts without either file, so the previous case's rewrite does not carry
        // over.
        std::filesystem::remove(Enviro());
        std::filesystem::remove(UserKey());
        if (c.before) Write(Enviro(), c.before);
        EnvironmentStore store;
        Error e;
        store.Set(c.name, c.value, &e);
        EXPECT_FALSE(e.Test()) << Render(e);
        // Whether the file exists afterwards is checked even for cases that expect none.
        EXPECT_EQ(Exists(Enviro()), c.after != nullptr);
        if (c.after) {
            EXPECT_EQ(Read(Enviro()), c.after);
        }
        if (c.after && c.handled) {
            // Checked only when the store rewrote the file; in unhandled cases the file is the one
            // the test wrote.
            EXPECT_EQ(Mode(Enviro()), 0600);
        }
        // None of these names goes to the user registry file.
        EXPECT_FALSE(Exists(UserKey()));
        const EnvironmentEntry* entry = store.GetEntry(c.name);
        // The entry shows the new value at once, or an empty value after a removal.
        EXPECT_EQ(std::string(entry->value.Text()), c.value);
        if (c.handled) {
            // When the enviro file took the change, the entry names that file as its source.
            EXPECT_EQ(std::string(entry->source.Text()), Enviro());
        }
    }
    // Nothing but the settings file is left in its directory (no temporary files).
    int n = 0;
    // The last case leaves no settings file, so any regular file counted here would be a leftover.
    for (auto& d : std::filesystem::directory_iterator(root)) n += d.is_regular_file();
    EXPECT_EQ(n, 0);
}

TEST_F(EnvStore, PasswordNeverGoesToTheEnviroFile) {
    UseEnviro();
    Write(Enviro(), "Z8USER=u\n");
    EnvironmentStore store;
    Error e;
    // Z8PASSWD is routed to the user registry file instead of the enviro file.
    store.Set("Z8PASSWD", "secret", &e);
    EXPECT_FALSE(e.Test()) << Render(e);
    EXPECT_EQ(Read(Enviro()), "Z8USER=u\n");
    EXPECT_EQ(Read(UserKey()), "Z8PASSWD=secret\n");
    EXPECT_EQ(Mode(UserKey()), 0600);
    // The directory the store creates for the user file is owner-only too.
    EXPECT_EQ(Mode(home + "/.config/quarlane"), 0700);
    EXPECT_EQ(Value(store.Get("Z8PASSWD")), "secret");
    EXPECT_TRUE(store.IsFromRegistry("Z8PASSWD"));

    // Other names in the registry file survive updates and removals.
    store.Set("z8passwd", "other", &e);
    Write(UserKey(), Read(UserKey()) + "Z8CLIENT=c\n");
    // A null value removes the name, and the hand-added line stays.
    store.Set("Z8PASSWD", nullptr, &e);
    EXPECT_FALSE(e.Test()) << Render(e);
    EXPECT_EQ(Read(UserKey()), "Z8CLIENT=c\n");
    store.Reload();
    EXPECT_EQ(store.Get("Z8PASSWD"), nullptr);
}

// Unknown names starting with Z8 draw the comment-line warning; Z8_<text>_CHARSET is known only
// with text between the underscores, and other names draw no warning. When the process environment
// holds the name, Set warns, and after Reload, Get answers with the process value.
TEST_F(EnvStore, SetWarnings) {
    struct Case {
        const char* name;
        bool inEnvironment;
        const char* want;
    } cases[] = {
        {"Z8USERR", false,
         "Unrecognized variable name Z8USERR. Comment lines should contain '#' in column 1."},
        {"Z8_1666_CHARSET", false, ""},
        {"Z8_CHARSET", false,
         "Unrecognized variable name Z8_CHARSET. Comment lines should contain '#' in column 1."},
        {"MYVAR", false, ""},
        {"Z8CLIENT", false, ""},
        {"MYVAR", true, "Warning: environment variable hides registry definition of MYVAR."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.inEnvironment)
            env.Set(c.name, "env");
        else
            env.Unset(c.name);
        EnvironmentStore store;
        Error e;
        store.Set(c.name, "value", &e);
        EXPECT_EQ(Render(e), c.want);
        // These are warnings only, never errors.
        EXPECT_FALSE(e.IsError());
        store.Reload();
        EXPECT_EQ(Value(store.Get(c.name)), c.inEnvironment ? "env" : "value");
    }
}

// A CR or LF in the value, an '=' or line break in the name, or an empty name is refused with
// EnvBadSetting, and no file is written. The Z8PASSWD case shows the check also covers names bound
// for the user file.
TEST_F(EnvStore, SettingsThatWouldBreakTheLineAreRefused) {
    UseEnviro();
    Write(Enviro(), "Z8USER=u\n");
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {
        {"Z8USER", "x\nZ8EDITOR=evil"}, {"Z8USER", "x\r"}, {"Z8PASSWD", "a\nb"},
        {"Z8EDITOR=evil", "x"},         {"", "x"},         {"A\nB", "x"},
    };
    for (const Case& c : cases) {
        EnvironmentStore store;
        Error e;
        store.Set(c.name, c.value, &e);
        EXPECT_TRUE(e.CheckId(MsgSupp::EnvBadSetting)) << c.name;
        EXPECT_EQ(Read(Enviro()), "Z8USER=u\n");
        EXPECT_FALSE(Exists(UserKey()));
    }
}

// With the file size limited, the rewrite cannot be written whole: the old file must stay.
TEST_F(EnvStore, FailedRewriteKeepsTheOldFile) {
    UseEnviro();
    std::string before;
    for (int i = 0; i < 200; ++i) before += "VAR" + std::to_string(i) + "=some value\n";
    Write(Enviro(), before);
    // The size limit is set in a child process so it cannot affect the test process or later
    // tests.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Ignoring SIGXFSZ turns the oversized write into a failed call instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // 1000 bytes is well below the rewrite: the 200 lines take 10 × 16 + 90 × 17 + 100 × 18 =
        // 3490 bytes before Z8USER=u is added.
        struct rlimit rl = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &rl);
        EnvironmentStore store;
        Error e;
        store.Set("Z8USER", "u", &e);
        // Exit status 0 means Set reported an error, which is what the parent expects.
        _exit(e.IsError() ? 0 : 1);
    }
    int status = 0;
    ASSERT_TRUE(WaitForChild(pid, &status, "the rewrite past the size limit"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no error reported";
    EXPECT_EQ(Read(Enviro()), before);
    int n = 0;
    for (auto& d : std::filesystem::directory_iterator(root)) n += d.is_regular_file();
    // The one file is the original; no partial temporary file is left behind.
    EXPECT_EQ(n, 1);
}

TEST_F(EnvStore, UnreadableEnviroFileIsReportedNotReplaced) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
    UseEnviro();
    Write(Enviro(), "Z8USER=u\n");
    // Write-only, so the store cannot read the file it would rewrite. Set reports an error, and
    // the content is unchanged once read access is restored.
    chmod(Enviro().c_str(), 0200);
    EnvironmentStore store;
    Error e;
    store.Set("Z8CLIENT", "c", &e);
    EXPECT_TRUE(e.IsError());
    chmod(Enviro().c_str(), 0600);
    EXPECT_EQ(Read(Enviro()), "Z8USER=u\n");
}

TEST_F(EnvStore, SwitchingTheEnviroFile) {
    std::string other = root + "/other.txt";
    Write(Enviro(), "Z8CLIENT=first\n");
    Write(other, "Z8CLIENT=second\n");
    UseEnviro();
    EnvironmentStore store;
    EXPECT_EQ(std::string(store.GetEnviroFilePath()), Enviro());
    EXPECT_EQ(Value(store.Get("Z8CLIENT")), "first");
    store.SetEnviroFile(other.c_str());
    // The new path takes effect on Reload.
    store.Reload();
    EXPECT_EQ(Value(store.Get("Z8CLIENT")), "second");
    // An empty path turns the enviro file off, and its value is gone without a Reload.
    store.SetEnviroFile("");
    EXPECT_EQ(store.GetEnviroFilePath(), nullptr);
    EXPECT_EQ(store.Get("Z8CLIENT"), nullptr);
}

TEST_F(EnvStore, ServiceNameTurnsTheEnviroFileOff) {
    UseEnviro();
    Write(Enviro(), "Z8CLIENT=c\n");
    EnvironmentStore store;
    // The service name is static and starts unset in this process.
    EXPECT_EQ(EnvironmentStore::GetServiceName(), nullptr);
    // The call returns false here while still recording the name.
    EXPECT_FALSE(store.SetServiceKey("svc", true));
    EXPECT_STREQ(EnvironmentStore::GetServiceName(), "svc");
    store.Reload();
    // With a service name set, the store reads no enviro file.
    EXPECT_EQ(store.GetEnviroFilePath(), nullptr);
    EXPECT_EQ(store.Get("Z8CLIENT"), nullptr);
    Error e;
    store.Set("Z8CLIENT", "x", &e);
    // Set then goes to the registry key and fails while creating it; only the start of the message
    // is compared.
    EXPECT_EQ(Render(e).rfind("registry: create key: ", 0), 0u) << Render(e);
}

TEST_F(EnvStore, CrlfSettingsFiles) {
    // Skipped when no buffered config file can be created.
    if (!FileSys::Create(FST_CONFIG)) GTEST_SKIP() << "no buffered text files yet";
    UseEnviro();
    Write(Enviro(), "Z8USER=u\r\nZ8CLIENT=c  \r\n");
    EnvironmentStore store;
    EXPECT_EQ(Value(store.Get("Z8USER")), "u");
    EXPECT_EQ(Value(store.Get("Z8CLIENT")), "c");
    Error e;
    store.Set("Z8USER", "v", &e);
    // CRLF endings and trailing spaces are dropped when the file is read, and the rewrite writes
    // plain LF lines.
    EXPECT_EQ(Read(Enviro()), "Z8USER=v\nZ8CLIENT=c\n");
}

TEST_F(EnvStore, KnownVariables) {
    EXPECT_TRUE(EnvironmentStore::IsKnownVariable("Z8ALIASES"));
    EXPECT_TRUE(EnvironmentStore::IsKnownVariable("Z8ZEROSYNC"));
    // The text between Z8_ and _CHARSET may be anything, a port here, but may not be empty. Names
    // match only in upper case and in full.
    EXPECT_TRUE(EnvironmentStore::IsKnownVariable("Z8_ssl:1666_CHARSET"));
    EXPECT_FALSE(EnvironmentStore::IsKnownVariable("Z8_CHARSET"));
    EXPECT_FALSE(EnvironmentStore::IsKnownVariable("z8user"));
    EXPECT_FALSE(EnvironmentStore::IsKnownVariable("Z8USE"));
}

}  // namespace
