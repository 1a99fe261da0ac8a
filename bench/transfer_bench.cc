// Parallel file transfer: 2,000 files of 1 MiB through client-ReceiveFiles on 1 worker connection
// (the baseline) and on 8, from a stand-in that waits a fixed time before each file as a server
// fetching files from slower storage does; prints the speed-up of 8 workers (aim: 6 or more).
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/syncbench.h"
#include "tests/standin/standinprocess.h"

namespace {

constexpr int kCount = 2000;
constexpr size_t kSize = size_t(1) << 20;
constexpr int kDelayMs = 10;

StandinProcess& Server() {
    static StandinProcess server({"--scenarios",
                                  std::string(Z8_SOURCE_DIR) + "/bench/transfer_bench_scen.py",
                                  "--timeout", "600"});
    return server;
}

std::map<int, double> secondsPerIteration;  // by number of workers

void BM_ParallelSync(benchmark::State& state) {
    const int threads = int(state.range(0));
    if (!Server().Ok()) {
        state.SkipWithError("the stand-in server did not start");
        return;
    }
    const std::vector<std::string> args = {std::to_string(kCount), std::to_string(kSize),
                                           std::to_string(threads), std::to_string(kDelayMs)};
    double total = 0;
    bool checked = false;
    for (auto _ : state) {
        syncbench::TempDir workspace("z8_transfer_bench");
        if (!workspace.Ok()) {
            state.SkipWithError("cannot make the workspace");
            return;
        }
        std::string problems;
        double seconds =
            syncbench::RunTimed(Server().Port(), workspace.Path(), "bulk-psync", args, problems);
        if (seconds >= 0) {
            state.SetIterationTime(seconds);
            total += seconds;
        }
        if (problems.empty() && !checked) {
            problems = syncbench::CheckSynced(workspace.Path(), kCount, kSize);
            checked = true;
        }
        if (!problems.empty()) {
            std::fprintf(stderr, "%s", problems.c_str());
            state.SkipWithError("the transfer failed");
            return;
        }
    }
    double per = total / double(state.iterations());
    secondsPerIteration[threads] = per;
    state.counters["MB/s"] = double(kCount) * double(kSize) / per / 1e6;
    state.counters["files/s"] = double(kCount) / per;
}

BENCHMARK(BM_ParallelSync)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(8)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    syncbench::Piece();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double one = secondsPerIteration[1], eight = secondsPerIteration[8];
    if (one > 0 && eight > 0)
        std::printf(
            "%d files of %zu KiB, %d ms before each: 1 worker %.2f s, 8 workers %.2f s, "
            "speed-up %.2f (aim >= 6)\n",
            kCount, kSize >> 10, kDelayMs, one, eight, one / eight);
    return 0;
}
