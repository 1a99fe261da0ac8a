// NetBuffer: the buffered, optionally deflated stream over one transport. Small writes collect
// into blocks, large ones go straight from the caller's memory, large reads straight into it;
// the receive buffer grows on demand up to net.rcvbufmaxsize.
#include "net/netbuffer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "net/netdebug.h"
#include "support/error.h"
#include "support/msgsupp.h"

void NetBuffer::ZDeleter::operator()(z_stream_s* z) const {
    if (inflating)
        inflateEnd(z);
    else
        deflateEnd(z);
    delete z;
}

NetBuffer::NetBuffer(std::unique_ptr<NetTransport> t) : transport(std::move(t)) {
    sendBuf.ResizeExact(uint32_t(NetBufSize()));
    recvBlock = std::make_shared<NetRecvBlock>(uint32_t(NetRcvBufSize()));
    io.sendPtr = io.sendEnd = SendBase();
    recvRead = io.recvPtr = RecvBase();
    io.recvEnd = RecvBase() + RecvSize();
}

NetBuffer::~NetBuffer() = default;

void NetBuffer::StartSendCompression(Error* e) {
    Operation hold(*this);
    if (deflater) return;
    auto* z = new z_stream{};
    if (deflateInit2(z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete z;
        e->Set(MsgSupp::DeflateInit);
        return;
    }
    deflater.reset(z);
    if (NetDebug() >= 4) NetTrace("NetBuffer send compressing\n");
}

void NetBuffer::StartReceiveCompression(Error* e) {
    Operation hold(*this);
    if (inflater) return;
    auto* z = new z_stream{};
    if (inflateInit2(z, -15) != Z_OK) {
        delete z;
        e->Set(MsgSupp::InflateInit);
        return;
    }
    inflater.reset(z);
    if (NetDebug() >= 4) NetTrace("NetBuffer recv compressing\n");
}

// Makes room at the end of the send buffer: an empty window restarts at the buffer start, a
// window that reached the end moves down.
void NetBuffer::CompactSend() {
    if (io.sendPtr == io.sendEnd) {
        io.sendPtr = io.sendEnd = SendBase();
    } else if (io.sendEnd == SendLimit() && io.sendPtr != SendBase()) {
        const size_t pending = size_t(io.sendEnd - io.sendPtr);
        std::memmove(SendBase(), io.sendPtr, pending);
        io.sendPtr = SendBase();
        io.sendEnd = SendBase() + pending;
    }
}

void NetBuffer::CompactReceive() {
    if (recvRead == RecvBase()) return;
    if (recvRead == io.recvPtr) {
        RestartReceive();
    } else if (io.recvPtr == io.recvEnd) {
        // Moved down, the unread bytes would land on lent ones.
        if (Lent()) {
            MoveToNewBlock(RecvSize());
            return;
        }
        const size_t unread = size_t(io.recvPtr - recvRead);
        std::memmove(RecvBase(), recvRead, unread);
        recvRead = RecvBase();
        io.recvPtr = RecvBase() + unread;
    }
}

void NetBuffer::RestartReceive() {
    if (!Lent()) {
        recvRead = io.recvPtr = RecvBase();
        return;
    }
    if (io.recvPtr == io.recvEnd) MoveToNewBlock(RecvSize());
}

void NetBuffer::MoveToNewBlock(uint32_t size) {
    const size_t unread = size_t(io.recvPtr - recvRead);
    auto block = std::make_shared<NetRecvBlock>(size);
    std::memcpy(block->bytes.get(), recvRead, unread);
    recvBlock = std::move(block);
    recvRead = RecvBase();
    io.recvPtr = RecvBase() + unread;
    io.recvEnd = RecvBase() + RecvSize();
}

void NetBuffer::GrowReceiveBuffer() {
    Operation hold(*this);
    DoGrowReceiveBuffer();
}

void NetBuffer::SettleGrowth() {
    growOwed = false;
    // After a message the unread bytes are the messages that follow, and the reader takes them
    // from where they are. Moving them to the start here would copy up to the whole buffer once
    // for every fill; room is made where a receive is due instead: a reader that has taken all
    // starts over at the start, and a flush or a write-through compacts first.
    if (recvRead != RecvBase()) {
        if (recvRead == io.recvPtr) RestartReceive();
        return;
    }
    DoGrowReceiveBuffer();
}

void NetBuffer::DoGrowReceiveBuffer() {
    if (recvRead != RecvBase()) {
        CompactReceive();
        return;
    }
    if (!NetAutoTune() || io.recvEnd - io.recvPtr > NetRcvBufLowMark()) return;
    const int64_t size = RecvSize();
    const int64_t step = NetRcvBufSize();
    const int64_t largest = NetRcvBufMaxSize();
    const int64_t grow = size + step > largest ? largest - size : step;
    if (grow < 1) return;
    // Nothing was read yet: the filled bytes are the unread ones.
    MoveToNewBlock(uint32_t(size + grow));
    if (NetDebug() >= 2) NetTrace("NetBuffer grow to %d\n", int(RecvSize()));
}

void NetBuffer::SetBufferSizes(int receiveSize, int sendSize) {
    Operation hold(*this);
    if (receiveSize > 0 && uint32_t(receiveSize) > RecvSize()) {
        const size_t read = size_t(recvRead - RecvBase());
        const size_t filled = size_t(io.recvPtr - RecvBase());
        // A new block: bytes lent from the old one stay where they are.
        auto block = std::make_shared<NetRecvBlock>(uint32_t(receiveSize));
        std::memcpy(block->bytes.get(), RecvBase(), filled);
        recvBlock = std::move(block);
        recvRead = RecvBase() + read;
        io.recvPtr = RecvBase() + filled;
        io.recvEnd = RecvBase() + RecvSize();
    }
    if (sendSize > 0 && uint32_t(sendSize) > sendBuf.Length()) {
        const size_t start = size_t(io.sendPtr - SendBase());
        const size_t end = size_t(io.sendEnd - SendBase());
        sendBuf.ResizeExact(uint32_t(sendSize));
        io.sendPtr = SendBase() + start;
        io.sendEnd = SendBase() + end;
    }
}

int NetBuffer::SendBytes(const char* bytes, int n, Error* re, Error* se) {
    Operation hold(*this);
    return DoSendBytes(bytes, n, re, se);
}

int NetBuffer::DoSendBytes(const char* src, int n, Error* re, Error* se) {
    if (n < 0) return 0;
    if (NetDebug() >= 5) {
        NetTrace("NetBuffer snd %d: ", n);
        StrPtr(src, uint32_t(n)).DumpPrintable();
    }
    const int count = n;
    const ptrdiff_t limit = std::min<int64_t>(sendBuf.Length(), NetSendLimit());

    while (n > 0) {
        const ptrdiff_t pending = io.sendEnd - io.sendPtr;
        if (!pending && n >= limit && !deflater) {
            // Write through from the caller's memory.
            io.sendPtr = const_cast<char*>(src);
            io.sendEnd = io.sendPtr + n;
            DoGrowReceiveBuffer();
            const int moved = transport->SendOrReceive(io, se, re);
            const ptrdiff_t sent = io.sendPtr - src;
            io.sendPtr = io.sendEnd = SendBase();
            if (!moved) return 0;
            src += sent;
            n -= int(sent);
        } else if (pending >= limit) {
            DoGrowReceiveBuffer();
            if (!transport->SendOrReceive(io, se, re)) return 0;
        } else {
            CompactSend();
            const size_t room = size_t(SendLimit() - io.sendEnd);
            if (deflater) {
                z_stream_s* z = deflater.get();
                z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(src));
                z->avail_in = uInt(n);
                z->next_out = reinterpret_cast<Bytef*>(io.sendEnd);
                z->avail_out = uInt(room);
                if (deflate(z, Z_NO_FLUSH) != Z_OK) {
                    se->Set(MsgSupp::Deflate);
                    return 0;
                }
                io.sendEnd = reinterpret_cast<char*>(z->next_out);
                src = reinterpret_cast<const char*>(z->next_in);
                n = int(z->avail_in);
                deflatePending = 1;
            } else {
                const size_t k = std::min(room, size_t(n));
                std::memcpy(io.sendEnd, src, k);
                io.sendEnd += k;
                src += k;
                n -= int(k);
            }
        }
    }
    return count;
}

