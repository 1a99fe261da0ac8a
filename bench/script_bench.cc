// The script runtime against the plain Lua C API. C++ calling Lua: 1,000,000 calls of a small Lua
// function through the binding layer (LuaFunction, protected with the traceback handler) against
// the same calls through the plain C API (aim: 0.8 or more), and against the plain C API making the
// same protected call with the traceback handler. Lua calling C++: a Lua loop making 1,000,000
// calls obj:add(1) on an object of a type bound through LuaUsertype, against the same method as a
// hand-written lua_CFunction on a plain userdata (aim: 0.8 or more) and against a pure-Lua method,
// for a type without properties and for one with a property. And cjson encoding and decoding
// 100 MB of JSON inside the runtime's state (its allocator counting every block) against a plain
// Lua state. Each comparison runs in pairs, the two sides going first by turns; the sums of the
// calls' results and the encoded texts are checked equal.
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "bench/ratioreporter.h"
#include "bench/scratch.h"
#include "script/luafunction.h"
#include "script/luausertype.h"
#include "script/z8script.h"

extern "C" int luaopen_cjson(lua_State* L);

namespace {

constexpr int kCalls = 1000000;

const char kScript[] = R"(
function add(a, b) return a + b end

-- About 100 MB of JSON: records of roughly 100 bytes.
function makeRecords()
  local records = {}
  for i = 1, 1100000 do
    records[i] = {id = i, name = "record number " .. i, tags = {"alpha", "beta"},
                  value = i * 0.5, ok = (i % 2 == 0)}
  end
  return records
end
)";

// The Lua side of the method calls: the loop, and the pure-Lua type whose method is the second
// baseline. Each type is a global table whose "new" makes an object.
const char kMethodScript[] = R"(
function callMethod(type, n)
  local obj = type.new()
  local s = 0
  for i = 1, n do s = s + obj:add(1) end
  return s
end

LuaCounter = {}
LuaCounter.__index = LuaCounter
function LuaCounter.new() return setmetatable({count = 0}, LuaCounter) end
function LuaCounter:add(n)
  self.count = self.count + n
  return self.count
end
)";

// The object of the method calls: add(n) adds n to its count and gives the new count.
struct Counter {
    int count = 0;
    int Add(int n) { return count += n; }
};
// The same object in a type with a property, as ClientUser, FileSys and Z8 are: its objects find
// their methods through a C function, not through the type table directly.
struct PropertyCounter : Counter {};

// The hand-written types: a plain userdata holding the Counter, a metatable in the registry.
constexpr char kPlainCounter[] = "bench.PlainCounter";
constexpr char kPlainPropertyCounter[] = "bench.PlainPropertyCounter";

template <const char* kName>
int PlainNew(lua_State* L) {
    new (lua_newuserdata(L, sizeof(Counter))) Counter();
    luaL_setmetatable(L, kName);
    return 1;
}

// add(n) by hand, with the checks the binding layer makes: the receiver's type, and an integer
// within int's range.
template <const char* kName>
int PlainAdd(lua_State* L) {
    auto* counter = static_cast<Counter*>(luaL_checkudata(L, 1, kName));
    const lua_Integer n = luaL_checkinteger(L, 2);
    luaL_argcheck(L, n >= INT_MIN && n <= INT_MAX, 2, "number has no integer representation");
    lua_pushinteger(L, counter->Add(int(n)));
    return 1;
}

// The __index of the hand-written type with a property: its methods (upvalue 1) first, then the
// property "value".
int PlainPropertyIndex(lua_State* L) {
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TNIL) return 1;
    if (lua_type(L, 2) == LUA_TSTRING && std::strcmp(lua_tostring(L, 2), "value") == 0) {
        auto* counter = static_cast<Counter*>(luaL_checkudata(L, 1, kPlainPropertyCounter));
        lua_pushinteger(L, counter->count);
        return 1;
    }
    lua_pushnil(L);
    return 1;
}

// Registers a hand-written type: the metatable (methods through __index: the methods table, or
// PlainPropertyIndex over it) and the global type table holding "new".
template <const char* kName>
void RegisterPlainType(lua_State* L, const char* global, bool property) {
    luaL_newmetatable(L, kName);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &PlainAdd<kName>);
    lua_setfield(L, -2, "add");
    if (property) lua_pushcclosure(L, &PlainPropertyIndex, 1);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &PlainNew<kName>);
    lua_setfield(L, -2, "new");
    lua_setglobal(L, global);
}

