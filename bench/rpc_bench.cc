// Throughput of Rpc over a loopback TCP connection to a native sink, each beside a baseline in
// the same run: 1,000,000 small messages (five variables each) against a plain encoder and parser
// doing the same framing work over a socket (sent in batches as large as the Rpc's), and a 1 GiB
// stream of 64 KiB "write" messages against raw send/recv of the same bytes. Pairs of runs that
// go first by turns; each run's receiver checks that it got every message (or byte).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/ratioreporter.h"
#include "bench/scratch.h"

#include "net/netdebug.h"
#include "rpc/rpc.h"
#include "rpc/rpcservice.h"
#include "tests/rpc/fdendpoint.h"

namespace {

constexpr int kSmallMessages = 1000000;
constexpr uint32_t kBlock = 64 * 1024;
constexpr uint64_t kStreamBytes = 1ull << 30;
constexpr int kBlocks = int(kStreamBytes / kBlock);

// A connected loopback TCP pair.
void LoopbackPair(int fds[2]) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) || listen(listener, 1) ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len)) {
        std::perror("loopback");
        std::exit(1);
    }
    fds[0] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fds[0], reinterpret_cast<sockaddr*>(&a), sizeof a)) {
        std::perror("connect");
        std::exit(1);
    }
    fds[1] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
}

// The sink: an Rpc that counts what it is sent until "release".
struct Sink {
    static inline uint64_t messages = 0;
    static inline uint64_t bytes = 0;
    static void Count(Rpc*, Error*) { messages++; }
    static void Write(Rpc* rpc, Error*) {
        messages++;
        if (StrPtr* data = rpc->GetVar("data")) bytes += data->Length();
    }
    static constexpr RpcDispatch table[] = {{"msg", Count}, {"write", Write}, {nullptr, nullptr}};

    static void Run(int fd) {
        RpcService service;
        service.AddDispatchTable(table);
        service.SetEndpoint(std::make_unique<FdEndPoint>(fd));
        Rpc rpc(&service);
        Error e;
        rpc.Connect(&e);
        rpc.Dispatch(Rpc::DispatchUntilRelease, service.GetDispatcher());
    }
};

