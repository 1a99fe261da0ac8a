// TCP endpoint and transport over loopback: connect and accept, time-outs, interrupt, end of
// stream, the second address family, port range, keepalive settings and the close wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/netbuffer.h"
#include "net/netendpoint.h"
#include "net/nettcpendpoint.h"
#include "net/nettcptransport.h"
#include "support/error.h"
#include "support/tunables.h"

namespace {

using Clock = std::chrono::steady_clock;

// Trace lines go through stdio: flush them into the capture before reading it.
std::string EndCapture() {
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::string Fmt(const Error& e) {
    StrBuf out;
    e.Fmt(out);
    return out.Text();
}

long Millis(Clock::time_point since) {
    return long(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// What a loaded machine (every core busy, a sanitizer build) may add to a wait that ends at its
// time: the bounds on how long a wait took allow this much over it. Each wait that should not
// happen at all is made longer than that, so the bounds still tell the two apart.
constexpr long kSlackMs = 5000;

// Restores the tunables a test changes.
class TunableGuard {
public:
    explicit TunableGuard(const char* settings) {
        StrBuf list(settings);
        Tunables::Set(list.Text());
    }
    ~TunableGuard() {
        Tunables::Set(
            "net.maxwait=0,net.maxclosewait=1000,net.keepalive.idle=0,"
            "net.keepalive.interval=0,net.keepalive.disable=0,net=-1,ssl=-1");
    }
};

bool HaveIPv6Loopback() {
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A listening endpoint on a loopback port, a connected client and the accepted server side.
struct Loopback {
    explicit Loopback(const char* listenAt = "127.0.0.1:0") {
        Error e;
        server = NetEndPoint::Create(StrBuf(listenAt), &e);
        server->Listen(&e);
        EXPECT_FALSE(e.Test()) << Fmt(e);
        port = NetUtilsPort();
    }
    int NetUtilsPort() {
        StrBuf a(*server->GetListenAddress(2));
        const char* colon = strrchr(a.Text(), ':');
        return colon ? atoi(colon + 1) : 0;
    }
    std::string PortString(const char* prefix, const char* host) const {
        return std::string(prefix) + host + ":" + std::to_string(port);
    }
    void Connect(const std::string& portString) {
        Error e;
        client = NetEndPoint::Create(StrBuf(portString.c_str()), &e);
        clientTransport = client->Connect(&e);
        ASSERT_TRUE(clientTransport) << Fmt(e);
        serverTransport = server->Accept(nullptr, &e);
        ASSERT_TRUE(serverTransport) << Fmt(e);
    }
    std::unique_ptr<NetEndPoint> server, client;
    // The client closes first, so the server side never waits for it.
    std::unique_ptr<NetTransport> serverTransport, clientTransport;
    int port = 0;
};

class FlagKeepAlive : public KeepAlive {
public:
    int IsAlive() override { return alive.load(); }
    std::atomic<int> alive{1};
};

TEST(NetTcp, ConnectAcceptAndExchange) {
    Loopback lb;
    ASSERT_GT(lb.port, 0);
    lb.Connect(lb.PortString("", "127.0.0.1"));
    Error e;
    lb.clientTransport->Send("hello", 5, &e);
    char buf[16] = {};
    EXPECT_EQ(lb.serverTransport->Receive(buf, sizeof buf, &e), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_FALSE(e.Test());

    const std::string port = std::to_string(lb.port);
    EXPECT_EQ(lb.clientTransport->GetPeerAddress(2)->Text(), "127.0.0.1:" + port);
    EXPECT_STREQ(lb.clientTransport->GetPeerAddress(4)->Text(), "127.0.0.1");
    EXPECT_EQ(lb.clientTransport->GetPeerAddress(4 | 2)->Text(), "127.0.0.1:" + port);
    EXPECT_EQ(lb.serverTransport->GetPortNum(), lb.port);
    EXPECT_EQ(lb.serverTransport->IsAccepted(), 1);
    EXPECT_EQ(lb.clientTransport->IsAccepted(), 0);
    EXPECT_FALSE(lb.clientTransport->IsSockIPv6());
    EXPECT_EQ(lb.clientTransport->IsNetworkSocket(), 1);
    EXPECT_GT(lb.clientTransport->GetSendBuffering(), 0);
    EXPECT_GT(lb.clientTransport->GetRecvBuffering(), 0);
    EXPECT_EQ(lb.clientTransport->IsAlive(), 1);
    EXPECT_EQ(lb.clientTransport->IsFlowControlled(), 0);  // net.autotune is 1
}

// The sizes the protocol message reports are what the connected socket reports, whether the
// kernel tunes the receive buffer or the endpoint set it.
TEST(NetTcp, BufferSizesAreThoseOfTheConnectedSocket) {
    for (const char* settings : {"net.autotune=1", "net.autotune=0,net.tcpsize=262144"}) {
        TunableGuard guard(settings);
        Loopback lb;
        for (int connection = 0; connection < 2; ++connection) {
            lb.Connect(lb.PortString("", "127.0.0.1"));
            const int fd = lb.clientTransport->GetFd();
            int size = 0, low = 0;
            socklen_t length = sizeof size;
            ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length), 0);
            EXPECT_EQ(lb.clientTransport->GetRecvBuffering(), size) << settings;
            ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length), 0);
            ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_SNDLOWAT, &low, &length), 0);
            EXPECT_EQ(lb.clientTransport->GetSendBuffering(), size - low) << settings;
        }
    }
}