// The types of the method calls in a state, as globals: BoundCounter and BoundPropertyCounter
// through the binding layer, as the project's own types are registered; PlainCounter and
// PlainPropertyCounter by hand; LuaCounter in Lua (kMethodScript).
void RegisterCounters(lua_State* L) {
    LuaUsertype<Counter> bound(L, "BoundCounter");
    bound.Constructors([] { return std::make_unique<Counter>(); })
        .Method("add", [](Counter& c, int n) { return c.Add(n); });
    bound.Push();
    lua_setglobal(L, "BoundCounter");
    LuaUsertype<PropertyCounter> property(L, "BoundPropertyCounter");
    property.Constructors([] { return std::make_unique<PropertyCounter>(); })
        .Method("add", [](PropertyCounter& c, int n) { return c.Add(n); })
        .ReadOnly("value", [](PropertyCounter& c) { return c.count; });
    property.Push();
    lua_setglobal(L, "BoundPropertyCounter");
    RegisterPlainType<kPlainCounter>(L, "PlainCounter", false);
    RegisterPlainType<kPlainPropertyCounter>(L, "PlainPropertyCounter", true);
}

// A runtime with the script loaded; the function and the data live in its state.
struct Runtime {
    Runtime() {
        Error e;
        script = std::make_unique<z8script>(1, 20191, &e);
        script->GetEngine()->LoadString(StrPtr(kScript, sizeof kScript - 1), &e);
        script->GetEngine()->LoadString(StrPtr(kMethodScript, sizeof kMethodScript - 1), &e);
        if (e.Test()) std::abort();
        L = script->GetEngine()->GetState()->L();
        LuaProtect(L, [this](lua_State* P) {
            lua_getglobal(P, "add");
            add = LuaFunction(LuaRef::Pop(P));
            RegisterCounters(P);
            // Both types with a property read it (and so reach their members through a function).
            if (luaL_dostring(P,
                              "return BoundPropertyCounter.new().value == 0 and "
                              "PlainPropertyCounter.new().value == 0") != LUA_OK ||
                !lua_toboolean(P, -1))
                std::abort();
            lua_pop(P, 1);
        });
    }
    std::unique_ptr<z8script> script;
    lua_State* L = nullptr;
    LuaFunction add;
};

Runtime& TheRuntime() {
    static Runtime r;
    return r;
}

// Each side of the calls' comparison: a run of kCalls calls, its time and the sum of the results.
struct Calls {
    bench::Timing time;
    lua_Integer sum = 0;
};

Calls PlainCApiCalls() {
    lua_State* L = TheRuntime().L;
    lua_getglobal(L, "add");
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    Calls c;
    bench::Stopwatch clock;
    for (int i = 0; i < kCalls; ++i) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pushinteger(L, i);
        lua_pushinteger(L, 1);
        if (lua_pcall(L, 2, 1, 0) != LUA_OK) std::abort();
        c.sum += lua_tointeger(L, -1);
        lua_pop(L, 1);
    }
    c.time = clock.Stop();
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    return c;
}

// The plain C API doing what the binding layer does for each call: a protected call with the
// traceback handler, any number of results, the stack restored afterwards.
Calls PlainCApiTracebackCalls() {
    lua_State* L = TheRuntime().L;
    lua_getglobal(L, "add");
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    Calls c;
    bench::Stopwatch clock;
    for (int i = 0; i < kCalls; ++i) {
        const int base = lua_gettop(L);
        if (!lua_checkstack(L, 5)) std::abort();
        lua_pushcfunction(L, &LuaTraceback);
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pushinteger(L, i);
        lua_pushinteger(L, 1);
        if (lua_pcall(L, 2, LUA_MULTRET, base + 1) != LUA_OK) std::abort();
        if (lua_gettop(L) > base + 1 && lua_type(L, base + 2) == LUA_TNUMBER)
            c.sum += lua_tointegerx(L, base + 2, nullptr);
        lua_settop(L, base);
    }
    c.time = clock.Stop();
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    return c;
}

Calls BindingLayerCalls() {
    const LuaFunction& add = TheRuntime().add;
    Calls c;
    bench::Stopwatch clock;
    for (int i = 0; i < kCalls; ++i) {
        LuaResult r = add.Call(lua_Integer(i), lua_Integer(1));
        c.sum += r.Get<lua_Integer>();
    }
    c.time = clock.Stop();
    return c;
}

// The records and their JSON text in a state (cjson loaded as a global), made once: globals
// "records" and "text".
void PrepareJson(lua_State* L) {
    LuaProtect(L, [](lua_State* P) {
        lua_getglobal(P, "makeRecords");
        lua_call(P, 0, 1);
        lua_pushvalue(P, -1);
        lua_setglobal(P, "records");
        lua_getglobal(P, "cjson");
        lua_getfield(P, -1, "encode");
        lua_pushvalue(P, -3);
        lua_call(P, 1, 1);
        lua_setglobal(P, "text");
        lua_pop(P, 2);
    });
}

