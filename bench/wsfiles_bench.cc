// Syncing files into a workspace through the client (2,000 files of 4 KiB, also with a client
// path set, and 8 files of 128 MiB sent by the native bench server), next to a minimal receiver
// that takes the same stream over the same kind of connection and writes the same files with
// open/write(2)/close; three runs of each; prints min and median of wall and CPU time and of the
// ratios. For scale it also writes the bytes from memory and reads the server's stream without
// writing anything.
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
#include <string_view>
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

// Wall and CPU seconds of one run; negative wall seconds when it failed.
struct Times {
    double wall = -1;
    double cpu = 0;
};

// A minimal receiver of "bulk-sync" on a plain connection: it splits the frames in its receive
// buffer and, given a directory, writes each client-WriteFile's data with write(2) straight from
// that buffer into the file the last client-OpenFile named (open, write, close, nothing else);
// without one it only skips the frames. It answers the closing client-Ack and stops at
// "release". With a directory it is the client's limit: the same bytes over the same socket
// into the same files with the least work; without, the server's speed alone.
Times RawReceive(int count, size_t size, const std::string* dir) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(Server().PortNumber()));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return {};
    }
    const double cpu = ProcessCpu();
    auto start = std::chrono::steady_clock::now();
    bool ok = SendAll(fd, Frame({{"cwd", dir ? *dir : "/nonexistent"}},
                                {std::to_string(count), std::to_string(size)}, "user-bulk-sync"));
    std::vector<char> buf(1u << 20);
    size_t have = 0;
    int file = -1;
    bool done = false;
    while (ok && !done) {
        if (have == buf.size()) buf.resize(buf.size() * 2);
        ssize_t n = recv(fd, buf.data() + have, buf.size() - have, 0);
        if (n <= 0) {
            ok = false;
            break;
        }
        have += size_t(n);
        size_t p = 0;
        while (ok && !done && have - p >= 5) {
            const auto* h = reinterpret_cast<const unsigned char*>(buf.data() + p);
            const size_t len =
                size_t(h[1]) | size_t(h[2]) << 8 | size_t(h[3]) << 16 | size_t(h[4]) << 24;
            if (have - p - 5 < len) break;
            const char* body = buf.data() + p + 5;
            std::string_view func, path, data;
            for (size_t at = 0; at < len;) {
                const char* nul = static_cast<const char*>(std::memchr(body + at, 0, len - at));
                if (!nul || size_t(nul - body) + 5 > len) return {};
                const auto* l = reinterpret_cast<const unsigned char*>(nul + 1);
                const size_t vlen =
                    size_t(l[0]) | size_t(l[1]) << 8 | size_t(l[2]) << 16 | size_t(l[3]) << 24;
                const size_t value = size_t(nul - body) + 5;
                if (vlen >= len - value) return {};
                const std::string_view name(body + at, size_t(nul - body) - at);
                const std::string_view v(body + value, vlen);
                if (name == "func")
                    func = v;
                else if (name == "path")
                    path = v;
                else if (name == "data")
                    data = v;
                at = value + vlen + 1;
            }
            if (!dir) {
            } else if (func == "client-OpenFile") {
                file =
                    open(std::string(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
                ok = file >= 0;
            } else if (func == "client-WriteFile") {
                ok = write(file, data.data(), data.size()) == ssize_t(data.size());
            } else if (func == "client-CloseFile") {
                ok = close(file) == 0;
                file = -1;
            }
            if (func == "client-Ack")
                ok = ok && SendAll(fd, Frame({}, {}, "dm-Synced"));
            else if (func == "release")
                done = true;
            p += 5 + len;
        }
        std::memmove(buf.data(), buf.data() + p, have - p);
        have -= p;
    }
    Times t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = ProcessCpu() - cpu;
    SendAll(fd, Frame({}, {}, "release2"));
    if (file >= 0) close(file);
    close(fd);
    if (!ok) t.wall = -1;
    return t;
}

// With confined, Z8CLIENTPATH names the workspace for the run, so that every file is checked
// against the permitted roots.
Times ClientSync(int count, size_t size, bool confined, std::string& problems) {
    syncbench::TempDir workspace("z8_wsfiles_bench");
    if (!workspace.Ok()) {
        problems = "cannot make the workspace";
        return {};
    }
    const std::vector<std::string> args = {std::to_string(count), std::to_string(size)};
    if (confined) setenv("Z8CLIENTPATH", workspace.Path().c_str(), 1);
    const double cpu = ProcessCpu();
    Times t;
    t.wall = syncbench::RunTimed(Server().Port(), workspace.Path(), "bulk-sync", args, problems);
    t.cpu = ProcessCpu() - cpu;
    if (confined) unsetenv("Z8CLIENTPATH");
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
    PairedRuns wall, cpu, rawWall, rawCpu, feed;
};
std::map<std::string, Runs> runs;

// Each iteration writes the files with write(2), syncs them through the client and receives and
// writes them with the minimal receiver (these two by turns first), then reads the server's
// stream alone.
void BM_Sync(benchmark::State& state) {
    const int count = int(state.range(0));
    const size_t size = size_t(state.range(1));
    const bool confined = state.range(2) != 0;
    if (!Server().Ok()) {
        state.SkipWithError("the bench server did not start");
        return;
    }
    Runs& r = runs[std::to_string(count) + " files of " + std::to_string(size >> 10) + " KiB" +
                   (confined ? " with a client path" : "")];
    // The server encodes a scenario's frames at its first request: not part of any timed run.
    if (RawReceive(count, size, nullptr).wall < 0) {
        state.SkipWithError("the bench server did not answer");
        return;
    }
    bool clientFirst = true;
    for (auto _ : state) {
        const Times native = NativeWrite(count, size);
        std::string problems;
        Times client, raw;
        auto viaRaw = [&] {
            syncbench::TempDir dir("z8_wsfiles_bench");
            raw = RawReceive(count, size, &dir.Path());
            if (problems.empty() && raw.wall >= 0) problems = CheckSynced(dir.Path(), count, size);
        };
        // The two go first by turns, so that neither always follows the other's writes.
        if (clientFirst) client = ClientSync(count, size, confined, problems);
        viaRaw();
        if (!clientFirst) client = ClientSync(count, size, confined, problems);
        clientFirst = !clientFirst;
        const Times feed = RawReceive(count, size, nullptr);
        if (native.wall < 0 || client.wall < 0 || raw.wall < 0 || feed.wall < 0 ||
            !problems.empty()) {
            std::fprintf(stderr, "%s", problems.c_str());
            state.SkipWithError("a run failed");
            return;
        }
        state.SetIterationTime(client.wall);
        r.wall.Add(client.wall, native.wall);
        r.cpu.Add(client.cpu, native.cpu);
        r.rawWall.Add(client.wall, raw.wall);
        r.rawCpu.Add(client.cpu, raw.cpu);
        r.feed.Add(feed.wall, native.wall);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * count * int64_t(size));
}

BENCHMARK(BM_Sync)
    ->Args({2000, 4 << 10, 0})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sync)
    ->Args({2000, 4 << 10, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sync)
    ->Args({8, int64_t(128) << 20, 0})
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
        const char* aim = large ? " (aim >= 0.80)" : " (aim >= 0.60)";
        // The baseline that shows the client's own cost: the same stream from the same server
        // over the same socket, written into the same files by a receiver doing nothing else.
        r.rawWall.Print(
            (name + ", client vs a minimal receiver writing with write(2), wall").c_str(), aim);
        r.rawCpu.Print((name + ", client vs a minimal receiver writing with write(2), CPU").c_str(),
                       aim);
        // For scale: writing the bytes from memory, and the server's stream alone, which bounds
        // what any receiver can reach through it on loopback.
        r.wall.Print((name + ", client vs write(2) from memory, wall").c_str());
        r.cpu.Print((name + ", client vs write(2) from memory, CPU").c_str());
        r.feed.Print((name + ", the server's stream alone vs write(2) from memory, wall").c_str());
    }
    return 0;
}
