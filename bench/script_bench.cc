// The script runtime in one run: 1,000,000 calls of a small Lua function through the binding
// layer (LuaFunction, protected with the traceback handler) against the same calls through the
// plain Lua C API (aim: 0.8 or more), and against the plain C API making the same protected call
// with the traceback handler; and cjson encoding and decoding 100 MB of JSON inside the runtime's
// state (its allocator counting every block) against a plain Lua state.
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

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

void BM_PlainCApiCalls(benchmark::State& state) {
    lua_State* L = TheRuntime().L;
    lua_getglobal(L, "add");
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_Integer sum = 0;
        for (int i = 0; i < kCalls; ++i) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
            lua_pushinteger(L, i);
            lua_pushinteger(L, 1);
            if (lua_pcall(L, 2, 1, 0) != LUA_OK) std::abort();
            sum += lua_tointeger(L, -1);
            lua_pop(L, 1);
        }
        benchmark::DoNotOptimize(sum);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCalls);
}

// The plain C API doing what the binding layer does for each call: a protected call with the
// traceback handler, any number of results, the stack restored afterwards.
void BM_PlainCApiTracebackCalls(benchmark::State& state) {
    lua_State* L = TheRuntime().L;
    lua_getglobal(L, "add");
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_Integer sum = 0;
        for (int i = 0; i < kCalls; ++i) {
            int base = lua_gettop(L);
            if (!lua_checkstack(L, 5)) std::abort();
            lua_pushcfunction(L, &LuaTraceback);
            lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
            lua_pushinteger(L, i);
            lua_pushinteger(L, 1);
            if (lua_pcall(L, 2, LUA_MULTRET, base + 1) != LUA_OK) std::abort();
            if (lua_gettop(L) > base + 1 && lua_type(L, base + 2) == LUA_TNUMBER)
                sum += lua_tointegerx(L, base + 2, nullptr);
            lua_settop(L, base);
        }
        benchmark::DoNotOptimize(sum);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCalls);
}

void BM_BindingLayerCalls(benchmark::State& state) {
    const LuaFunction& add = TheRuntime().add;
    for (auto _ : state) {
        lua_Integer sum = 0;
        for (int i = 0; i < kCalls; ++i) {
            LuaResult r = add.Call(lua_Integer(i), lua_Integer(1));
            sum += r.Get<lua_Integer>();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCalls);
}

// Encodes the records once, then encodes them (or decodes the text) per iteration, in state L
// (cjson already loaded as a global), all inside one protected call.
void JsonRoundTrip(benchmark::State& state, lua_State* L, bool encode) {
    size_t bytes = 0;
    LuaProtect(L, [&](lua_State* P) {
        lua_getglobal(P, "makeRecords");
        lua_call(P, 0, 1);
        int records = lua_gettop(P);
        lua_getglobal(P, "cjson");
        lua_getfield(P, -1, "encode");
        lua_pushvalue(P, records);
        lua_call(P, 1, 1);
        bytes = lua_rawlen(P, -1);
        int text = lua_gettop(P);
        for (auto _ : state) {
            lua_getfield(P, text - 1, encode ? "encode" : "decode");
            lua_pushvalue(P, encode ? records : text);
            lua_call(P, 1, 1);
            lua_pop(P, 1);
        }
    });
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["MB"] = double(bytes) / 1e6;
    lua_gc(L, LUA_GCCOLLECT, 0);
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

void BM_CjsonEncodePlainState(benchmark::State& state) {
    JsonRoundTrip(state, PlainState(), true);
}
void BM_CjsonEncodeRuntime(benchmark::State& state) {
    JsonRoundTrip(state, TheRuntime().L, true);
}
void BM_CjsonDecodePlainState(benchmark::State& state) {
    JsonRoundTrip(state, PlainState(), false);
}
void BM_CjsonDecodeRuntime(benchmark::State& state) {
    JsonRoundTrip(state, TheRuntime().L, false);
}

BENCHMARK(BM_PlainCApiCalls)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainCApiTracebackCalls)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BindingLayerCalls)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CjsonEncodePlainState)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CjsonEncodeRuntime)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CjsonDecodePlainState)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CjsonDecodeRuntime)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("Binding-layer calls relative to the plain C API", "BM_PlainCApiCalls",
                        "BM_BindingLayerCalls");
    reporter.PrintRatio("Binding-layer calls relative to the plain C API with a traceback",
                        "BM_PlainCApiTracebackCalls", "BM_BindingLayerCalls");
    reporter.PrintRatio("cjson encode in the runtime relative to a plain state",
                        "BM_CjsonEncodePlainState", "BM_CjsonEncodeRuntime");
    reporter.PrintRatio("cjson decode in the runtime relative to a plain state",
                        "BM_CjsonDecodePlainState", "BM_CjsonDecodeRuntime");
    benchmark::Shutdown();
    return 0;
}