// Transports share their endpoint's parse of the port string and keep it past the endpoint.
TEST(NetTcp, TransportKeepsThePortStringPastItsEndpoint) {
    Loopback lb;
    Error e;
    std::unique_ptr<NetEndPoint> client =
        NetEndPoint::Create(StrBuf(lb.PortString("tcp:", "127.0.0.1").c_str()), &e);
    std::unique_ptr<NetTransport> first = client->Connect(&e);
    std::unique_ptr<NetTransport> second = client->Connect(&e);
    ASSERT_TRUE(first && second) << Fmt(e);
    client.reset();
    const std::string where = "127.0.0.1:" + std::to_string(lb.port);
    EXPECT_EQ(first->GetPeerAddress(NAF_PORTSTRING | NAF_PORT)->Text(), where);
    EXPECT_STREQ(second->GetPeerAddress(NAF_PORTSTRING)->Text(), "127.0.0.1");
}

TEST(NetTcp, PeerCloseIsEndOfStream) {
    Loopback lb;
    lb.Connect(lb.PortString("", "127.0.0.1"));
    Error e;
    lb.serverTransport->Send("x", 1, &e);
    lb.serverTransport->Close();
    char buf[4];
    EXPECT_EQ(lb.clientTransport->Receive(buf, sizeof buf, &e), 1);
    EXPECT_EQ(lb.clientTransport->Receive(buf, sizeof buf, &e), 0);
    EXPECT_FALSE(e.Test()) << Fmt(e);
    EXPECT_EQ(lb.clientTransport->IsAlive(), 0);
}

TEST(NetTcp, MaxWaitEndsASilentReceive) {
    TunableGuard t("net.maxwait=1");
    Loopback lb;
    lb.Connect(lb.PortString("", "127.0.0.1"));
    Error e;
    char buf[4];
    const auto start = Clock::now();
    EXPECT_EQ(lb.clientTransport->Receive(buf, sizeof buf, &e), -1);
    EXPECT_GE(Millis(start), 1000);
    EXPECT_LT(Millis(start), 1000 + kSlackMs);
    EXPECT_EQ(Fmt(e), "TCP receive exceeded maximum configured duration of 1 seconds.");

    // SetMaxWait overrides the tunable (now 60 s).
    Tunables::Set("net.maxwait=60");
    Error e2;
    lb.serverTransport->SetMaxWait(300);
    const auto start2 = Clock::now();
    EXPECT_EQ(lb.serverTransport->Receive(buf, sizeof buf, &e2), -1);
    EXPECT_GE(Millis(start2), 300);
    EXPECT_LT(Millis(start2), 300 + kSlackMs);
    EXPECT_EQ(Fmt(e2), "TCP receive exceeded maximum configured duration of 0 seconds.");
}

