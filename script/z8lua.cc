// Z8Lua::Z8Lua: the script client object's settings, connection, commands, server facts and
// form converters, and the registration of Z8.Z8, Z8.Map and Z8.Message.
#include "script/z8lua.h"

#include <lua5.3/lua.hpp>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "script/clientuserz8lua.h"
#include "script/luausertype.h"
#include "script/scripttext.h"
#include "script/z8luamap.h"
#include "script/z8luaspecmanager.h"
#include "script/z8script.h"
#include "support/charsetapi.h"
#include "support/debugout.h"
#include "support/environmentstore.h"
#include "support/error.h"
#include "support/hostfacts.h"
#include "support/strutil.h"

namespace Z8Lua {

namespace {

// Builds the string from the pointer and the length, so the text needs no terminator and any NUL
// bytes inside it are kept.
std::string ToString(const StrPtr& s) {
    return std::string(s.Text(), s.Length());
}

// Formats every message the error holds into one buffer (Fmt with no option flags) and returns it
// as a std::string; the Z8# error texts below append it after their prefix.
std::string Text(const Error& e) {
    StrBuf text;
    e.Fmt(text, 0);
    return ToString(text);
}

// Counts a command under way for as long as it runs.
class DepthScope {
public:
    explicit DepthScope(int& depth) : depth(depth) { ++depth; }
    // Runs during unwinding too, so a C++ exception thrown out of the command still lowers depth,
    // and later runs are not refused as nested.
    ~DepthScope() { --depth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    int& depth;
};

// Lets the client user reach the script through L for one call only: L may be a coroutine
// that is suspended or collected once the call has returned.
class UiThread {
public:
    // Saves the state the client user held and installs L. The destructor puts the saved one back,
    // so after the call the client user never keeps a thread that may be suspended or collected.
    UiThread(ClientUserZ8Lua& ui, lua_State* L) : ui(ui), saved(ui.GetState()) { ui.SetState(L); }
    ~UiThread() { ui.SetState(saved); }
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

private:
    ClientUserZ8Lua& ui;
    lua_State* saved;
};

}  // namespace

void RaiseScriptError(lua_State* L, const std::string& text) {
    // The position of the script line that called in, past the binding's own C frames (a
    // property goes through the object's __index or __newindex).
    luaL_checkstack(L, 3, nullptr);
    // Three slots cover the position prefix, the text and what lua_concat needs.
    lua_Debug ar;
    bool placed = false;
    // Level 0 is the running C function, so the walk starts at 1. C frames report currentline -1
    // and are skipped until a script frame is found.
    for (int level = 1; !placed && lua_getstack(L, level, &ar); ++level) {
        lua_getinfo(L, "Sl", &ar);
        if (ar.currentline > 0) {
            lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
            placed = true;
        }
    }
    // An empty prefix keeps the concat at exactly two values when no frame has a line.
    if (!placed) lua_pushliteral(L, "");
    lua_pushlstring(L, text.data(), text.size());
    lua_concat(L, 2);
    lua_error(L);
    // Unreachable, since lua_error does not return; it ends the path for the compiler.
    std::abort();  // lua_error never returns
}

// specMgr is built first because the client user is handed its raw pointer. The environment store
// must exist before the cwd, ticket and trust files are looked up through it. Z8TICKETS and
// Z8TRUST in the store override the host defaults.
Z8Lua::Z8Lua() : specMgr(std::make_unique<SpecManager>()) {
    ui = std::make_unique<ClientUserZ8Lua>(this, specMgr.get());
    client = std::make_unique<ClientApi>();
    enviro = std::make_unique<EnvironmentStore>();
    prog.Set("unnamed z8lua script");
    client->SetProtocol("specstring", "");
    StrBuf cwd;
    HostFacts::GetCwd(cwd, enviro.get());
    if (cwd.Length()) enviro->LoadConfig(cwd);
    HostFacts::GetTicketFile(ticketFile, enviro.get());
    if (const char* t = enviro->Get("Z8TICKETS")) ticketFile.Set(t);
    HostFacts::GetTrustFile(trustFile, enviro.get());
    if (const char* t = enviro->Get("Z8TRUST")) trustFile.Set(t);
    if (client->GetCharset().Length()) {
        // Copied into a buffer of its own before SetCharset passes the name back into the same
        // client.
        StrBuf name(client->GetCharset());
        SetCharset(name.Text());  // an unknown name leaves the client as it is
    }
}

// A live connection is finalized and its errors are dropped. The client user is released before
// specMgr, whose pointer it was given, and before the client.
Z8Lua::~Z8Lua() {
    if (flags & F_CONNECTED) {
        Error e;
        client->Final(&e);
    }
    enviro.reset();
    ui.reset();
    client.reset();
    specMgr.reset();
}

// Example: command "files" with args {"-m", "1"} gives "z8 files -m 1" with the surrounding double
// quotes. It is used in debug output and in the Z8#run error texts.
std::string Z8Lua::CommandText(const char* command, const std::vector<std::string>& args) {
    std::string text = "\"z8 ";
    text += command;
    for (const std::string& a : args) text += " " + a;
    return text + "\"";
}

// When already connected, the call is a no-op that returns true, and it raises only at exception
// level 2 or higher. An Init result of warning or worse goes into the results, raises at any
// nonzero level, and otherwise makes the call return false.
bool Z8Lua::Connect(lua_State* L) {
    if (debug > 0) fputs("[Z8] Connecting to Quarlane\n", stderr);
    if (flags & F_CONNECTED) {
        if (exceptionLevel < 2) return true;
        RaiseScriptError(L, "Z8#connect - Quarlane client already connected!");
    }
    if (flags & F_TRACK) client->SetProtocol("track");
    flags &= ~F_SERVERFACTS;
    Error e;
    client->Init(&e);
    if (e.GetSeverity() >= E_WARN) {
        ui->Results().AddError(L, e);
        if (exceptionLevel) RaiseScriptError(L, "Z8#connect - " + Text(e));
        return false;
    }
    flags |= F_CONNECTED;
    return true;
}

// A connection the client reports as dropped is finalized here and the spec manager is reset, so
// it reads as not connected. The F_CONNECTED bit itself is left as it is.
bool Z8Lua::IsConnected() {
    if (!(flags & F_CONNECTED)) return false;
    if (!client->Dropped()) return true;
    Error e;
    client->Final(&e);
    flags &= ~F_SERVERFACTS;
    specMgr->Reset();
    return false;
}

bool Z8Lua::Disconnect(lua_State* L) {
    if (debug > 0) fputs("[Z8] Disconnect\n", stderr);
    // Script code runs during a command only from a finalizer; closing the connection there
    // would pull it out from under the command's dispatch.
    if (depth) RaiseScriptError(L, "Z8#disconnect - can't disconnect while a command is running.");
    // Finalize errors are ignored, and the call returns true whether or not the close reported
    // anything.
    if (flags & F_CONNECTED) {
        Error e;
        client->Final(&e);
        flags &= ~F_SERVERFACTS;
        specMgr->Reset();
        return true;
    }
    // The spec cache and the server-facts bit are reset even without a connection; only exception
    // level above 1 makes this case raise.
    specMgr->Reset();
    flags &= ~F_SERVERFACTS;
    if (exceptionLevel > 1) RaiseScriptError(L, "Z8#disconnect - not connected");
    return true;
}

// Only a fatal error reported by the client user during the command closes the connection.
// Clearing F_CONNECTED makes the next run report that it is not connected.
void Z8Lua::FinishFatal() {
    if (!ui->TakeFatal()) return;
    Error e;
    client->Final(&e);
    flags &= ~F_CONNECTED;
}

// Always leaves exactly one value on L: nil when it is nested inside a running command or not
// connected, otherwise the command's output. Exception level 1 raises on errors, and level 2
// raises on warnings too.
int Z8Lua::Run(lua_State* L, const char* command, const std::vector<std::string>& args) {
    const std::string text = CommandText(command, args);
    if (debug > 0) fprintf(stderr, "[Z8] Executing %s\n", text.c_str());
    if (depth) {
        lua_pushnil(L);
        return 1;
    }
    ui->Reset();
    if (!(flags & F_CONNECTED)) {
        if (exceptionLevel) RaiseScriptError(L, "Z8#run - not connected.");
        lua_pushnil(L);
        return 1;
    }
    ui->SetCommand(command);
    {
        // The UiThread is destroyed last, so FinishFatal runs with depth back at 0 and L still
        // installed in the client user.
        UiThread thread(*ui, L);
        {
            DepthScope busy(depth);
            RunCmd(command, args);
        }
        FinishFatal();
    }
    // At exception level 0 the output is pushed even when errors were recorded; the script reads
    // them through errors and warnings.
    Z8Result& r = ui->Results();
    if (r.ErrorCount() && exceptionLevel)
        RaiseScriptError(L, "Z8#run - Errors during command execution: " + text);
    if (r.WarningCount() && exceptionLevel > 1)
        RaiseScriptError(L, "Z8#run - Warnings during command execution: " + text);
    r.PushOutput(L);
    return 1;
}

// The per-command variables are set again before every Run. streams is sent only from API level
// 70, and graph only above 81; the three limits are sent only when nonzero.
void Z8Lua::RunCmd(const char* command, const std::vector<std::string>& args) {
    client->SetProg(prog.Text());
    if (version.Length()) client->SetVersion(version.Text());
    if (flags & F_TAGGED) client->SetVar("tag");
    if ((flags & F_STREAMS) && apiLevel >= 70) client->SetVar("enableStreams");
    if ((flags & F_GRAPH) && apiLevel > 81) client->SetVar("enableGraph");
    if (maxResults) client->SetVar("maxResults", StrInt(int64_t(maxResults)).Text());
    if (maxScanRows) client->SetVar("maxScanRows", StrInt(int64_t(maxScanRows)).Text());
    if (maxLockTime) client->SetVar("maxLockTime", StrInt(int64_t(maxLockTime)).Text());

    // The argv pointers point into args, which outlives client->Run.
    std::vector<const char*> argv;
    argv.reserve(args.size());
    for (const std::string& a : args) argv.push_back(a.c_str());
    client->SetArgv(int(argv.size()), argv.data());
    client->Run(command, ui.get());

    // The server facts are read once, after the first command that runs while F_SERVERVARS is
    // clear. server2 must parse strictly into 0..INT32_MAX: "45" gives 45, while "-1" or "4x"
    // leave serverLevel unchanged.
    if (!(flags & F_SERVERVARS)) {
        int64_t n = 0;
        if (StrPtr* s = client->GetProtocol("server2");
            s && StrUtil::ParseInt64Strict(StrBuf(*s).Text(), n) && n >= 0 && n <= INT32_MAX)
            serverLevel = int(n);
        if (StrPtr* u = client->GetProtocol("unicode");
            u && StrUtil::ParseInt64Strict(StrBuf(*u).Text(), n) && n != 0)
            flags |= F_UNICODE;
        if (client->GetProtocol("nocase")) flags |= F_NOCASE;
        flags |= F_SERVERVARS;
    }
}

// Raises when not connected. Otherwise it runs "info" once if the facts are missing and discards
// its output. That Run may itself raise under the exception level.
void Z8Lua::NeedServerFacts(lua_State* L, const char* member) {
    if (!(flags & F_CONNECTED))
        RaiseScriptError(L, std::string(member) + " - Not connected to a Quarlane Server.");
    if (flags & F_SERVERVARS) return;
    Run(L, "info", {});
    lua_pop(L, 1);
}

// Returns an empty string on success or the refusal text; it never raises, and the caller decides.
// A null name, an empty name or "none" turns translation off with -2 in every slot.
std::string Z8Lua::SetCharset(const char* name) {
    if (debug > 0) fprintf(stderr, "[Z8] Setting charset: %s\n", name ? name : "");
    if (!name || !*name || !strcmp(name, "none")) {
        client->SetTrans(0, -2, -2, -2);
        return "";
    }
    int id = CharSetApi::Lookup(name);
    // An unknown name returns before anything changes, so the client keeps its previous
    // translation and charset.
    if (id < 0) return std::string("Unknown or unsupported charset: ") + name;
    // Script text is always UTF-8: only file contents are translated.
    const int utf8 = CharSetApi::Lookup("utf8");
    client->SetTrans(utf8, id, utf8, utf8);
    client->SetCharset(name);
    return "";
}

// Tracking can be changed only before connecting, because Connect applies the "track" protocol.
// After connecting, the change is ignored at exception level 0 and raises otherwise.
void Z8Lua::SetTrack(lua_State* L, bool on) {
    if (flags & F_CONNECTED) {
        if (!exceptionLevel) return;
        RaiseScriptError(L, "Z8.track - Can't change performance tracking once you've connected.");
    }
    flags = on ? flags | F_TRACK : flags & ~F_TRACK;
    ui->SetTracking(on);
}

// Level 9 and above turns on rpc tracing, and level 11 and above turns on ssl tracing. For
// example, level 10 gives rpc=5 and ssl=0.
void Z8Lua::SetDebug(int level) {
    debug = level;
    ui->SetDebug(level);
    specMgr->SetDebug(level);
    DebugOut::SetDebug(level < 9 ? "rpc=0" : "rpc=5");
    DebugOut::SetDebug(level <= 10 ? "ssl=0" : "ssl=3");
}

void Z8Lua::SetInput(lua_State* L, int index) {
    if (debug > 0) fputs("[Z8] Received input for next command\n", stderr);
    ui->SetInput(L, index);
}

// An unknown spec type gives nil, or raises when the exception level is nonzero. A conversion
// error raises only at a nonzero exception level.
int Z8Lua::ParseSpec(lua_State* L, const StrPtr& type, const StrPtr& text) {
    if (!specMgr->FindSpecDef(type)) {
        if (exceptionLevel)
            RaiseScriptError(
                L, "Z8#parse_spec - No spec definition for " + ToString(type) + " objects.");
        lua_pushnil(L);
        return 1;
    }
    Error e;
    specMgr->StringToSpec(L, type, text, &e);
    if (e.Test() && exceptionLevel) RaiseScriptError(L, "Z8#parse_spec - " + Text(e));
    return 1;
}

// An unknown type or a failed conversion gives nil, or raises when the exception level is nonzero.
// Success pushes the formatted text by its length.
int Z8Lua::FormatSpec(lua_State* L, const StrPtr& type, int index) {
    if (!specMgr->FindSpecDef(type)) {
        if (exceptionLevel)
            RaiseScriptError(
                L, "Z8#format_spec - No spec definition for " + ToString(type) + " objects.");
        lua_pushnil(L);
        return 1;
    }
    Error e;
    StrBuf text;
    specMgr->SpecToString(L, type, index, text, &e);
    if (e.Test()) {
        if (exceptionLevel) RaiseScriptError(L, "Z8#format_spec - " + Text(e));
        lua_pushnil(L);
        return 1;
    }
    lua_pushlstring(L, text.Text(), text.Length());
    return 1;
}

// Clears only the collected results; the connection and the settings are untouched.
void Z8Lua::Reset() {
    ui->Results().Reset();
}

}  // namespace Z8Lua

namespace {

using Obj = ::Z8Lua::Z8Lua;

// Argument 1 must be a Z8 object, or the layer raises its type error.
Obj& Self(lua_State* L) {
    return LuaCheckObject<Obj>(L, 1);
}

std::string Str(const StrPtr& s) {
    return std::string(s.Text(), s.Length());
}

// A property of one flag bit.
template <int Bit>
bool GetBit(Obj& z) {
    return (z.flags & Bit) != 0;
}
template <int Bit>
void SetBit(Obj& z, bool on) {
    // Changes the bit with no connection check, unlike track, which goes through SetTrack.
    z.flags = on ? z.flags | Bit : z.flags & ~Bit;
}

// A result list as a property: a new array on each read.
template <void (::Z8Lua::Z8Result::*Push)(lua_State*) const>
int ListGetter(lua_State* L) {
    (Self(L).Ui().Results().*Push)(L);
    return 1;
}

}  // namespace

void RegisterScriptClient(lua_State* L, int table, z8script* runtime) {
    // Made absolute so that the values pushed during registration do not shift the table's index.
    table = lua_absindex(L, table);
    using ::Z8Lua::RaiseScriptError;
    LuaUsertype<Obj> t(L, "Z8");
    // new() or new(options): the options table is accepted but none of its entries is read.
    t.Method("new", [runtime](lua_State* L) -> int {
        int n = lua_gettop(L);
        // More than one argument matches no overload.
        if (n > 1) LuaRaise(L, kLuaNoMatchingFunction);
        if (n == 1 && !LuaIsContainer(L, 1)) LuaTypeError(L, 1, "table");
        auto z = std::make_unique<Obj>();
        if (runtime)
            for (const auto& bind : runtime->GetClientApiBindings()) bind(&z->Client());
        // Ownership moves to the Lua value, which destroys the object when it is collected.
        LuaPushOwned(L, std::move(z));
        return 1;
    });
    t.Property(
         "api_level", [](Obj& z) { return z.apiLevel; },
         [](Obj& z, int n) {
             z.apiLevel = n;
             // The new level is sent to the client at once as the "api" protocol; RunCmd also
             // gates streams and graph by it.
             z.Client().SetProtocol("api", StrInt(int64_t(n)).Text());
         })
        .Property("streams", GetBit<Obj::F_STREAMS>, SetBit<Obj::F_STREAMS>)
        .Property("tagged", GetBit<Obj::F_TAGGED>, SetBit<Obj::F_TAGGED>)
        .Property("track", GetBit<Obj::F_TRACK>,
                  [](Obj& z, lua_State* L, bool on) { z.SetTrack(L, on); })
        .Property("graph", GetBit<Obj::F_GRAPH>, SetBit<Obj::F_GRAPH>)
        .Property(
            "exception_level", [](Obj& z) { return z.exceptionLevel; },
            [](Obj& z, int n) { z.exceptionLevel = n; })
        .Property(
            "charset", [](Obj& z) { return Str(z.Client().GetCharset()); },
            [](Obj& z, lua_State* L, std::optional<LuaCText> name) {
                // Assigning nil passes null, which turns translation off; a refused name raises
                // only at a nonzero exception level.
                std::string refused = z.SetCharset(name ? name->text : nullptr);
                if (!refused.empty() && z.exceptionLevel) RaiseScriptError(L, refused);
            })
        .Property(
            "client", [](Obj& z) { return Str(z.Client().GetClient()); },
            [](Obj& z, LuaCText v) { z.Client().SetClient(v.text); })
        .Property(
            "enviro_file",
            [](Obj& z) {
                const char* path = z.Enviro().GetEnviroFilePath();
                return std::string(path ? path : "");
            },
            [](Obj& z, LuaCText v) {
                z.Enviro().SetEnviroFile(v.text);
                // Reloading after the file changes makes env() read the new file's values.
                z.Enviro().Reload();
            })
        .Property(
            "host", [](Obj& z) { return Str(z.Client().GetHost()); },
            [](Obj& z, LuaCText v) { z.Client().SetHost(v.text); })
        .Property(
            "ignore_file", [](Obj& z) { return Str(z.Client().GetIgnoreFile()); },
            [](Obj& z, LuaCText v) { z.Client().SetIgnoreFile(v.text); })
        .Property(
            "language", [](Obj& z) { return Str(z.Client().GetLanguage()); },
            [](Obj& z, LuaCText v) { z.Client().SetLanguage(v.text); })
        .ReadOnly("z8config_file", [](Obj& z) { return std::string(z.Client().GetConfig()); })
        .Property(
            "password", [](Obj& z) { return Str(z.Client().GetPassword()); },
            [](Obj& z, LuaCText v) { z.Client().SetPassword(v.text); })
        .Property(
            "port", [](Obj& z) { return Str(z.Client().GetPort()); },
            [](Obj& z, LuaCText v) { z.Client().SetPort(v.text); })
        .Property(
            "prog", [](Obj& z) { return Str(z.prog); },
            [](Obj& z, LuaCText v) { z.prog.Set(v.text); })
        .Overloads(
            "protocol", [](Obj& z, LuaCText name) { z.Client().SetProtocol(name.text); },
            [](Obj& z, LuaCText name, LuaCText value) {
                z.Client().SetProtocol(name.text, value.text);
            })
        .Property(
            "ticket_file", [](Obj& z) { return Str(z.ticketFile); },
            [](Obj& z, LuaCText v) {
                z.Client().SetTicketFile(v.text);
                // The path is stored in the client and kept locally too; the getter reads the
                // local copy.
                z.ticketFile.Set(v.text);
            })
        .Property(
            "trust_file", [](Obj& z) { return Str(z.trustFile); },
            [](Obj& z, LuaCText v) {
                z.Client().SetTrustFile(v.text);
                z.trustFile.Set(v.text);
            })
        .Property(
            "user", [](Obj& z) { return Str(z.Client().GetUser()); },
            [](Obj& z, LuaCText v) { z.Client().SetUser(v.text); })
        .Property(
            "version", [](Obj& z) { return Str(z.version); },
            [](Obj& z, LuaCText v) { z.version.Set(v.text); })
        .ReadOnly("cwd", [](Obj& z) { return Str(z.Client().GetCwd()); })
        // env(name): the value the object's settings hold for a variable, or nil.
        .Method("env",
                [](Obj& z, LuaCText name) -> std::optional<std::string> {
                    const char* v = z.Enviro().Get(name.text);
                    if (!v) return std::nullopt;
                    return std::string(v);
                })
        .Property(
            "maxresults", [](Obj& z) { return z.maxResults; },
            [](Obj& z, int n) { z.maxResults = n; })
        .Property(
            "maxscanrows", [](Obj& z) { return z.maxScanRows; },
            [](Obj& z, int n) { z.maxScanRows = n; })
        .Property(
            "maxlocktime", [](Obj& z) { return z.maxLockTime; },
            [](Obj& z, int n) { z.maxLockTime = n; })
        .Method("is_ignored",
                [](Obj& z, lua_State* L, LuaCText path) {
                    Error e;
                    const int ignored = z.Client().IsIgnored(
                        ViewText(std::string_view(path.text, path.length)), &e);
                    // Raises on any error, whatever the exception level.
                    if (e.Test()) RaiseScriptError(L, "Z8#is_ignored - " + Z8Lua::Text(e));
                    return ignored != 0;
                })
        .Method("connect", [](Obj& z, lua_State* L) { return z.Connect(L); })
        .Method("is_connected", [](Obj& z) { return z.IsConnected(); })
        .Method("disconnect", [](Obj& z, lua_State* L) { return z.Disconnect(L); })
        .Method("reset", [](Obj& z) { z.Reset(); })
        .Method("run",
                [](lua_State* L) -> int {
                    Obj& z = Self(L);
                    // Argument 2 is the command and every later argument is a text argument, so
                    // z:run("files", "-m", "1") runs files with two args. All of them are copied
                    // into strings before Run.
                    const char* command = LuaStack<LuaCText>::Check(L, 2).text;
                    std::vector<std::string> args;
                    for (int i = 3; i <= lua_gettop(L); ++i)
                        args.emplace_back(LuaStack<LuaCText>::Check(L, i).text);
                    return z.Run(L, command, args);
                })
        .WriteOnly("input", [](Obj& z, lua_State* L, LuaRef value) {
            // The value is pushed so SetInput can read it at index -1, and it is popped again
            // afterwards.
            luaL_checkstack(L, 1, nullptr);
            value.Push(L);
            z.SetInput(L, -1);
            lua_pop(L, 1);
        });
    t.ReadOnly("errors", &ListGetter<&::Z8Lua::Z8Result::PushErrors>)
        .ReadOnly("messages", &ListGetter<&::Z8Lua::Z8Result::PushMessages>)
        .ReadOnly("warnings", &ListGetter<&::Z8Lua::Z8Result::PushWarnings>)
        .ReadOnly("track_output", &ListGetter<&::Z8Lua::Z8Result::PushTrack>)
        .ReadOnly("server_unicode",
                  [](lua_State* L) -> int {
                      Obj& z = Self(L);
                      // Reading any server_* member runs "info" once when the facts are still
                      // missing.
                      z.NeedServerFacts(L, "Z8.server_unicode");
                      lua_pushboolean(L, (z.flags & Obj::F_UNICODE) != 0);
                      return 1;
                  })
        .ReadOnly("server_level",
                  [](lua_State* L) -> int {
                      Obj& z = Self(L);
                      z.NeedServerFacts(L, "Z8.server_level");
                      lua_pushinteger(L, z.serverLevel);
                      return 1;
                  })
        .ReadOnly("server_case_sensitive",
                  [](lua_State* L) -> int {
                      Obj& z = Self(L);
                      z.NeedServerFacts(L, "Z8.server_case_sensitive");
                      // Case sensitivity is the inverse of the server's "nocase" protocol, which
                      // sets F_NOCASE.
                      lua_pushboolean(L, (z.flags & Obj::F_NOCASE) == 0);
                      return 1;
                  })
        .Method("parse_spec",
                [](lua_State* L) -> int {
                    Obj& z = Self(L);
                    StrPtr type = LuaStack<StrPtr>::Check(L, 2);
                    StrPtr text = LuaStack<StrPtr>::Check(L, 3);
                    return z.ParseSpec(L, type, text);
                })
        .Method("format_spec",
                [](lua_State* L) -> int {
                    Obj& z = Self(L);
                    StrPtr type = LuaStack<StrPtr>::Check(L, 2);
                    // The spec fields must come as a table in argument 3.
                    if (!LuaIsContainer(L, 3)) LuaTypeError(L, 3, "table");
                    return z.FormatSpec(L, type, 3);
                })
        .Property(
            "debug", [](Obj& z) { return z.debug; }, [](Obj& z, int n) { z.SetDebug(n); });
    // The finished type is published as table.Z8, and Map and Message are then registered into the
    // same table.
    t.Push();
    lua_setfield(L, table, "Z8");

    ::Z8Lua::RegisterMapAndMessage(L, table);
}
