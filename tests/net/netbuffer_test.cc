// NetBuffer: block buffering, write-through and direct reads, buffer growth, raw deflate in both
// directions checked against zlib itself, and duplex streams over a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <zlib.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/netbuffer.h"
#include "net/nettcptransport.h"
#include "support/error.h"
#include "support/tunables.h"

namespace {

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

// A transport over memory: records every Send and Receive and serves `input` as the peer's
// bytes, ending the stream when it is used up.
class FakeTransport : public NetTransport {
public:
    struct Call {
        const char* at;
        int n;
    };
    int IsAlive() override { return alive; }
    int IsNetworkSocket() override { return 0; }
    StrPtr* GetAddress(int) override { return &name; }
    StrPtr* GetPeerAddress(int) override { return &name; }
    int GetPortNum() override { return -1; }
    bool IsSockIPv6() override { return false; }
    int IsAccepted() override { return 0; }
    void Send(const char* b, int n, Error*) override {
        sends.push_back({b, n});
        wire.append(b, size_t(n));
    }
    int Receive(char* b, int size, Error*) override {
        receives.push_back({b, size});
        const size_t n = std::min({size_t(size), input.size() - inputPos, chunk});
        std::memcpy(b, input.data() + inputPos, n);
        inputPos += n;
        return int(n);
    }
    // Duplex like a socket: send what is pending and also read when asked to.
    int SendOrReceive(NetIoPtrs& io, Error* se, Error* re) override {
        if (!duplex) return NetTransport::SendOrReceive(io, se, re);
        int moved = 0;
        if (io.sendPtr != io.sendEnd) {
            Send(io.sendPtr, int(io.sendEnd - io.sendPtr), se);
            io.sendPtr = io.sendEnd;
            moved = 1;
        }
        if (io.recvPtr != io.recvEnd && inputPos < input.size()) {
            io.recvPtr += Receive(io.recvPtr, int(io.recvEnd - io.recvPtr), re);
            moved = 1;
        }
        return moved;
    }
    void Close() override {}
    void SetBreak(KeepAlive*) override {}
    int GetSendBuffering() override { return 2048; }
    int GetRecvBuffering() override { return 2048; }
    int IsFlowControlled() override { return 0; }

    std::vector<Call> sends, receives;
    std::string wire, input;
    size_t inputPos = 0;
    size_t chunk = SIZE_MAX;
    int alive = 1;
    bool duplex = false;
    StrBuf name{"fake"};
};

std::string Pattern(size_t n, unsigned seed = 1) {
    std::string s(n, 0);
    unsigned x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245 + 12345;
        s[i] = char('a' + (x >> 16) % 7);  // compressible, but not trivially
    }
    return s;
}

std::string RawInflate(const std::string& in) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::string out;
    char buf[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK && (z.avail_in || !z.avail_out));
    // A cut stream ends in Z_BUF_ERROR: what was decoded so far is the result.
    inflateEnd(&z);
    return out;
}

std::string RawDeflate(const std::string& in, int flush) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, uLong(in.size())) + 64, 0);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

class NetBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto owned = std::make_unique<FakeTransport>();
        fake = owned.get();
        buffer = std::make_unique<NetBuffer>(std::move(owned));
    }
    void TearDown() override {
        Tunables::Set("net.rcvbufsize=1048576,net.rcvbufmaxsize=104857600,net=-1");
    }
    FakeTransport* fake;  // the buffer's
    std::unique_ptr<NetBuffer> buffer;
    Error re, se;
};

TEST_F(NetBufferTest, SmallWritesLeaveInBlocks) {
    const std::string a = Pattern(3000, 1), b = Pattern(3000, 2);
    EXPECT_EQ(buffer->SendBytes(a.data(), 3000, &re, &se), 3000);
    EXPECT_EQ(buffer->SendBytes(b.data(), 3000, &re, &se), 3000);
    EXPECT_TRUE(fake->sends.empty());
    EXPECT_EQ(buffer->SendBytes("!", 1, &re, &se), 1);  // 6000 pending: pushed first
    ASSERT_EQ(fake->sends.size(), 1u);
    EXPECT_EQ(fake->sends[0].n, 6000);
    buffer->Flush(&re, &se);
    ASSERT_EQ(fake->sends.size(), 2u);
    EXPECT_EQ(fake->wire, a + b + "!");
    buffer->Flush(&re, &se);  // nothing pending: nothing sent, nothing read
    EXPECT_EQ(fake->sends.size(), 2u);
    EXPECT_TRUE(fake->receives.empty());
    EXPECT_FALSE(re.Test() || se.Test());
}

