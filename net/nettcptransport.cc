// NetTcpTransport: the duplex wait over one socket, keepalive set-up, address texts and the
// orderly close. A receive alone waits in recv() itself, other waits in poll(); sends never
// wait in send() and never raise SIGPIPE.
#include "net/nettcptransport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <utility>

#include "net/netdebug.h"
#include "net/netutils.h"
#include "support/error.h"
#include "support/msgrpc.h"

namespace {

bool WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

}  // namespace

NetTcpTransport::NetTcpTransport(UniqueFd socket, bool isAccepted)
    : fd(std::move(socket)), accepted(isAccepted) {
    // The socket comes blocking (the endpoint's accept and connect both hand it over so) and
    // stays so: a receive that has to wait is then a single recv() (bounded by SO_RCVTIMEO),
    // where a non-blocking one needs a poll() before it. Every call that must not wait passes
    // MSG_DONTWAIT.
    // TCP_NODELAY is left off: the connection writes each batch of messages with one send and
    // then waits for the answer, so Nagle's algorithm never holds its data back. A server that
    // writes its frames one small send at a time with Nagle on stalls until our delayed ACK
    // whether or not this side sets it (21 commands/s in both cases on loopback).
    if (NetKeepAliveDisable()) {
        if (NetDebug() >= 1) NetTrace("%s NetTcpTransport: disabling TCP keepalives\n", Marker());
        const int off = 0;
        NetUtils::SetSockOpt("NetTcpTransport", fd.Get(), SOL_SOCKET, SO_KEEPALIVE, &off,
                             sizeof off, "SO_KEEPALIVE");
    } else {
        if (NetDebug() >= 1) NetTrace("%s NetTcpTransport: enabling TCP keepalives\n", Marker());
        const int on = 1;
        NetUtils::SetSockOpt("NetTcpTransport", fd.Get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on,
                             "SO_KEEPALIVE");
        SetupKeepAlives(NetKeepAliveIdle(), NetKeepAliveInterval());
    }
    if (NetDebug() >= 1) {
        StrBuf local(*GetAddress(2));
        NetTrace("%s NetTcpTransport %s connected to %s\n", Marker(), local.Text(),
                 GetPeerAddress(2)->Text());
    }
}

NetTcpTransport::~NetTcpTransport() {
    Close();
}

void NetTcpTransport::SetNonBlocking() {
    if (!blocking || !fd.IsOpen()) return;
    // One call, where reading and then writing the file flags takes two.
    int on = 1;
    if (ioctl(fd.Get(), FIONBIO, &on) == 0) blocking = false;
}

void NetTcpTransport::SetupKeepAlives(int idle, int interval) {
    if (!idle && !interval) return;
    if (idle > 0 && interval > 0) {
        if (NetDebug() >= 1)
            NetTrace(
                "%s NetTcpTransport: setting TCP keepalive idle = %d secs, interval = %d "
                "secs\n",
                Marker(), idle, interval);
        NetUtils::SetSockOpt("NetTcpTransport", fd.Get(), IPPROTO_TCP, TCP_KEEPIDLE, &idle,
                             sizeof idle, "TCP_KEEPIDLE");
        NetUtils::SetSockOpt("NetTcpTransport", fd.Get(), IPPROTO_TCP, TCP_KEEPINTVL, &interval,
                             sizeof interval, "TCP_KEEPINTVL");
        return;
    }
    if (NetDebug() >= 1)
        NetTrace(
            "%s NetTcpTransport: not setting TCP keepalive idle = %d secs, interval = %d "
            "secs because both must be positive\n",
            Marker(), idle, interval);
}

