// Frames over an in-memory transport: exact header bytes, the length limits with their messages,
// and what is left of the stream after a bad frame.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "memtransport.h"
#include "rpc/rpcsendbuffer.h"
#include "rpc/rpctransport.h"
#include "rpcwire.h"
#include "support/error.h"

using rpcwire::Header;
using rpcwire::Message;
using rpcwire::Record;

namespace {

std::string Format(const Error& e) {
    StrBuf out;
    e.Fmt(out, 0);
    return std::string(out.Text(), out.Length());
}

StrPtr P(const char* s) {
    return StrPtr(s, uint32_t(strlen(s)));
}

struct Stream {
    explicit Stream(std::string input = "", size_t chunk = 0) {
        auto t = std::make_unique<MemTransport>(std::move(input), chunk);
        mem = t.get();
        rpc = std::make_unique<RpcTransport>(std::move(t));
    }
    MemTransport* mem;
    std::unique_ptr<RpcTransport> rpc;
    Error re, se;
};

}  // namespace

TEST(RpcTransport, WritesTheReleaseFrameExactly) {
    Stream s;
    RpcSendBuffer send;
    send.SetVarCStr("func", P("release"));
    s.rpc->SendFrame(send, &s.re, &s.se);
    s.rpc->Flush(&s.re, &s.se);
    ASSERT_FALSE(s.se.Test());
    EXPECT_EQ(s.mem->output, std::string("\x11\x11\0\0\0", 5) + Record("func", "release"));
}

TEST(RpcTransport, SendLimit) {
    // The largest body that may be sent goes out whole; one byte more sends nothing.
    for (uint32_t n : {0x1FFFFFFEu, 0x1FFFFFFFu}) {
        Stream s;
        s.mem->discard = true;
        RpcSendBuffer send;
        StrBuf* body = send.BeginVar(P("data"));
        body->Alloc(n - 10);  // "data", 0x00, the length and the closing 0x00 take 10 bytes
        send.EndVar();
        ASSERT_EQ(send.Length(), n);
        s.rpc->SendFrame(send, &s.re, &s.se);
        s.rpc->Flush(&s.re, &s.se);
        if (n == 0x1FFFFFFEu) {
            EXPECT_FALSE(s.se.Test());
            EXPECT_EQ(s.mem->discarded, uint64_t(n) + 5);
        } else {
            EXPECT_EQ(Format(s.se), "Rpc buffer too big to send!");
            EXPECT_EQ(s.mem->discarded, 0u);
        }
    }
}

TEST(RpcTransport, ReadsFramesAndRejectsBadHeaders) {
    const std::string good = Message("release");
    std::string flipped = good;
    flipped[0] ^= 0x01;
    struct Case {
        const char* what;
        std::string input;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {"good frame", good, 1, ""},
        {"smallest body", Header(11) + std::string(11, 'x'), 1, ""},
        {"body of 10 bytes", Header(10) + std::string(10, 'x'), -1,
         "RpcTransport: partner is not a Quarlane client/server."},
        {"body of 0x1FFFFFFF bytes", Header(0x1FFFFFFF), -1,
         "RpcTransport: partner is not a Quarlane client/server."},
        {"check byte off by one bit", flipped, -1,
         "RpcTransport: partner is not a Quarlane client/server."},
        {"end of stream in the header", good.substr(0, 3), 0, ""},
        {"end of stream in the body", good.substr(0, 12), -1, "RpcTransport: partial message read"},
        {"empty stream", "", 0, ""},
    };
    for (const Case& c : cases) {
        for (size_t chunk : {size_t(0), size_t(1)}) {  // all at once, and a byte at a time
            Stream s(c.input, chunk);
            StrBuf body;
            EXPECT_EQ(s.rpc->ReceiveFrame(body, &s.re, &s.se), c.result) << c.what;
            EXPECT_EQ(Format(s.re), c.message) << c.what;
            if (c.result == 1) {
                EXPECT_EQ(std::string(body.Text(), body.Length()), c.input.substr(5)) << c.what;
            }
        }
    }
}

TEST(RpcTransport, BadFrameDropsTheBufferedInput) {
    // After a bad header the position in the stream is lost: the frames behind it, though
    // already buffered, are never handed out.
    std::string input = Header(10) + Message("release") + Message("release");
    Stream s(input);
    StrBuf body;
    EXPECT_EQ(s.rpc->ReceiveFrame(body, &s.re, &s.se), -1);
    s.re.Clear();
    EXPECT_EQ(s.rpc->ReceiveFrame(body, &s.re, &s.se), 0);
}

TEST(RpcTransport, UnallocatableLengthIsAReceiveError) {
    // A body length the process cannot hold must fail the frame, not the process. Run in a
    // child with a small address-space limit (not meaningful under the sanitizers' allocator).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address-space limits do not apply under the sanitizers";
#else
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit = {256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &limit);
        Stream s(Header(0x1FFFFFFE) + "partial");
        StrBuf body;
        int result = s.rpc->ReceiveFrame(body, &s.re, &s.se);
        _exit(result == -1 && Format(s.re) ==
                                  "RpcTransport: no memory for a message of "
                                  "536870910 bytes."
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}
