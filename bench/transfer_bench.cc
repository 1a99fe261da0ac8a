// Parallel file transfer through client-ReceiveFiles from the native bench server: 8 worker
// connections against 1, by turns, on the same files. Throughput with the server sending as
// fast as it can (8 files of 128 MiB, and 2,000 files of 1 MiB), and apart from it, under its own
// name, latency: 500 files of 64 KiB from a server that waits 10 ms before each file, as one
// fetching every file from slower storage does, where workers gain by overlapping the waits.
// Every run's workspace is checked (the count of files, the first's and the last's bytes).
#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratioreporter.h"
#include "bench/scratch.h"
#include "bench/syncbench.h"

namespace {

StandinProcess& Server() {
    return syncbench::BenchServer();
}

struct Case {
    const char* label;
    int count;
    size_t size;
    int delayMs;
    int pairs;
};

// One transfer of the case over threads workers into a new workspace, checked.
bench::Timing Sync(const Case& c, int threads, std::string& problems) {
    syncbench::TempDir workspace("z8_transfer_bench");
    if (!workspace.Ok()) {
        problems += "cannot make the workspace\n";
        return {};
    }
    const std::vector<std::string> args = {std::to_string(c.count), std::to_string(c.size),
                                           std::to_string(threads), std::to_string(c.delayMs)};
    const double cpu = bench::ProcessCpu();
    bench::Timing t;
    t.wall = syncbench::RunTimed(Server().Port(), workspace.Path(), "bulk-psync", args, problems);
    t.cpu = bench::ProcessCpu() - cpu;
    if (problems.empty()) problems = syncbench::CheckSynced(workspace.Path(), c.count, c.size);
    return problems.empty() ? t : bench::Timing{};
}

void RunCase(const Case& c) {
    std::string problems;
    bench::PairedRuns runs("8 workers", "1 worker");
    runs.Run(
        bench::PairsOr(c.pairs), [&] { return Sync(c, 8, problems); },
        [&] { return Sync(c, 1, problems); });
    const double bytes = double(c.count) * double(c.size);
    if (runs.Pairs()) {
        char rates[160];
        std::snprintf(rates, sizeof rates,
                      "throughput (median): 8 workers %.0f MB/s, 1 worker %.0f MB/s",
                      bytes / runs.MedianMeasured() / 1e6, bytes / runs.MedianBaseline() / 1e6);
        runs.Note(rates);
    }
    runs.Note(problems.empty() ? "checked: every run's workspace holds " + std::to_string(c.count) +
                                     " files, the first and the last with the server's bytes"
                               : "FAILED: " + problems);
    runs.Print(std::string("transfer, ") + c.label);
}

}  // namespace

int main() {
    bench::UseScratch("transfer_bench");
    bench::PrintMachine("transfer_bench: client-ReceiveFiles on 8 worker connections against 1");
    syncbench::Piece();
    if (!Server().Ok()) {
        std::printf("transfer_bench: the bench server did not start\n");
        return 1;
    }
    const Case cases[] = {
        {"throughput: 8 files of 128 MiB, no wait", 8, size_t(128) << 20, 0, 5},
        {"throughput: 2,000 files of 1 MiB, no wait", 2000, size_t(1) << 20, 0, 5},
        {"latency: 500 files of 64 KiB, the server waiting 10 ms before each", 500,
         size_t(64) << 10, 10, 3},
    };
    for (const Case& c : cases) RunCase(c);
    return 0;
}
