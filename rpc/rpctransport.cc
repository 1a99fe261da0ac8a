// RpcTransport: writing and reading whole frames over the buffered network stream. The frame
// header is untrusted input: its check byte and length are tested before any body byte is read.
#include "rpc/rpctransport.h"

#include <new>

#include "rpc/rpcrecvbuffer.h"
#include "rpc/rpcsendbuffer.h"
#include "support/error.h"
#include "support/msgrpc.h"

static_assert(RpcSendBuffer::HeaderRoom == RpcTransport::HeaderSize);

void RpcTransport::EncodeHeader(uint32_t n, unsigned char header[HeaderSize]) {
    header[1] = (unsigned char)(n & 0xff);
    header[2] = (unsigned char)((n >> 8) & 0xff);
    header[3] = (unsigned char)((n >> 16) & 0xff);
    header[4] = (unsigned char)((n >> 24) & 0xff);
    header[0] = header[1] ^ header[2] ^ header[3] ^ header[4];
}

bool RpcTransport::DecodeHeader(const unsigned char header[HeaderSize], uint32_t* n) {
    if (header[0] != (header[1] ^ header[2] ^ header[3] ^ header[4])) return false;
    *n = uint32_t(header[1]) | uint32_t(header[2]) << 8 | uint32_t(header[3]) << 16 |
         uint32_t(header[4]) << 24;
    return *n >= MinReceiveLength && *n <= MaxReceiveLength;
}

void RpcTransport::SendFrame(RpcSendBuffer& buffer, Error* re, Error* se) {
    char* frame = buffer.GetFrame();
    uint32_t n = buffer.Length();
    if (n > MaxSendLength) {
        se->Set(MsgRpc::BufferTooBig);
        return;
    }
    // Header and body in one write, so that a large frame can bypass the stream's buffer.
    EncodeHeader(n, reinterpret_cast<unsigned char*>(frame));
    SendBytes(frame, int(n + HeaderSize), re, se);
}

int RpcTransport::ReceiveFrame(StrBuf& body, Error* re, Error* se) {
    // Header and body are one operation of the stream: one lock for both.
    Operation hold(*this);
    uint32_t n;
    const int got = ReceiveHeader(&n, re, se);
    return got <= 0 ? got : ReceiveBody(body, n, re, se);
}

int RpcTransport::ReceiveFrame(RpcRecvBuffer& into, Error* re, Error* se) {
    Operation hold(*this);
    uint32_t n;
    const int got = ReceiveHeader(&n, re, se);
    if (got <= 0) return got;
    if (n >= LendFrom) {
        NetRecvLoan loan;
        if (const char* at = DoLendBuffered(n, &loan)) {
            into.TakeLent(StrPtr(at, n), std::move(loan));
            return 1;
        }
    }
    return ReceiveBody(into.Body(), n, re, se);
}

int RpcTransport::ReceiveHeader(uint32_t* n, Error* re, Error* se) {
    unsigned char header[HeaderSize];
    char* headerBytes = reinterpret_cast<char*>(header);
    if (!DoReceiveBuffered(headerBytes, HeaderSize) &&
        !DoReceiveBytes(headerBytes, HeaderSize, re, se)) {
        DoDiscardInput();
        return 0;
    }
    if (!DecodeHeader(header, n)) {
        re->Set(MsgRpc::NotPartner);
        DoDiscardInput();
        return -1;
    }
    return 1;
}

int RpcTransport::ReceiveBody(StrBuf& body, uint32_t n, Error* re, Error* se) {
    body.Clear();
    char* p;
    try {
        // One byte more for the terminator, so that terminating never moves the body.
        p = body.Alloc(n + 1);
        body.SetLength(n);
    } catch (const std::bad_alloc&) {
        p = nullptr;
    }
    if (!p) {
        // The announced length is within the protocol but cannot be held: the frame is lost.
        re->Set(MsgRpc::BufferAlloc) << int64_t(n);
        DoDiscardInput();
        return -1;
    }
    if (!DoReceiveBuffered(p, n) && !DoReceiveBytes(p, n, re, se)) {
        body.Clear();
        re->Set(MsgRpc::PartialRead);
        DoDiscardInput();
        return -1;
    }
    return 1;
}
