// The os functions a script gets in place of Lua's own: os.execute runs its command through the
// process runner under the script's time budget and Ctrl-C, os.setlocale always fails, and os.exit
// records a pending script error and fails instead of ending the host process. Each finds its
// runtime as the user data of the state's allocator.
#include <signal.h>
#include <time.h>

#include <cstring>

#include "script/luastate.h"
#include "script/z8script.h"
#include "support/commandrunner.h"
#include "support/msgscript.h"
#include "support/uniquefd.h"

namespace {

z8script* RuntimeOf(lua_State* L) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return static_cast<z8script*>(ud);
}

// How long a shell asked to end may take before it is killed.
constexpr int kEndGraceMs = 1000;

// The runner of os.execute's shell, which can also ask the shell to end: the shell and what it
// started (its process group) get SIGTERM, and are killed when the shell has not ended within
// the grace.
class ShellRunner : public CommandRunner {
public:
    void End(int graceMs) {
        Signal(SIGTERM);
        HasExited(graceMs);
        // What is left of the group after the grace (the shell, or a child of it that ignores
        // SIGTERM) is killed; the group keeps the shell's id while any member lives.
        if (pid > 0) kill(-pid, SIGKILL);
        WaitForExit();
    }
};

}  // namespace

void z8script::impl53::ReplaceOsFunctions(lua_State* L) {
    lua_getglobal(L, LUA_OSLIBNAME);
    lua_pushcfunction(L, &OsExecute);
    lua_setfield(L, -2, "execute");
    lua_pushcfunction(L, &OsSetlocale);
    lua_setfield(L, -2, "setlocale");
    lua_pushcfunction(L, &OsExit);
    lua_setfield(L, -2, "exit");
    lua_pop(L, 1);
}

int z8script::impl53::OsExecute(lua_State* L) {
    return LuaGuard(L, [&] { return RuntimeOf(L)->os_execute(L); });
}

int z8script::impl53::OsSetlocale(lua_State* L) {
    LuaRaise(L, "The os_setlocale() function is unavailable.");
}

int z8script::impl53::OsExit(lua_State* L) {
    LuaGuard(L, [&] {
        Error e;
        e.Set(MsgScript::OsExitCalled);
        RuntimeOf(L)->SetRealError(&e);
        return 0;
    });
    LuaRaise(L, "The os_exit() function is unavailable.");
}

// Runs the command with /bin/sh -c (the one place a shell runs: running a shell command is this
// function's job). The child shares our standard output and error; its standard input is a pipe
// closed right after the start, so a command that reads it sees the end at once. Ctrl-C ends the
// wait, the shell and the script. Results follow Lua's own os.execute: true, "exit", 0 for
// success; nil, "exit", code for a failing command; false when no command was given.
int z8script::impl53::os_execute(lua_State* L) {
    size_t n = 0;
    const char* given = luaL_optlstring(L, 1, nullptr, &n);
    if (n > UINT32_MAX - 1) return luaL_argerror(L, 1, "command too long");
    // The shell reads a C string: a NUL would silently cut the command short.
    if (given && std::memchr(given, 0, n))
        return luaL_argerror(L, 1, "command contains a NUL byte");
    StrBuf command;
    if (given) command.Set(given, uint32_t(n));
    command.TrimBlanks();

    CommandArgs args;
    args.AddArg("/bin/sh");
    args.AddArg("-c");
    args.AddArg(command);

    Error e;
    ShellRunner runner;
    UniqueFd inputRead, inputWrite;
    if (!UniqueFd::Pipe(inputRead, inputWrite))
        e.SysError("pipe", "");
    else
        runner.CreateChild(args, CommandRunner::WindowOwnGroup, inputRead.Get(), -1, -1, &e);
    inputRead.Reset();
    inputWrite.Reset();
    if (e.GetSeverity() >= E_WARN) {
        StrBuf text("z8/os_execute: ");
        StrBuf messages;
        e.Fmt(messages, Error::EF_NEWLINE);
        text.Append(messages);
        LuaRaise(L, std::string_view(text.Text(), text.Length()));
    }

    while (!runner.HasExited(100)) {
        if (!owner->cancelled && owner->timeLimit && owner->CheckTime()) {
            RecordLimit(true, "SCRIPT z8/os_execute scriptCancelMsg block\n");
            runner.Terminate();
            runner.WaitForExit();
            LuaRaise(L, "z8/os_execute");
        }
        if (owner->Interrupted()) {
            runner.End(kEndGraceMs);
            RaiseInterrupted(L);
        }
        timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    int code = runner.WaitForExit();
    if (!given) {
        lua_pushboolean(L, 0);
        return 1;
    }
    if (code == 0)
        lua_pushboolean(L, 1);
    else
        lua_pushnil(L);
    lua_pushstring(L, "exit");
    lua_pushinteger(L, code);
    return 3;
}
