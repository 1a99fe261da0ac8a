// Tests of StandinProcess, the helper that runs the stand-in server for native tests: it starts,
// reports its port, serves a command over a plain socket, records it, and stops with the test.
#include "standin/standinprocess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "rpc/rpcwire.h"

namespace {

using rpcwire::Frame;
using rpcwire::Record;

TEST(StandinProcess, ServesACommandAndRecordsIt) {
    StandinProcess server;
    ASSERT_TRUE(server.Ok());
    EXPECT_EQ(server.Port(), "127.0.0.1:" + std::to_string(server.PortNumber()));

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(server.PortNumber()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    std::string out = Frame(Record("client", "94") + Record("func", "protocol")) +
                      Frame(Record("", "hello") + Record("func", "user-echo"));
    ASSERT_EQ(send(fd, out.data(), out.size(), MSG_NOSIGNAL), ssize_t(out.size()));

    // Read until the "release" frame (its 22 bytes end the reply).
    const std::string release = Frame(Record("func", "release"));
    std::string in;
    char buf[4096];
    while (in.size() < release.size() ||
           in.compare(in.size() - release.size(), release.size(), release) != 0) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << "connection ended before release";
        in.append(buf, size_t(n));
    }
    EXPECT_NE(in.find(Record("arg", "hello")), std::string::npos);
    EXPECT_NE(in.find(Record("func", "client-Message")), std::string::npos);

    std::string bye = Frame(Record("func", "release2"));
    ASSERT_EQ(send(fd, bye.data(), bye.size(), MSG_NOSIGNAL), ssize_t(bye.size()));
    close(fd);

    EXPECT_TRUE(server.WaitForRecord("\"event\": \"close\""));
    EXPECT_TRUE(server.WaitForRecord(
        "\"func\": \"user-echo\", \"vars\": {\"func\": \"user-echo\"}, \"args\": [\"hello\"]"));
}

TEST(StandinProcess, RshPortRunsTheScriptOverStandardStreams) {
    EXPECT_EQ(StandinProcess::RshPort({"--compress"}),
              std::string("rsh:/usr/bin/python3 ") + Z8_SOURCE_DIR +
                  "/tests/standin/serve.py --stdio --compress");
}

}  // namespace
