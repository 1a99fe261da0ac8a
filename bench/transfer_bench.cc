// Parallel file transfer: 2,000 files of 1 MiB synced through client-ReceiveFiles with 1 worker
// connection and with 8, from a stand-in server that waits a fixed time before each file (as a
// server fetching files from slower storage does). The 1-worker run is the baseline; prints the
// speed-up of 8 workers (aim: 6 or more).
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/client.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "tests/standin/standinprocess.h"

namespace {

constexpr int kCount = 2000;
constexpr size_t kSize = size_t(1) << 20;
constexpr int kDelayMs = 10;
constexpr size_t kChunk = 64u << 10;  // the scenario's piece size

// The bytes of one piece, as the scenario makes them: byte j is ((j * 2654435761) mod 2^32) >> 13.
const std::vector<char>& Piece() {
    static const std::vector<char> piece = [] {
        std::vector<char> v(kChunk);
        for (size_t j = 0; j < kChunk; j++) v[j] = char(((uint32_t(j) * 2654435761u) >> 13) & 0xFF);
        return v;
    }();
    return piece;
}

// An empty directory of its own under the temporary root; removed with everything in it, and
// the removal settled before the next run is timed.
class TempDir {
public:
    TempDir() {
        const char* dir = std::getenv("TMPDIR");
        root_ = dir && *dir ? dir : "/tmp";
        std::string pattern = root_ + "/z8_transfer_bench_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data())) path_ = name.data();
    }
    ~TempDir() {
        if (path_.empty()) return;
        nftw(
            path_.c_str(),
            [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
        int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            syncfs(fd);
            close(fd);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool Ok() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

private:
    std::string root_;
    std::string path_;
};

StandinProcess& Server() {
    static StandinProcess server({"--scenarios",
                                  std::string(Z8_SOURCE_DIR) + "/bench/transfer_bench_scen.py",
                                  "--timeout", "600"});
    return server;
}

// Keeps every error and warning the command and its workers produced (the workers' calls arrive
// one at a time).
class CheckingUi : public ClientUser {
public:
    void HandleError(Error* e) override { Keep(e); }
    void Message(Error* e) override {
        if (e->GetSeverity() >= E_WARN) Keep(e);
    }
    void OutputError(const char* text) override { problems += std::string(text) + "\n"; }
    void OutputInfo(char, const char*) override {}

    std::string problems;

private:
    void Keep(Error* e) {
        StrBuf text;
        e->Fmt(text, 0);
        problems += std::string(text.Text(), text.Length()) + "\n";
    }
};

// Whether the directory holds the kCount files, the first and last with the pieces' bytes.
std::string CheckSynced(const std::string& dir) {
    int entries = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* ent = readdir(d))
            if (std::strcmp(ent->d_name, ".") && std::strcmp(ent->d_name, "..")) entries++;
        closedir(d);
    }
    if (entries != kCount) return "the workspace holds " + std::to_string(entries) + " names";
    std::vector<char> got(kChunk);
    for (int i : {0, kCount - 1}) {
        std::string name = dir + "/f" + std::to_string(i) + ".bin";
        int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return name + ": cannot open";
        size_t total = 0;
        bool same = true;
        for (ssize_t n; (n = read(fd, got.data(), kChunk)) > 0; total += size_t(n))
            same = same && std::memcmp(got.data(), Piece().data(), size_t(n)) == 0;
        close(fd);
        if (total != kSize || !same)
            return name + ": " + std::to_string(total) + " bytes" + (same ? "" : ", wrong bytes");
    }
    return "";
}

std::map<int, double> secondsPerIteration;  // by number of workers

void BM_ParallelSync(benchmark::State& state) {
    const int threads = int(state.range(0));
    if (!Server().Ok()) {
        state.SkipWithError("the stand-in server did not start");
        return;
    }
    const std::string args[] = {std::to_string(kCount), std::to_string(kSize),
                                std::to_string(threads), std::to_string(kDelayMs)};
    const char* argv[] = {args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str()};
    double total = 0;
    bool checked = false;
    for (auto _ : state) {
        TempDir workspace;
        if (!workspace.Ok()) {
            state.SkipWithError("cannot make the workspace");
            return;
        }
        std::string problems;
        {
            Client client;
            CheckingUi ui;
            StrBuf value;
            value.Set(Server().Port().c_str());
            client.SetPort(value);
            value.Set("none");
            client.SetCharset(value);
            value.Set(workspace.Path().c_str());
            client.SetCwd(value);
            Error e;
            client.Init(&e);
            if (e.Test()) {
                state.SkipWithError("cannot connect to the stand-in");
                return;
            }
            client.SetArgv(4, argv);
            auto start = std::chrono::steady_clock::now();
            client.Run("bulk-psync", &ui);
            double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            total += seconds;
            if (client.GetErrors())
                ui.problems += std::to_string(client.GetErrors()) + " error(s) counted\n";
            if (client.Final(&e) || e.Test()) ui.problems += "Final reported a failure\n";
            problems = ui.problems;
        }
        if (problems.empty() && !checked) {
            problems = CheckSynced(workspace.Path());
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
    Piece();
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
