// TLS endpoint, transport and credentials: handshakes with the stand-in server (protocol
// versions, server name, key fingerprint, failures, time-out, interruption), the contexts made
// once under concurrent first connections, large transfers both ways at once and an abrupt
// close between our own endpoints, the listening side's credential files, and the chain and
// subject checks over the test certificates.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/netendpoint.h"
#include "net/netsslcredentials.h"
#include "net/netssltransport.h"
#include "net/tlssettings.h"
#include "standin/standinprocess.h"
#include "standin/tlscerts.h"
#include "support/error.h"
#include "support/msgrpc.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"
#include "support/tunables.h"

namespace {

std::string Fmt(const Error& e) {
    StrBuf out;
    e.Fmt(out);
    return std::string(out.Text(), out.Length());
}

const char kRemovePrefix[] = ".\n\tRemove SSL protocol prefix from Z8PORT or fix the TLS settings.";

// A client connection through the endpoint of a port string, handshake included.
struct TlsConnection {
    explicit TlsConnection(const std::string& port, KeepAlive* keep = nullptr) {
        endpoint = NetEndPoint::Create(StrBuf(port.c_str()), &e);
        if (!e.Test()) transport = endpoint->Connect(&e);
        if (e.Test()) return;
        if (keep) transport->SetBreak(keep);
        transport->DoHandshake(&e);
    }
    std::string Fingerprint() {
        StrBuf fp;
        transport->GetPeerFingerprint(fp);
        return fp.Text();
    }
    std::unique_ptr<NetEndPoint> endpoint;
    std::unique_ptr<NetTransport> transport;
    Error e;
};

// The text of the stand-in's n-th "tls" event (connection n, from 1).
std::string TlsEvent(const StandinProcess& server, int conn) {
    const std::string key = "{\"conn\": " + std::to_string(conn) + ", \"event\": \"tls\"";
    if (!server.WaitForRecord(key)) return "";
    for (const std::string& line : server.RecordLines()) {
        if (line.rfind(key, 0) != 0) continue;
        const size_t at = line.find("\"text\": \"") + 9;
        return line.substr(at, line.rfind('"') - at);
    }
    return "";
}

std::string StandinPort(const StandinProcess& server, const char* host = "127.0.0.1") {
    return std::string("ssl:") + host + ":" + std::to_string(server.PortNumber());
}

class FlagKeepAlive : public KeepAlive {
public:
    int IsAlive() override { return alive.load(); }
    std::atomic<int> alive{1};
};

// A listening TCP socket that never accepts: the kernel completes the TCP connection and then
// nothing ever answers.
struct SilentServer {
    SilentServer() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
    }
    ~SilentServer() { close(fd); }
    std::string Port() const { return "ssl:127.0.0.1:" + std::to_string(port); }
    int fd = -1;
    int port = 0;
};

// An SSL directory holding a key and certificate of the test set, private to its owner.
struct SslDir {
    explicit SslDir(const std::string& key = "server.key", const std::string& cert = "server.pem") {
        namespace fs = std::filesystem;
        chmod(dir.Path().c_str(), 0700);
        if (!key.empty()) Copy(TlsCerts::Path(key), dir / "privatekey.txt");
        if (!cert.empty()) Copy(TlsCerts::Path(cert), dir / "certificate.txt");
        env.Set("Z8SSLDIR", dir.Path());
    }
    static void Copy(const std::string& from, const std::string& to) {
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        chmod(to.c_str(), 0600);
    }
    TempDir dir{"z8ssldir"};
    ScopedEnv env;
};

X509Ptr LoadCert(const std::string& name) {
    FILE* f = std::fopen(TlsCerts::Path(name).c_str(), "r");
    if (!f) return nullptr;
    X509Ptr cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return cert;
}

struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;

// A self-signed certificate whose common name holds exactly the bytes given (NUL included).
X509Ptr CertWithCommonName(const std::string& cn) {
    EvpPkeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    // Stored as given, without the length limit of a common name, as a hostile server may.
    X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_UTF8STRING,
                               reinterpret_cast<const unsigned char*>(cn.data()), int(cn.size()),
                               -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_sign(cert.get(), key.get(), EVP_sha256());
    return cert;
}

class NetSsl : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(TlsCerts::Dir().empty()) << "no test certificates"; }
};