TEST(NetTcp, BreakCallbackInterruptsAReceive) {
    Loopback lb;
    lb.Connect(lb.PortString("", "127.0.0.1"));
    FlagKeepAlive keep;
    lb.clientTransport->SetBreak(&keep);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        keep.alive = 0;
    });
    Error e;
    char buf[4];
    const auto start = Clock::now();
    EXPECT_EQ(lb.clientTransport->Receive(buf, sizeof buf, &e), -1);
    stopper.join();
    EXPECT_LT(Millis(start), 200 + 500 + kSlackMs);
    EXPECT_EQ(Fmt(e), "TCP receive interrupted by client.");
}

// A buffered request and then the read of its answer: the send and the receive may be one step
// of the transport, and each outcome of the receive reaches the reader as before. An interrupt
// seen before the request keeps it from being sent at all.
TEST(NetTcp, RequestThenAnswerThroughTheBuffer) {
    TunableGuard t("net.maxclosewait=1");
    enum class Peer { Answers, Closes, Silent };
    struct Case {
        const char* name;
        Peer peer;
        int alive;
        int wantRead;
        const char* wantAnswer;
        const char* wantError;
        const char* wantSent;
    };
    const Case cases[] = {
        {"answered", Peer::Answers, 1, 4, "pong", "", "ping"},
        {"peer closes after the request", Peer::Closes, 1, 0, "", "", "ping"},
        {"silent peer", Peer::Silent, 1, 0, "",
         "TCP receive exceeded maximum configured duration of 0 seconds.", "ping"},
        {"interrupted first", Peer::Answers, 0, 0, "", "TCP receive interrupted by client.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loopback lb;
        lb.Connect(lb.PortString("", "127.0.0.1"));
        FlagKeepAlive keep;
        keep.alive = c.alive;
        lb.clientTransport->SetBreak(&keep);
        // Only the silent peer is given up on; the others answer or close, however late a
        // loaded machine lets them.
        lb.clientTransport->SetMaxWait(c.peer == Peer::Silent ? 300 : 60000);
        NetBuffer client(std::move(lb.clientTransport));

        std::string sent;  // what the peer received
        std::thread peer([&] {
            Error pe;
            char buf[8];
            int n;
            while (sent.size() < 4 && (n = lb.serverTransport->Receive(buf, 4, &pe)) > 0)
                sent.append(buf, size_t(n));
            if (sent.size() == 4 && c.peer == Peer::Answers)
                lb.serverTransport->Send("pong", 4, &pe);
            if (c.peer == Peer::Closes) {
                lb.serverTransport->Close();
                return;
            }
            while (lb.serverTransport->Receive(buf, sizeof buf, &pe) > 0) {
            }
        });
        Error re, se;
        ASSERT_EQ(client.SendBytes("ping", 4, &re, &se), 4);
        char answer[5] = {};
        EXPECT_EQ(client.ReceiveBytes(answer, 4, &re, &se), c.wantRead);
        EXPECT_STREQ(answer, c.wantAnswer);
        EXPECT_EQ(Fmt(re), c.wantError);
        EXPECT_FALSE(se.Test()) << Fmt(se);
        client.Close();
        peer.join();
        EXPECT_EQ(sent, c.wantSent);
    }
}

TEST(NetTcp, PortOutOfRangeFailsBeforeLookup) {
    Error e;
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(StrBuf("no.such.host.invalid:70000"), &e));
    EXPECT_EQ(ep->Connect(&e), nullptr);
    EXPECT_EQ(Fmt(e),
              "TCP connect to no.such.host.invalid:70000 failed.\n"
              "TCP port number 70000 is out of range.");
}

