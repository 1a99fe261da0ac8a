// The script client against the stand-in server in one run: 10,000 small commands and 200,000
// tagged records of 10 fields collected by a Lua script through Z8.Z8, against the same work done
// by Python through the Z8API module (the baseline; a child interpreter times its own work, so
// its start-up is not counted).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/ratioreporter.h"
#include "script/luafunction.h"
#include "script/z8script.h"
#include "tests/standin/standinprocess.h"

namespace {

constexpr int kCommands = 10000;
constexpr int kRecords = 200000;

const char kLua[] = R"(
function setup()
  z8 = Z8.Z8.new()
  z8.port = PORT
  z8:connect()
  z8:run("benchrecords", "10")
  z8:run("benchrecords", tostring(RECORDS))  -- the server keeps the encoded frames
end
function small()
  for i = 1, COMMANDS do z8:run("echo", "x") end
  return COMMANDS
end
function records()
  local out = z8:run("benchrecords", tostring(RECORDS))
  assert(#out == RECORDS and out[1].fieldA ~= nil)
  return #out
end
)";

const char kPython[] = R"(
import os, sys, time
sys.path[:0] = [os.path.join(os.environ["Z8_BUILD_DIR"], "python"), sys.argv[4]]
import Z8
port, mode, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
z8 = Z8.Z8(port=port)
z8.connect()
z8.run("benchrecords", "10")
z8.run("benchrecords", str(count))
start = time.perf_counter()
if mode == "small":
    for i in range(count):
        z8.run("echo", "x")
else:
    out = z8.run("benchrecords", str(count))
    assert len(out) == count and "fieldA" in out[0]
print(time.perf_counter() - start)
)";

StandinProcess& Server() {
    static StandinProcess server({"--scenarios",
                                  std::string(Z8_SOURCE_DIR) + "/tests/python/pyscenarios.py",
                                  "--no-flow-control", "--timeout", "600"});
    return server;
}

struct LuaClient {
    LuaClient() {
        Error e;
        script = std::make_unique<z8script>(1, 20191, &e);
        script->GetEngine()->GetState()->Protect([](lua_State* L) {
            lua_pushstring(L, Server().Port().c_str());
            lua_setglobal(L, "PORT");
            lua_pushinteger(L, kCommands);
            lua_setglobal(L, "COMMANDS");
            lua_pushinteger(L, kRecords);
            lua_setglobal(L, "RECORDS");
        });
        script->GetEngine()->LoadString(StrPtr(kLua, sizeof kLua - 1), &e);
        script->RunFunction("setup", &e);
        if (e.Test()) std::abort();
    }
    std::unique_ptr<z8script> script;
};

LuaClient& Lua() {
    static LuaClient client;
    return client;
}

void RunLua(benchmark::State& state, const char* function, int items) {
    if (!Server().Ok()) return state.SkipWithError("the stand-in server did not start");
    Lua();
    for (auto _ : state) {
        Error e;
        auto start = std::chrono::steady_clock::now();
        Lua().script->RunFunction(function, &e);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (e.Test()) return state.SkipWithError("the Lua script failed");
        state.SetIterationTime(took.count());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * items);
}

void RunPython(benchmark::State& state, const char* mode, int items) {
    if (!Server().Ok()) return state.SkipWithError("the stand-in server did not start");
    if (!std::getenv("Z8_BUILD_DIR"))
        setenv("Z8_BUILD_DIR", (std::string(Z8_SOURCE_DIR) + "/build").c_str(), 0);
    const char* python = std::getenv("PYTHON");
    std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                       "/z8-scriptclient-bench.py";
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(kPython, f);
        std::fclose(f);
    }
    std::string command = std::string(python && *python ? python : "/usr/bin/python3") + " " +
                          path + " " + Server().Port() + " " + mode + " " + std::to_string(items) +
                          " " + Z8_SOURCE_DIR + "/python";
    for (auto _ : state) {
        FILE* child = popen(command.c_str(), "r");
        double seconds = -1;
        if (!child || std::fscanf(child, "%lf", &seconds) != 1) seconds = -1;
        if (child && pclose(child) != 0) seconds = -1;
        if (seconds < 0) return state.SkipWithError("the Python run failed");
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * items);
    std::remove(path.c_str());
}

void BM_PythonSmallCommands(benchmark::State& state) {
    RunPython(state, "small", kCommands);
}
void BM_LuaSmallCommands(benchmark::State& state) {
    RunLua(state, "small", kCommands);
}
void BM_PythonTaggedRecords(benchmark::State& state) {
    RunPython(state, "records", kRecords);
}
void BM_LuaTaggedRecords(benchmark::State& state) {
    RunLua(state, "records", kRecords);
}

BENCHMARK(BM_PythonSmallCommands)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_LuaSmallCommands)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PythonTaggedRecords)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_LuaTaggedRecords)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("Lua small commands relative to Python", "BM_PythonSmallCommands",
                        "BM_LuaSmallCommands");
    reporter.PrintRatio("Lua tagged records relative to Python", "BM_PythonTaggedRecords",
                        "BM_LuaTaggedRecords");
    benchmark::Shutdown();
    return 0;
}
