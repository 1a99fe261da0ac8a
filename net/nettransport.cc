// NetTransport: the default duplex step for transports without a socket to wait on (the pipe
// transport) and for the buffered stream: one send when output is pending, else one receive;
// and the other way round, Send and Receive for transports whose duplex step waits itself.
#include "net/nettransport.h"

#include "support/error.h"

int NetTransport::SendOrReceive(NetIoPtrs& io, Error* se, Error* re) {
    if (io.sendPtr != io.sendEnd && !se->Test()) {
        Send(io.sendPtr, int(io.sendEnd - io.sendPtr), se);
        if (!se->Test()) {
            io.sendPtr = io.sendEnd;
            return 1;
        }
    }
    if (io.recvPtr != io.recvEnd && !re->Test()) {
        const int n = Receive(io.recvPtr, int(io.recvEnd - io.recvPtr), re);
        if (n > 0) {
            io.recvPtr += n;
            return 1;
        }
    }
    return 0;
}

void NetTransport::SendThroughDuplex(const char* buffer, int n, const ErrorId& failed, Error* e) {
    if (n <= 0) return;
    NetIoPtrs io;
    io.sendPtr = const_cast<char*>(buffer);
    io.sendEnd = io.sendPtr + n;
    while (io.sendPtr < io.sendEnd)
        if (!SendOrReceive(io, e, e)) break;
    // A step that moved nothing without saying why (the connection was closed) has still not
    // sent the rest: that is a failure, never a quiet success.
    if (io.sendPtr < io.sendEnd && !e->Test()) e->Set(failed);
}

int NetTransport::ReceiveThroughDuplex(char* buffer, int size, Error* e) {
    if (size <= 0) return 0;
    NetIoPtrs io;
    io.recvPtr = buffer;
    io.recvEnd = buffer + size;
    if (SendOrReceive(io, e, e)) return int(io.recvPtr - buffer);
    return e->Test() ? -1 : 0;
}
