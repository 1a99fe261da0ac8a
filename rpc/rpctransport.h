// RpcTransport: the buffered network stream of a connection with the two frame operations of the
// RPC layer. A frame is a check byte, a 32-bit little-endian body length and the body.
#pragma once

#include <cstdint>

#include "net/netbuffer.h"

class Error;
class RpcRecvBuffer;
class RpcSendBuffer;
class StrBuf;

class RpcTransport : public NetBuffer {
public:
    using NetBuffer::NetBuffer;

    static constexpr uint32_t HeaderSize = 5;
    // A sender refuses bodies of 0x1FFFFFFF bytes or more; a receiver accepts 11 to 0x1FFFFFFE.
    static constexpr uint32_t MaxSendLength = 0x1FFFFFFE;
    static constexpr uint32_t MinReceiveLength = 11;
    static constexpr uint32_t MaxReceiveLength = 0x1FFFFFFE;

    // Header bytes of a body of n bytes: byte 0 is the XOR of the four length bytes.
    static void EncodeHeader(uint32_t n, unsigned char header[HeaderSize]);
    // The body length announced by a header; false when the check byte or the length is bad.
    static bool DecodeHeader(const unsigned char header[HeaderSize], uint32_t* n);

    // Writes one frame of the buffer's body (buffered, not flushed). A body that is too big sets
    // "Rpc buffer too big to send!" on the send error and writes nothing.
    void SendFrame(RpcSendBuffer& buffer, Error* re, Error* se);

    // Reads one frame into body: 1 when a whole frame was read; 0 when its header could not be
    // read; -1 on a bad frame (receive error set). After 0 or -1 the position in the stream is
    // lost, so everything still buffered is dropped: nothing after it is ever parsed.
    int ReceiveFrame(StrBuf& body, Error* re, Error* se);
    // The same into a message buffer: a large body that the stream holds whole is lent to it
    // where it lies (RpcRecvBuffer::TakeLent) instead of copied into its Body().
    int ReceiveFrame(RpcRecvBuffer& into, Error* re, Error* se);

    // Bodies of this many bytes or more are lent: below it a copy costs less than the loan, and
    // the messages a handler answers at once, which would keep the loan while the stream moves
    // on, are small.
    static constexpr uint32_t LendFrom = 16u << 10;

private:
    // The parts of ReceiveFrame, inside its operation: the header, then the body copied.
    int ReceiveHeader(uint32_t* n, Error* re, Error* se);
    int ReceiveBody(StrBuf& body, uint32_t n, Error* re, Error* se);
};
