// Syncing files into a workspace through the client (2,000 files of 4 KiB, also with a client
// path set, and 8 files of 128 MiB sent by the native bench server), next to a minimal receiver
// that takes the same stream over the same kind of connection and writes the same files with
// open/write(2)/close; pairs of runs that go first by turns; prints min and median of wall and
// CPU time and of the ratios. For scale it also writes the bytes from memory and reads the
// server's stream without writing anything.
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
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/ratioreporter.h"
#include "bench/scratch.h"
#include "bench/syncbench.h"

namespace {

using syncbench::CheckSynced;
using syncbench::FileName;
using syncbench::kChunk;  // the scenario's piece size and the baseline's write size
using syncbench::Piece;

StandinProcess& Server() {
    return syncbench::BenchServer();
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

using Times = bench::Timing;
using bench::ProcessCpu;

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

// Each round writes the files with write(2) from memory, syncs them through the client, receives
// and writes them with the minimal receiver, and reads the server's stream alone; every other
// round in the reverse order, so that no side always follows another's writes.
void Compare(int count, size_t size, bool confined) {
    const std::string name = std::to_string(count) + " files of " + std::to_string(size >> 10) +
                             " KiB" + (confined ? " with a client path" : "");
    const char* aim = count < 100 ? " (aim >= 0.90)" : " (aim >= 0.80)";
    // The server encodes a scenario's frames at its first request: not part of any timed run.
    if (RawReceive(count, size, nullptr).wall < 0) {
        std::printf("wsfiles, %s: the bench server did not answer\n", name.c_str());
        return;
    }
    bench::PairedRuns raw("client", "minimal receiver"), native("client", "write(2) from memory"),
        feed("server's stream alone", "write(2) from memory");
    std::string problems;
    const int pairs = bench::PairsOr(3);
    for (int i = 0; i < pairs && problems.empty(); i++) {
        Times fromMemory, client, received, stream;
        std::function<void()> steps[] = {
            [&] { fromMemory = NativeWrite(count, size); },
            [&] { client = ClientSync(count, size, confined, problems); },
            [&] {
                syncbench::TempDir dir("z8_wsfiles_bench");
                received = RawReceive(count, size, &dir.Path());
                if (problems.empty() && received.Ok())
                    problems = CheckSynced(dir.Path(), count, size);
            },
            [&] { stream = RawReceive(count, size, nullptr); },
        };
        if (i % 2) std::reverse(std::begin(steps), std::end(steps));
        for (auto& step : steps) step();
        if (!fromMemory.Ok() || !client.Ok() || !received.Ok() || !stream.Ok()) {
            if (problems.empty()) problems = "a run failed";
            break;
        }
        raw.Add(client, received);
        native.Add(client, fromMemory);
        feed.Add(stream, fromMemory);
    }
    raw.Note(problems.empty() ? "checked: each run's workspace, the client's and the minimal "
                                "receiver's, holds " +
                                    std::to_string(count) +
                                    " files, the first and the last with the server's bytes"
                              : "FAILED: " + problems);
    // The baseline that shows the client's own cost: the same stream from the same server over
    // the same socket, written into the same files by a receiver doing nothing else.
    raw.Print("wsfiles, " + name + ", client vs a minimal receiver writing with write(2)", aim);
    // For scale: writing the bytes from memory, and the server's stream alone, which bounds what
    // any receiver can reach through it on loopback.
    native.Print("wsfiles, " + name + ", client vs write(2) from memory (for scale)");
    feed.Print("wsfiles, " + name + ", the server's stream alone vs write(2) from memory");
}

}  // namespace

int main() {
    bench::UseScratch("wsfiles_bench");
    bench::PrintMachine("wsfiles_bench: syncing files into a workspace against a minimal receiver");
    Piece();
    if (!Server().Ok()) {
        std::printf("wsfiles_bench: the bench server did not start\n");
        return 1;
    }
    Compare(2000, 4 << 10, false);
    Compare(2000, 4 << 10, true);
    Compare(8, size_t(128) << 20, false);
    return 0;
}