TEST_F(NetSsl, VersionRangeFollowsTheTunables) {
    struct Case {
        SslVersionSettings settings;
        bool client;
        int min, max;
    };
    SslVersionSettings defaults;
    SslVersionSettings sharedMin13 = defaults;
    sharedMin13.min = 13, sharedMin13.minSet = true;
    SslVersionSettings bothSet = sharedMin13;
    bothSet.clientMin = 11, bothSet.clientMinSet = true;
    SslVersionSettings low = defaults;
    low.clientMin = 9, low.clientMinSet = true, low.clientMax = 9, low.clientMaxSet = true;
    const Case cases[] = {
        {defaults, true, 12, 13},     // the client offers TLS 1.2 and 1.3
        {defaults, false, 10, 12},    // the server accepts TLS 1.0 to 1.2
        {sharedMin13, true, 13, 13},  // the shared minimum moves the client's
        {sharedMin13, false, 13, 12}, {bothSet, true, 11, 13},  // the client's own wins when set
        {low, true, 10, 10},                                    // clamped
    };
    for (const Case& c : cases) {
        int min = 0, max = 0;
        c.settings.Range(c.client, min, max);
        EXPECT_EQ(min, c.min);
        EXPECT_EQ(max, c.max);
    }
    StrBuf text;
    NetSslTransport::FormatOpenSslVersion(0x1010107fUL, text);
    EXPECT_STREQ(text.Text(), "1.1.1");
}

TEST_F(NetSsl, HandshakeSendsTheHostAsWrittenAndFingerprintsThePublicKey) {
    TlsSettings settings("ssl.client.ca.path=" + TlsCerts::Path("ca.pem"));
    StandinProcess server(TlsCerts::ServerOptions());
    ASSERT_TRUE(server.Ok());
    int conn = 0;
    for (const char* host : {"localhost", "127.0.0.1"}) {
        TlsConnection c(StandinPort(server, host));
        ASSERT_FALSE(c.e.Test()) << Fmt(c.e);
        // What the openssl command computes over the public key's DER form.
        EXPECT_EQ(c.Fingerprint(), TlsCerts::Fingerprint("server"));
        EXPECT_EQ(c.Fingerprint().size(), 59u);
        StrBuf kind;
        c.transport->GetEncryptionType(kind);
        EXPECT_STREQ(kind.Text(), "encrypted");
        ASSERT_NE(c.transport->GetPeerCredentials(), nullptr);
        EXPECT_FALSE(c.transport->GetPeerCredentials()->IsSelfSigned());
        EXPECT_EQ(TlsEvent(server, ++conn), std::string("version=TLSv1.3 sni=") + host);
    }
}

TEST_F(NetSsl, ProtocolVersionsAreBoundedOnBothSides) {
    struct Case {
        std::vector<std::string> standin;
        std::string tunables;
        std::string want;  // the negotiated version, or "" for a refused handshake
    };
    const Case cases[] = {
        {{"--tls-max", "1.2"}, "", "TLSv1.2"},
        {{}, "ssl.client.tls.version.max=12", "TLSv1.2"},
        {{"--tls-min", "1.3"}, "ssl.client.tls.version.max=12", ""},
        // A client never offers TLS 1.0 or 1.1 by default.
        {{"--tls-min", "1.0", "--tls-max", "1.1"}, "", ""},
    };
    for (const Case& c : cases) {
        TlsSettings settings(c.tunables);
        std::vector<std::string> options = TlsCerts::ServerOptions();
        options.insert(options.end(), c.standin.begin(), c.standin.end());
        StandinProcess server(options);
        ASSERT_TRUE(server.Ok());
        TlsConnection conn(StandinPort(server));
        if (!c.want.empty()) {
            EXPECT_FALSE(conn.e.Test()) << Fmt(conn.e);
            EXPECT_EQ(TlsEvent(server, 1), "version=" + c.want + " sni=127.0.0.1");
            continue;
        }
        const std::string text = Fmt(conn.e);
        const std::string head = "SSL connect to " + StandinPort(server) +
                                 " failed  (SSL protocol error)" + kRemovePrefix +
                                 "\nSSL protocol: ";
        EXPECT_EQ(text.substr(0, head.size()), head) << text;
        EXPECT_GT(text.size(), head.size());
        EXPECT_TRUE(conn.e.CheckIds(MsgRpc::SslProtocol));
    }
}

