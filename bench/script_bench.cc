// The script runtime: 1,000,000 calls of a small Lua function through the binding layer
// (LuaFunction, protected with the traceback handler) against the same calls through the plain
// Lua C API (aim: 0.8 or more), and against the plain C API making the same protected call with
// the traceback handler; and cjson encoding and decoding 100 MB of JSON inside the runtime's
// state (its allocator counting every block) against a plain Lua state. Each comparison runs in
// pairs, the two sides going first by turns; the sums of the calls and the encoded texts are
// checked equal.
#include <cstdio>
#include <memory>
#include <string>

#include "bench/ratioreporter.h"
#include "script/luafunction.h"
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

// A runtime with the script loaded; the function and the data live in its state.
struct Runtime {
    Runtime() {
        Error e;
        script = std::make_unique<z8script>(1, 20191, &e);
        script->GetEngine()->LoadString(StrPtr(kScript, sizeof kScript - 1), &e);
        if (e.Test()) std::abort();
        L = script->GetEngine()->GetState()->L();
        LuaProtect(L, [this](lua_State* P) {
            lua_getglobal(P, "add");
            add = LuaFunction(LuaRef::Pop(P));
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

// The binding layer's calls against a plain C API making calls.
void CompareCalls(const char* label, const char* baselineName, Calls (*baseline)()) {
    bench::PairedRuns runs("binding layer", baselineName);
    lua_Integer ours = -1, theirs = -2;
    runs.Run(
        bench::PairsOr(9),
        [&] {
            Calls c = BindingLayerCalls();
            ours = c.sum;
            return c.time;
        },
        [&] {
            Calls c = baseline();
            theirs = c.sum;
            return c.time;
        });
    runs.Note("checked: the sums of the " + std::to_string(kCalls) + " results " +
              (ours == theirs ? "equal" : "DIFFER"));
    runs.Print(label, " (aim >= 0.8)");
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
    bench::PrintMachine("script_bench: the script runtime against the plain Lua C API");
    CompareCalls("script, 1,000,000 calls of a Lua function", "plain C API", PlainCApiCalls);
    CompareCalls("script, 1,000,000 calls of a Lua function", "C API with traceback",
                 PlainCApiTracebackCalls);
    PrepareJson(TheRuntime().L);
    PrepareJson(PlainState());
    CompareJson(true);
    CompareJson(false);
    return 0;
}