TEST_F(NetBufferTest, LargeWriteGoesStraightFromTheCaller) {
    const std::string big = Pattern(100 * 1024);
    EXPECT_EQ(buffer->SendBytes(big.data(), int(big.size()), &re, &se), int(big.size()));
    ASSERT_EQ(fake->sends.size(), 1u);
    EXPECT_EQ(fake->sends[0].at, big.data());
    EXPECT_EQ(fake->wire, big);
}

TEST_F(NetBufferTest, ShortReadLeavesTheRestBuffered) {
    fake->input = Pattern(100 * 1024);
    char five[5];
    EXPECT_EQ(buffer->ReceiveBytes(five, 5, &re, &se), 5);
    EXPECT_EQ(fake->receives.size(), 1u);
    EXPECT_EQ(buffer->IsFlowControlled(), 1);  // bytes are buffered, whatever the transport says
    std::string rest(100 * 1024 - 5, 0);
    EXPECT_EQ(buffer->ReceiveBytes(rest.data(), int(rest.size()), &re, &se), int(rest.size()));
    EXPECT_EQ(fake->receives.size(), 1u);
    EXPECT_EQ(std::string(five, 5) + rest, fake->input);
    EXPECT_EQ(buffer->IsFlowControlled(), 0);
    char more;
    EXPECT_EQ(buffer->ReceiveBytes(&more, 1, &re, &se), 0);  // end of stream: no error
    EXPECT_FALSE(re.Test());
}

TEST_F(NetBufferTest, LargeReadGoesStraightIntoTheCaller) {
    fake->input = Pattern(3 << 20);
    std::string out(fake->input.size(), 0);
    EXPECT_EQ(buffer->ReceiveBytes(out.data(), int(out.size()), &re, &se), int(out.size()));
    EXPECT_EQ(out, fake->input);
    ASSERT_FALSE(fake->receives.empty());
    EXPECT_EQ(fake->receives[0].at, out.data());
}

TEST_F(NetBufferTest, DeadTransportDropsBufferedInput) {
    fake->input = "abcdef";
    char c;
    EXPECT_EQ(buffer->ReceiveBytes(&c, 1, &re, &se), 1);
    EXPECT_EQ(buffer->IsAlive(), 1);
    fake->alive = 0;
    EXPECT_EQ(buffer->IsAlive(), 0);
    EXPECT_EQ(buffer->IsFlowControlled(), 0);
    EXPECT_EQ(buffer->ReceiveBytes(&c, 1, &re, &se), 0);
}

// A receive buffer of 1 KiB that may grow once, to 2 KiB, over a duplex transport with 4 KiB to
// deliver in 1 KiB pieces; growth is traced. The test puts the settings back.
struct GrowthStream {
    GrowthStream() {
        Tunables::Set("net.rcvbufsize=1024,net.rcvbufmaxsize=2048,net=2");
        auto owned = std::make_unique<FakeTransport>();
        fake = owned.get();
        fake->duplex = true;
        fake->chunk = 1024;
        fake->input = Pattern(4096);
        buffer = std::make_unique<NetBuffer>(std::move(owned));
    }
    static void RestoreSettings() {
        Tunables::Set("net.rcvbufsize=1048576,net.rcvbufmaxsize=104857600,net=-1");
    }
    // A write-through, which also reads what has arrived, filling the receive buffer.
    void WriteThrough() {
        const std::string out = Pattern(5000, 9);
        EXPECT_EQ(buffer->SendBytes(out.data(), int(out.size()), &re, &se), int(out.size()));
    }
    // Reads all the input, checking it.
    void ReadAll() {
        std::string in(4096, 0);
        EXPECT_EQ(buffer->ReceiveBytes(in.data(), int(in.size()), &re, &se), int(in.size()));
        EXPECT_EQ(in, fake->input);
    }
    FakeTransport* fake;
    std::unique_ptr<NetBuffer> buffer;
    Error re, se;
};

