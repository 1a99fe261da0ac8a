// The spawned-command transport: "rsh:cat" as an echo peer, arguments without a shell, end of
// stream, interrupt, a peer that went away, and large writes cut short by signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "net/netbuffer.h"
#include "net/netendpoint.h"
#include "net/netstdioendpoint.h"
#include "support/error.h"

namespace {

std::string Fmt(const Error& e) {
    StrBuf out;
    e.Fmt(out);
    return out.Text();
}

// IsAlive reads an atomic, so another thread can clear it while the transport is blocked. Once
// SetBreak installs this object, a waiting Receive gives up as soon as alive becomes 0.
class FlagKeepAlive : public KeepAlive {
public:
    int IsAlive() override { return alive.load(); }
    int PollInterval() override { return 50; }
    std::atomic<int> alive{1};
};

// This helper creates the endpoint from the port string and connects at once. Failures are
// recorded with EXPECT, so a null transport reaches the test body.
struct Child {
    explicit Child(const char* port) {
        Error e;
        endpoint = NetEndPoint::Create(StrBuf(port), &e);
        EXPECT_FALSE(e.Test()) << Fmt(e);
        transport = endpoint->Connect(&e);
        EXPECT_TRUE(transport) << Fmt(e);
    }
    // The transport closes before the endpoint waits for the child.
    std::unique_ptr<NetEndPoint> endpoint;
    std::unique_ptr<NetTransport> transport;
};

// Receive is called until it returns 0 or less, and each chunk is appended. A clean end of stream
// leaves e unset. A failure ends the loop too, but the check after the loop reports it.
std::string ReadAll(NetTransport* t) {
    std::string out;
    char buf[4096];
    Error e;
    int n;
    while ((n = t->Receive(buf, sizeof buf, &e)) > 0) out.append(buf, size_t(n));
    EXPECT_FALSE(e.Test()) << Fmt(e);
    return out;
}

TEST(NetStdio, CatIsAnEchoPeer) {
    Error e;
    std::unique_ptr<NetEndPoint> endpoint(NetEndPoint::Create(StrBuf("rsh:cat"), &e));
    ASSERT_TRUE(dynamic_cast<NetStdioEndPoint*>(endpoint.get()));
    EXPECT_EQ(endpoint->GetHost(), nullptr);
    EXPECT_EQ(endpoint->IsSingle(), 1);
    EXPECT_STREQ(endpoint->GetListenAddress(0)->Text(), "unknown");
    NetBuffer buffer(endpoint->Connect(&e));
    ASSERT_FALSE(e.Test()) << Fmt(e);
    EXPECT_EQ(buffer.GetSendBuffering(), 2048);
    EXPECT_EQ(buffer.GetRecvBuffering(), 2048);
    EXPECT_EQ(buffer.IsFlowControlled(), 1);
    EXPECT_EQ(buffer.IsNetworkSocket(), 0);
    EXPECT_STREQ(buffer.GetPeerAddress(2)->Text(), "unknown");
    EXPECT_EQ(buffer.IsAlive(), 1);
    Error re, se;
    // Each round sends round*997 bytes of 'm' after the round number. Round 19 sends "19" plus
    // 18943 bytes, which is well past the 2048-byte buffering. Each round flushes and then reads
    // back exactly as many bytes as it sent.
    for (int round = 0; round < 20; ++round) {
        const std::string message = std::to_string(round) + std::string(size_t(round) * 997, 'm');
        ASSERT_EQ(buffer.SendBytes(message.data(), int(message.size()), &re, &se),
                  int(message.size()));
        buffer.Flush(&re, &se);
        std::string echo(message.size(), 0);
        ASSERT_EQ(buffer.ReceiveBytes(echo.data(), int(echo.size()), &re, &se), int(echo.size()));
        EXPECT_EQ(echo, message);
    }
    EXPECT_FALSE(re.Test() || se.Test());
    buffer.Close();
}

TEST(NetStdio, ArgumentsReachTheProgramWithoutAShell) {
    // "x y" must arrive as one argument and $HOME must stay unexpanded. Only then does printf
    // print "x y|$HOME;".
    Child c("rsh:printf \"%s|%s;\" \"x y\" $HOME");
    EXPECT_EQ(ReadAll(c.transport.get()), "x y|$HOME;");
}

TEST(NetStdio, ChildExitIsEndOfStream) {
    {
        Child c("rsh:true");
        EXPECT_EQ(ReadAll(c.transport.get()), "");
        EXPECT_EQ(c.transport->IsAlive(), 0);
    }
    // The same exit is checked with a break callback installed. It must still read as an empty
    // stream, not as an interrupt.
    Child c("rsh:true");
    FlagKeepAlive keep;
    c.transport->SetBreak(&keep);
    EXPECT_EQ(ReadAll(c.transport.get()), "");
}

TEST(NetStdio, BreakCallbackInterruptsAWaitingReceive) {
    Child c("rsh:cat");
    FlagKeepAlive keep;
    c.transport->SetBreak(&keep);
    // cat gets no input, so it never writes. The only way out of Receive is the stopper clearing
    // alive after 100 ms.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        keep.alive = 0;
    });
    Error e;
    char buf[8];
    EXPECT_LE(c.transport->Receive(buf, sizeof buf, &e), 0);
    stopper.join();
    EXPECT_EQ(Fmt(e), "TCP receive interrupted by client.");
}

