// Frames over an in-memory transport: exact header bytes, the length limits with their messages,
// what is left of the stream after a bad frame, and large bodies lent where they lie.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "memtransport.h"
#include "rpc/rpcrecvbuffer.h"
#include "rpc/rpcsendbuffer.h"
#include "rpc/rpctransport.h"
#include "rpcwire.h"
#include "support/error.h"
#include "support/tunables.h"
#include "waitchild.h"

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
    ASSERT_TRUE(WaitForChild(child, &status, "the child reading a frame too large for its memory"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}

TEST(RpcTransport, LentBodiesStayWhileTheStreamMovesOn) {
    // A message read where it lies in the stream's buffer (as a handler's own message is while a
    // nested dispatch reads others, and while it answers) keeps its bytes however the buffer
    // starts over, compacts, grows and refills, in pieces or all at once.
    const int savedSize = Tunables::Get(TN_NET_RCVBUFSIZE);
    Tunables::SetValue(TN_NET_RCVBUFSIZE, 48 << 10);
    std::string held(RpcTransport::LendFrom + 3000, '\0');
    for (size_t i = 0; i < held.size(); ++i) held[i] = char('A' + i % 23);
    std::string input = Message("first", Record("data", held));
    std::vector<std::string> later;
    for (int i = 0; i < 120; ++i) {
        later.push_back(
            std::string(i % 3 ? 100 : RpcTransport::LendFrom + 7000, char('a' + i % 26)));
        input += Message("next", Record("data", later.back()));
    }
    for (size_t chunk : {size_t(0), size_t(7001)}) {
        Stream s(input, chunk);
        s.mem->discard = true;
        RpcRecvBuffer first, next;
        Error pe;
        ASSERT_EQ(s.rpc->ReceiveFrame(first, &s.re, &s.se), 1);
        first.Parse(&pe);
        const StrPtr* data = first.Vars().GetVar("data");
        ASSERT_NE(data, nullptr);
        for (size_t i = 0; i < later.size(); ++i) {
            next.Clear();
            ASSERT_EQ(s.rpc->ReceiveFrame(next, &s.re, &s.se), 1) << i;
            next.Parse(&pe);
            const StrPtr* got = next.Vars().GetVar("data");
            ASSERT_NE(got, nullptr) << i;
            EXPECT_EQ(std::string(got->Text(), got->Length()), later[i]) << chunk << " " << i;
            // An answer makes room in the receive buffer before it goes out.
            if (i % 5 == 0) {
                s.rpc->SendBytes("answer", 6, &s.re, &s.se);
                s.rpc->Flush(&s.re, &s.se);
            }
        }
        EXPECT_FALSE(pe.Test()) << Format(pe);
        EXPECT_TRUE(std::string(data->Text(), data->Length()) == held) << chunk;
        const StrPtr* func = first.Vars().GetVar("func");
        EXPECT_TRUE(func && *func == "first") << chunk;
    }
    Tunables::SetValue(TN_NET_RCVBUFSIZE, savedSize);
}

TEST(RpcTransport, LentBodiesGivenBackOnAnotherThread) {
    // Each message is read and let go on a thread of its own while the stream reads on: the
    // buffer writes over a body's bytes only after its reader gave them back.
    const int savedSize = Tunables::Get(TN_NET_RCVBUFSIZE);
    Tunables::SetValue(TN_NET_RCVBUFSIZE, 48 << 10);
    std::vector<std::string> sent;
    std::string input;
    for (int i = 0; i < 60; ++i) {
        sent.push_back(std::string(RpcTransport::LendFrom + 100 * size_t(i), char('a' + i % 26)));
        input += Message("next", Record("data", sent.back()));
    }
    Stream s(input);
    std::vector<std::unique_ptr<RpcRecvBuffer>> messages;
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (size_t i = 0; i < sent.size(); ++i) {
        messages.push_back(std::make_unique<RpcRecvBuffer>());
        RpcRecvBuffer* m = messages.back().get();
        ASSERT_EQ(s.rpc->ReceiveFrame(*m, &s.re, &s.se), 1) << i;
        Error pe;
        m->Parse(&pe);
        ASSERT_FALSE(pe.Test()) << i;
        readers.emplace_back([m, &want = sent[i], &wrong] {
            const StrPtr* got = m->Vars().GetVar("data");
            if (!got || std::string(got->Text(), got->Length()) != want) ++wrong;
            m->Clear();
        });
    }
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    Tunables::SetValue(TN_NET_RCVBUFSIZE, savedSize);
}
