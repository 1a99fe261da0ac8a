// NetStdioTransport: blocking pipe reads and writes. Writes loop until every byte is out and
// never raise SIGPIPE; a waiting read polls the break callback once per poll interval.
#include "net/netstdiotransport.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "net/netdebug.h"
#include "support/error.h"
#include "support/msgrpc.h"
#include "support/sigpipeblock.h"

NetStdioTransport::NetStdioTransport(UniqueFd rfd, UniqueFd wfd, bool isAccepted)
    : accepted(isAccepted), readFd(std::move(rfd)), writeFd(std::move(wfd)) {}

int NetStdioTransport::IsAlive() {
    if (!readFd.IsOpen()) return 0;
    pollfd p{readFd.Get(), POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return errno == EINTR;
    if (p.revents & (POLLERR | POLLNVAL)) return 0;
    // The writer went away and nothing is left to read.
    if ((p.revents & POLLHUP) && !(p.revents & POLLIN)) return 0;
    return 1;
}

void NetStdioTransport::Send(const char* buffer, int n, Error* e) {
    if (NetDebug() >= 4) NetTrace("NetStdioTransport send %d bytes\n", n);
    if (n <= 0) return;
    SigPipeBlock block;
    size_t done = 0;
    while (done < size_t(n)) {
        ssize_t w = !writeFd.IsOpen() ? (errno = EBADF, -1)
                                      : block.Write(writeFd.Get(), buffer + done, size_t(n) - done);
        if (w > 0) {
            done += size_t(w);
            continue;
        }
        if (w == 0) errno = EIO;
        e->SysError("write", "socket stdio");
        e->Set(MsgRpc::TcpSend);
        return;
    }
}

int NetStdioTransport::Receive(char* buffer, int size, Error* e) {
    if (size <= 0) return 0;
    if (breakCallback && readFd.IsOpen()) {
        for (;;) {
            int interval = breakCallback->PollInterval();
            if (interval < 1) interval = 500;
            pollfd p{readFd.Get(), POLLIN, 0};
            const int rc = poll(&p, 1, interval);
            if (rc < 0 && errno != EINTR) {
                e->SysError("poll", "stdio");
                return -1;
            }
            if (!breakCallback->IsAlive()) {
                e->Set(MsgRpc::TcpRecvInterrupted);
                return -1;
            }
            // Data, or the pipe is gone (the read then reports the end of the stream).
            if (rc > 0) break;
        }
    }
    ssize_t n;
    do n = !readFd.IsOpen() ? (errno = EBADF, -1) : read(readFd.Get(), buffer, size_t(size));
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        e->SysError("read", "socket stdio");
        e->Set(MsgRpc::TcpRecv);
    }
    if (NetDebug() >= 4) NetTrace("NetStdioTransport recv %d bytes\n", int(n));
    return int(n);
}

void NetStdioTransport::Close() {
    readFd.Reset();
    writeFd.Reset();
}
