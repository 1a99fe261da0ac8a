// Syncing files into a workspace through the client (2,000 files of 4 KiB, 8 files of 128 MiB
// sent by the stand-in server), next to open/write(2)/close of the same bytes into the same number
// of files in one run; prints the baseline's time divided by the client's (aim: 0.7 or more). A
// third case reads the stand-in's stream and discards it: the fastest the server can feed a client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/syncbench.h"
#include "tests/standin/standinprocess.h"

namespace {

using syncbench::CheckSynced;
using syncbench::FileName;
using syncbench::kChunk;  // the scenario's piece size and the baseline's write size
using syncbench::Piece;

// The stand-in, started once for the whole run.
StandinProcess& Server() {
    static StandinProcess server(
        {"--scenarios", std::string(Z8_SOURCE_DIR) + "/bench/wsfiles_scen.py"});
    return server;
}

// One frame: the variables in order, then the positional arguments, then "func".
std::string Frame(const std::vector<std::pair<std::string, std::string>>& vars,
                  const std::vector<std::string>& args, const std::string& func) {
    std::string body;
    auto add = [&body](const std::string& name, const std::string& value) {
        uint32_t n = uint32_t(value.size());
        body += name;
        body += '\0';
        for (int shift = 0; shift < 32; shift += 8) body += char((n >> shift) & 0xFF);
        body += value;
        body += '\0';
    };
    for (const auto& [name, value] : vars) add(name, value);
    for (const std::string& a : args) add("", a);
    add("func", func);
    uint32_t n = uint32_t(body.size());
    std::string frame(5, '\0');
    for (int i = 0; i < 4; i++) frame[size_t(1 + i)] = char((n >> (8 * i)) & 0xFF);
    frame[0] = char(frame[1] ^ frame[2] ^ frame[3] ^ frame[4]);
    return frame + body;
}

bool SendAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Runs "bulk-sync" on a plain connection that skips every frame it receives, answers the closing
// client-Ack and stops at "release": the stand-in's speed without a client behind it. Returns
// the seconds taken, or a negative number on failure.
double FeedOnly(int count, size_t size) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(Server().PortNumber()));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    const std::string release = Frame({}, {}, "release").substr(5);
    auto start = std::chrono::steady_clock::now();
    bool ok = SendAll(fd, Frame({{"cwd", "/nonexistent"}},
                                {std::to_string(count), std::to_string(size)}, "user-bulk-sync"));
    std::vector<char> buf(1u << 20);
    unsigned char header[5];
    size_t headerHave = 0;
    uint64_t bodyLeft = 0;
    std::string small;  // the body of a short frame, kept to recognise it
    bool done = false;
    while (ok && !done) {
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) {
            ok = false;
            break;
        }
        for (size_t p = 0; p < size_t(n) && !done;) {
            if (bodyLeft == 0) {
                header[headerHave++] = (unsigned char)buf[p++];
                if (headerHave == 5) {
                    headerHave = 0;
                    bodyLeft = uint64_t(header[1]) | uint64_t(header[2]) << 8 |
                               uint64_t(header[3]) << 16 | uint64_t(header[4]) << 24;
                    small.clear();
                }
                continue;
            }
            size_t take = size_t(std::min<uint64_t>(bodyLeft, uint64_t(size_t(n) - p)));
            if (small.size() + take <= 256)
                small.append(buf.data() + p, take);
            else
                small.assign(1, '\0');  // too long to be a frame this reader acts on
            p += take;
            bodyLeft -= take;
            if (bodyLeft == 0) {
                if (small == release)
                    done = true;
                else if (small.find("client-Ack") != std::string::npos)
                    ok = SendAll(fd, Frame({}, {}, "dm-Synced"));
            }
        }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SendAll(fd, Frame({}, {}, "release2"));
    close(fd);
    return ok ? seconds : -1;
}

// Seconds per iteration of each case, for the summary.
std::map<std::string, double> secondsPerIteration;

void Record(benchmark::State& state, const std::string& name, double seconds, int count,
            size_t size) {
    double per = seconds / double(state.iterations());
    secondsPerIteration[name] = per;
    state.counters["MB/s"] = double(count) * double(size) / per / 1e6;
    state.counters["files/s"] = double(count) / per;
    state.SetBytesProcessed(int64_t(state.iterations()) * count * int64_t(size));
}

std::string CaseName(const char* kind, int count, size_t size) {
    return std::string(kind) + "/" + std::to_string(count) + "x" + std::to_string(size);
}