TEST_F(NetSsl, SilentServerEndsAtTheTimeOutOrSoonerWhenInterrupted) {
    SilentServer silent;
    ASSERT_GT(silent.port, 0);
    {
        TlsSettings settings("ssl.client.timeout=1");
        TlsConnection c(silent.Port());
        EXPECT_EQ(Fmt(c.e), "SSL connect to " + silent.Port() + " failed  (timeout after 1000ms)" +
                                kRemovePrefix);
    }
    {
        TlsSettings settings;
        FlagKeepAlive keep;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            keep.alive = 0;
        });
        TlsConnection c(silent.Port(), &keep);
        stopper.join();
        EXPECT_EQ(Fmt(c.e), "SSL connect to " + silent.Port() + " failed  (interrupted)" +
                                kRemovePrefix + "\nTCP receive interrupted by client.");
        EXPECT_TRUE(c.e.CheckId(MsgRpc::TcpRecvInterrupted));
    }
}

TEST_F(NetSsl, ExpiredServerCertificateFailsTheHandshake) {
    TlsSettings settings;
    StandinProcess server(TlsCerts::ServerOptions("expired"));
    ASSERT_TRUE(server.Ok());
    TlsConnection c(StandinPort(server));
    EXPECT_EQ(Fmt(c.e), "Certificate date range invalid.");
}