TEST(NetBufferGrowth, GrowsWhenFullUpToTheLimit) {
    GrowthStream s;
    testing::internal::CaptureStdout();
    for (int round = 0; round < 3; ++round) {
        s.WriteThrough();
        s.buffer->GrowReceiveBuffer();
    }
    const std::string trace = EndCapture();
    GrowthStream::RestoreSettings();
    EXPECT_EQ(trace, "NetBuffer grow to 2048\n");
    s.ReadAll();
}

TEST(NetBufferGrowth, OwedGrowthRunsAtTheNextOperation) {
    // A write-through fills the receive buffer; the growth owed after it runs when the next
    // operation starts, before that operation reads, as GrowReceiveBuffer would have run then.
    for (bool later : {false, true}) {
        SCOPED_TRACE(later);
        GrowthStream s;
        testing::internal::CaptureStdout();
        s.WriteThrough();
        if (later)
            s.buffer->GrowReceiveBufferLater();
        else
            s.buffer->GrowReceiveBuffer();
        const std::string before = EndCapture();
        testing::internal::CaptureStdout();
        s.ReadAll();
        const std::string after = EndCapture();
        GrowthStream::RestoreSettings();
        EXPECT_EQ(before + after, "NetBuffer grow to 2048\n");
        EXPECT_EQ(after.empty(), !later);
    }
}

TEST(NetBufferGrowth, FullBufferIsReadWhereItLiesAndCompactedForAFlush) {
    // The first receive fills the 1 KiB buffer; a message of 100 bytes is taken and its
    // housekeeping owed. The rest reads back exactly, whether the reader takes it straight on or
    // a flush comes first and must make room to receive while it sends.
    for (bool flush : {false, true}) {
        SCOPED_TRACE(flush);
        GrowthStream s;
        Tunables::Set("net.rcvbufmaxsize=1024");  // no growth: only the housekeeping runs
        std::string in(s.fake->input.size(), 0);
        ASSERT_EQ(s.buffer->ReceiveBytes(in.data(), 100, &s.re, &s.se), 100);
        ASSERT_EQ(s.fake->receives.size(), 1u);
        s.buffer->GrowReceiveBufferLater();
        if (flush) {
            EXPECT_EQ(s.buffer->SendBytes("ack", 3, &s.re, &s.se), 3);
            s.buffer->Flush(&s.re, &s.se);
            EXPECT_EQ(s.fake->wire, "ack");
            // The unread 924 bytes moved to the start; the flush received into the room after.
            ASSERT_EQ(s.fake->receives.size(), 2u);
            EXPECT_EQ(s.fake->receives[1].at, s.fake->receives[0].at + 924);
            EXPECT_EQ(s.fake->receives[1].n, 100);
        }
        ASSERT_EQ(s.buffer->ReceiveBytes(in.data() + 100, int(in.size()) - 100, &s.re, &s.se),
                  int(in.size()) - 100);
        GrowthStream::RestoreSettings();
        EXPECT_EQ(in, s.fake->input);
        EXPECT_FALSE(s.re.Test());
        EXPECT_FALSE(s.se.Test());
    }
}

TEST_F(NetBufferTest, SetBufferSizesKeepsBufferedData) {
    fake->input = "0123456789";
    fake->chunk = 10;
    char c[4];
    EXPECT_EQ(buffer->SendBytes("abc", 3, &re, &se), 3);
    EXPECT_EQ(buffer->ReceiveBytes(c, 2, &re, &se), 2);
    buffer->SetBufferSizes(4 << 20, 1 << 20);
    buffer->Flush(&re, &se);
    EXPECT_EQ(fake->wire, "abc");
    EXPECT_EQ(buffer->ReceiveBytes(c, 4, &re, &se), 4);
    EXPECT_EQ(std::string(c, 4), "2345");
}