// Sends through an Rpc; returns the seconds until the sink has handled everything.
template <class Fill>
double ThroughRpc(int count, const char* function, Fill fill, uint64_t* wireBytes) {
    int fds[2];
    LoopbackPair(fds);
    Sink::messages = Sink::bytes = 0;
    auto start = std::chrono::steady_clock::now();
    std::thread sink(Sink::Run, fds[1]);
    RpcService service;
    service.SetEndpoint(std::make_unique<FdEndPoint>(fds[0]));
    Rpc rpc(&service);
    Error e;
    rpc.Connect(&e);
    uint64_t sent = 0;
    for (int i = 0; i < count; i++) {
        fill(rpc, i);
        sent += rpc.Invoke(function);
    }
    rpc.Invoke("release");
    rpc.Disconnect();
    sink.join();
    if (wireBytes) *wireBytes = sent;
    if (Sink::messages != uint64_t(count) || rpc.GetSendError()->Test()) {
        std::fprintf(stderr, "sink saw %llu of %d messages\n", (unsigned long long)Sink::messages,
                     count);
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Raw send/recv of total bytes in blocks of chunk bytes; returns the seconds taken, or -1 when
// the receiver did not get every byte.
double ThroughRaw(uint64_t total, size_t chunk) {
    int fds[2];
    LoopbackPair(fds);
    auto start = std::chrono::steady_clock::now();
    uint64_t got = 0;
    std::thread sink([fd = fds[1], total, &got] {
        std::unique_ptr<char[]> buf(new char[kBlock]);
        while (got < total) {
            ssize_t n = recv(fd, buf.get(), kBlock, 0);
            if (n <= 0) break;
            got += uint64_t(n);
        }
        close(fd);
    });
    std::unique_ptr<char[]> buf(new char[chunk]);
    std::memset(buf.get(), 'r', chunk);
    for (uint64_t left = total; left;) {
        size_t n = left < chunk ? size_t(left) : chunk;
        ssize_t w = send(fds[0], buf.get(), n, MSG_NOSIGNAL);
        if (w <= 0) break;
        left -= uint64_t(w);
    }
    sink.join();
    close(fds[0]);
    if (got != total) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The baseline of small messages: each message's five variables and its function encoded into a
// frame (name, NUL, 32-bit length, value, NUL; a 5-byte header with a check byte) and sent in
// batches of the size at which the Rpc's stream sends (net.sendlimit), so both make the same
// system calls; the sink splits the frames, checks each header and length, collects the
// variables and finds the function by hash. Returns the seconds until the sink saw all.
double ThroughFraming(int count) {
    using Handler = void (*)(uint64_t&);
    int fds[2];
    LoopbackPair(fds);
    uint64_t handled = 0;
    auto start = std::chrono::steady_clock::now();
    std::thread sink([fd = fds[1], &handled] {
        const std::unordered_map<std::string_view, Handler> table = {
            {"msg", [](uint64_t& n) { n++; }}, {"release", [](uint64_t&) {}}};
        std::vector<char> buf(kBlock * 2);
        std::vector<std::pair<std::string_view, std::string_view>> vars;
        size_t have = 0;
        bool released = false;
        while (!released) {
            ssize_t n = recv(fd, buf.data() + have, buf.size() - have, 0);
            if (n <= 0) break;
            have += size_t(n);
            size_t p = 0;
            while (have - p >= 5) {
                const auto* h = reinterpret_cast<const unsigned char*>(buf.data() + p);
                const size_t len =
                    size_t(h[1]) | size_t(h[2]) << 8 | size_t(h[3]) << 16 | size_t(h[4]) << 24;
                if (h[0] != (h[1] ^ h[2] ^ h[3] ^ h[4]) || len > buf.size() - 5) {
                    std::fprintf(stderr, "framing baseline: bad header\n");
                    std::exit(1);
                }
                if (have - p - 5 < len) break;
                const char* body = buf.data() + p + 5;
                vars.clear();
                std::string_view func;
                for (size_t at = 0; at < len;) {
                    const char* nul = static_cast<const char*>(std::memchr(body + at, 0, len - at));
                    if (!nul || size_t(nul - body) + 5 > len) std::exit(1);
                    const auto* l = reinterpret_cast<const unsigned char*>(nul + 1);
                    const size_t vlen =
                        size_t(l[0]) | size_t(l[1]) << 8 | size_t(l[2]) << 16 | size_t(l[3]) << 24;
                    const size_t value = size_t(nul - body) + 5;
                    if (vlen >= len - value || body[value + vlen] != 0) std::exit(1);
                    std::string_view name(body + at, size_t(nul - body) - at);
                    std::string_view v(body + value, vlen);
                    if (name == "func")
                        func = v;
                    else
                        vars.emplace_back(name, v);
                    at = value + vlen + 1;
                }
                auto it = table.find(func);
                if (it != table.end()) it->second(handled);
                released = func == "release";
                p += 5 + len;
            }
            std::memmove(buf.data(), buf.data() + p, have - p);
            have -= p;
        }
        close(fd);
    });
    const size_t batch = size_t(NetSendLimit());
    std::string out;
    out.reserve(batch + 4096);
    auto add = [&out](std::string_view name, std::string_view value) {
        const uint32_t n = uint32_t(value.size());
        out.append(name);
        out += '\0';
        const char len[4] = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
        out.append(len, 4);
        out.append(value);
        out += '\0';
    };
    auto frame = [&](auto fill) {
        const size_t at = out.size();
        out.append(5, '\0');
        fill();
        const uint32_t n = uint32_t(out.size() - at - 5);
        for (int i = 0; i < 4; i++) out[at + 1 + size_t(i)] = char(n >> (8 * i));
        out[at] = char(out[at + 1] ^ out[at + 2] ^ out[at + 3] ^ out[at + 4]);
    };
    auto flush = [&] {
        for (size_t done = 0; done < out.size();) {
            ssize_t w = send(fds[0], out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (w <= 0) std::exit(1);
            done += size_t(w);
        }
        out.clear();
    };
    char number[24];
    for (int i = 0; i < count; i++) {
        frame([&] {
            add("client", "bench-client");
            add("user", "bench");
            add("handle",
                std::string_view(
                    number, size_t(std::to_chars(number, number + sizeof number, i).ptr - number)));
            add("path", "//depot/main/file.c");
            add("rev", "17");
            add("func", "msg");
        });
        if (out.size() >= batch) flush();
    }
    frame([&] { add("func", "release"); });
    flush();
    sink.join();
    close(fds[0]);
    if (handled != uint64_t(count)) {
        std::fprintf(stderr, "framing baseline: %llu of %d messages\n", (unsigned long long)handled,
                     count);
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    bench::UseScratch("rpc_bench");
    bench::PrintMachine("rpc_bench: Rpc over loopback TCP against plain framing and raw sockets");
    bench::PairedRuns small("Rpc", "plain framing");
    small.Run(
        bench::PairsOr(5),
        [] {
            return bench::Timing{ThroughRpc(
                kSmallMessages, "msg",
                [](Rpc& rpc, int i) {
                    rpc.SetVar("client", "bench-client");
                    rpc.SetVar("user", "bench");
                    rpc.SetVar("handle", i);
                    rpc.SetVar("path", "//depot/main/file.c");
                    rpc.SetVar("rev", "17");
                },
                nullptr)};
        },
        [] { return bench::Timing{ThroughFraming(kSmallMessages)}; });
    small.Note("checked: each side's receiver handled all 1,000,000 messages");
    small.Print("rpc, 1,000,000 small messages vs plain framing sent in batches of net.sendlimit");

    static char block[kBlock];
    std::memset(block, 'w', sizeof block);
    uint64_t wire = 0;
    bench::PairedRuns stream("Rpc", "raw send/recv");
    stream.Run(
        bench::PairsOr(5),
        [&] {
            return bench::Timing{ThroughRpc(
                kBlocks, "write",
                [](Rpc& rpc, int) { rpc.BeginSendVar("data")->AppendNoOverlap(block, kBlock); },
                &wire)};
        },
        [&] {
            // The raw side sends as many bytes as the Rpc put on the wire (its first run
            // learns the count).
            if (!wire) return bench::Timing{};
            return bench::Timing{ThroughRaw(wire, kBlock)};
        });
    stream.Note("checked: the Rpc's receiver got all " + std::to_string(kBlocks) +
                " messages, the raw one all " + std::to_string(wire) + " bytes");
    stream.Print("rpc, 1 GiB stream of 64 KiB messages vs raw send/recv", " (aim >= 0.80)");
    return 0;
}