TEST(NetTcp, RefusedConnectNamesTheAddress) {
    int port;
    {
        Loopback lb;
        port = lb.port;  // closed again when lb goes
    }
    Error e;
    std::unique_ptr<NetEndPoint> ep(
        NetEndPoint::Create(StrBuf(("127.0.0.1:" + std::to_string(port)).c_str()), &e));
    EXPECT_EQ(ep->Connect(&e), nullptr);
    const std::string p = std::to_string(port);
    EXPECT_NE(Fmt(e).find("TCP connect to 127.0.0.1:" + p + " failed."), std::string::npos);
    EXPECT_NE(Fmt(e).find("connect: 127.0.0.1:" + p + ": "), std::string::npos) << Fmt(e);
}

// "tcp64" with no host resolves to both loopbacks: IPv6 is tried first, IPv4 second.
TEST(NetTcp, SecondFamilyAfterTheFirstFails) {
    if (!HaveIPv6Loopback()) GTEST_SKIP() << "no ::1 on this machine";
    {
        Loopback lb;  // IPv4 only
        testing::internal::CaptureStdout();
        TunableGuard t("net=1");
        lb.Connect("tcp64:" + std::to_string(lb.port));
        const std::string trace = EndCapture();
        ASSERT_TRUE(lb.clientTransport);
        EXPECT_STREQ(lb.clientTransport->GetPeerAddress(0)->Text(), "127.0.0.1");
        const size_t v6 = trace.find("try socket(10, ");
        const size_t v4 = trace.find("try socket(2, ");
        EXPECT_NE(v6, std::string::npos) << trace;
        EXPECT_NE(v4, std::string::npos) << trace;
        EXPECT_LT(v6, v4);
    }
    {
        Loopback lb("tcp6:[::1]:0");
        lb.Connect("tcp64:" + std::to_string(lb.port));
        EXPECT_TRUE(lb.clientTransport->IsSockIPv6());
        // The default prefix resolves IPv4 only and finds nothing listening there.
        Error e;
        std::unique_ptr<NetEndPoint> ep(
            NetEndPoint::Create(StrBuf(("localhost:" + std::to_string(lb.port)).c_str()), &e));
        EXPECT_EQ(ep->Connect(&e), nullptr);
    }
    int port;
    {
        Loopback lb;
        port = lb.port;
    }
    Error e;
    const std::string p = std::to_string(port);
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(StrBuf(("tcp64:" + p).c_str()), &e));
    EXPECT_EQ(ep->Connect(&e), nullptr);
    const std::string text = Fmt(e);
    EXPECT_NE(text.find("connect (IPv6): [::1]:" + p + ": "), std::string::npos) << text;
    EXPECT_NE(text.find("connect: 127.0.0.1:" + p + ": "), std::string::npos) << text;
}

int SockOpt(NetTransport* t, int level, int option) {
    int v = -1;
    socklen_t n = sizeof v;
    getsockopt(t->GetFd(), level, option, &v, &n);
    return v;
}