TEST_F(NetBufferTest, DeflatedSendsInflateAfterEachFlush) {
    buffer->StartSendCompression(&se);
    buffer->StartSendCompression(&se);  // a second start does nothing
    std::string sent;
    size_t seen = 0;
    std::string decoded;
    for (unsigned round = 1; round <= 3; ++round) {
        const std::string part = Pattern(round * 70000, round);
        for (size_t at = 0; at < part.size(); at += 999) {
            const int n = int(std::min<size_t>(999, part.size() - at));
            ASSERT_EQ(buffer->SendBytes(part.data() + at, n, &re, &se), n);
        }
        sent += part;
        buffer->Flush(&re, &se);
        // Everything sent so far can be inflated from the wire.
        decoded = RawInflate(fake->wire);
        EXPECT_EQ(decoded, sent) << "round " << round;
        EXPECT_GT(fake->wire.size(), seen);
        seen = fake->wire.size();
    }
    EXPECT_LT(fake->wire.size(), sent.size() / 2);
    EXPECT_FALSE(re.Test() || se.Test());
}

TEST_F(NetBufferTest, InflatesWhatZlibDeflated) {
    const std::string data = Pattern(300000) + std::string(200000, 'q');
    const std::string deflated = RawDeflate(data, Z_FULL_FLUSH);
    for (size_t chunk : {size_t(777), SIZE_MAX}) {
        buffer = nullptr;
        auto owned = std::make_unique<FakeTransport>();
        fake = owned.get();
        fake->input = deflated;
        fake->chunk = chunk;  // the compressed bytes arrive in pieces or all at once
        buffer = std::make_unique<NetBuffer>(std::move(owned));
        buffer->StartReceiveCompression(&re);
        std::string got(data.size(), 0);
        for (size_t at = 0; at < data.size(); at += 4000) {
            const int n = int(std::min<size_t>(4000, data.size() - at));
            ASSERT_EQ(buffer->ReceiveBytes(got.data() + at, n, &re, &se), n) << Fmt(re);
        }
        EXPECT_TRUE(got == data) << "chunk " << chunk;
    }
}

// Decoded bytes that zlib still holds when a request is full are handed over before the
// network is read again. The peer's bytes stop at every possible cut (the rest is still on its
// way: here, the end of the stream); every byte decodable from what arrived must be delivered.
TEST(NetBufferInflate, HeldOutputComesBeforeTheNextRead) {
    const std::string data = Pattern(5000) + std::string(100000, 'q');
    const std::string deflated = RawDeflate(data, Z_FULL_FLUSH);
    Tunables::Set("net.rcvbufsize=4096,net.bufsize=4096");  // many small buffers
    for (size_t cut = 1; cut < deflated.size(); ++cut) {
        const size_t decodable = RawInflate(deflated.substr(0, cut)).size();
        for (size_t piece : {257u, 1000u, 4096u}) {
            auto owned = std::make_unique<FakeTransport>();
            FakeTransport* fake = owned.get();
            fake->input = deflated.substr(0, cut);
            NetBuffer buffer(std::move(owned));
            Error re, se;
            buffer.StartReceiveCompression(&re);
            std::string got;
            std::vector<char> buf(piece);
            while (got.size() < decodable) {
                const int n = int(std::min(piece, decodable - got.size()));
                ASSERT_EQ(buffer.ReceiveBytes(buf.data(), n, &re, &se), n)
                    << "cut " << cut << " piece " << piece << " at " << got.size();
                got.append(buf.data(), size_t(n));
            }
            ASSERT_TRUE(got == data.substr(0, decodable)) << "cut " << cut;
        }
    }
    Tunables::Set("net.rcvbufsize=1048576,net.bufsize=65536");
}

