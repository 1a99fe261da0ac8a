// Throughput of Rpc over a loopback TCP connection to a native sink, against raw send/recv of the
// same bytes in the same run: 1,000,000 small messages (five variables each) and a 1 GiB stream
// of 64 KiB "write" messages. Prints messages per second and the ratio to raw throughput.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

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

double rpcSmallSeconds, rawSmallSeconds, rpcStreamSeconds, rawStreamSeconds;
uint64_t smallBytes;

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

// Raw send/recv of total bytes in blocks of chunk bytes; returns the seconds taken.
double ThroughRaw(uint64_t total, size_t chunk) {
    int fds[2];
    LoopbackPair(fds);
    auto start = std::chrono::steady_clock::now();
    std::thread sink([fd = fds[1], total] {
        std::unique_ptr<char[]> buf(new char[kBlock]);
        uint64_t got = 0;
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
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RpcSmallMessages(benchmark::State& state) {
    for (auto _ : state) {
        rpcSmallSeconds = ThroughRpc(
            kSmallMessages, "msg",
            [](Rpc& rpc, int i) {
                rpc.SetVar("client", "bench-client");
                rpc.SetVar("user", "bench");
                rpc.SetVar("handle", i);
                rpc.SetVar("path", "//depot/main/file.c");
                rpc.SetVar("rev", "17");
            },
            &smallBytes);
        state.SetIterationTime(rpcSmallSeconds);
    }
    state.counters["msgs/s"] = kSmallMessages / rpcSmallSeconds;
    state.SetBytesProcessed(int64_t(smallBytes));
}

void BM_RawSmallMessages(benchmark::State& state) {
    for (auto _ : state) {
        rawSmallSeconds = ThroughRaw(smallBytes, kBlock);
        state.SetIterationTime(rawSmallSeconds);
    }
    state.counters["msgs/s"] = kSmallMessages / rawSmallSeconds;
    state.SetBytesProcessed(int64_t(smallBytes));
}

void BM_RpcStream(benchmark::State& state) {
    static char block[kBlock];
    std::memset(block, 'w', sizeof block);
    for (auto _ : state) {
        rpcStreamSeconds = ThroughRpc(
            kBlocks, "write",
            [](Rpc& rpc, int) { rpc.BeginSendVar("data")->AppendNoOverlap(block, kBlock); },
            nullptr);
        state.SetIterationTime(rpcStreamSeconds);
    }
    state.counters["msgs/s"] = kBlocks / rpcStreamSeconds;
    state.SetBytesProcessed(int64_t(kStreamBytes));
}

void BM_RawStream(benchmark::State& state) {
    for (auto _ : state) {
        rawStreamSeconds = ThroughRaw(kStreamBytes, kBlock);
        state.SetIterationTime(rawStreamSeconds);
    }
    state.SetBytesProcessed(int64_t(kStreamBytes));
}

}  // namespace

BENCHMARK(BM_RpcSmallMessages)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSmallMessages)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RpcStream)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawStream)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (rpcSmallSeconds > 0 && rawSmallSeconds > 0)
        std::printf("small messages: %.0f msgs/s through Rpc, %.2f of raw bytes/s\n",
                    kSmallMessages / rpcSmallSeconds, rawSmallSeconds / rpcSmallSeconds);
    if (rpcStreamSeconds > 0 && rawStreamSeconds > 0)
        std::printf("1 GiB stream:   %.0f MB/s through Rpc, %.2f of raw bytes/s (aim >= 0.80)\n",
                    kStreamBytes / rpcStreamSeconds / 1e6, rawStreamSeconds / rpcStreamSeconds);
    return 0;
}