void NetBuffer::Flush(Error* re, Error* se) {
    Operation hold(*this);
    DoFlush(re, se);
}

bool NetBuffer::FlushFromOtherThread() {
    std::unique_lock<OperationLock> hold(busy, std::try_to_lock);
    if (!hold.owns_lock()) return false;
    Error re, se;
    DoFlush(&re, &se);
    return !re.Test() && !se.Test();
}

void NetBuffer::DoFlush(Error* re, Error* se) {
    if (NetDebug() >= 4) NetTrace("NetBuffer flush\n");
    for (;;) {
        if (!deflatePending && io.sendPtr == io.sendEnd) return;
        CompactSend();
        if (deflatePending && io.sendEnd < SendLimit()) {
            z_stream_s* z = deflater.get();
            z->next_in = nullptr;
            z->avail_in = 0;
            z->next_out = reinterpret_cast<Bytef*>(io.sendEnd);
            z->avail_out = uInt(SendLimit() - io.sendEnd);
            const int rc = deflate(z, Z_FULL_FLUSH);
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                se->Set(MsgSupp::Deflate);
                return;
            }
            io.sendEnd = reinterpret_cast<char*>(z->next_out);
            deflatePending = io.sendEnd == SendLimit() ? 1 : 0;
        }
        // Nothing to push (the deflater had nothing more): never wait on a receive here.
        if (io.sendPtr == io.sendEnd) continue;
        CompactReceive();
        if (!transport->SendOrReceive(io, se, re)) return;
    }
}