void BM_ClientSync(benchmark::State& state) {
    const int count = int(state.range(0));
    const size_t size = size_t(state.range(1));
    if (!Server().Ok()) {
        state.SkipWithError("the stand-in server did not start");
        return;
    }
    const std::vector<std::string> args = {std::to_string(count), std::to_string(size)};
    double total = 0;
    bool checked = false;
    for (auto _ : state) {
        syncbench::TempDir workspace("z8_wsfiles_bench");
        if (!workspace.Ok()) {
            state.SkipWithError("cannot make the workspace");
            return;
        }
        std::string problems;
        double seconds =
            syncbench::RunTimed(Server().Port(), workspace.Path(), "bulk-sync", args, problems);
        if (seconds >= 0) {
            state.SetIterationTime(seconds);
            total += seconds;
        }
        if (problems.empty() && !checked) {
            problems = CheckSynced(workspace.Path(), count, size);
            checked = true;
        }
        if (!problems.empty()) {
            std::fprintf(stderr, "%s", problems.c_str());
            state.SkipWithError("the sync failed");
            return;
        }
    }
    Record(state, CaseName("client", count, size), total, count, size);
}

void BM_NativeWrite(benchmark::State& state) {
    const int count = int(state.range(0));
    const size_t size = size_t(state.range(1));
    const char* piece = Piece().data();
    double total = 0;
    for (auto _ : state) {
        syncbench::TempDir dir("z8_wsfiles_bench");
        if (!dir.Ok()) {
            state.SkipWithError("cannot make the directory");
            return;
        }
        std::vector<std::string> names;
        for (int i = 0; i < count; i++) names.push_back(FileName(dir.Path(), i));
        bool failed = false;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; i++) {
            int fd = open(names[size_t(i)].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0) {
                failed = true;
                break;
            }
            for (size_t done = 0; done < size;) {
                size_t n = size - done < kChunk ? size - done : kChunk;
                if (write(fd, piece, n) != ssize_t(n)) {
                    failed = true;
                    break;
                }
                done += n;
            }
            if (close(fd) != 0) failed = true;
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
        if (failed) {
            state.SkipWithError("write(2) failed");
            return;
        }
    }
    Record(state, CaseName("native", count, size), total, count, size);
}

void BM_StandinFeed(benchmark::State& state) {
    const int count = int(state.range(0));
    const size_t size = size_t(state.range(1));
    if (!Server().Ok()) {
        state.SkipWithError("the stand-in server did not start");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        double seconds = FeedOnly(count, size);
        if (seconds < 0) {
            state.SkipWithError("the stand-in's stream broke off");
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    Record(state, CaseName("feed", count, size), total, count, size);
}

constexpr int kSmallCount = 2000;
constexpr int64_t kSmallSize = 4 << 10;
constexpr int kLargeCount = 8;
constexpr int64_t kLargeSize = int64_t(128) << 20;

BENCHMARK(BM_NativeWrite)
    ->Args({kSmallCount, kSmallSize})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientSync)
    ->Args({kSmallCount, kSmallSize})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandinFeed)
    ->Args({kSmallCount, kSmallSize})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativeWrite)
    ->Args({kLargeCount, kLargeSize})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientSync)
    ->Args({kLargeCount, kLargeSize})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandinFeed)
    ->Args({kLargeCount, kLargeSize})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Piece();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto [count, size] : {std::pair<int, size_t>{kSmallCount, size_t(kSmallSize)},
                               std::pair<int, size_t>{kLargeCount, size_t(kLargeSize)}}) {
        auto time = [&](const char* kind) {
            auto it = secondsPerIteration.find(CaseName(kind, count, size));
            return it == secondsPerIteration.end() ? 0.0 : it->second;
        };
        double native = time("native"), client = time("client"), feed = time("feed");
        if (native <= 0 || client <= 0) continue;
        std::printf("%d files of %zu KiB: client %.1f ms, write(2) %.1f ms, ratio %.2f%s", count,
                    size >> 10, client * 1e3, native * 1e3, native / client,
                    size >= (size_t(1) << 20) ? " (aim >= 0.70)" : "");
        // The stand-in alone bounds what any client can reach through it.
        if (feed > 0)
            std::printf("; the stand-in alone: %.1f ms, ratio %.2f", feed * 1e3, native / feed);
        std::printf("\n");
    }
    return 0;
}
