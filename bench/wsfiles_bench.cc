// Syncing files into a workspace through the client (2,000 files of 4 KiB, 8 files of 128 MiB
// sent by the native bench server), next to open/write(2)/close of the same bytes into the same
// number of files, three pairs of runs; prints min and median of wall and CPU time and of the
// ratios. A third case reads the server's stream and discards it: the fastest it feeds a client.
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
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratioreporter.h"
#include "bench/syncbench.h"
#include "tests/standin/standinprocess.h"

namespace {

using syncbench::CheckSynced;
using syncbench::FileName;
using syncbench::kChunk;  // the scenario's piece size and the baseline's write size
using syncbench::Piece;

// The native bench server (beside this program), started once for the whole run: the Python
// stand-in cannot feed files as fast as the client writes them.
StandinProcess& Server() {
    static StandinProcess server([] {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string("./x");
        return StandinProcess::Program{dir.substr(0, dir.rfind('/')) + "/benchserver"};
    }());
    return server;
}

// The CPU time of this process so far, in seconds.
double ProcessCpu() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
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
// client-Ack and stops at "release": the server's speed without a client behind it. Returns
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

// Wall and CPU seconds of one run; negative wall seconds when it failed.
struct Times {
    double wall = -1;
    double cpu = 0;
};

Times ClientSync(int count, size_t size, std::string& problems) {
    syncbench::TempDir workspace("z8_wsfiles_bench");
    if (!workspace.Ok()) {
        problems = "cannot make the workspace";
        return {};
    }
    const std::vector<std::string> args = {std::to_string(count), std::to_string(size)};
    const double cpu = ProcessCpu();
    Times t;
    t.wall = syncbench::RunTimed(Server().Port(), workspace.Path(), "bulk-sync", args, problems);
    t.cpu = ProcessCpu() - cpu;
    if (problems.empty()) problems = CheckSynced(workspace.Path(), count, size);
    return t;
}

Times NativeWrite(int count, size_t size) {
    syncbench::TempDir dir("z8_wsfiles_bench");
    if (!dir.Ok()) return {};
    const char* piece = Piece().data();
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) names.push_back(FileName(dir.Path(), i));
    const double cpu = ProcessCpu();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; i++) {
        int fd = open(names[size_t(i)].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return {};
        for (size_t done = 0; done < size;) {
            size_t n = size - done < kChunk ? size - done : kChunk;
            if (write(fd, piece, n) != ssize_t(n)) {
                close(fd);
                return {};
            }
            done += n;
        }
        if (close(fd) != 0) return {};
    }
    Times t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = ProcessCpu() - cpu;
    return t;
}

struct Runs {
    PairedRuns wall, cpu, feed;
};
std::map<std::string, Runs> runs;

// Each iteration writes the files with write(2), syncs them through the client and reads the
// server's stream alone.
void BM_Sync(benchmark::State& state) {
    const int count = int(state.range(0));
    const size_t size = size_t(state.range(1));
    if (!Server().Ok()) {
        state.SkipWithError("the bench server did not start");
        return;
    }
    Runs& r = runs[std::to_string(count) + " files of " + std::to_string(size >> 10) + " KiB"];
    for (auto _ : state) {
        const Times native = NativeWrite(count, size);
        std::string problems;
        const Times client = ClientSync(count, size, problems);
        const double feed = FeedOnly(count, size);
        if (native.wall < 0 || client.wall < 0 || feed < 0 || !problems.empty()) {
            std::fprintf(stderr, "%s", problems.c_str());
            state.SkipWithError("a run failed");
            return;
        }
        state.SetIterationTime(client.wall);
        r.wall.Add(client.wall, native.wall);
        r.cpu.Add(client.cpu, native.cpu);
        r.feed.Add(feed, native.wall);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * count * int64_t(size));
}

BENCHMARK(BM_Sync)
    ->Args({2000, 4 << 10})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sync)
    ->Args({8, int64_t(128) << 20})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Piece();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [name, r] : runs) {
        const bool large = name.rfind("8 ", 0) == 0;
        r.wall.Print((name + ", client vs write(2), wall").c_str(),
                     large ? " (aim >= 0.80)" : " (aim >= 0.60)");
        r.cpu.Print((name + ", client vs write(2), CPU").c_str());
        // The server alone bounds what any client can reach through it.
        r.feed.Print((name + ", the server's stream alone vs write(2), wall").c_str());
    }
    return 0;
}