TEST_F(NetBufferTest, InflateFailures) {
    struct Case {
        std::string input;
        int ask;
        int want;
    };
    const std::string hundred = Pattern(100);
    const Case cases[] = {
        {RawDeflate(hundred, Z_FINISH), 100, 100},            // ends exactly at the request
        {RawDeflate(hundred, Z_FINISH), 150, 0},              // ends early
        {std::string("\xff\xff\xff\xff\xff\xff", 6), 10, 0},  // not deflate data
    };
    for (const Case& c : cases) {
        auto f = std::make_unique<FakeTransport>();
        f->input = c.input;
        NetBuffer b(std::move(f));
        Error r, s;
        b.StartReceiveCompression(&r);
        std::string out(size_t(c.ask), 0);
        EXPECT_EQ(b.ReceiveBytes(out.data(), c.ask, &r, &s), c.want);
        if (c.want) {
            EXPECT_EQ(out, hundred);
            EXPECT_FALSE(r.Test());
        } else {
            EXPECT_EQ(Fmt(r), "Inflate failed!");
        }
    }
}

// Two buffers over a socket pair, both writing a lot before reading: the duplex waits keep
// them from blocking each other.
void Duplex(bool compress) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    NetBuffer a(std::make_unique<NetTcpTransport>(UniqueFd(fds[0]), false));
    NetBuffer b(std::make_unique<NetTcpTransport>(UniqueFd(fds[1]), true));
    const std::string da = Pattern(8 << 20, 3), db = Pattern(8 << 20, 4);
    std::string ga(db.size(), 0), gb(da.size(), 0);
    auto run = [&](NetBuffer& self, const std::string& out, std::string& in, Error* re, Error* se) {
        if (compress) {
            self.StartSendCompression(se);
            self.StartReceiveCompression(re);
        }
        for (size_t at = 0; at < out.size(); at += 3000)
            self.SendBytes(out.data() + at, int(std::min<size_t>(3000, out.size() - at)), re, se);
        self.Flush(re, se);
        self.ReceiveBytes(in.data(), int(in.size()), re, se);
    };
    Error rea, sea, reb, seb;
    std::thread ta([&] { run(a, da, ga, &rea, &sea); });
    std::thread tb([&] { run(b, db, gb, &reb, &seb); });
    ta.join();
    tb.join();
    EXPECT_FALSE(rea.Test() || sea.Test() || reb.Test() || seb.Test()) << Fmt(rea) << Fmt(reb);
    EXPECT_TRUE(ga == db);
    EXPECT_TRUE(gb == da);
}

TEST(NetBufferDuplex, PlainStreamsDoNotDeadlock) {
    Duplex(false);
}
TEST(NetBufferDuplex, CompressedStreamsDoNotDeadlock) {
    Duplex(true);
}

TEST(NetBufferInterrupt, FlushFromAnotherThread) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    NetBuffer a(std::make_unique<NetTcpTransport>(UniqueFd(fds[0]), false));
    NetBuffer b(std::make_unique<NetTcpTransport>(UniqueFd(fds[1]), true));
    Error re, se;
    a.SendBytes("pending", 7, &re, &se);
    bool flushed = false;
    std::thread([&] { flushed = a.FlushFromOtherThread(); }).join();
    EXPECT_TRUE(flushed);
    char got[7];
    EXPECT_EQ(b.ReceiveBytes(got, 7, &re, &se), 7);
    EXPECT_EQ(std::string(got, 7), "pending");

    // While the owner waits inside a receive, the other thread does not touch the buffer, nor
    // wait for the owner (the owner's receive ends only after it). Until the owner is inside, a
    // flush runs and finds nothing to push.
    std::thread owner([&] {
        char c;
        Error r, s;
        a.ReceiveBytes(&c, 1, &r, &s);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ran = true;
    auto took = std::chrono::steady_clock::duration::zero();
    while (ran && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto start = std::chrono::steady_clock::now();
        ran = a.FlushFromOtherThread();
        took = std::chrono::steady_clock::now() - start;
    }
    EXPECT_FALSE(ran);
    EXPECT_LT(took, std::chrono::seconds(5));
    b.SendBytes("x", 1, &re, &se);
    b.Flush(&re, &se);
    owner.join();
}

}  // namespace