// Writing to a child that has gone fails with an error, and SIGPIPE does not end this process.
TEST(NetStdio, WriteToAGoneChildFails) {
    Child c("rsh:true");
    EXPECT_EQ(ReadAll(c.transport.get()), "");  // its end of the output: it has exited
    Error e;
    // The 'true' child has already exited, so this write meets a closed pipe. The expected text
    // shows that the broken pipe comes back through Error and does not end this process.
    const std::string block(100000, 'w');
    c.transport->Send(block.data(), int(block.size()), &e);
    EXPECT_EQ(Fmt(e), "TCP send failed.\nwrite: socket stdio: Broken pipe");
}

TEST(NetStdio, CommandThatCannotStart) {
    Error e;
    std::unique_ptr<NetEndPoint> endpoint(
        NetEndPoint::Create(StrBuf("rsh:/nonexistent/z8-no-such-program -i"), &e));
    EXPECT_EQ(endpoint->Connect(&e), nullptr);
    EXPECT_NE(Fmt(e).find("Execution Failed"), std::string::npos) << Fmt(e);
}

extern "C" void IgnoreAlarm(int) {}

// A signal arriving during a large write cuts the write short; the rest still goes out.
TEST(NetStdio, WritesGoOnAfterSignals) {
    Child c("rsh:cat");
    // The buffer holds 8 << 20 = 8388608 bytes. Byte i is (i*131)>>7 truncated to char: for
    // example, i=1 gives 1 and i=2 gives 2. Lost or reordered chunks therefore show up in the
    // comparison.
    std::string data(8 << 20, 0);
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 131 >> 7);
    std::string echoed;
    FlagKeepAlive keep;  // stops the reader when the write fails
    c.transport->SetBreak(&keep);
    // The reader drains cat's output while the send runs. Without it, cat would block on its full
    // output pipe, stop reading, and the large send would stall.
    std::thread reader([&] {
        char buf[65536];
        Error e;
        while (echoed.size() < data.size()) {
            const int n = c.transport->Receive(buf, sizeof buf, &e);
            if (n <= 0) break;
            echoed.append(buf, size_t(n));
        }
    });

    struct sigaction action {
    }, saved{};
    action.sa_handler = IgnoreAlarm;  // no SA_RESTART: blocking calls return early
    sigaction(SIGALRM, &action, &saved);
    // The timer first fires after 500 microseconds and then every 500 microseconds after that, for
    // the whole send.
    itimerval every{{0, 500}, {0, 500}}, off{};
    setitimer(ITIMER_REAL, &every, nullptr);
    Error e;
    c.transport->Send(data.data(), int(data.size()), &e);
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    // If the send failed, cat never echoes the full amount. Clearing alive lets the reader stop
    // instead of waiting forever.
    if (e.Test()) keep.alive = 0;

    EXPECT_FALSE(e.Test()) << Fmt(e);
    reader.join();
    // The strings are compared with == and only their sizes are printed, so a failure does not
    // dump 8 MiB of data.
    EXPECT_TRUE(echoed == data) << echoed.size() << " of " << data.size();
}

}  // namespace