bool NetTcpTransport::DataWaiting() const {
    char c;
    return fd.IsOpen() && recv(fd.Get(), &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

int NetTcpTransport::IsAlive() {
    if (!fd.IsOpen()) return 0;
    pollfd p{fd.Get(), POLLIN, 0};
    int rc = poll(&p, 1, 0);
    if (rc < 0) return errno == EINTR;
    if (rc == 0) return 1;
    if (p.revents & POLLNVAL) return 0;
    char c;
    ssize_t n = recv(fd.Get(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0 || (n < 0 && WouldBlock(errno))) return 1;
    return 0;
}

StrPtr* NetTcpTransport::GetAddress(int flags) {
    sockaddr_storage addr;
    socklen_t length = sizeof addr;
    if (!fd.IsOpen() || getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &length) < 0 ||
        length > sizeof addr)
        myAddress.Set("unknown");
    else
        NetUtils::FormatAddress(addr.ss_family, reinterpret_cast<sockaddr*>(&addr), flags,
                                myAddress);
    return &myAddress;
}

StrPtr* NetTcpTransport::GetPeerAddress(int flags) {
    if (flags & NAF_PORTSTRING) {
        peerAddress.Set(flags & NAF_PORT ? portParser->Address() : portParser->Host());
        return &peerAddress;
    }
    sockaddr_storage addr;
    socklen_t length = sizeof addr;
    if (!fd.IsOpen() || getpeername(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &length) < 0) {
        if (NetDebug() >= 1) {
            StrBuf why;
            Error::StrError(why, fd.IsOpen() ? errno : EBADF);
            NetTrace("Unable to get peer address: %s\n", why.Text());
        }
        peerAddress.Set("unknown");
    } else if (length > sizeof addr) {
        if (NetDebug() >= 1) NetTrace("Unable to get peer address since addrlen > sizeof addr.\n");
        peerAddress.Set("unknown");
    } else {
        NetUtils::FormatAddress(addr.ss_family, reinterpret_cast<sockaddr*>(&addr), flags,
                                peerAddress);
    }
    return &peerAddress;
}

int NetTcpTransport::GetPortNum() {
    sockaddr_storage addr;
    socklen_t length = sizeof addr;
    if (!fd.IsOpen() || getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &length) < 0) {
        if (NetDebug() >= 1) {
            StrBuf why;
            Error::StrError(why, fd.IsOpen() ? errno : EBADF);
            NetTrace("Unable to get sockname: %s\n", why.Text());
        }
        return -1;
    }
    return NetUtils::GetPort(reinterpret_cast<sockaddr*>(&addr));
}

bool NetTcpTransport::IsSockIPv6() {
    sockaddr_storage addr;
    socklen_t length = sizeof addr;
    if (!fd.IsOpen() || getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &length) < 0) {
        if (NetDebug() >= 1) {
            StrBuf why;
            Error::StrError(why, fd.IsOpen() ? errno : EBADF);
            NetTrace("Unable to get sockname: %s\n", why.Text());
        }
        return false;
    }
    return addr.ss_family == AF_INET6;
}

int NetTcpTransport::GetSendBuffering() {
    int size = knownSend;
    socklen_t length = sizeof size;
    if (size < 0 &&
        (!fd.IsOpen() || getsockopt(fd.Get(), SOL_SOCKET, SO_SNDBUF, &size, &length) < 0))
        size = 4096;
    // The send low-water mark cannot be changed on this system: it is read once per process.
    static std::atomic<int> lowMark{-1};
    int low = lowMark.load(std::memory_order_relaxed);
    length = sizeof low;
    if (low < 0 && fd.IsOpen() && !getsockopt(fd.Get(), SOL_SOCKET, SO_SNDLOWAT, &low, &length))
        lowMark.store(low, std::memory_order_relaxed);
    return low >= 0 ? size - low : size;
}

int NetTcpTransport::GetRecvBuffering() {
    int size = knownRecv;
    socklen_t length = sizeof size;
    if (size < 0 &&
        (!fd.IsOpen() || getsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &size, &length) < 0))
        size = 4096;
    return size;
}

int NetTcpTransport::IsFlowControlled() {
    return NetAutoTune() == 0;
}

void NetTcpTransport::Send(const char* buffer, int n, Error* e) {
    SendThroughDuplex(buffer, n, MsgRpc::TcpSend, e);
}

int NetTcpTransport::Receive(char* buffer, int size, Error* e) {
    return ReceiveThroughDuplex(buffer, size, e);
}

// One send of what is pending, without waiting: 1 when bytes went, 0 when the socket would
// block, -1 on a failure (reported into se).
int NetTcpTransport::SendSome(NetIoPtrs& io, Error* se) {
    const size_t want = size_t(io.sendEnd - io.sendPtr);
    ssize_t n = send(fd.Get(), io.sendPtr, want, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
        if (NetDebug() >= 4) NetTrace("%s NetTcpTransport send %d bytes\n", Marker(), int(n));
        lastRead = 0;
        io.sendPtr += n;
        sendFull = size_t(n) < want;
        return 1;
    }
    if (n < 0 && WouldBlock(errno)) {
        sendFull = true;
        return 0;
    }
    Error::SetLastNetErrno(n < 0 ? errno : EPIPE);
    se->NetError("write", "socket");
    se->Set(MsgRpc::TcpSend);
    return -1;
}

