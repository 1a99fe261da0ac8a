// The script bindings of the client API: script client users and file objects called by the
// library in both calling conventions, what their results and failures do, objects handed over
// to the library, and the Error, ErrorId, FileOpenMode and ClientApi types as scripts see them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "script/clientapilua.h"
#include "script/clientuserlua.h"
#include "script/filesyslua.h"
#include "scripttest.h"
#include "standin/standinprocess.h"
#include "support/msgscript.h"
#include "support/strbufdict.h"

namespace {

// Every call of a script function is logged as its name and its arguments; the object itself
// shows as "self", an Error as its text.
const char kRecorder[] = R"lua(
Z = Varnok.Core.Z8API
calls = {}
kept = {}
local function show(v)
  if type(v) ~= 'userdata' then return tostring(v) end
  local name = getmetatable(v).__name
  if name == 'Error' then kept[#kept + 1] = v; return 'Error[' .. v:Fmt() .. ']' end
  if name == 'container' then
    local keys = {}
    for k, x in pairs(v) do keys[#keys + 1] = k .. '=' .. x end
    return '{' .. table.concat(keys, ' ') .. '}'
  end
  if v.data and v.data.tag then return v.data.tag end
  return name
end
function recorder(name, result)
  return function(...)
    local parts = {name}
    for i = 1, select('#', ...) do parts[#parts + 1] = show(select(i, ...)) end
    calls[#calls + 1] = table.concat(parts, ',')
    return result
  end
end
u = Z.ClientUser.new()
u.data = {tag = 'self'}
)lua";

class BindingsTest : public ::testing::Test {
protected:
    // A runtime of the API version with the recorder loaded and then code.
    std::unique_ptr<z8script> Runtime(int api, const std::string& code = "") {
        Error e;
        auto s = std::make_unique<z8script>(1, api, &e);
        EXPECT_FALSE(e.Test()) << Text(e);
        std::string why;
        EXPECT_TRUE(RunLua(*s, kRecorder + code, &why)) << why;
        return s;
    }
    static std::string Calls(z8script& s) {
        std::string why;
        EXPECT_TRUE(RunLua(s, "joined = table.concat(calls, '|') calls = {}", &why)) << why;
        return Global<std::string>(s, "joined");
    }
};

TEST_F(BindingsTest, ClientUserCallbacksInBothConventions) {
    const char* setup = R"lua(
for _, n in ipairs({'OutputError', 'OutputInfo', 'OutputText', 'OutputBinary', 'OutputStat',
                    'HandleError', 'Message', 'Edit'}) do u[n] = recorder(n) end
u.InputData = recorder('InputData', 'typed')
u.Prompt = recorder('Prompt', 'answer')
)lua";
    for (int api : {1, 20191}) {
        SCOPED_TRACE(api);
        auto s = Runtime(api, setup);
        ClientUserLua* u = GlobalObject<ClientUserLua>(*s, "u");
        ASSERT_NE(u, nullptr);

        u->OutputError("oops");
        u->OutputInfo('0', "hi");
        u->OutputText("a\0b", 3);
        u->OutputBinary("x\0\0y", 4);
        StrBufDict record;
        for (const char* name : {"func", "depotFile", "specFormatted", "altArg", "rev"})
            record.SetVar(name, (std::string(name) + "-v").c_str());
        u->OutputStat(&record);
        Error shown;
        shown.Set(MsgScript::ScriptError) << "shown";
        u->HandleError(&shown);
        u->Message(&shown);
        StrBuf input;
        Error e;
        u->InputData(&input, &e);
        StrBuf reply("before");
        u->Prompt(&shown, reply, 1, &e);
        auto file = FileSys::Create(FST_TEXT);
        file->SetPath(StrBuf("/ws/a.txt"));
        u->Edit(file.get(), &e);
        EXPECT_FALSE(e.Test()) << Text(e);
        EXPECT_EQ(Str(input), "typed");
        EXPECT_EQ(Str(reply), "answer");

        // The same arguments in both conventions; all but version 1 put the object first.
        std::string self = api == 1 ? "" : "self,";
        const std::string err = "Error[Script error:  shown.\n]";
        std::string want =
            "OutputError," + self + "oops|OutputInfo," + self + "0,hi|" + "OutputText," + self +
            std::string("a\0b", 3) + ",3|" + "OutputBinary," + self + std::string("x\0\0y", 4) +
            ",4|" + "OutputStat," + self + "{depotFile=depotFile-v rev=rev-v}|" + "HandleError," +
            self + err + "|Message," + self + err + "|" + "InputData," + self + "Error[]|" +
            "Prompt," + self + err + ",before,1,Error[]|" + "Edit," + self + "/ws/a.txt,Error[]";
        EXPECT_EQ(Calls(*s), want);

        // The errors a script was given are its own copies: usable after the call.
        shown.Clear();
        std::string why;
        EXPECT_TRUE(RunLua(*s, "collectgarbage() texts = kept[1]:Fmt() .. kept[#kept]:Fmt()", &why))
            << why;
        EXPECT_EQ(Global<std::string>(*s, "texts"), "Script error:  shown.\n");
    }
}

TEST_F(BindingsTest, ResultsAndFailuresOfClientUserFunctions) {
    auto s = Runtime(20191);
    ClientUserLua* u = GlobalObject<ClientUserLua>(*s, "u");
    struct Case {
        const char* inputData;  // the function's body
        const char* wantBuffer;
        const char* wantError;  // the start of the caller's Error
    };
    const Case cases[] = {
        {"return 'typed'", "typed", ""},
        // A warning on the shared error argument reaches the caller; the buffer stays.
        {"local self, e = ... e:Set(Z.ErrorSeverity.E_WARN, 'careful') return 'typed'", "old",
         "careful"},
        {"error('broken')", "old",
         "Lua runtime error:  ClientUserLua::InputData: [string \"u.InputData = function(...)"},
        // Results taken as text must be strings.
        {"return 5", "old", "Lua runtime error:  ClientUserLua::InputData: stack index "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputData);
        std::string why;
        ASSERT_TRUE(
            RunLua(*s, std::string("u.InputData = function(...) ") + c.inputData + " end", &why))
            << why;
        StrBuf buffer("old");
        Error e;
        u->InputData(&buffer, &e);
        EXPECT_EQ(Str(buffer), c.wantBuffer);
        EXPECT_EQ(Text(e).rfind(c.wantError, 0), 0u) << Text(e);
    }

    // A failing function whose operation has no Error is dropped; unset members keep the plain
    // client user's behaviour.
    ASSERT_TRUE(RunLua(*s, "u.Message = function() error('x') end u.Message = nil"));
    EXPECT_FALSE(u->message.Valid());
    std::string why;
    EXPECT_FALSE(RunLua(*s, "u.OutputInfo = 5", &why));
    EXPECT_NE(why.find("stack index 2, expected function, received number"), std::string::npos)
        << why;
    EXPECT_FALSE(RunLua(*s, "Z.ClientUser.new(1)", &why));
    EXPECT_NE(why.find("sol: no matching function call"), std::string::npos) << why;
}

TEST_F(BindingsTest, FileObjectsHandedToTheLibrary) {
    auto s = Runtime(20191, R"lua(
function make()
  local f = Z.FileSys.new(Z.FileOpenMode.FOM_READ, {tag = 'file'})
  f.Read = function(self, size, e) return readData, readCount end
  f.Stat = function(self) if statFails then error('no stat') end return 7 end
  f.Truncate = recorder('Truncate')
  f.Rename = recorder('Rename')
  f.Open = recorder('Open')
  made = f
  return f
end
u.File = function(self, type) if giveNothing then return end return make() end
)lua");
    ClientUserLua* u = GlobalObject<ClientUserLua>(*s, "u");
    ASSERT_TRUE(RunLua(*s, "giveNothing = true"));
    EXPECT_EQ(u->File(FST_BINARY), nullptr);
    ASSERT_TRUE(RunLua(*s, "giveNothing = false"));

    std::unique_ptr<FileSys> f = u->File(FST_BINARY);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetType(), FST_BINARY);
    f->SetPath(StrBuf("/ws/b.bin"));

    struct ReadCase {
        const char* data;
        int count;
        int want;
    };
    for (ReadCase c : {ReadCase{"abc", 10, 3}, ReadCase{"abc", 2, 2}, ReadCase{"abc", -1, 0},
                       ReadCase{"abc", 101, 0}}) {
        std::string why;
        ASSERT_TRUE(RunLua(
            *s, std::string("readData = '") + c.data + "' readCount = " + std::to_string(c.count),
            &why));
        char buffer[100] = {};
        Error e;
        EXPECT_EQ(f->Read(buffer, sizeof buffer, &e), c.want) << c.count;
        EXPECT_EQ(std::string(buffer), std::string(c.data, size_t(c.want)));
    }
    EXPECT_EQ(f->Stat(), 7);
    ASSERT_TRUE(RunLua(*s, "statFails = true"));
    EXPECT_EQ(f->Stat(), 0);

    // One function serves both truncations; a script target of Rename is that object.
    std::unique_ptr<FileSys> target = u->File(FST_TEXT);
    Error e;
    f->Truncate(int64_t(5), &e);
    f->Truncate(&e);
    f->Rename(target.get(), &e);
    f->Open(FOM_WRITE, &e);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Calls(*s),
              "Truncate,file,5,Error[]|Truncate,file,Error[]|Rename,file,file,Error[]|"
              "Open,file,1,Error[]");

    // The script's object was emptied when the library took it over; the library's one goes
    // with the library, and what the script kept of it becomes unusable.
    std::string why;
    EXPECT_FALSE(RunLua(*s, "made:Path()", &why));
    EXPECT_NE(why.find("handed over and is no longer usable"), std::string::npos) << why;
    ASSERT_TRUE(RunLua(*s, "f2 = Z.FileSys.new(0) f2.Open = function(self) keptSelf = self end"));
    ASSERT_TRUE(RunLua(*s, "u.File = function() return f2 end"));
    {
        std::unique_ptr<FileSys> g = u->File(FST_TEXT);
        g->Open(FOM_READ, &e);
    }
    EXPECT_FALSE(RunLua(*s, "keptSelf:Path()", &why));
    EXPECT_NE(why.find("handed over and is no longer usable"), std::string::npos) << why;
}

TEST_F(BindingsTest, FileFunctionsInBothConventions) {
    for (int api : {1, 20191}) {
        SCOPED_TRACE(api);
        auto s = Runtime(api, R"lua(
f = Z.FileSys.new(Z.FileOpenMode.FOM_WRITE, {tag = 'self'})
f.Open = recorder('Open')
f.Write = recorder('Write')
f.Stat = recorder('Stat', 4)
u.File = function(...) return f end
)lua");
        std::unique_ptr<FileSys> f = GlobalObject<ClientUserLua>(*s, "u")->File(FST_TEXT);
        ASSERT_NE(f, nullptr);
        Error e;
        f->Open(FOM_WRITE, &e);
        f->Write("a\0b", 3, &e);
        EXPECT_FALSE(e.Test()) << Text(e);
        EXPECT_EQ(f->Stat(), 4);
        // Stat has the object first whatever the convention.
        std::string self = api == 1 ? "" : "self,";
        EXPECT_EQ(Calls(*s), "Open," + self + "1,Error[]|Write," + self + std::string("a\0b", 3) +
                                 ",3,Error[]|Stat,self");
    }
}

// A file the server left open is closed through the script's functions when its connection
// ends, on the thread that ends it: the coroutine that ran the command may be suspended or
// collected by then, and a callback on it would reach a thread that is not running or is gone.
TEST_F(BindingsTest, FileLeftOpenIsClosedOnTheThreadThatEndsTheConnection) {
    StandinProcess server(
        {"--scenarios", std::string(Z8_SOURCE_DIR) + "/tests/script/extension_scen.py"});
    ASSERT_TRUE(server.Ok());
    const char* setup = R"lua(
names = setmetatable({}, {__mode = 'k'})
local function record(name)
  return function()
    local co, main = coroutine.running()
    calls[#calls + 1] = name .. '@' .. (main and 'main' or names[co] or '?')
  end
end
u.File = function()
  local f = Z.FileSys.new(0)
  f.Open, f.Close, f.Unlink = record('Open'), record('Close'), record('Unlink')
  return f
end
api = Z.ClientApi.new()
api:SetPort(port)
local e = Z.Error.new()
assert(api:Init(e) == 0, e:Fmt())
co = coroutine.create(function() api:Run('openonly', u) coroutine.yield() end)
names[co] = 'co'
assert(coroutine.resume(co))
)lua";
    struct Case {
        const char* what;
        const char* end;
        const char* want;
    } cases[] = {
        {"Final after the coroutine was collected",
         "co = nil collectgarbage() collectgarbage() api:Final()",
         "Open@co|Close@main|Unlink@main"},
        {"Final while the coroutine is suspended", "api:Final()", "Open@co|Close@main|Unlink@main"},
        {"the connection collected after the coroutine",
         "co = nil collectgarbage() collectgarbage() api = nil collectgarbage() collectgarbage()",
         "Open@co|Close@main|Unlink@main"},
        {"Final in another coroutine",
         "co = nil collectgarbage() collectgarbage() "
         "ender = coroutine.create(function() api:Final() end) names[ender] = 'ender' "
         "assert(coroutine.resume(ender))",
         "Open@co|Close@ender|Unlink@ender"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = Runtime(20191, "port = '" + server.Port() + "'" + setup);
        std::string why;
        ASSERT_TRUE(RunLua(*s, c.end, &why)) << why;
        EXPECT_EQ(Calls(*s), c.want);
    }
}

// Outside any call into the library a script function runs only on an idle main thread; while
// the script runs, such a call is refused instead of being made on a thread that may be busy.
TEST_F(BindingsTest, CallbackOutsideALibraryCallIsRefusedWhileTheScriptRuns) {
    auto s = Runtime(
        20191, "f = Z.FileSys.new(0) f.Close = recorder('Close') u.File = function() return f end");
    std::unique_ptr<FileSys> f = GlobalObject<ClientUserLua>(*s, "u")->File(FST_TEXT);
    ASSERT_NE(f, nullptr);
    std::vector<std::string> refusals;
    lua_State* L = s->GetEngine()->GetState()->L();
    LuaPushFunction(L, [&] {
        Error e;
        f->Close(&e);
        refusals.push_back(Text(e));
    });
    lua_setglobal(L, "closeFromTheScript");
    std::string why;
    ASSERT_TRUE(RunLua(*s, "coroutine.wrap(closeFromTheScript)() closeFromTheScript()", &why))
        << why;
    ASSERT_EQ(refusals.size(), 2u);
    for (const std::string& refused : refusals)
        EXPECT_NE(refused.find("FileSysLua::close: sol: script function called outside any call "
                               "into the library"),
                  std::string::npos)
            << refused;
    Error e;
    f->Close(&e);  // from the host with the state idle: on the main thread
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Calls(*s), "Close,FileSys,Error[]");
}

TEST_F(BindingsTest, ErrorsIdsAndModes) {
    auto s = Runtime(20191);
    struct Case {
        const char* expression;
        const char* want;
    };
    const Case cases[] = {
        {"e3:GetSeverity() .. e3:IsError() .. e3:IsFatal() .. e3:Fmt()", "310text\n"},
        {"tostring(e3)", "text\n"},
        {"e4:FmtSeverity() .. Z.Error.new():FmtSeverity()", "errorempty"},
        {"id:fmt() .. id:Severity() .. id:SubSystem() .. id:code()", "text30805306368"},
        {"e4:CheckIds(id) .. e3:CheckId(id)", "11"},
        {"e4:GetErrorCount() .. tostring(e4:GetId(5))", "2nil"},
        {"Z.FileOpenMode.to_string(Z.FileOpenMode.FOM_RW) .. Z.FileOpenMode.to_string(9)",
         "the modethe mode"},
        {"Z.FileOpenMode.FOM_UWRITE .. Z.ErrorSeverity.E_FATAL", "34"},
        {"Z.ClientApi.new():Null() .. tostring(Z.ClientApi.EnableExtensions)", "nil"},
    };
    std::string why;
    ASSERT_TRUE(RunLua(*s, R"lua(
e3 = Z.Error.new():Set(3, 'text')
e4 = Z.Error.new():Set(4, 'first'):Set(3, 'text')
id = e3:clone():GetId(0)
collectgarbage()
)lua",
                       &why))
        << why;
    for (const Case& c : cases) {
        ASSERT_TRUE(RunLua(*s, std::string("got = ") + c.expression, &why)) << why;
        EXPECT_EQ(Global<std::string>(*s, "got"), c.want) << c.expression;
    }
    const Case refusals[] = {
        {"Z.FileOpenMode.to_string('x')", "stack index 1, expected number, received string"},
        {"Z.FileOpenMode.FOM_READ = 3", "cannot modify the elements of an enumeration table"},
        {"Z.FileSys.new('r')", "sol: no matching function call"},
        {"Z.FileSys.new(0, 5)", "stack index 2, expected table, received number"},
        {"Z.Error.new():Set(7, 'x')", "severity must be 0 to 4"},
        // Texts handed on as C strings are refused with a NUL byte, not cut short at it.
        {"Z.Error.new():Set(3, 'a\\0b')", "(text contains a NUL byte)"},
        {"Z.ClientApi.new():SetPort('h:1\\0x')", "(text contains a NUL byte)"},
        {"Z.ClientApi.new():SetProtocol('tag', '\\0')", "(text contains a NUL byte)"},
        {"Z.ClientApi.new():Run('info\\0x', u)", "(text contains a NUL byte)"},
    };
    for (const Case& c : refusals) {
        EXPECT_FALSE(RunLua(*s, c.expression, &why)) << c.expression;
        EXPECT_NE(why.find(c.want), std::string::npos) << why;
    }
}

TEST_F(BindingsTest, ScriptConnectionsAndTheVersionOneAliases) {
    auto s = Runtime(20191, R"lua(
api = Z.ClientApi.new()
api:SetPort('127.0.0.1:1')
api:SetUser('someone')
api:SetProtocol('tag')
api:SetProtocol('api', '70')
api:SetVar('x', nil)
got = api:GetPort() .. ' ' .. api:GetUser() .. ' ' .. api:IsUnicode()
failed = api:Init(Z.Error.new())
)lua");
    EXPECT_EQ(Global<std::string>(*s, "got"), "127.0.0.1:1 someone 0");
    EXPECT_EQ(Global<int>(*s, "failed"), 1);
    EXPECT_TRUE(RunLua(*s, "assert(Quarlane == nil)"));

    auto old = Runtime(1,
                       "assert(Quarlane.ClientUserLua == Z.ClientUser and Quarlane.FileSysLua == "
                       "Z.FileSys and Quarlane.ClientApiLua == Z.ClientApi and "
                       "Quarlane.Error == Z.Error and Quarlane.ErrorSeverity == "
                       "Z.ErrorSeverity)");
}

}  // namespace
