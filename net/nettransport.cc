// NetTransport: the default duplex step for transports without a socket to wait on (the pipe
// transport) and for the buffered stream: one send when output is pending, else one receive.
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