// One encoding of the records (or decoding of the text) in a protected call; with out, the
// length of the text made (or the number of records decoded).
bench::Timing JsonOnce(lua_State* L, bool encode, size_t* out) {
    bench::Timing t;
    LuaProtect(L, [&](lua_State* P) {
        lua_getglobal(P, "cjson");
        lua_getfield(P, -1, encode ? "encode" : "decode");
        lua_getglobal(P, encode ? "records" : "text");
        bench::Stopwatch clock;
        lua_call(P, 1, 1);
        t = clock.Stop();
        if (out) *out = lua_rawlen(P, -1);
        lua_pop(P, 2);
    });
    lua_gc(L, LUA_GCCOLLECT, 0);
    return t;
}

lua_State* PlainState() {
    static lua_State* L = [] {
        lua_State* s = luaL_newstate();
        LuaProtect(s, [](lua_State* P) {
            luaL_openlibs(P);
            luaL_requiref(P, "cjson", luaopen_cjson, 1);
            lua_pop(P, 1);
            if (luaL_dostring(P, kScript) != LUA_OK) lua_error(P);
        });
        return s;
    }();
    return L;
}

// kCalls calls obj:add(1) made by the Lua loop on a new object of the type in the global named.
Calls MethodCalls(const char* type) {
    Calls c;
    LuaProtect(TheRuntime().L, [&](lua_State* P) {
        lua_getglobal(P, "callMethod");
        lua_getglobal(P, type);
        lua_pushinteger(P, kCalls);
        bench::Stopwatch clock;
        lua_call(P, 2, 1);
        c.time = clock.Stop();
        c.sum = lua_tointeger(P, -1);
        lua_pop(P, 1);
    });
    return c;
}

// Calls through the binding layer against the same calls made by a baseline (each side a callable
// giving Calls); the sums of their results are checked equal.
template <class Measured, class Baseline>
void CompareCalls(const std::string& label, const char* baselineName, Measured measured,
                  Baseline baseline, const char* aim = "") {
    bench::PairedRuns runs("binding layer", baselineName);
    lua_Integer ours = -1, theirs = -2;
    runs.Run(
        bench::PairsOr(9),
        [&] {
            Calls c = measured();
            ours = c.sum;
            return c.time;
        },
        [&] {
            Calls c = baseline();
            theirs = c.sum;
            return c.time;
        });
    runs.Note("checked: the sums of the " + std::to_string(kCalls) + " results " +
              (ours == theirs ? "equal (" + std::to_string(ours) + ")" : "DIFFER"));
    runs.Print(label, aim);
}

// A Lua loop calling a method of a bound type against the hand-written type and the pure-Lua
// type.
void CompareMethodCalls(const char* kind, const char* bound, const char* plain) {
    const std::string label =
        std::string("script, Lua calling a bound method: 1,000,000 calls obj:add(1), type ") + kind;
    CompareCalls(
        label, "plain C API", [=] { return MethodCalls(bound); },
        [=] { return MethodCalls(plain); }, " (aim >= 0.8)");
    CompareCalls(
        label, "pure Lua", [=] { return MethodCalls(bound); },
        [] { return MethodCalls("LuaCounter"); });
}

void CompareJson(bool encode) {
    lua_State* runtime = TheRuntime().L;
    lua_State* plain = PlainState();
    size_t ours = 0, theirs = 1;
    bench::PairedRuns runs("runtime's state", "plain state");
    runs.Run(
        bench::PairsOr(3), [&] { return JsonOnce(runtime, encode, &ours); },
        [&] { return JsonOnce(plain, encode, &theirs); });
    runs.Note(std::string("checked: ") + (encode ? "bytes of text made: " : "records decoded: ") +
              std::to_string(ours) + " and " + std::to_string(theirs) +
              (ours == theirs ? ", the same" : ", NOT the same"));
    runs.Print(encode ? "script, cjson encoding 1,100,000 records in the runtime's state"
                      : "script, cjson decoding their JSON in the runtime's state");
}

}  // namespace

int main() {
    bench::UseScratch("script_bench");
    bench::PrintMachine("script_bench: the script runtime against the plain Lua C API");
    const char* calls =
        "script, C++ calling Lua through LuaFunction: 1,000,000 calls of a Lua function";
    CompareCalls(calls, "plain C API", BindingLayerCalls, PlainCApiCalls, " (aim >= 0.8)");
    CompareCalls(calls, "C API with traceback", BindingLayerCalls, PlainCApiTracebackCalls,
                 " (aim >= 0.8)");
    CompareMethodCalls("without properties", "BoundCounter", "PlainCounter");
    CompareMethodCalls("with a property", "BoundPropertyCounter", "PlainPropertyCounter");
    PrepareJson(TheRuntime().L);
    PrepareJson(PlainState());
    CompareJson(true);
    CompareJson(false);
    return 0;
}
