// Throughput of a 1 GiB stream over a TLS connection between our own endpoints, against the same
// stream over plain TCP in the same run, and against `openssl speed -evp` of the cipher the TLS
// connection negotiated (measured in the same run). Prints the ratio to TCP, and what TLS adds to
// the stream's time against the time OpenSSL itself takes to encrypt the same bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "net/netendpoint.h"
#include "net/netssltransport.h"
#include "support/error.h"
#include "support/tunables.h"

namespace {

constexpr uint64_t kStreamBytes = 1ull << 30;
constexpr int kBlock = 64 * 1024;

double tcpSeconds, tlsSeconds, speedBytesPerSecond;
std::string protocol, suite, cipher;

[[noreturn]] void Fail(const char* what, const Error& e) {
    StrBuf text;
    e.Fmt(text);
    std::fprintf(stderr, "%s: %s\n", what, text.Text());
    std::exit(1);
}

// The TLS server's key and certificate in a private SSL directory (Z8SSLDIR), made once.
void PrepareSslDir() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = std::string(tmp && *tmp ? tmp : "/tmp");
    const std::string certs = base + "/z8-tls-bench-certs";
    const std::string make = "/usr/bin/python3 '" + std::string(Z8_SOURCE_DIR) +
                             "/tests/standin/makecerts.py' '" + certs + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the test certificates\n");
        std::exit(1);
    }
    std::string dir = base + "/z8-tls-bench-sslXXXXXX";
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    namespace fs = std::filesystem;
    fs::copy_file(certs + "/server.key", dir + "/privatekey.txt");
    fs::copy_file(certs + "/server.pem", dir + "/certificate.txt");
    chmod((dir + "/privatekey.txt").c_str(), 0600);
    chmod((dir + "/certificate.txt").c_str(), 0600);
    setenv("Z8SSLDIR", dir.c_str(), 1);
}

// Streams kStreamBytes from a client connection to an accepted one in blocks; returns the
// seconds from the first byte sent until the receiver has every byte.
double Stream(const char* listenAt, const char* prefix) {
    Error e;
    std::unique_ptr<NetEndPoint> listener = NetEndPoint::Create(StrBuf(listenAt), &e);
    listener->Listen(&e);
    if (e.Test()) Fail("listen", e);
    const std::string address = listener->GetListenAddress(2)->Text();
    const std::string port =
        prefix + std::string("127.0.0.1:") + address.substr(address.rfind(':') + 1);

    std::unique_ptr<NetTransport> accepted;
    Error serverError;
    uint64_t received = 0;
    std::chrono::steady_clock::time_point done;
    std::thread server([&] {
        accepted = listener->Accept(nullptr, &serverError);
        if (serverError.Test()) return;
        accepted->DoHandshake(&serverError);
        std::unique_ptr<char[]> buffer(new char[kBlock]);
        while (received < kStreamBytes && !serverError.Test()) {
            const int n = accepted->Receive(buffer.get(), kBlock, &serverError);
            if (n <= 0) break;
            received += uint64_t(n);
        }
        done = std::chrono::steady_clock::now();
    });

    std::unique_ptr<NetEndPoint> endpoint = NetEndPoint::Create(StrBuf(port.c_str()), &e);
    std::unique_ptr<NetTransport> client = endpoint->Connect(&e);
    if (e.Test()) Fail("connect", e);
    client->DoHandshake(&e);
    if (e.Test()) Fail("handshake", e);
    if (auto* tls = dynamic_cast<NetSslTransport*>(client.get())) {
        StrBuf v, s, c;
        tls->GetProtocol(v, s, c);
        protocol = v.Text(), suite = s.Text(), cipher = c.Text();
    }

    std::unique_ptr<char[]> block(new char[kBlock]);
    std::memset(block.get(), 's', kBlock);
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t sent = 0; sent < kStreamBytes && !e.Test(); sent += kBlock)
        client->Send(block.get(), kBlock, &e);
    server.join();
    if (e.Test()) Fail("send", e);
    if (serverError.Test() || received != kStreamBytes) Fail("receive", serverError);
    client->Close();
    return std::chrono::duration<double>(done - start).count();
}

// `openssl speed -evp` of the cipher, on blocks of 16384 bytes (a full TLS record): bytes per
// second, or 0 when it cannot be measured.
double OpensslSpeed(const std::string& name) {
    const std::string command =
        "openssl speed -evp '" + name + "' -seconds 3 -bytes 16384 -mr 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (!out) return 0;
    double rate = 0;
    char line[512];
    while (std::fgets(line, sizeof line, out))
        if (!std::strncmp(line, "+F:", 3)) {
            const char* last = std::strrchr(line, ':');
            rate = last ? std::atof(last + 1) : 0;
        }
    pclose(out);
    return rate;
}

void BM_TcpStream(benchmark::State& state) {
    for (auto _ : state) {
        tcpSeconds = Stream("127.0.0.1:0", "");
        state.SetIterationTime(tcpSeconds);
    }
    state.SetBytesProcessed(int64_t(kStreamBytes));
}

void BM_TlsStream(benchmark::State& state) {
    for (auto _ : state) {
        tlsSeconds = Stream("ssl:127.0.0.1:0", "ssl:");
        state.SetIterationTime(tlsSeconds);
    }
    state.SetBytesProcessed(int64_t(kStreamBytes));
    state.SetLabel(protocol + " " + suite);
}

void BM_OpensslSpeed(benchmark::State& state) {
    for (auto _ : state) {
        speedBytesPerSecond = OpensslSpeed(cipher);
        if (speedBytesPerSecond <= 0) {
            state.SkipWithError("openssl speed gave no figure");
            return;
        }
        state.SetIterationTime(double(kStreamBytes) / speedBytesPerSecond);
    }
    state.SetBytesProcessed(int64_t(kStreamBytes));
    state.SetLabel(cipher);
}

}  // namespace

BENCHMARK(BM_TcpStream)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TlsStream)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslSpeed)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    PrepareSslDir();
    // The server side allows TLS 1.3, as servers the client meets do.
    Tunables::Set("ssl.tls.version.max=13");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (tcpSeconds > 0 && tlsSeconds > 0)
        std::printf("1 GiB stream: TLS (%s, %s) %.0f MB/s, plain TCP %.0f MB/s: %.2f of TCP\n",
                    protocol.c_str(), suite.c_str(), kStreamBytes / tlsSeconds / 1e6,
                    kStreamBytes / tcpSeconds / 1e6, tcpSeconds / tlsSeconds);
    if (tcpSeconds > 0 && tlsSeconds > 0 && speedBytesPerSecond > 0) {
        // What TLS adds to the stream, against what OpenSSL takes to encrypt the same bytes.
        const double added = tlsSeconds - tcpSeconds;
        const double own = kStreamBytes / speedBytesPerSecond;
        std::printf(
            "openssl speed -evp %s (16384-byte blocks): %.0f MB/s, %.0f ms for 1 GiB; "
            "TLS adds %.0f ms to the stream: %.2f times OpenSSL's own\n",
            cipher.c_str(), speedBytesPerSecond / 1e6, own * 1e3, added * 1e3, added / own);
    }
    return 0;
}