TEST(NetTcp, KeepAliveSettings) {
    {
        TunableGuard t("net.keepalive.idle=7200,net.keepalive.interval=75");
        Loopback lb;
        lb.Connect(lb.PortString("", "127.0.0.1"));
        EXPECT_EQ(SockOpt(lb.clientTransport.get(), SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(SockOpt(lb.clientTransport.get(), IPPROTO_TCP, TCP_KEEPIDLE), 7200);
        EXPECT_EQ(SockOpt(lb.clientTransport.get(), IPPROTO_TCP, TCP_KEEPINTVL), 75);
    }
    {
        TunableGuard t("net.keepalive.idle=0,net.keepalive.interval=31,net=1");
        Loopback lb;
        testing::internal::CaptureStdout();
        lb.Connect(lb.PortString("", "127.0.0.1"));
        const std::string trace = EndCapture();
        EXPECT_NE(SockOpt(lb.clientTransport.get(), IPPROTO_TCP, TCP_KEEPINTVL), 31);
        EXPECT_NE(trace.find("<-  NetTcpTransport: not setting TCP keepalive idle = 0 secs, "
                             "interval = 31 secs because both must be positive\n"),
                  std::string::npos)
            << trace;
    }
    {
        TunableGuard t("net.keepalive.disable=1");
        Loopback lb;
        lb.Connect(lb.PortString("", "127.0.0.1"));
        EXPECT_EQ(SockOpt(lb.clientTransport.get(), SOL_SOCKET, SO_KEEPALIVE), 0);
    }
}

// After a receive the close waits (at most net.maxclosewait) for the peer to close first.
TEST(NetTcp, CloseAfterReceiveWaitsForThePeer) {
    // Longer than the default (1000 ms), so that waiting the whole setting shows it was used.
    TunableGuard t("net.maxclosewait=1500");
    Loopback lb;
    lb.Connect(lb.PortString("", "127.0.0.1"));
    Error e;
    char c;
    lb.serverTransport->Send("z", 1, &e);
    ASSERT_EQ(lb.clientTransport->Receive(&c, 1, &e), 1);
    auto start = Clock::now();
    lb.clientTransport->Close();  // silent peer: waits the whole 1500 ms
    EXPECT_GE(Millis(start), 1490);
    EXPECT_LT(Millis(start), 1500 + kSlackMs);

    Tunables::Set("net.maxclosewait=60000");
    lb.Connect(lb.PortString("", "127.0.0.1"));
    lb.serverTransport->Send("z", 1, &e);
    ASSERT_EQ(lb.clientTransport->Receive(&c, 1, &e), 1);
    lb.serverTransport->Close();  // the peer closes first: no wait
    start = Clock::now();
    lb.clientTransport->Close();
    EXPECT_LT(Millis(start), kSlackMs);
}

TEST(NetTcp, AcceptWithBreakCallback) {
    Loopback lb;
    FlagKeepAlive keep;
    keep.alive = 0;
    Error e;
    EXPECT_EQ(lb.server->Accept(&keep, &e), nullptr);
    EXPECT_EQ(Fmt(e), "TCP receive interrupted by client.");
}

// A listener whose accept queue is full: the kernel drops further SYNs, so a connect to it
// waits until the kernel gives up, minutes later.
struct SilentListener {
    SilentListener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        auto* any = reinterpret_cast<sockaddr*>(&a);
        fds.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(bind(fds[0], any, length), 0);
        EXPECT_EQ(listen(fds[0], 0), 0);
        getsockname(fds[0], any, &length);
        address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        // Backlog 0 still queues one connection; one more in case the kernel queues two.
        for (int i = 0; i < 2; ++i) {
            fds.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            connect(fds.back(), any, length);
        }
    }
    ~SilentListener() {
        for (int fd : fds) close(fd);
    }
    std::vector<int> fds;
    std::string address;
};

TEST(NetTcp, BreakCallbackEndsAConnectThatGetsNoAnswer) {
    SilentListener silent;
    FlagKeepAlive keep;
    Error e;
    std::unique_ptr<NetEndPoint> ep = NetEndPoint::Create(StrBuf(silent.address.c_str()), &e);
    ep->SetBreak(&keep);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        keep.alive = 0;
    });
    const auto start = Clock::now();
    EXPECT_EQ(ep->Connect(&e), nullptr);
    stopper.join();
    EXPECT_LT(Millis(start), 200 + 500 + kSlackMs);
    EXPECT_EQ(Fmt(e), "TCP connect to " + silent.address + " failed.\nconnect: " + silent.address +
                          ": " + std::strerror(EINTR));

    // A callback that lets the caller go on lets a connect through.
    keep.alive = 1;
    Loopback lb;
    e.Clear();
    ep = NetEndPoint::Create(StrBuf(lb.PortString("", "127.0.0.1").c_str()), &e);
    ep->SetBreak(&keep);
    EXPECT_TRUE(ep->Connect(&e)) << Fmt(e);
}

