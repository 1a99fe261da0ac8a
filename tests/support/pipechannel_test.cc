// PipeChannel against a Unix-domain socket server on a thread: lines both ways, the byte count
// waiting, the server going away, and a missing endpoint.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/error.h"
#include "support/pipechannel.h"
#include "tempdir.h"

namespace {

// Copies exactly Length bytes, so a line need not end in a NUL to be compared.
std::string Text(const StrPtr& s) {
    return std::string(s.Text(), s.Length());
}

// Before each test, a Unix-domain socket listens at "agent" in a fresh temporary directory. With a
// backlog of 1, it serves the single client each test opens.
class PipeChannelTest : public testing::Test {
protected:
    void SetUp() override {
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        // The path must fit in sun_path together with its NUL.
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(listener, 1), 0);
    }
    void TearDown() override { close(listener); }
    StrPtr Path() const { return StrPtr(path.data(), (uint32_t)path.size()); }

    // Members are initialized in declaration order, so dir exists before path is built from it.
    TempDir dir{"z8pipe"};
    const std::string path = dir / "agent";
    int listener = -1;
};

TEST_F(PipeChannelTest, LinesBothWaysAndTheServerGoingAway) {
    std::string received;
    // The server accepts one client and reads its request. It then replies with three lines, the
    // last one without a newline, and closes the connection.
    std::thread server([&] {
        int c = accept(listener, nullptr, nullptr);
        char buf[64];
        ssize_t n = read(c, buf, sizeof buf);  // the client's request, in one piece
        if (n > 0) received.assign(buf, (size_t)n);
        // sizeof reply - 1 drops the NUL, so 14 bytes are sent: 8 for {"ok":1}, two newlines, and
        // 4 for "last".
        const char reply[] = "{\"ok\":1}\n\nlast";
        ssize_t w = write(c, reply, sizeof reply - 1);
        (void)w;
        close(c);
    });

    PipeChannel channel(Path());
    Error e;
    StrBuf line, pending;
    // Before Open, ReadLine and BytesAvailable both return 0.
    EXPECT_EQ(channel.ReadLine(&line, &pending, &e), 0);  // not open yet
    EXPECT_EQ(channel.BytesAvailable(&e), 0);
    channel.Open(&e);
    ASSERT_FALSE(e.Test());
    EXPECT_TRUE(channel.IsOpen());
    channel.Write(StrPtr("{\"op\":\"start\"}\n", 15), &e);
    // Joining here means the whole reply has been written and the socket closed before any reads,
    // so all 14 bytes are waiting.
    server.join();
    EXPECT_EQ(received, "{\"op\":\"start\"}\n");

    EXPECT_EQ(channel.BytesAvailable(&e), 14);
    EXPECT_EQ(channel.ReadLine(&line, &pending, &e), 8);
    EXPECT_EQ(Text(line), "{\"ok\":1}");
    EXPECT_EQ(channel.ReadLine(&line, &pending, &e), 0);  // an empty line
    // At end of stream, "last" is returned as a line even though it has no newline.
    EXPECT_EQ(channel.ReadLine(&line, &pending, &e), 4);
    EXPECT_EQ(Text(line), "last");
    EXPECT_EQ(channel.ReadLine(&line, &pending, &e), 0);
    EXPECT_EQ(channel.BytesAvailable(&e), 0);  // the other end went away: no error
    channel.Write(StrPtr("more\n", 5), &e);    // and no SIGPIPE either
    // The write to the closed peer fails only through e, which is cleared so Close can be checked
    // on its own.
    EXPECT_TRUE(e.Test());
    e.Clear();
    channel.Close(&e);
    EXPECT_FALSE(e.Test());
    EXPECT_FALSE(channel.IsOpen());
}

// The server waits 200 ms, then sends "late\n" and drains everything it receives until the client
// closes.
TEST_F(PipeChannelTest, AGateEndsAWriteTheServerDoesNotRead) {
    // The server reads nothing, answers later, and only then takes what was sent.
    std::thread server([&] {
        int c = accept(listener, nullptr, nullptr);
        usleep(200000);
        ssize_t w = write(c, "late\n", 5);
        (void)w;
        char buf[65536];
        while (read(c, buf, sizeof buf) > 0) {
        }
        close(c);
    });
    PipeChannel channel(Path());
    Error e;
    channel.Open(&e);
    ASSERT_FALSE(e.Test());
    int asked = 0;
    // The gate counts waits for POLLOUT, sets errno to ETIMEDOUT, records it with SysError, and
    // returns false to end the wait.
    IoGate refuse = [&asked](int, short events, uint32_t, Error* err) {
        if (events == POLLOUT) ++asked;
        errno = ETIMEDOUT;
        err->SysError("wait", "gate");
        return false;
    };
    // 8 << 20 is 8 MiB, far more than an unread socket takes at once. Write therefore has to wait,
    // and the gate is asked exactly once.
    std::string big(8u << 20, 'b');
    channel.Write(StrPtr(big.data(), (uint32_t)big.size()), &e, refuse);
    EXPECT_EQ(asked, 1);
    StrBuf msg;
    e.Fmt(msg);
    // The error formats as the op, the target and the strerror text for ETIMEDOUT.
    EXPECT_EQ(Text(msg), "wait: gate: Connection timed out");
    // The socket waits again once the write is over: a read without a gate waits for the line.
    e.Clear();
    StrBuf line, pending;
    EXPECT_EQ(channel.ReadLine(&line, &pending, &e), 4);
    EXPECT_EQ(Text(line), "late");
    EXPECT_FALSE(e.Test());
    channel.Close(&e);
    // The join comes after Close, because the server's drain loop ends only when the client
    // closes.
    server.join();
}

TEST_F(PipeChannelTest, MissingEndpoint) {
    std::string missing = dir / "none";
    PipeChannel channel(StrPtr(missing.data(), (uint32_t)missing.size()));
    Error e;
    channel.Open(&e);
    StrBuf msg;
    e.Fmt(msg);
    // The message names the op, the full path and the system error text.
    EXPECT_EQ(Text(msg), "open for read/write: " + missing + ": No such file or directory");
    EXPECT_FALSE(channel.IsOpen());

    // The 200-byte path makes Open set an error instead of connecting.
    std::string longPath(200, 'x');
    PipeChannel tooLong(StrPtr(longPath.data(), (uint32_t)longPath.size()));
    Error e2;
    tooLong.Open(&e2);
    EXPECT_TRUE(e2.Test());
}

}  // namespace