// One receive into the window: 1 when bytes came, 0 when the socket would block (or the
// receive timeout ran out, or a signal came), 2 at the end of the stream, -1 on a failure
// (reported into re).
int NetTcpTransport::ReceiveSome(NetIoPtrs& io, Error* re, bool receiveErrorOnEntry, int flags) {
    const size_t room = size_t(io.recvEnd - io.recvPtr);
    ssize_t n = recv(fd.Get(), io.recvPtr, room, flags);
    if (n > 0) {
        if (NetDebug() >= 4) NetTrace("%s NetTcpTransport recv %d bytes\n", Marker(), int(n));
        lastRead = receiveErrorOnEntry ? DataWaiting() : 1;
        io.recvPtr += n;
        // A receive that filled the whole window most likely left more behind.
        moreWaiting = size_t(n) == room;
        return 1;
    }
    moreWaiting = false;
    if (n == 0) return 2;
    if (WouldBlock(errno)) return 0;
    Error::SetLastNetErrno(errno);
    re->NetError("read", "socket");
    re->Set(MsgRpc::TcpRecv);
    return -1;
}

int NetTcpTransport::WaitSlice(bool reading) const {
    if (!(reading && breakCallback) && !maxWait) return -1;
    const int interval = breakCallback ? breakCallback->PollInterval() : 0;
    if (interval >= 1) return interval;
    return maxWait >= 1 && maxWait <= 500 ? maxWait : 500;
}

bool NetTcpTransport::SetRecvTimeout(int milliseconds) {
    if (milliseconds == recvTimeout) return true;
    timeval limit{};  // zero: no limit
    if (milliseconds > 0) {
        limit.tv_sec = milliseconds / 1000;
        limit.tv_usec = (milliseconds % 1000) * 1000;
    }
    if (setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) < 0) return false;
    recvTimeout = milliseconds;
    return true;
}

int NetTcpTransport::ReceiveWaiting(NetIoPtrs& io, Error* re, bool receiveErrorOnEntry) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = maxWait ? Clock::now() : Clock::time_point();
    for (;;) {
        const int r = ReceiveSome(io, re, receiveErrorOnEntry, 0);
        if (r == 1) return 1;
        if (r != 0) return 0;  // the end of the stream, or a failure
        // A slice went by without data, or a signal came.
        if (maxWait) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            if (elapsed.count() >= maxWait) {
                lastRead = 0;
                re->Set(MsgRpc::TcpMaxWait) << "receive" << maxWait / 1000;
                return 0;
            }
        }
        if (breakCallback && !breakCallback->IsAlive()) {
            lastRead = 0;
            re->Set(MsgRpc::TcpRecvInterrupted);
            return 0;
        }
    }
}