TEST_F(NetSsl, ContextsAreMadeOnceUnderConcurrentFirstConnections) {
    TlsSettings settings;
    StandinProcess server(TlsCerts::ServerOptions());
    ASSERT_TRUE(server.Ok());
    const int before = NetSslTransport::ContextsMadeForTest();
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<std::string> fingerprints(kThreads), failures(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++)
        threads.emplace_back([&, i] {
            ready++;
            while (ready.load() < kThreads) std::this_thread::yield();
            TlsConnection c(StandinPort(server));
            failures[i] = Fmt(c.e);
            if (c.transport) fingerprints[i] = c.Fingerprint();
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(NetSslTransport::ContextsMadeForTest() - before, 1);
    for (int i = 0; i < kThreads; i++) {
        EXPECT_EQ(failures[i], "");
        EXPECT_EQ(fingerprints[i], TlsCerts::Fingerprint("server"));
    }
}

TEST_F(NetSsl, TrustedCertificatesComeFromTheCaPathOrTheSystem) {
    StandinProcess server(TlsCerts::ServerOptions());
    ASSERT_TRUE(server.Ok());
    struct Case {
        std::string path;
        bool verified;
    };
    const Case cases[] = {
        {TlsCerts::Path("ca.pem"), true},    // a file
        {TlsCerts::Path("cadir"), true},     // a hashed directory
        {TlsCerts::Path("missing"), false},  // the system's store, which knows no test CA
        {"", false},
    };
    for (const Case& c : cases) {
        TlsSettings settings("ssl.client.ca.path=" + c.path);
        TlsConnection conn(StandinPort(server));
        ASSERT_FALSE(conn.e.Test()) << Fmt(conn.e);
        Error e;
        conn.transport->GetPeerCredentials()->ValidateChain(false, &e);
        EXPECT_EQ(e.Test(), !c.verified) << c.path << ": " << Fmt(e);
    }
}

// Our own endpoints on both sides: a listening TLS endpoint with the test server's
// credentials, a client connected to it and the accepted transport, handshakes done.
struct OwnPair {
    // With the given TLS tunables; by default both sides allow TLS 1.3.
    explicit OwnPair(const std::string& tunables = "ssl.tls.version.max=13") : settings(tunables) {
        Error e;
        listener = NetEndPoint::Create(StrBuf("ssl:127.0.0.1:0"), &e);
        listener->Listen(&e);
        EXPECT_FALSE(e.Test()) << Fmt(e);
        const std::string address = listener->GetListenAddress(2)->Text();
        port = "ssl:127.0.0.1:" + address.substr(address.rfind(':') + 1);
    }
    // Connects and runs both handshakes; the client's failure stays in client->e, the
    // accepting side's goes to serverError.
    void Handshake(Error* serverError) {
        std::thread serverSide([&] {
            accepted = listener->Accept(nullptr, serverError);
            if (!serverError->Test()) accepted->DoHandshake(serverError);
        });
        client = std::make_unique<TlsConnection>(port);
        serverSide.join();
    }
    // Connects and runs both handshakes; false with the failure in the test's output.
    bool Connect() {
        Error serverError;
        Handshake(&serverError);
        EXPECT_FALSE(client->e.Test()) << Fmt(client->e);
        EXPECT_FALSE(serverError.Test()) << Fmt(serverError);
        return !client->e.Test() && !serverError.Test();
    }
    TlsSettings settings;
    SslDir sslDir;
    std::unique_ptr<NetEndPoint> listener;
    std::string port;
    std::unique_ptr<NetTransport> accepted;
    std::unique_ptr<TlsConnection> client;
};

// The accepting side allows TLS 1.0 to 1.2 unless its version tunables say otherwise: a client
// that offers TLS 1.3 only is refused, and the default client settles on TLS 1.2.
TEST_F(NetSsl, DefaultServerRefusesAClientOfferingTls13Only) {
    struct Case {
        std::string tunables;
        std::string want;  // the negotiated version, or "" for a refused handshake
    };
    const Case cases[] = {
        {"", "TLSv1.2"},
        {"ssl.client.tls.version.min=13", ""},
        {"ssl.client.tls.version.min=13,ssl.tls.version.max=13", "TLSv1.3"},
    };
    for (const Case& c : cases) {
        OwnPair pair(c.tunables);
        Error serverError;
        pair.Handshake(&serverError);
        const Error& clientError = pair.client->e;
        if (!c.want.empty()) {
            EXPECT_FALSE(clientError.Test()) << c.tunables << ": " << Fmt(clientError);
            EXPECT_FALSE(serverError.Test()) << c.tunables << ": " << Fmt(serverError);
            auto* accepted = dynamic_cast<NetSslTransport*>(pair.accepted.get());
            ASSERT_NE(accepted, nullptr);
            StrBuf version, suite, cipher;
            accepted->GetProtocol(version, suite, cipher);
            EXPECT_EQ(std::string(version.Text()), c.want) << c.tunables;
            continue;
        }
        EXPECT_TRUE(clientError.CheckIds(MsgRpc::SslProtocol)) << Fmt(clientError);
        const std::string text = Fmt(serverError);
        const std::string head =
            "SSL connection accept failed  (SSL protocol error).\n\tClient must add SSL protocol "
            "prefix to Z8PORT.\nSSL protocol: ";
        EXPECT_EQ(text.substr(0, head.size()), head) << text;
        EXPECT_NE(text.find("unsupported protocol"), std::string::npos) << text;
    }
}

// Every byte arrives intact while both ends send at once; a peer that closes without a TLS
// close is a receive failure.
TEST_F(NetSsl, LargeTransfersBothWaysAtOnceThenAnAbruptClose) {
    OwnPair pair;
    StrBuf fingerprint;
    pair.listener->GetFingerprint(fingerprint);
    EXPECT_EQ(std::string(fingerprint.Text()), TlsCerts::Fingerprint("server"));
    StrBuf expiry;
    pair.listener->GetExpiration(expiry);
    EXPECT_TRUE(expiry.Length());
    ASSERT_TRUE(pair.Connect());

    constexpr size_t kSize = 16u << 20;
    auto pattern = [](int side) {
        std::string data(kSize, '\0');
        for (size_t i = 0; i < kSize; i++) data[i] = char((i * 7 + side * 13 + (i >> 12)) & 0xff);
        return data;
    };
    const std::string fromClient = pattern(1), fromServer = pattern(2);
    // Sends everything and receives as much, in whichever direction can move.
    auto pump = [](NetTransport* t, const std::string& out, std::string& in, Error* err) {
        std::vector<char> sent(out.begin(), out.end());
        in.assign(kSize, '\0');
        NetIoPtrs io;
        io.sendPtr = sent.data();
        io.sendEnd = sent.data() + sent.size();
        io.recvPtr = in.data();
        io.recvEnd = in.data() + in.size();
        while ((io.sendPtr < io.sendEnd || io.recvPtr < io.recvEnd) && !err->Test())
            if (!t->SendOrReceive(io, err, err)) break;
        in.resize(size_t(io.recvPtr - in.data()));
    };
    std::string atServer, atClient;
    Error serverError, clientError;
    std::thread serverSide([&] { pump(pair.accepted.get(), fromServer, atServer, &serverError); });
    pump(pair.client->transport.get(), fromClient, atClient, &clientError);
    serverSide.join();
    ASSERT_FALSE(clientError.Test()) << Fmt(clientError);
    ASSERT_FALSE(serverError.Test()) << Fmt(serverError);
    EXPECT_TRUE(atClient == fromServer);
    EXPECT_TRUE(atServer == fromClient);

    // The client's close sends no TLS close of its own.
    pair.client->transport->Close();
    char byte;
    Error closed;
    EXPECT_EQ(pair.accepted->Receive(&byte, 1, &closed), -1);
    EXPECT_EQ(Fmt(closed),
              "SSL receive failed.\nread: SSL_read encountered an EOF.: end of stream");
    StrBuf none;
    pair.accepted->GetPeerFingerprint(none);
    EXPECT_EQ(none.Length(), 0u);  // the accepting side has no peer key
}

// Writing to a peer that went away is an error; it never raises a SIGPIPE that would end the
// process (this one keeps the default action).
TEST_F(NetSsl, WritingToAPeerThatWentAwayFailsWithoutSigpipe) {
    OwnPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.accepted->Close();
    const std::string block(1u << 20, 'x');
    Error e;
    for (int i = 0; i < 64 && !e.Test(); i++)
        pair.client->transport->Send(block.data(), int(block.size()), &e);
    EXPECT_TRUE(e.CheckIds(MsgRpc::SslSend)) << Fmt(e);
}

// Send returns only once the socket has taken every record: a caller that then waits on
// something else must not leave the end of its data behind in the transport. The peer reads
// slowly through small socket buffers, so the socket is full when the last records are made.
TEST_F(NetSsl, SendLeavesNoRecordBehind) {
    OwnPair pair;
    ASSERT_TRUE(pair.Connect());
    const int small = 32768;
    setsockopt(pair.client->transport->GetFd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(pair.accepted->GetFd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // A tail that never comes ends the reader's wait instead of hanging the test.
    pair.accepted->SetMaxWait(60000);

    const std::string data(2u << 20, 'd');
    std::string got;
    Error serverError;
    std::thread reader([&] {
        char buffer[4096];
        while (got.size() < data.size()) {
            const int n = pair.accepted->Receive(buffer, sizeof buffer, &serverError);
            if (n <= 0) break;
            got.append(buffer, size_t(n));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    Error e;
    pair.client->transport->Send(data.data(), int(data.size()), &e);
    reader.join();
    EXPECT_FALSE(e.Test()) << Fmt(e);
    EXPECT_FALSE(serverError.Test()) << Fmt(serverError);
    EXPECT_EQ(got.size(), data.size());
}

// A TCP relay between a client and a listening port. Once `split` is set, it passes on what the
// server sends all but its last byte, which follows a moment later: the client then holds part
// of a record.
struct SplittingRelay {
    explicit SplittingRelay(int target) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
        relay = std::thread([this, target] {
            client = accept(listener, nullptr, nullptr);
            server = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(uint16_t(target));
            if (connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
            std::thread up([this] { Forward(client, server, false); });
            Forward(server, client, true);
            up.join();
        });
    }
    ~SplittingRelay() {
        shutdown(client, SHUT_RDWR);
        shutdown(server, SHUT_RDWR);
        shutdown(listener, SHUT_RDWR);
        relay.join();
        close(client);
        close(server);
        close(listener);
    }
    void Forward(int from, int to, bool splitting) {
        char buffer[65536];
        ssize_t n;
        while ((n = read(from, buffer, sizeof buffer)) > 0) {
            ssize_t first = splitting && split ? n - 1 : n;
            if (write(to, buffer, size_t(first)) != first) break;
            if (first == n) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (write(to, buffer + first, 1) != 1) break;
        }
        shutdown(to, SHUT_WR);
    }
    int listener = -1, client = -1, server = -1, port = 0;
    std::atomic<bool> split{false};
    std::thread relay;
};

// Part of a record inside the session is no input yet: the receive waits for the socket
// instead of asking the session again and again while the rest is on its way.
TEST_F(NetSsl, PartOfARecordIsWaitedForOnTheSocket) {
    OwnPair pair;
    const int target = std::stoi(pair.port.substr(pair.port.rfind(':') + 1));
    SplittingRelay relay(target);
    pair.port = "ssl:127.0.0.1:" + std::to_string(relay.port);
    ASSERT_TRUE(pair.Connect());
    relay.split = true;
    Error e;
    pair.accepted->Send("hello", 5, &e);
    ASSERT_FALSE(e.Test()) << Fmt(e);

    Tunables::Set("ssl=4");
    testing::internal::CaptureStdout();
    char buffer[5] = {};
    const int n = pair.client->transport->Receive(buffer, sizeof buffer, &e);
    std::fflush(stdout);
    const std::string trace = testing::internal::GetCapturedStdout();
    Tunables::Set("ssl=0");
    EXPECT_EQ(std::string(buffer, size_t(std::max(n, 0))), "hello") << Fmt(e);
    size_t asks = 0;
    for (size_t at = 0;
         (at = trace.find("SSL_read returned SSL_ERROR_WANT_READ", at)) != std::string::npos; at++)
        asks++;
    // Once per arrival of part of a record, not once per turn of a loop.
    EXPECT_LE(asks, 4u) << trace.substr(0, 2000);
}

// Sending on a connection that is already closed is a failure, over TLS and over TCP alike.
TEST_F(NetSsl, SendAfterCloseFails) {
    OwnPair pair;
    ASSERT_TRUE(pair.Connect());
    Error e;
    std::unique_ptr<NetEndPoint> tcpListener = NetEndPoint::Create(StrBuf("127.0.0.1:0"), &e);
    tcpListener->Listen(&e);
    std::unique_ptr<NetEndPoint> tcp =
        NetEndPoint::Create(StrBuf(tcpListener->GetListenAddress(2)->Text()), &e);
    std::unique_ptr<NetTransport> tcpClient = tcp->Connect(&e);
    ASSERT_FALSE(e.Test()) << Fmt(e);
    struct Case {
        NetTransport* transport;
        const char* want;
    };
    const Case cases[] = {{pair.client->transport.get(), "SSL send failed."},
                          {tcpClient.get(), "TCP send failed."}};
    for (const Case& c : cases) {
        c.transport->Close();
        Error failed;
        c.transport->Send("x", 1, &failed);
        EXPECT_EQ(Fmt(failed), c.want);
    }
}

TEST_F(NetSsl, MaxWaitEndsASilentReceive) {
    OwnPair pair;
    Tunables::Set("net.maxwait=1");
    ASSERT_TRUE(pair.Connect());
    char byte;
    Error e;
    EXPECT_EQ(pair.client->transport->Receive(&byte, 1, &e), -1);
    EXPECT_EQ(Fmt(e), "TCP receive exceeded maximum configured duration of 1 seconds.");
}

// A client that does not speak TLS is told so in the clear, and the connection ends.
TEST_F(NetSsl, PlainClientOfATlsServerIsToldSo) {
    OwnPair pair;
    Error e;
    std::unique_ptr<NetTransport> accepted;
    std::unique_ptr<NetEndPoint> plain =
        NetEndPoint::Create(StrBuf(pair.port.substr(4).c_str()), &e);
    std::unique_ptr<NetTransport> client = plain->Connect(&e);
    ASSERT_FALSE(e.Test()) << Fmt(e);
    client->Send("not a TLS record", 16, &e);
    accepted = pair.listener->Accept(nullptr, &e);
    ASSERT_TRUE(accepted) << Fmt(e);
    Error mismatch;
    accepted->CheckForSslMismatch(&mismatch);
    EXPECT_EQ(Fmt(mismatch),
              "Failed client connect, server using SSL.\nClient must add SSL protocol prefix to "
              "Z8PORT.");
    accepted->Send("told", 4, &e);
    char buffer[8] = {};
    EXPECT_EQ(client->Receive(buffer, sizeof buffer, &e), 4);
    EXPECT_STREQ(buffer, "told");
}

TEST_F(NetSsl, ListeningNeedsPrivateCredentialFiles) {
    TlsSettings settings;
    struct Case {
        std::string key, cert;
        int dirMode;
        std::string want;
    };
    const Case cases[] = {
        {"server.key", "server.pem", 0755,
         "Z8SSLDIR directory or key and certificate files not secure."},
        {"server.key", "", 0700, "Either privatekey.txt or certificate.txt files do not exist."},
        {"wild.key", "wild.pem", 0700, "Fail load key, not of type RSA."},
        {"expired.key", "expired.pem", 0700, "Certificate date range invalid."},
    };
    for (const Case& c : cases) {
        SslDir dir(c.key, c.cert);
        chmod(dir.dir.Path().c_str(), mode_t(c.dirMode));
        Error e;
        std::unique_ptr<NetEndPoint> ep = NetEndPoint::Create(StrBuf("ssl:127.0.0.1:0"), &e);
        ep->Listen(&e);
        EXPECT_EQ(Fmt(e), c.want);
    }
    ScopedEnv env;
    env.Set("Z8SSLDIR", TlsCerts::Path("no-such-directory"));
    Error e;
    std::unique_ptr<NetEndPoint> ep = NetEndPoint::Create(StrBuf("ssl:127.0.0.1:0"), &e);
    ep->Listen(&e);
    EXPECT_EQ(Fmt(e), "Z8SSLDIR not defined or does not reference a valid directory.");
    Error check;
    ep->CheckListen(&check);
    EXPECT_EQ(Fmt(check), "Invalid operation for SSL on ssl:127.0.0.1:0.");
}

TEST_F(NetSsl, SubjectMatchesHostCommonNameWildcardOrAlternativeNames) {
    struct Case {
        const char* cert;
        const char* host;  // null: none
        const char* ip;    // null: none
        bool match;
    };
    const Case cases[] = {
        {"plain", "HOST.example.com", nullptr, true},  // the common name, without case
        {"plain", "other.example.com", nullptr, false},
        {"wild", "a.example.com", nullptr, true},  // one label in front of the domain
        {"wild", "A.example.com", nullptr, true},
        {"wild", "example.com", nullptr, false},
        {"wild", "b.a.example.com", nullptr, false},
        {"wild", "a.EXAMPLE.com", nullptr, false},  // the domain compares byte for byte
        {"san", "a.example.com", nullptr, true},
        {"san", "b.example.COM", nullptr, true},
        {"san", "c.example.com", "10.1.2.3", true},  // an IP alternative name
        {"san", "c.example.com", "::1", true},
        {"san", nullptr, "10.1.2.4", false},
        {"san", "unrelated.test", nullptr, true},
        {"server", "localhost", "127.0.0.1", true},
    };
    for (const Case& c : cases) {
        X509Ptr cert = LoadCert(std::string(c.cert) + ".pem");
        ASSERT_TRUE(cert);
        NetSslCredentials credentials;
        Error e;
        credentials.SetPeerCertificate(cert.get(), nullptr, nullptr, &e);
        ASSERT_FALSE(e.Test()) << Fmt(e);
        StrBuf host(c.host ? c.host : ""), ip(c.ip ? c.ip : "");
        credentials.ValidateSubject(c.host ? &host : nullptr, c.ip ? &ip : nullptr, &e);
        EXPECT_EQ(!e.Test(), c.match) << c.cert << " " << (c.host ? c.host : "") << " "
                                      << (c.ip ? c.ip : "") << ": " << Fmt(e);
    }
    X509Ptr cert = LoadCert("wild.pem");
    NetSslCredentials credentials;
    Error e;
    credentials.SetPeerCertificate(cert.get(), nullptr, nullptr, &e);
    StrBuf host("example.com");
    credentials.ValidateSubject(&host, nullptr, &e);
    EXPECT_EQ(Fmt(e), "Certificate's subject (*.example.com) doesn't match Z8PORT (example.com).");

    // A common name with a NUL byte inside names no host, not the part before the NUL.
    X509Ptr nul = CertWithCommonName(std::string("good.example\0.evil.test", 22));
    NetSslCredentials tricked;
    Error n;
    tricked.SetPeerCertificate(nul.get(), nullptr, nullptr, &n);
    ASSERT_FALSE(n.Test()) << Fmt(n);
    StrBuf good("good.example");
    tricked.ValidateSubject(&good, nullptr, &n);
    EXPECT_TRUE(n.CheckId(MsgRpc::SslSubjectMismatch)) << Fmt(n);

    // Nor does one too long to be read whole name the part that was read.
    const std::string front(255, 'a');
    X509Ptr longName = CertWithCommonName(front + ".evil.test");
    NetSslCredentials cut;
    Error l;
    cut.SetPeerCertificate(longName.get(), nullptr, nullptr, &l);
    ASSERT_FALSE(l.Test()) << Fmt(l);
    StrBuf frontHost(front.c_str());
    cut.ValidateSubject(&frontHost, nullptr, &l);
    EXPECT_TRUE(l.CheckId(MsgRpc::SslSubjectMismatch)) << Fmt(l);
}

TEST_F(NetSsl, ChainValidationAcceptsOnlyAnchoredVerifiedChains) {
    struct Case {
        const char* cert;
        std::vector<const char*> trusted;
        bool withIntermediate;  // the server sends "mid" along
        int depthLimit;         // -1: OpenSSL's default
        bool lenient;
        bool selfSigned;
        std::string want;
    };
    const std::string chainFailed = "Certificate chain failed validation.";
    const Case cases[] = {
        {"server", {"ca.pem"}, false, -1, false, false, ""},
        {"deep", {"ca.pem"}, true, -1, false, false, ""},
        // A chain longer than allowed is cut short, so it reaches no trusted root either.
        {"deep", {"ca.pem"}, true, 0, false, false, chainFailed},
        {"deep", {"ca.pem"}, true, 0, true, false, chainFailed},
        // Not anchored: never accepted, lenient or not. An issuer that cannot be found stops
        // verification at depth 0, as for a certificate that is its own issuer.
        {"deep", {"ca.pem"}, false, -1, true, true, chainFailed},
        {"server", {}, false, -1, false, true, chainFailed},
        {"server", {}, false, -1, true, true, chainFailed},
        // Self-signed and trusted by no store: told as self-signed, and no valid chain.
        {"self", {"ca.pem"}, false, -1, true, true, chainFailed},
        {"self", {}, false, -1, false, true, chainFailed},
        // A self-signed certificate the store trusts verifies at depth 0 only.
        {"self", {"self.pem"}, false, -1, false, true, ""},
    };
    for (const Case& c : cases) {
        X509Ptr cert = LoadCert(std::string(c.cert) + ".pem");
        StorePtr store(X509_STORE_new());
        for (const char* name : c.trusted) {
            X509Ptr t = LoadCert(name);
            X509_STORE_add_cert(store.get(), t.get());
        }
        if (c.depthLimit >= 0) X509_STORE_set_depth(store.get(), c.depthLimit);
        X509Ptr mid = LoadCert("mid.pem");
        struct ChainFree {
            void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
        };
        std::unique_ptr<STACK_OF(X509), ChainFree> chain(sk_X509_new_null());
        if (c.withIntermediate) sk_X509_push(chain.get(), mid.get());
        NetSslCredentials credentials;
        Error e;
        credentials.SetPeerCertificate(cert.get(), chain.get(), store.get(), &e);
        ASSERT_FALSE(e.Test()) << Fmt(e);
        EXPECT_EQ(credentials.IsSelfSigned(), c.selfSigned) << c.cert;
        credentials.ValidateChain(c.lenient, &e);
        // Shown newest first: the verdict, then what OpenSSL found.
        const std::string text = Fmt(e);
        EXPECT_EQ(text.substr(0, c.want.empty() ? std::string::npos : c.want.size()), c.want)
            << c.cert << ": " << text;
    }
    // Never verified at all (no store): not valid.
    X509Ptr cert = LoadCert("server.pem");
    NetSslCredentials credentials;
    Error e;
    credentials.SetPeerCertificate(cert.get(), nullptr, nullptr, &e);
    credentials.ValidateChain(true, &e);
    EXPECT_TRUE(e.CheckIds(MsgRpc::SslCertInvalid)) << Fmt(e);

    // An expired certificate is refused outright and leaves no fingerprint.
    X509Ptr old = LoadCert("expired.pem");
    NetSslCredentials expired;
    Error dates;
    expired.SetPeerCertificate(old.get(), nullptr, nullptr, &dates);
    EXPECT_EQ(Fmt(dates), "Certificate date range invalid.");
    EXPECT_EQ(expired.GetFingerprint().Length(), 0u);
}

}  // namespace
