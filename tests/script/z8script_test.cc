// The script runtime with fixture scripts: load and call error texts, the pending script error,
// time and memory limits with their messages, the libraries and modules a script finds, the
// module searcher, the replaced os functions and the line tracer.
#include <gtest/gtest.h>
#include <unistd.h>
#include <lua5.3/lua.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "script/chunkname.h"
#include "script/luafunction.h"
#include "script/z8script.h"
#include "support/filefixture.h"
#include "support/msgscript.h"

namespace {

// True when the process ends (or is left a zombie for its new parent to reap) within a minute.
bool Ends(pid_t pid) {
    for (int i = 0; i < 6000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string Fixture(const std::string& name) {
    return std::string(Z8_SOURCE_DIR) + "/tests/script/fixtures/" + name;
}

// FileFixture gives the temporary directory (dir) and Get, which reads a file whole.
class ScriptTest : public FileFixture {
protected:
    // A runtime with hooks.53.lua loaded.
    std::unique_ptr<z8script> Loaded() {
        Error e;
        auto s = std::make_unique<z8script>(1, 20191, &e);
        EXPECT_FALSE(e.Test()) << Text(e);
        EXPECT_TRUE(s->LoadFile(Fixture("hooks.53.lua").c_str(), &e)) << Text(e);
        return s;
    }

    // The text a function returned ("" with the failure in e when it failed).
    static std::string Call(z8script* s, const char* name, Error* e) {
        std::any result = s->RunFunction(name, e);
        if (!result.has_value()) return "";
        const LuaRef& ref = std::any_cast<const LuaRef&>(result);
        if (ref.Type() != LUA_TSTRING && ref.Type() != LUA_TNUMBER) return "<not a text>";
        return ref.Type() == LUA_TNUMBER ? std::to_string(ref.As<lua_Integer>())
                                         : ref.As<std::string>();
    }
    static std::string Call(z8script* s, const char* name) {
        Error e;
        std::string out = Call(s, name, &e);
        EXPECT_FALSE(e.Test()) << name << ": " << Text(e);
        return out;
    }

    // Loads and runs a text; false, with the messages in why, when that failed.
    static bool RunLua(z8script& s, const std::string& code, std::string* why) {
        Error e;
        bool ok = s.GetEngine()->LoadString(StrPtr(code.data(), uint32_t(code.size())), &e);
        *why = Text(e);
        return ok;
    }

    static void SetGlobal(z8script* s, const char* name, const std::string& value) {
        s->GetEngine()->GetState()->Protect([&](lua_State* L) {
            lua_pushlstring(L, value.data(), value.size());
            lua_setglobal(L, name);
        });
    }
};

TEST_F(ScriptTest, ConstructionAndBindings) {
    Error bad;
    z8script none(2, 20191, &bad);
    EXPECT_EQ(Text(bad), "Internal error: z8script::z8script() bad case!");
    EXPECT_EQ(none.GetEngine(), nullptr);
    Error e;
    EXPECT_FALSE(none.LoadFile(Fixture("hooks.53.lua").c_str(), &e));
    EXPECT_FALSE(none.HasFunction("two"));

    // An Error that arrives set is reported, and nothing runs.
    Error preset;
    preset.Set(MsgScript::ScriptError) << "earlier";
    z8script s(1, 20191, &preset);
    EXPECT_EQ(Text(preset),
              "Error object passed to scripting already set with an error.\n"
              "Script error:  earlier.");
    EXPECT_FALSE(s.LoadFile(Fixture("hooks.53.lua").c_str(), &preset));
    EXPECT_FALSE(s.RunFunction("two", &preset).has_value());
    EXPECT_EQ(preset.GetErrorCount(), 4);

    struct Case {
        int kind;
        std::any value;
        const char* want;
    };
    const Case cases[] = {
        {0, z8script::ClientApiBinding([](ClientApi*) {}), ""},
        {1, z8script::ClientUserBinding([](ClientUserLua*) {}), ""},
        {2, z8script::LuaOptsBinding([](SCR_BINDING_LUA_OPTS) { return true; }), ""},
        {0, z8script::LuaOptsBinding([](SCR_BINDING_LUA_OPTS) { return true; }),
         "Internal error: z8script::ConfigBinding() error! bad any_cast"},
        {2, 7, "Internal error: z8script::ConfigBinding() error! bad any_cast"},
        {3, z8script::ClientApiBinding([](ClientApi*) {}),
         "Internal error: z8script::ConfigBinding() bad case!"},
    };
    for (const Case& c : cases) {
        Error ce;
        s.ConfigBinding(c.kind, c.value, &ce);
        EXPECT_EQ(Text(ce), c.want) << c.kind;
    }
    EXPECT_EQ(s.GetClientApiBindings().size(), 1u);
    EXPECT_EQ(s.GetClientUserBindings().size(), 1u);
}

TEST_F(ScriptTest, LoadErrorTexts) {
    std::string missing = dir + "/missing.53.lua";
    struct Case {
        std::string path;
        std::string want;
    };
    const Case cases[] = {
        {Fixture("syntax.53.lua"),
         "Lua runtime error:  sol: syntax error: " + ChunkName(Fixture("syntax.53.lua")) +
             ":4: unexpected symbol near 'end'."},
        {Fixture("loadfails.53.lua"),
         "Lua runtime error:  sol: runtime error: " + ChunkName(Fixture("loadfails.53.lua")) +
             ":4: attempt to index a nil value (local 'settings')."},
        {missing, "Lua runtime error:  sol: file error: cannot open " + missing +
                      ": No such file or directory."},
    };
    for (const Case& c : cases) {
        Error e;
        z8script s(1, 20191, &e);
        EXPECT_FALSE(s.LoadFile(c.path.c_str(), &e));
        EXPECT_EQ(e.GetErrorCount(), 1);
        EXPECT_TRUE(e.CheckId(MsgScript::LangRuntimeError));
        EXPECT_EQ(Text(e), c.want);
    }

    // Text chunks are named after their first 28 characters.
    Error e;
    z8script s(1, 20191, &e);
    auto* engine = s.GetEngine();
    EXPECT_FALSE(engine->LoadString(StrPtr("error('short')", 14), &e));
    EXPECT_EQ(Text(e),
              "Lua runtime error:  sol: runtime error: [string \"error('short')\"]:1: short.");
    e.Clear();
    std::string longer = "local first_line_is_long = 1 error('long')";
    EXPECT_FALSE(engine->LoadString(StrPtr(longer.data(), uint32_t(longer.size())), &e));
    EXPECT_EQ(
        Text(e),
        "Lua runtime error:  sol: runtime error: [string \"local first_line_is_long = 1...\"]:1: "
        "long.");
    e.Clear();
    EXPECT_TRUE(engine->LoadString(StrPtr("x = 1", 5), &e));
}

TEST_F(ScriptTest, CallResultsAndErrors) {
    auto s = Loaded();
    Error e;
    std::any none = s->RunFunction("nothing", &e);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(std::any_cast<LuaRef>(none).IsNil());
    EXPECT_EQ(Call(s.get(), "two"), "2");

    EXPECT_FALSE(s->RunFunction("undefined", &e).has_value());
    EXPECT_TRUE(e.CheckId(MsgScript::LangRuntimeError));
    EXPECT_EQ(Text(e).rfind("Lua runtime error:  attempt to call a nil value\nstack traceback:", 0),
              0u)
        << Text(e);

    e.Clear();
    EXPECT_FALSE(s->RunFunction("fails", &e).has_value());
    EXPECT_EQ(Text(e).rfind("Lua runtime error:  " + ChunkName(Fixture("hooks.53.lua")) +
                                ":6: attempt to index a nil value (field 'missing')\n"
                                "stack traceback:",
                            0),
              0u)
        << Text(e);
    EXPECT_NE(Text(e).find("in function 'fails'"), std::string::npos);

    EXPECT_TRUE(s->HasFunction("two"));
    EXPECT_FALSE(s->HasFunction("notAFunction"));
    EXPECT_FALSE(s->HasFunction("undefined"));
}

TEST_F(ScriptTest, LibrariesModulesAndSearcher) {
    auto s = Loaded();
    EXPECT_EQ(Call(s.get(), "environment"),
              "debug=nil utf8=nil bit32=nil cjson=table cjson.safe=table lsqlite3=table "
              "lcurl=table lcurl.safe=table io=table os=table coroutine=table string=table "
              "math=table table=table package=table");
    EXPECT_EQ(Call(s.get(), "preloadsAreModules"), "ok");
    EXPECT_EQ(Call(s.get(), "requireCompiledIn"), "1666 true 0.7.1");

    // A file on Lua's own search path comes first.
    Put(dir + "/cURL.lua", "return 'from the search path'");
    SetGlobal(s.get(), "searchDir", dir);
    EXPECT_EQ(Call(s.get(), "requireFromPath"), "from the search path");

    // The searcher's answer for a name it does not serve is the bare name, the last reason.
    std::string unknown = Call(s.get(), "requireUnknown");
    EXPECT_EQ(unknown.rfind("module 'nosuchmodule' not found:\n\tno field package.preload", 0), 0u);
    EXPECT_NE(unknown.find("\n\tno file '" + dir + "/nosuchmodule.lua'\n"), std::string::npos)
        << unknown;
    EXPECT_TRUE(unknown.ends_with(".so'nosuchmodule")) << unknown;
}

TEST(ScriptLimits, FormatTimeLimit) {
    struct Case {
        int64_t seconds;
        const char* want;
    };
    const Case cases[] = {{0, "00:00:00"},    {90, "00:01:30"},    {300, "00:05:00"},
                          {3661, "01:01:01"}, {86399, "23:59:59"}, {360000, "100:00:00"}};
    for (const Case& c : cases) {
        StrBuf out;
        z8script::FormatTimeLimit(c.seconds * 1000000000 + 999999999 * (c.seconds > 0), out);
        EXPECT_STREQ(out.Text(), c.want) << c.seconds;
    }
}

TEST_F(ScriptTest, TimeLimit) {
    // A loop that never allocates is stopped by the count hook with the Lua error "debugHook";
    // caught by the script, the limit message stays pending and a later failure hands it over.
    auto s = Loaded();
    s->SetTimeLimit(50 * 1000000LL);
    EXPECT_EQ(Call(s.get(), "spinCaught"), "debugHook");
    EXPECT_TRUE(s->IsCancelled());
    Error e;
    EXPECT_FALSE(s->RunFunction("fails", &e).has_value());
    EXPECT_EQ(Text(e), "Script ran over time limit of 00:00:00.");
    EXPECT_TRUE(e.CheckId(MsgScript::ScriptLimit));
    EXPECT_EQ(e.GetErrorCount(), 1);

    // Uncaught: the call fails with the limit message alone.
    auto t = Loaded();
    t->SetTimeLimit(50 * 1000000LL);
    e.Clear();
    EXPECT_FALSE(t->RunFunction("spin", &e).has_value());
    EXPECT_EQ(Text(e), "Script ran over time limit of 00:00:00.");
    // Once cancelled, no limit applies any more.
    EXPECT_EQ(Call(t.get(), "fill"), "200000");

    // Time between calls does not count.
    auto u = Loaded();
    u->SetTimeLimit(200 * 1000000LL);
    EXPECT_EQ(Call(u.get(), "quick"), "done");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Call(u.get(), "quick"), "done");
    EXPECT_FALSE(u->IsCancelled());
}

TEST_F(ScriptTest, MemoryLimit) {
    auto s = Loaded();
    uint64_t base = s->GetMemoryUsed();
    EXPECT_GT(base, 10000u);
    EXPECT_LT(base, 10000000u);
    s->SetMemoryLimit(base + 2000000);
    Error e;
    EXPECT_FALSE(s->RunFunction("fill", &e).has_value());
    EXPECT_EQ(Text(e),
              "Script ran over memory limit of " + std::to_string(base + 2000000) + " bytes.");
    // What the failed call piled up is collected at once, and frees are counted: the counter is
    // back where it was, with no wrap-around.
    EXPECT_LT(s->GetMemoryUsed(), base + 100000);
    EXPECT_GT(s->GetMemoryUsed(), base / 2);
    EXPECT_EQ(Call(s.get(), "quick"), "done");
    // Not limited any more once a limit has fired.
    EXPECT_EQ(Call(s.get(), "fill"), "200000");
    EXPECT_GT(s->GetMemoryUsed(), base + 2000000);
    EXPECT_LT(s->GetMemoryUsed(), uint64_t(1) << 40);
}

// A command that fails gives nil, "exit" and its status (128 and the signal for one a signal
// ended), as Lua's own os.execute answers: a failed command never reads as a success.
TEST_F(ScriptTest, OsExecuteNeverReportsAFailedCommandAsSuccess) {
    auto s = Loaded();
    struct Case {
        std::string command;
        std::string want;
    };
    const Case cases[] = {
        {"true", "true,exit,0"},
        {"exit 3", "nil,exit,3"},
        {"kill -9 $$", "nil,exit,137"},
    };
    for (const Case& c : cases) {
        SetGlobal(s.get(), "command", c.command);
        EXPECT_EQ(Call(s.get(), "executeResults"), c.want) << c.command;
    }
}

TEST_F(ScriptTest, FailedLoadGivesMemoryBack) {
    Error e;
    z8script s(1, 20191, &e);
    uint64_t base = s.GetMemoryUsed();
    s.SetMemoryLimit(base + 2000000);
    const char code[] = "local t = {} for i = 1, 1e7 do t[i] = ('x'):rep(90) .. i end";
    EXPECT_FALSE(s.GetEngine()->LoadString(StrPtr(code, sizeof code - 1), &e));
    EXPECT_TRUE(e.CheckId(MsgScript::ScriptLimit)) << Text(e);
    EXPECT_LT(s.GetMemoryUsed(), base + 100000);
}

TEST_F(ScriptTest, InterruptEndsTheScript) {
    // The check is asked at each hook interval while script code runs.
    auto s = Loaded();
    int asked = 0;
    bool interrupt = false;
    s->SetInterruptCheck([&] {
        ++asked;
        return interrupt;
    });
    EXPECT_EQ(Call(s.get(), "fill"), "200000");
    EXPECT_GT(asked, 10);
    EXPECT_LT(asked, 1000);

    // Interrupted, a script ends with a Lua error, also one that catches the error (every
    // instruction raises it again), loops while its error object is described or waits for a
    // shell command (which is asked to end, and killed when it does not); so does script code
    // that runs while a script loads.
    interrupt = true;
    const char* loops[] = {
        "spin()",
        "while true do pcall(spin) end",
        "while true do coroutine.resume(coroutine.create(spin)) end",
        "error(setmetatable({}, {__tostring = spin}))",
        "pcall(os.execute, 'exec sleep 60') return 'went on'",
        "pcall(os.execute, [[trap '' TERM; exec sleep 60]]) return 'went on'",
    };
    for (const char* code : loops) {
        std::string why;
        EXPECT_TRUE(RunLua(*s, std::string("function loop() ") + code + " end", &why)) << why;
        Error e;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(s->RunFunction("loop", &e).has_value()) << code;
        // At most a second or two (the grace of a shell that ignores SIGTERM), with room for a
        // loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << code;
        EXPECT_NE(Text(e).find("Script interrupted."), std::string::npos) << code << Text(e);
    }
    std::string why;
    EXPECT_FALSE(RunLua(*s, "spin()", &why));
    EXPECT_NE(why.find("Script interrupted."), std::string::npos) << why;

    // Without an interrupt the next call runs as before, at the usual interval.
    interrupt = false;
    asked = 0;
    EXPECT_EQ(Call(s.get(), "fill"), "200000");
    EXPECT_LT(asked, 1000);
}

TEST_F(ScriptTest, OsExecute) {
    auto s = Loaded();
    std::string out = dir + "/out.txt";
    struct Case {
        std::string command;
        std::string want;
    };
    const Case cases[] = {
        {"true", "true,exit,0"},
        {"  printf '%s' 'a  b' > " + out + "  ", "true,exit,0"},
        // Standard input is closed at once: a command that reads it ends.
        {"cat > " + dir + "/stdin.txt", "true,exit,0"},
    };
    for (const Case& c : cases) {
        SetGlobal(s.get(), "command", c.command);
        EXPECT_EQ(Call(s.get(), "executeResults"), c.want) << c.command;
    }
    EXPECT_EQ(Get(out), "a  b");
    EXPECT_EQ(Get(dir + "/stdin.txt"), "");
    EXPECT_EQ(Call(s.get(), "executeNoCommand"), "1,false");
    EXPECT_EQ(Call(s.get(), "executeInCoroutine"), "nil,exit,4");
    std::string bad = Call(s.get(), "executeBadArgument");
    EXPECT_EQ(bad,
              "bad argument #1 to 'os.execute' (string expected, got table)|"
              "bad argument #1 to 'os.execute' (command contains a NUL byte)");
    EXPECT_EQ(Call(s.get(), "otherOs"), "numbernumberstringstring");

    // Over the time budget the command is ended, with whatever its shell started, and the limit
    // message reaches the caller. The budget is a fresh script's, and long enough for the shell
    // to start its child on a loaded machine.
    auto t = Loaded();
    t->SetTimeLimit(1000 * 1000000LL);
    const std::string pidFile = dir + "/sleep.pid";
    SetGlobal(t.get(), "command", "sleep 30 & echo $! > " + pidFile + "; wait");
    Error e;
    EXPECT_FALSE(t->RunFunction("executeResults", &e).has_value());
    EXPECT_EQ(Text(e), "Script ran over time limit of 00:00:01.");
    const pid_t sleeper = pid_t(std::stol("0" + Get(pidFile)));
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(Ends(sleeper)) << "the shell's child outlived it";
}

TEST_F(ScriptTest, OsSetlocaleAndExit) {
    auto s = Loaded();
    EXPECT_EQ(Call(s.get(), "setlocale"),
              "The os_setlocale() function is unavailable.|"
              "The os_setlocale() function is unavailable.");

    // Caught, os.exit leaves its message pending; the next failing call hands it over.
    EXPECT_EQ(Call(s.get(), "exitCaught"), "false,The os_exit() function is unavailable.");
    Error e;
    EXPECT_FALSE(s->RunFunction("fails", &e).has_value());
    EXPECT_EQ(Text(e), "The Lua os.execute() function was called.");
    EXPECT_TRUE(e.CheckId(MsgScript::OsExitCalled));
    e.Clear();
    EXPECT_FALSE(s->RunFunction("exitUncaught", &e).has_value());
    EXPECT_EQ(Text(e), "The Lua os.execute() function was called.");
    EXPECT_EQ(e.GetErrorCount(), 1);

    // A kind-2 predicate that answers false keeps the message already pending as it was.
    int asked = 0;
    Error be;
    s->ConfigBinding(2, z8script::LuaOptsBinding([&](SCR_BINDING_LUA_OPTS o) {
                         ++asked;
                         EXPECT_EQ(o, SCR_BINDING_LUA_EXIT_AGAIN);
                         return false;
                     }),
                     &be);
    EXPECT_EQ(Call(s.get(), "exitCaught"), "false,The os_exit() function is unavailable.");
    EXPECT_EQ(Call(s.get(), "exitCaught"), "false,The os_exit() function is unavailable.");
    EXPECT_EQ(asked, 1);

    // Finalizers that run while the state closes still reach the runtime safely.
    {
        Error ge;
        z8script t(1, 20191, &ge);
        const char code[] =
            "keep = setmetatable({}, {__gc = function() os.execute('true') os.exit(1) end})";
        EXPECT_TRUE(t.GetEngine()->LoadString(StrPtr(code, sizeof code - 1), &ge)) << Text(ge);
    }

    // At load time an uncaught os.exit ends the loading without a message, and what the script
    // defined before it stays.
    Error le;
    z8script exits(1, 20191, &le);
    EXPECT_FALSE(exits.LoadFile(Fixture("exits.53.lua").c_str(), &le));
    EXPECT_EQ(Text(le), "");
    EXPECT_TRUE(exits.HasFunction("preCommand"));
    EXPECT_FALSE(exits.RunFunction("undefined", &le).has_value());
    EXPECT_FALSE(le.CheckId(MsgScript::OsExitCalled)) << Text(le);

    // Caught, it lets the loading succeed; its message waits for the next failing call.
    le.Clear();
    z8script caught(1, 20191, &le);
    EXPECT_TRUE(caught.LoadFile(Fixture("exitcaught.53.lua").c_str(), &le));
    EXPECT_EQ(Text(le), "");
    EXPECT_EQ(Call(&caught, "preCommand"), "2");
    EXPECT_FALSE(caught.RunFunction("undefined", &le).has_value());
    EXPECT_EQ(Text(le), "The Lua os.execute() function was called.");
}

TEST_F(ScriptTest, LineTracer) {
    std::string script = dir + "/traced.53.lua";
    Put(script,
        "function inner()\n  return 1\nend\nfunction outer()\n  local x = inner()\n  return "
        "x\nend\n");
    {
        Error e;
        z8script s(1, 20191, &e);
        s.GetEngine()->EnableDebug(1, "traced", StrPtr(dir.data(), uint32_t(dir.size())), &e);
        ASSERT_FALSE(e.Test()) << Text(e);
        ASSERT_TRUE(s.LoadFile(script.c_str(), &e)) << Text(e);
        Error ce;
        s.RunFunction("outer", &ce);
        EXPECT_FALSE(ce.Test()) << Text(ce);
    }
    std::string trace = Get(dir + "/.z8-debug-tracing.txt");
    std::string header = "\\d+\\.\\d+ \\d+ traced ";
    std::string want =
        header + "Start of script\n" + header + "@" + script + "\n" + header +
        "    4 >>>  function outer\\(\\)\n" + header + "    5 >>>  +local x = inner\\(\\)\n" +
        header + "    1 >>> >>>  function inner\\(\\)\n" + header + "    2 >>> >>>  +return 1\n" +
        header + "    3 >>> >>>  end\n" + header + "    6 >>>  +return x\n" + header +
        "    7 >>>  end\n" + header + "End of script\n\n";
    EXPECT_TRUE(std::regex_match(trace, std::regex(want))) << trace;

    // A traced source that cannot be read stops the script with the tracer's message.
    Error e;
    z8script s(1, 20191, &e);
    s.GetEngine()->EnableDebug(1, "gone", StrPtr(dir.data(), uint32_t(dir.size())), &e);
    ASSERT_TRUE(s.LoadFile(script.c_str(), &e));
    std::filesystem::remove(script);  // its lines are read when a function of it first runs
    EXPECT_FALSE(s.RunFunction("outer", &e).has_value());
    EXPECT_EQ(Text(e),
              "Script error:  z8script::impl53::Debug::TraceCB() could not open source "
              "file '" +
                  script + "': No such file or directory.");
}

}  // namespace
