// The client extension host: the search path, finding scripts in a temporary tree (sorted, the
// current directory before its parents, only the user's own scripts on the way up), hook results
// and their messages, and hooks around commands against the stand-in server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "script/clientscriptlua.h"
#include "script/extensionclient.h"
#include "scripttest.h"
#include "standin/standinprocess.h"
#include "support/scopedenv.h"
#include "support/strbufdict.h"
#include "support/tempdir.h"

namespace {

// Makes every Client of one test use the script host, and puts the minimal host back after.
class InstalledHost {
public:
    InstalledHost() { ClientScriptLua::Install(); }
    ~InstalledHost() { ClientScript::SetFactory(nullptr); }
};

ClientScriptLua* Host(Client& client) {
    return dynamic_cast<ClientScriptLua*>(client.GetExtensionHost());
}

TEST(ClientScriptSearch, SearchPathEntries) {
    InstalledHost installed;
    struct Case {
        const char* value;  // of Z8EXTENSIONS; null: unset
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {nullptr, {}},      {"a, b", {"a", "b"}}, {"a,b ", {"a", "b "}},    {"  a b", {"  a b"}},
        {"a, ", {"a", ""}}, {"a,", {"a"}},        {" , a ,,b", {"a", "b"}},
    };
    for (const Case& c : cases) {
        ScopedEnv env;
        if (c.value)
            env.Set("Z8EXTENSIONS", c.value);
        else
            env.Unset("Z8EXTENSIONS");
        Client client;
        ClientScriptLua* host = Host(client);
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(host->GetSearchPath(), c.want) << (c.value ? c.value : "unset");
        EXPECT_EQ(host->HasSearchPaths(), !c.want.empty());
    }
}

TEST(ClientScriptSearch, ScriptNames) {
    struct Case {
        const char* path;
        int want;
    };
    const Case cases[] = {
        {"/ext/audit.53.lua", 1},
        {"/ext/a.b.c.53.lua", 1},
        {"/ext/audit.53.LUA", 0},
        {"/ext/audit.lua", 0},
        {"/ext/audit.54.lua", 0},
        {"/ext/audit.53.lua.bak", 0},
        {"53.lua", 0},
        {"/x.53/lua", 0},
        {"/x.53/a.lua", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClientScriptLua::ScriptType(StrBuf(c.path)), c.want) << c.path;
}

// A tree with scripts in the current directory (work), its parent (the tree's root) and a
// directory named by absolute entries (ext).
class ClientScriptTree : public ::testing::Test {
protected:
    void SetUp() override {
        work = root / "work";
        for (const char* name : {"b.53.lua", "a.53.lua", "a.txt", "a.53.LUA"})
            WriteFile(work + "/" + name, "x = 1");
        WriteFile(work + "/c.53.lua", "x = 1", 0664);  // others may write it: not run
        mkdir((work + "/adir.53.lua").c_str(), 0755);  // named like a script
        mkfifo((work + "/afifo.53.lua").c_str(), 0644);
        WriteFile(root / "top.53.lua", "x = 1");
        WriteFile(root / "shared.53.lua", "x = 1", 0666);
        for (const char* name : {"audit1.53.lua", "audit2.53.lua", "other.53.lua"})
            WriteFile(root / ("ext/" + std::string(name)), "x = 1");
        WriteFile(root / "ext/auditw.53.lua", "x = 1", 0666);
    }

    // The scripts found (inside the tree) for a Z8EXTENSIONS value, as paths below the root.
    std::vector<std::string> Find(const std::string& value, int climb) {
        ScopedEnv env;
        env.Set("Z8EXTENSIONS", value);
        InstalledHost installed;
        Client client;
        Error e;
        std::vector<std::string> paths;
        for (auto& s : Host(client)->FindScripts(StrBuf(work.c_str()), climb, &e)) {
            EXPECT_EQ(s.type, 1);
            EXPECT_TRUE(s.file.IsOpen());
            // Climbing goes on above the tree; what lies there is not the test's.
            if (s.path.rfind(root.Path() + "/", 0) == 0)
                paths.push_back(s.path.substr(root.Path().size() + 1));
        }
        EXPECT_FALSE(e.Test());
        return paths;
    }

    TempDir root;
    std::string work;
};

TEST_F(ClientScriptTree, FindsScriptsInOrderAndOnlyTheUsersOwnOnTheWayUp) {
    using V = std::vector<std::string>;
    // "x, " gives the entries x and the empty one, which every script name begins with.
    EXPECT_EQ(Find("x, ", 1), (V{"work/a.53.lua", "work/b.53.lua", "top.53.lua"}));
    EXPECT_EQ(Find("x, ", 0), (V{"work/a.53.lua", "work/b.53.lua"}));
    EXPECT_EQ(Find("a", 1), (V{"work/a.53.lua"}));
    // An absolute entry names a directory and a prefix, and does not climb.
    std::string ext = root / "ext";
    EXPECT_EQ(Find(ext + "/audit", 1),
              (V{"ext/audit1.53.lua", "ext/audit2.53.lua", "ext/auditw.53.lua"}));
    EXPECT_EQ(Find(ext + "/", 1), V{});
    EXPECT_EQ(Find("t, " + ext + "/other", 1), (V{"top.53.lua", "ext/other.53.lua"}));
    EXPECT_EQ(Find(root / "missing/x", 1), V{});
}

// Runs the preCommand hook of the scripts in a directory of their own, each defining it with the
// given body, and returns (count, action) and the Error's text, newest message first.
class ClientScriptHooks : public ::testing::Test {
protected:
    struct Outcome {
        int count;
        int action;
        std::string error;
    };
    Outcome Run(const std::vector<std::string>& bodies, int noReplace) {
        TempDir dir;
        std::vector<std::string> paths;
        for (size_t i = 0; i < bodies.size(); i++) {
            paths.push_back(dir / ("s" + std::to_string(i) + ".53.lua"));
            WriteFile(paths.back(), "local C = Varnok.Core.Client\nfunction preCommand() " +
                                        bodies[i] + " end\ncalled = 0\n");
        }
        ScopedEnv env;
        env.Set("Z8EXTENSIONS", "s");
        InstalledHost installed;
        Client client;
        client.SetCwd(StrBuf(dir.Path().c_str()));
        Error e;
        ClientScriptLua* host = Host(client);
        host->LoadScripts(0, &e);
        EXPECT_FALSE(e.Test()) << Text(e);
        EXPECT_EQ(host->LoadedCount(), int(bodies.size()));
        RecordingUi ui;
        ClientScript::HookResult r = host->RunHook("preCommand", "sync", &ui, noReplace, &e);
        std::string text = Text(e);
        for (const std::string& p : paths) {
            size_t at;
            while ((at = text.find(p)) != std::string::npos) text.replace(at, p.size(), "PATH");
        }
        return {r.count, r.action, text};
    }
};

TEST_F(ClientScriptHooks, ResultsAndMessages) {
    struct Case {
        std::vector<std::string> bodies;
        int noReplace;
        Outcome want;
    };
    const Case cases[] = {
        {{"return C.Action.PASS", "return C.Action.PASS"}, 0, {2, 2, ""}},
        {{"return C.Action.REPLACE"}, 0, {1, 3, ""}},
        {{"return 7"}, 0, {1, 7, ""}},
        {{"return C.Action.FAIL", "return C.Action.PASS"},
         0,
         {1, 1, "Command rejected in 'preCommand' by client Extension (PATH)."}},
        {{"return C.Action.REPLACE"},
         1,
         {1, 1,
          "Extension 'PATH:0' has a coding error:  Client Extension can't return REPLACE for the "
          "preCommand hook"}},
        {{"return '2'"},
         0,
         {1, 1,
          "Extension 'PATH:0' has a coding error:  Callback returned bad data: cb: "
          "'preCommand', err: Bad any_cast"}},
        {{"return C.Action.PASS", "return 2.0"},
         0,
         {2, 1, "Client Extension (PATH) failed:  no return from callback"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bodies.back());
        Outcome got = Run(c.bodies, c.noReplace);
        EXPECT_EQ(got.count, c.want.count);
        EXPECT_EQ(got.action, c.want.action);
        EXPECT_EQ(got.error, c.want.error);
    }

    // The runtime's message stays in front of the host's. Both bind an argument named "error",
    // and an Error binds a name once: the host's message shows the script's error text.
    Outcome failed = Run({"error('boom')"}, 0);
    EXPECT_EQ(failed.action, 1);
    EXPECT_EQ(
        failed.error.rfind("Client Extension (PATH) failed:  PATH:2: boom\nstack traceback:", 0),
        0u)
        << failed.error;
    EXPECT_NE(failed.error.find("\nLua runtime error:  PATH:2: boom\nstack traceback:"),
              std::string::npos);
}

TEST(ClientScriptSso, TheFirstScriptOfTheSignOnEntryAnswers) {
    TempDir dir;
    WriteFile(dir / "ext/general.53.lua", "function loginSSO() return true, 'general' end");
    WriteFile(dir / "sso/login.53.lua",
              "function loginSSO(argc, argv, vars, data) return true, argv[1] .. vars.port .. data "
              "end");
    ScopedEnv env;
    env.Set("Z8EXTENSIONS", dir / "ext/general");
    InstalledHost installed;
    Client client;
    // As the sign-on path does it: a host of its own over the connection.
    std::unique_ptr<ClientScript> host = ClientScript::Create(&client);
    Error e;
    host->SetSearchPath(StrBuf((dir / "sso/login").c_str()));
    host->LoadScripts(0, &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(dynamic_cast<ClientScriptLua&>(*host).LoadedCount(), 2);
    EXPECT_TRUE(host->HasSignOnScript());
    StrBufDict vars;
    vars.SetVar("port", ":1666");
    StrBuf result;
    EXPECT_TRUE(host->LoginSSO(StrBuf("-data"), result, {StrBuf("arg")}, &vars, &e));
    EXPECT_EQ(Str(result), "arg:1666-data");

    // Without a script from the sign-on entry, no script answers, not even a loaded one.
    std::unique_ptr<ClientScript> plain = ClientScript::Create(&client);
    plain->LoadScripts(0, &e);
    EXPECT_EQ(dynamic_cast<ClientScriptLua&>(*plain).LoadedCount(), 1);
    EXPECT_FALSE(plain->HasSignOnScript());
    EXPECT_FALSE(plain->LoginSSO(StrBuf("x"), result, {}, &vars, &e));
    EXPECT_FALSE(e.Test());
}

// Hooks around the commands of a connection with extensions enabled, against the stand-in.
const char kHooks[] = R"lua(
local C = Varnok.Core.Client
local Z = Varnok.Core.Z8API
function preCommand()
  local f = C.GetVar('func')
  if f == 'replaced' then C.ClientMsg('done by the script') return C.Action.REPLACE end
  if f == 'refused' then return C.Action.FAIL end
  if f == 'hello' then
    C.ClientMsg('pre ' .. C.GetVar('argc') .. ' ' .. table.concat(C.GetVar('argv'), ',') ..
                ' ' .. tostring(C.GetVar('zerosync')))
  end
  if f == 'nested' then
    -- A connection of the script's own starts with the settings of this one.
    local api, ui, seen = Z.ClientApi.new(), Z.ClientUser.new(), {}
    ui.Message = function(self, e) seen[#seen + 1] = e:Fmt() end
    local e = Z.Error.new()
    if api:Init(e) ~= 0 then C.ClientError(e:Fmt()) return C.Action.FAIL end
    api:Run('hello', ui)
    api:Final()
    C.ClientMsg('nested saw ' .. table.concat(seen))
    return C.Action.REPLACE
  end
  return C.Action.PASS
end
function postCommand() C.ClientMsg('post ' .. C.GetVar('func')) return C.Action.PASS end
function zeroSync()
  C.ClientMsg('zeroSync ' .. C.GetVar('zerosync') .. ' after ' .. C.GetVar('func'))
  return C.Action.PASS
end
)lua";

class ClientScriptStandin : public ::testing::Test {
protected:
    std::string Scenarios() const {
        return std::string(Z8_SOURCE_DIR) + "/tests/script/extension_scen.py";
    }
    // Connects client to the stand-in with extensions enabled.
    static void Connect(Client& client, StandinProcess& server, Error* e) {
        client.SetPort(StrBuf(server.Port().c_str()));
        client.SetCharset(StrBuf("none"));
        client.EnableExtensions(e);
        client.Init(e);
        EXPECT_FALSE(e->Test()) << Text(*e);
    }
    // Runs the commands on a connection with extensions enabled and returns what its user saw,
    // the script's path written as PATH.
    std::string RunCommands(StandinProcess& server) {
        std::string script = dir / "hooks.53.lua";
        WriteFile(script, kHooks);
        ScopedEnv env;
        env.Set("Z8EXTENSIONS", "hooks");
        InstalledHost installed;
        Client client;
        client.SetCwd(StrBuf(dir.Path().c_str()));
        Error e;
        Connect(client, server, &e);
        RecordingUi ui;
        const char* argv[] = {"a", "b"};
        client.SetArgv(2, argv);
        client.Run("hello", &ui);
        for (const char* command : {"replaced", "refused", "zerosync", "nested"})
            client.Run(command, &ui);
        client.Final(&e);
        std::string all = ui.All();
        for (size_t at; (at = all.find(script)) != std::string::npos;)
            all.replace(at, script.size(), "PATH");
        return all;
    }
    std::vector<std::string> Commands(StandinProcess& server) {
        std::vector<std::string> out;
        for (const std::string& line : server.RecordLines()) {
            size_t at = line.find("\"func\": \"user-");
            if (at != std::string::npos)
                out.push_back(line.substr(at + 14, line.find('"', at + 14) - at - 14));
        }
        return out;
    }

    TempDir dir;
};

TEST_F(ClientScriptStandin, HooksRunAroundCommands) {
    StandinProcess server({"--scenarios", Scenarios()});
    ASSERT_TRUE(server.Ok());
    const std::string m = "message 1 Client Extension message (PATH): ";
    EXPECT_EQ(RunCommands(server),
              m + "pre 2 a,b nil|message 1 hello a|" + m + "post hello|" +  //
                  m + "done by the script|" +                               //
                  "message 4 Command rejected in 'preCommand' by client Extension (PATH).|" +
                  // Commands after the first are pipelined: postCommand follows the sending.
                  m + "post zerosync|" + "message 1 Client ws saved.|" + m +
                  "zeroSync zs-42 after zerosync|" +  //
                  m + "nested saw hello there\n|");
    // Neither the replaced nor the refused command reached the server; the script's own
    // connection ran its command there.
    EXPECT_EQ(Commands(server),
              (std::vector<std::string>{"discover", "hello", "zerosync", "hello"}));
}

TEST_F(ClientScriptStandin, AServerWithoutExtensionsLoadsNoScripts) {
    StandinProcess server({"--scenarios", Scenarios(), "--protocol", "extensionsEnabled=0"});
    ASSERT_TRUE(server.Ok());
    EXPECT_EQ(RunCommands(server),
              "message 1 hello a|message 3 Unknown command.  Try 'z8 help' for info.|"
              "message 3 Unknown command.  Try 'z8 help' for info.|message 1 Client ws saved.|"
              "message 3 Unknown command.  Try 'z8 help' for info.|");
}

// The server's sign-on request reaches the script of the Z8LOGINSSO entry, not the one of
// Z8EXTENSIONS that is loaded with it.
TEST_F(ClientScriptStandin, SingleSignOnGoesToTheSignOnScript) {
    StandinProcess server({"--scenarios", Scenarios()});
    ASSERT_TRUE(server.Ok());
    WriteFile(dir / "ext/general.53.lua", "function loginSSO() return true, 'general' end");
    WriteFile(dir / "sso/login.53.lua", R"lua(
function loginSSO(argc, argv, vars, data)
  if data == 'bad' then error('refused') end
  return data ~= 'no', argc .. ' ' .. table.concat(argv, ',') .. ' ' .. vars.ssoArgs .. ' ' .. data
end
)lua");
    ScopedEnv env;
    env.Set("Z8EXTENSIONS", dir / "ext/general");
    env.Set("Z8LOGINSSO", dir / "sso/login" + " one 'two words'");
    InstalledHost installed;
    Client client;
    Error e;
    Connect(client, server, &e);
    RecordingUi ui;
    for (const char* data : {"yes", "no", "bad"}) {
        client.SetArgv(1, &data);
        client.Run("sso", &ui);
    }
    client.Final(&e);
    // A refusal sends what the script left (nothing); only a failing script makes it "fail".
    EXPECT_EQ(ui.All(),
              "message 1 sso pass '2 one,two words server-args yes'|message 1 sso pass ''|"
              "message 1 sso fail ''|");
}

}  // namespace