int NetTcpTransport::SendOrReceive(NetIoPtrs& io, Error* se, Error* re) {
    if (!fd.IsOpen()) return 0;
    const bool receiveErrorOnEntry = re->Test();
    bool wantRead = io.recvPtr < io.recvEnd && (!receiveErrorOnEntry || DataWaiting());
    bool wantWrite = io.sendPtr < io.sendEnd && !se->Test();
    if (maxWait < 0) maxWait = int(std::min<int64_t>(int64_t(NetMaxWait()) * 1000, INT_MAX));
    if (!wantRead && !wantWrite) return 0;

    if (wantRead && breakCallback && !breakCallback->IsAlive()) {
        lastRead = 0;
        re->Set(MsgRpc::TcpRecvInterrupted);
        return 0;
    }
    // Wait only for what cannot go through at once: a send goes first while the socket took all
    // of the last one. A receive alone on a blocking socket waits in recv() itself, so a small
    // exchange costs one send and one receive; on a non-blocking socket it is tried first
    // while the last one filled its window.
    if (wantWrite && !sendFull) {
        const int r = SendSome(io, se);
        if (r < 0) return 0;
        if (r > 0) {
            // All of the output went and the caller waits for the answer next: receive in this
            // same step, as the caller's next step would, without a second look at the
            // KeepAlive polled just above.
            if (io.receiveNext && wantRead && io.sendPtr == io.sendEnd && blocking &&
                SetRecvTimeout(WaitSlice(true)))
                return ReceiveWaiting(io, re, receiveErrorOnEntry);
            return 1;
        }
    } else if (wantRead && !wantWrite) {
        if (blocking && SetRecvTimeout(WaitSlice(true)))
            return ReceiveWaiting(io, re, receiveErrorOnEntry);
        if (moreWaiting) {
            const int r = ReceiveSome(io, re, receiveErrorOnEntry, MSG_DONTWAIT);
            if (r == 1) return 1;
            if (r != 0) return 0;
        }
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const bool autoTune = NetAutoTune() != 0;
    bool moved = false;

    for (;;) {
        const int timeout = WaitSlice(wantRead);
        pollfd p{fd.Get(), short((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0};
        int rc = poll(&p, 1, timeout);
        if (rc < 0) {
            if (errno == EINTR) continue;
            re->SysError("poll", "socket");
            return 0;
        }
        // An error or hang-up condition is reported through the read or write that follows.
        const bool trouble = p.revents & (POLLERR | POLLHUP | POLLNVAL);
        const bool readable = wantRead && ((p.revents & POLLIN) || trouble);
        const bool writable = wantWrite && ((p.revents & POLLOUT) || trouble);

        if (!readable && !writable && maxWait) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            if (elapsed.count() >= maxWait) {
                lastRead = 0;
                re->Set(MsgRpc::TcpMaxWait) << (wantRead ? "receive" : "send") << maxWait / 1000;
                return 0;
            }
        }
        if (wantRead && breakCallback && !breakCallback->IsAlive()) {
            lastRead = 0;
            re->Set(MsgRpc::TcpRecvInterrupted);
            return 0;
        }
        if (!readable && !writable) continue;

        bool again = false;
        bool failed = false;
        const bool receiveFirst = autoTune && readable;
        for (int step = 0; step < 2; ++step) {
            const bool sending = receiveFirst ? step == 1 : step == 0;
            if (sending && writable) {
                const int r = SendSome(io, se);
                if (r > 0) {
                    if (autoTune && !readable) return 1;
                    moved = true;
                } else if (r == 0) {
                    again = true;
                } else {
                    failed = true;
                }
            } else if (!sending && readable) {
                const int r = ReceiveSome(io, re, receiveErrorOnEntry, MSG_DONTWAIT);
                if (r == 1) {
                    moved = true;
                } else if (r == 2) {
                    // End of stream. The peer may only have shut its sending side, so output
                    // that is waiting still goes out; reading is over for this call.
                    if (!receiveFirst || !writable) return moved;
                    wantRead = false;
                } else if (r == 0) {
                    again = true;
                } else {
                    failed = true;
                }
            }
        }
        if (moved || failed || !again) return moved;
    }
}

void NetTcpTransport::Close() {
    if (!fd.IsOpen()) return;
    if (NetDebug() >= 1) {
        StrBuf local(*GetAddress(2));
        NetTrace("%s NetTcpTransport %s closing %s\n", Marker(), local.Text(),
                 GetPeerAddress(2)->Text());
        NetTrace("%s NetTcpTransport lastRead=%d\n", Marker(), lastRead);
    }
    if (lastRead) {
        // Let the peer close first: wait a little for its close (or its last byte).
        pollfd p{fd.Get(), POLLIN, 0};
        int rc;
        while ((rc = poll(&p, 1, NetMaxCloseWait())) < 0 && errno == EINTR) {
        }
        if (rc > 0) {
            char c;
            (void)recv(fd.Get(), &c, 1, MSG_DONTWAIT);
        }
    }
    if (NetDebug() >= 2) {
        StrBuf info;
        if (GetTcpInfo(info)) NetTrace("tcp info: %s", info.Text());
    }
    fd.Reset();
}

int NetTcpTransport::Peek(int socket, char* buffer, int size) {
    // The peek waits for its bytes; the socket's mode is put back afterwards.
    const int flags = fcntl(socket, F_GETFL);
    const bool wasNonBlocking = flags >= 0 && (flags & O_NONBLOCK);
    if (wasNonBlocking) fcntl(socket, F_SETFL, flags & ~O_NONBLOCK);
    ssize_t n;
    while ((n = recv(socket, buffer, size_t(size), MSG_PEEK)) < 0 && errno == EINTR) {
    }
    const int err = errno;
    if (n < 0 && SslDebug() >= 1) NetTrace("%s Peek error is: %d\n", Marker(), err);
    if (wasNonBlocking) fcntl(socket, F_SETFL, flags);
    errno = err;
    return int(n);
}

int NetTcpTransport::IsTlsRecord(NetTcpTransport* t) {
    unsigned char bytes[3];
    const int n = t->Peek(t->GetFd(), reinterpret_cast<char*>(bytes), 3);
    if (n == 3) {
        if (bytes[0] == 0x16 && bytes[1] == 0x03 && bytes[2] >= 0x01 && bytes[2] <= 0x04) return 1;
        if (SslDebug() >= 1) NetTrace("Peek signature not SSL.\n");
        return 2;
    }
    if (SslDebug() >= 1) NetTrace("Peek return %d bytes.\n", n);
    return 0;
}

void NetTcpTransport::CheckForSslMismatch(Error* e) {
    if (IsTlsRecord(this) != 1) return;
    e->NetError("accept", "socket");
    e->Set(MsgRpc::SslNotUsedByServer);
    fd.Reset();
}
