// Throughput of a 1 GiB stream over a TLS connection between our own endpoints, against the same
// stream over plain TCP, in pairs of runs that go first by turns (the receiver checks it got every
// byte); and what TLS adds to the stream's time against the time OpenSSL itself takes to encrypt
// the same bytes (`openssl speed -evp` of the cipher the connection negotiated).
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/ratioreporter.h"
#include "bench/scratch.h"
#include "net/netendpoint.h"
#include "net/netssltransport.h"
#include "support/error.h"
#include "support/tunables.h"

namespace {

constexpr uint64_t kStreamBytes = 1ull << 30;
constexpr int kBlock = 64 * 1024;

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

}  // namespace

int main() {
    bench::UseScratch("tls_bench");
    PrepareSslDir();
    // The server side allows TLS 1.3, as servers the client meets do.
    Tunables::Set("ssl.tls.version.max=13");
    bench::PrintMachine("tls_bench: a TLS stream against plain TCP");
    bench::PairedRuns runs("TLS", "TCP");
    runs.Run(
        bench::PairsOr(3), [] { return bench::Timing{Stream("ssl:127.0.0.1:0", "ssl:")}; },
        [] { return bench::Timing{Stream("127.0.0.1:0", "")}; });
    char line[256];
    std::snprintf(line, sizeof line, "throughput (median): TLS %.0f MB/s, TCP %.0f MB/s",
                  kStreamBytes / runs.MedianMeasured() / 1e6,
                  kStreamBytes / runs.MedianBaseline() / 1e6);
    runs.Note(line);
    runs.Note("checked: each receiver got all " + std::to_string(kStreamBytes) + " bytes");
    // What TLS adds to the stream, against what OpenSSL takes to encrypt the same bytes.
    if (const double speed = OpensslSpeed(cipher); speed > 0) {
        const double added = runs.MedianMeasured() - runs.MedianBaseline();
        const double own = kStreamBytes / speed;
        std::snprintf(line, sizeof line,
                      "openssl speed -evp %s (16384-byte blocks): %.0f MB/s, %.0f ms for 1 GiB; "
                      "TLS adds %.0f ms (medians): %.2f times OpenSSL's own",
                      cipher.c_str(), speed / 1e6, own * 1e3, added * 1e3, added / own);
        runs.Note(line);
    }
    runs.Print("tls, a 1 GiB stream in 64 KiB blocks (" + protocol + ", " + suite + ")");
    return 0;
}