// CPU time of the calling thread, in milliseconds.
long ThreadCpuMillis() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return long(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A connected socket is handed over blocking, as an accepted one is: the TCP transport waits in
// recv() itself, while the TLS transport, which drives the socket through OpenSSL and polls,
// makes it non-blocking for good.
TEST(NetTcp, EachTransportGetsTheSocketModeItWorksIn) {
    for (const char* prefix : {"", "ssl:"}) {
        Loopback lb;
        Error e;
        std::unique_ptr<NetEndPoint> client =
            NetEndPoint::Create(StrBuf(lb.PortString(prefix, "127.0.0.1").c_str()), &e);
        std::unique_ptr<NetTransport> t = client->Connect(&e);
        ASSERT_TRUE(t) << prefix << Fmt(e);
        const bool nonBlocking = fcntl(t->GetFd(), F_GETFL) & O_NONBLOCK;
        EXPECT_EQ(nonBlocking, *prefix != 0) << prefix;
    }
}

// A receive that waits for the peer waits in the kernel, however the wait is bounded: on a
// socket left non-blocking every recv() would return at once and the wait would spin.
TEST(NetTcp, AWaitForThePeerUsesNoCpu) {
    struct Case {
        const char* name;
        bool breakCallback;
        const char* tunables;
    } cases[] = {
        {"unbounded", false, "net.maxwait=0"},
        {"break callback", true, "net.maxwait=0"},
        {"net.maxwait", false, "net.maxwait=5"},
    };
    for (const Case& c : cases) {
        TunableGuard guard(c.tunables);
        Loopback lb;
        lb.Connect(lb.PortString("", "127.0.0.1"));
        FlagKeepAlive keep;
        if (c.breakCallback) lb.clientTransport->SetBreak(&keep);
        std::thread answer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            Error se;
            lb.serverTransport->Send("x", 1, &se);
        });
        const auto start = Clock::now();
        const long cpu = ThreadCpuMillis();
        char buf[4];
        Error e;
        EXPECT_EQ(lb.clientTransport->Receive(buf, sizeof buf, &e), 1) << c.name << Fmt(e);
        const long used = ThreadCpuMillis() - cpu;
        answer.join();
        EXPECT_GE(Millis(start), 900) << c.name;
        EXPECT_LT(used, 100) << c.name;
        // The side that sent last closes first, so the other's close need not wait for it.
        lb.serverTransport.reset();
    }
}

TEST(NetTcp, TlsRecordTest) {
    struct Case {
        std::string bytes;
        int want;
    };
    const Case cases[] = {
        {std::string("\x16\x03\x01", 3), 1}, {std::string("\x16\x03\x04", 3), 1},
        {std::string("\x16\x03\x05", 3), 2}, {"GET", 2},
        {std::string("\x16\x03", 2), 0},
    };
    for (const Case& c : cases) {
        Loopback lb;
        lb.Connect(lb.PortString("", "127.0.0.1"));
        Error e;
        lb.clientTransport->Send(c.bytes.data(), int(c.bytes.size()), &e);
        if (c.bytes.size() < 3)
            lb.clientTransport->Close();  // so that the peek does not wait for more
        auto* server = static_cast<NetTcpTransport*>(lb.serverTransport.get());
        EXPECT_EQ(NetTcpTransport::IsTlsRecord(server), c.want);
        // The peek put the socket back in blocking mode: a receive on a socket left
        // non-blocking would spin instead of waiting.
        EXPECT_EQ(fcntl(server->GetFd(), F_GETFL) & O_NONBLOCK, 0);
        char buf[4];
        // The peek consumed nothing.
        EXPECT_EQ(server->Receive(buf, sizeof buf, &e), int(c.bytes.size()));
    }
    Loopback lb;
    lb.Connect(lb.PortString("", "127.0.0.1"));
    Error e;
    lb.clientTransport->Send("\x16\x03\x03", 3, &e);
    lb.serverTransport->CheckForSslMismatch(&e);
    EXPECT_NE(Fmt(e).find("Failed client SSL connection setup, server not using SSL."),
              std::string::npos);
    EXPECT_EQ(lb.serverTransport->GetFd(), -1);
}

}  // namespace