bool NetBuffer::HasBufferedInput() const {
    return io.recvPtr > recvRead || inflateHeld;
}

// Inflates buffered bytes into the caller's memory. Returns 1 to go on, 0 on failure, 2 when the
// deflate stream ended exactly at the end of the request.
int NetBuffer::Inflate(char*& dest, int& remaining, Error* re) {
    z_stream_s* z = inflater.get();
    const size_t unread = size_t(io.recvPtr - recvRead);
    z->next_in = reinterpret_cast<Bytef*>(recvRead);
    z->avail_in = uInt(unread);
    z->next_out = reinterpret_cast<Bytef*>(dest);
    z->avail_out = uInt(remaining);
    const int rc = inflate(z, Z_NO_FLUSH);
    const size_t used = unread - z->avail_in;
    const int produced = remaining - int(z->avail_out);
    recvRead += used;
    dest += produced;
    remaining -= produced;
    // A full output may leave decoded bytes inside zlib: offer them before the next read.
    inflateHeld = z->avail_out == 0;
    if (rc == Z_OK) return 1;
    if (rc == Z_BUF_ERROR && !used && !produced) {
        inflateHeld = false;  // nothing was held after all
        return 1;
    }
    if (rc == Z_STREAM_END && !remaining) {
        inflateHeld = false;
        return 2;
    }
    re->Set(MsgSupp::Inflate);
    return 0;
}

int NetBuffer::ReceiveBytes(char* dest, int n, Error* re, Error* se) {
    Operation hold(*this);
    return DoReceiveBytes(dest, n, re, se);
}

int NetBuffer::DoReceiveBytes(char* dst, int n, Error* re, Error* se) {
    if (n < 0) return 0;
    char* out = dst;
    int remaining = n;
    while (remaining > 0) {
        const ptrdiff_t unread = io.recvPtr - recvRead;
        if (!inflater && unread > 0) {
            const int k = int(std::min<ptrdiff_t>(remaining, unread));
            std::memcpy(out, recvRead, size_t(k));
            recvRead += k;
            out += k;
            remaining -= k;
            continue;
        }
        if (!inflater && uint32_t(remaining) >= RecvSize()) {
            // Read straight into the caller's memory; the buffer is read from where it restarts.
            RestartReceive();
            char* const restart = io.recvPtr;
            io.recvPtr = out;
            io.recvEnd = out + RecvSize();
            const int moved = transport->SendOrReceive(io, se, re);
            const ptrdiff_t got = io.recvPtr - out;
            recvRead = io.recvPtr = restart;
            io.recvEnd = RecvBase() + RecvSize();
            if (!moved) return 0;
            out += got;
            remaining -= int(got);
            continue;
        }
        if (inflater && (unread > 0 || inflateHeld)) {
            const int rc = Inflate(out, remaining, re);
            if (!rc) return 0;
            if (rc == 2) break;
            if (io.recvPtr > recvRead || inflateHeld || !remaining) continue;
        }
        // Nothing buffered: push out what the deflater holds, then wait for input.
        if (deflater) {
            DoFlush(re, se);
            if (io.recvPtr > recvRead) continue;
        }
        RestartReceive();
        io.receiveNext = true;
        const int moved = transport->SendOrReceive(io, se, re);
        io.receiveNext = false;
        if (!moved) return 0;
    }
    if (NetDebug() >= 5) {
        NetTrace("NetBuffer rcv %d: ", n);
        StrPtr(dst, uint32_t(n)).DumpPrintable();
    }
    return n;
}

int NetBuffer::IsAlive() {
    Operation hold(*this);
    const int alive = transport->IsAlive();
    if (!alive) {
        recvRead = io.recvPtr;
        RestartReceive();
    }
    return alive;
}

void NetBuffer::DiscardInput() {
    Operation hold(*this);
    DoDiscardInput();
}

void NetBuffer::DoDiscardInput() {
    recvRead = io.recvPtr;
    RestartReceive();
    inflateHeld = false;
}

int NetBuffer::IsFlowControlled() {
    Operation hold(*this);
    return HasBufferedInput() ? 1 : transport->IsFlowControlled();
}

void NetBuffer::Send(const char* buffer, int n, Error* e) {
    SendBytes(buffer, n, e, e);
}

int NetBuffer::Receive(char* buffer, int size, Error* e) {
    return ReceiveBytes(buffer, size, e, e);
}

void NetBuffer::Close() {
    Operation hold(*this);
    transport->Close();
}
