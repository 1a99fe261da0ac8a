// The script client against the native bench server: 10,000 small commands and 200,000 tagged
// records of 10 fields collected by a Lua script through Z8.Z8, against the same work done by
// Python through the Z8API module (the baseline; a child interpreter times its own work, so its
// start-up is not counted). Pairs of runs that go first by turns; each side checks what it got.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/ratioreporter.h"
#include "bench/scratch.h"
#include "bench/syncbench.h"
#include "script/luafunction.h"
#include "script/z8script.h"

namespace {

constexpr int kCommands = 10000;
constexpr int kRecords = 200000;

// Both sides ask the native bench server for "small" (one tagged record) and "records COUNT 10";
// the last record's depot path tells that every record arrived in order.
const char kLua[] = R"(
function setup()
  z8 = Z8.Z8.new()
  z8.port = PORT
  z8:connect()
  z8:run("small")
  z8:run("records", tostring(RECORDS), "10")  -- the server keeps the encoded frames
end
function small()
  for i = 1, COMMANDS do
    local out = z8:run("small")
    assert(#out == 1 and out[1].depotFile ~= nil)
  end
  return COMMANDS
end
function records()
  local out = z8:run("records", tostring(RECORDS), "10")
  assert(#out == RECORDS and
         out[RECORDS].depotFile == string.format("//depot/main/src/file%07d.c", RECORDS - 1))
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
z8.run("small")
z8.run("records", str(count), "10")
start = time.perf_counter()
if mode == "small":
    for i in range(count):
        out = z8.run("small")
        assert len(out) == 1 and "depotFile" in out[0]
else:
    out = z8.run("records", str(count), "10")
    assert len(out) == count and out[-1]["depotFile"] == "//depot/main/src/file%07d.c" % (count - 1)
print(time.perf_counter() - start)
)";

StandinProcess& Server() {
    return syncbench::BenchServer();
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
        if (e.Test()) {
            StrBuf text;
            e.Fmt(text);
            std::fprintf(stderr, "the Lua client: %s\n", text.Text());
            std::abort();
        }
    }
    std::unique_ptr<z8script> script;
};

LuaClient& Lua() {
    static LuaClient client;
    return client;
}

bench::Timing RunLua(const char* function) {
    Error e;
    bench::Stopwatch clock;
    Lua().script->RunFunction(function, &e);
    bench::Timing t = clock.Stop();
    return e.Test() ? bench::Timing{} : t;
}

// The Python child's own time of its work (it checks what it got, and fails otherwise).
bench::Timing RunPython(const std::string& command) {
    FILE* child = popen(command.c_str(), "r");
    double seconds = -1;
    if (!child || std::fscanf(child, "%lf", &seconds) != 1) seconds = -1;
    if (child && pclose(child) != 0) seconds = -1;
    return bench::Timing{seconds, -1};
}

void Compare(const char* label, const char* function, const char* mode, int items,
             const char* checked) {
    if (!std::getenv("Z8_BUILD_DIR"))
        setenv("Z8_BUILD_DIR", (std::string(Z8_SOURCE_DIR) + "/build").c_str(), 0);
    const char* python = std::getenv("PYTHON");
    const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                             "/z8-scriptclient-bench.py";
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(kPython, f);
        std::fclose(f);
    }
    const std::string command = std::string(python && *python ? python : "/usr/bin/python3") + " " +
                                path + " " + Server().Port() + " " + mode + " " +
                                std::to_string(items) + " " + Z8_SOURCE_DIR + "/python";
    bench::PairedRuns runs("Lua", "Python");
    const bool ok = runs.Run(
        bench::PairsOr(3), [&] { return RunLua(function); }, [&] { return RunPython(command); });
    std::remove(path.c_str());
    runs.Note(ok ? checked : "FAILED: a side's run or its check failed");
    runs.Print(label);
}

}  // namespace

int main() {
    bench::UseScratch("scriptclient_bench");
    bench::PrintMachine("scriptclient_bench: the Lua script client against the Python module");
    if (!Server().Ok()) {
        std::printf("scriptclient_bench: the bench server did not start\n");
        return 1;
    }
    Lua();
    Compare("scriptclient, 10,000 small commands", "small", "small", kCommands,
            "checked: each side got the record of each of its commands");
    Compare("scriptclient, 200,000 tagged records of 10 fields", "records", "records", kRecords,
            "checked: each side got all 200,000 records, the last one as the server made it");
    return 0;
}
