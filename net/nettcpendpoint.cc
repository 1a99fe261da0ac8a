// NetTcpEndPoint: name resolution with its retries, socket creation with buffer sizes and the
// IPv6-only switch, and the second-family attempt when the preferred address fails.
#include "net/nettcpendpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "net/netdebug.h"
#include "net/nettcptransport.h"
#include "net/netutils.h"
#include "support/error.h"
#include "support/interrupthandlers.h"
#include "support/msgrpc.h"

namespace {

void RecordNetErrno() {
    Error::SetLastNetErrno(errno);
}

bool AllDigits(const StrPtr& s) {
    if (!s.Length()) return false;
    for (uint32_t i = 0; i < s.Length(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Whether host is an IPv4 or IPv6 address written out.
bool NumericHost(const char* host) {
    in6_addr address;
    return host &&
           (inet_pton(AF_INET, host, &address) == 1 || inet_pton(AF_INET6, host, &address) == 1);
}

// Socket buffer sizes that follow from system settings alone: what a new socket of a family starts
// with, and what a buffer reports once set to a size (the kernel doubles and caps the value).
// Each is read from the first socket that needs it and then known for the rest of the process,
// so that a connection reads none of them.
class BufferSizes {
public:
    // The size of the buffer (SO_SNDBUF or SO_RCVBUF) of a new socket; -1 when unreadable.
    int Fresh(int fd, int family, int option) { return Known(fd, family, option, -1); }
    // What the buffer reports after it was set to size.
    int AfterSet(int fd, int family, int option, int size) {
        return Known(fd, family, option, size);
    }

private:
    struct Fact {
        int family, option, set, value;
    };

    int Known(int fd, int family, int option, int set) {
        {
            std::lock_guard<std::mutex> hold(lock);
            for (const Fact& f : facts)
                if (f.family == family && f.option == option && f.set == set) return f.value;
        }
        int value = 0;
        socklen_t length = sizeof value;
        if (getsockopt(fd, SOL_SOCKET, option, &value, &length) < 0) return -1;
        std::lock_guard<std::mutex> hold(lock);
        if (facts.size() < 16) facts.push_back({family, option, set, value});
        return value;
    }

    std::mutex lock;
    std::vector<Fact> facts;
};

BufferSizes bufferSizes;

// Puts a connected socket back in blocking mode: 0, or -1 with errno set. Only the connect
// needed it non-blocking; a transport starts from a blocking socket, as an accepted one is, and
// sets the mode it works in itself.
int SetBlocking(int fd) {
    int off = 0;
    return ioctl(fd, FIONBIO, &off);
}

// "127.0.0.1:1666" or "[::1]:1666".
void NumericAddress(const addrinfo* a, StrBuf& out) {
    NetUtils::FormatAddress(a->ai_family, a->ai_addr, 2, out);
}

}  // namespace

NetTcpEndPoint::NetTcpEndPoint(Error* e) {
    if (int code = NetUtils::InitNetwork()) {
        Error::SetLastNetErrno(code);
        e->NetError("Network initialization failure", StrInt(code));
    }
}

NetTcpEndPoint::~NetTcpEndPoint() {
    CloseListen();
    NetUtils::CleanupNetwork();
}

StrPtr* NetTcpEndPoint::GetHost() {
    hostText.Set(portParser->Host());
    return &hostText;
}

void NetTcpEndPoint::GetPrintableHost(StrBuf& out) {
    const StrBuf& host = portParser->Host();
    if (NetUtils::IsIPv6Literal(host) && !(host.Length() && host[0] == '['))
        out.Clear(), out << "[" << host << "]";
    else
        out.Set(host);
}

StrPtr* NetTcpEndPoint::GetListenAddress(int flags) {
    sockaddr_storage addr;
    socklen_t length = sizeof addr;
    if (!listenFd.IsOpen() ||
        getsockname(listenFd.Get(), reinterpret_cast<sockaddr*>(&addr), &length) < 0 ||
        length > sizeof addr)
        listenAddress.Set("unknown");
    else
        NetUtils::FormatAddress(addr.ss_family, reinterpret_cast<sockaddr*>(&addr), flags,
                                listenAddress);
    return &listenAddress;
}

AddrInfoList NetTcpEndPoint::GetAddrInfo(int mode, const StrBuf& host, const StrBuf& service,
                                         Error* e) {
    if (AllDigits(service)) {
        int64_t value = 0;
        for (uint32_t i = 0; i < service.Length() && value <= 65535; ++i)
            value = value * 10 + (service[i] - '0');
        if (value > 65535) {
            e->Set(MsgRpc::TcpPortRange) << service;
            return nullptr;
        }
    }

    addrinfo hints{};
    hints.ai_family = portParser->PreferIPv4() ? AF_INET
                      : portParser->MustIPv6() ? AF_INET6
                                               : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    int flags = AI_ALL;
    if (!portParser->MayIPv6()) flags |= AI_ADDRCONFIG;
    if (mode != SM_CONNECT) {
        flags |= AI_PASSIVE;
        if (portParser->MayIPv4() && portParser->WantsIPv6()) flags |= AI_V4MAPPED;
    }
    hints.ai_flags = flags;

    StrBuf shown;  // "[host]:service", made only for the traces
    if (NetDebug() >= 1) {
        shown << "[" << host << "]:" << service;
        NetTrace("NetTcpEndPoint::GetAddrInfo(port=%s, family=%d, flags=0x%x)\n", shown.Text(),
                 hints.ai_family, hints.ai_flags);
    }

    const char* h = host.Length() ? host.Text() : nullptr;
    const char* s = service.Length() ? service.Text() : nullptr;
    if (NumericHost(h)) {
        // A literal address needs no name look-up, and asking which address families the host
        // has configured would cost a netlink exchange on every connection.
        hints.ai_flags = (hints.ai_flags & ~AI_ADDRCONFIG) | AI_NUMERICHOST;
    }

    addrinfo* result = nullptr;
    int rc = getaddrinfo(h, s, &hints, &result);
    if (rc == EAI_BADFLAGS) {
        hints.ai_flags =
            (portParser->MayIPv6() ? 0 : AI_ADDRCONFIG) | (mode != SM_CONNECT ? AI_PASSIVE : 0);
        if (NetDebug() >= 1)
            NetTrace("%s NetTcpEndPoint::GetAddrInfo(port=%s, family=%d, flags=0x%x) [retry]\n",
                     Marker(), shown.Text(), hints.ai_family, hints.ai_flags);
        rc = getaddrinfo(h, s, &hints, &result);
    }
    if ((rc == EAI_NONAME || rc == EAI_ADDRFAMILY || rc == EAI_NODATA) &&
        (hints.ai_flags & AI_ADDRCONFIG)) {
        hints.ai_flags &= ~AI_ADDRCONFIG;
        if (NetDebug() >= 1)
            NetTrace("%s NetTcpEndPoint::GetAddrInfo(port=%s, family=%d, flags=0x%x) [retry-2]\n",
                     Marker(), shown.Text(), hints.ai_family, hints.ai_flags);
        rc = getaddrinfo(h, s, &hints, &result);
    }
    if (rc) {
        e->Set(MsgRpc::NetErrorText) << (rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc));
        return nullptr;
    }
    return AddrInfoList(result);
}

const StrBuf& NetTcpEndPoint::CheckHost() const {
    const StrBuf& host = portParser->Host();
    return host.Length() ? host : portParser->Address();
}

const addrinfo* NetTcpEndPoint::FirstAddress(const addrinfo* list, int& family) const {
    family = portParser->UsesRfc3484() ? AF_UNSPEC : portParser->PreferIPv6() ? AF_INET6 : AF_INET;
    for (const addrinfo* a = list; a; a = a->ai_next)
        if (family == AF_UNSPEC || a->ai_family == family) return a;
    return nullptr;
}

bool NetTcpEndPoint::ConnectInterrupted() const {
    return (connectBreak && !connectBreak->IsAlive()) || InterruptHandlers::IsInterrupted();
}

int NetTcpEndPoint::ConnectSocket(int fd, const addrinfo* a) const {
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return SetBlocking(fd);
    if (errno != EINPROGRESS && errno != EINTR) return -1;
    // The connection goes on in the background. A peer that never answers keeps it going until
    // the kernel gives up (minutes), so the wait goes in slices and asks between them whether
    // the caller still wants it: at least ten times a second, so that Ctrl-C ends it at once.
    int slice = connectBreak ? connectBreak->PollInterval() : 0;
    if (slice < 1 || slice > 100) slice = 100;
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, slice);
        if (ready > 0) {
            int err = 0;
            socklen_t errLength = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLength) < 0) return -1;
            errno = err;
            return err ? -1 : SetBlocking(fd);
        }
        if (ready < 0 && errno != EINTR) return -1;
        if (ConnectInterrupted()) {
            errno = EINTR;
            return -1;
        }
    }
}

UniqueFd NetTcpEndPoint::TrySocket(int mode, const addrinfo* a, Error* e) {
    // The address as text is made only for a trace or an error.
    StrBuf where;
    if (NetDebug() >= 1) {
        NumericAddress(a, where);
        NetTrace("%s NetTcpEndPoint try socket(%d, %d, %d, %s)\n", Marker(), a->ai_family,
                 a->ai_socktype, a->ai_protocol, where.Text());
    }

    // A connecting socket does not block while it connects, so that its wait can end on an
    // interrupt; ConnectSocket makes it blocking again once connected.
    UniqueFd socketFd(socket(
        a->ai_family, a->ai_socktype | SOCK_CLOEXEC | (mode == SM_CONNECT ? SOCK_NONBLOCK : 0),
        a->ai_protocol));
    const int fd = socketFd.Get();
    if (!socketFd.IsOpen()) {
        RecordNetErrno();
        if (NetDebug() >= 1) {
            StrBuf why;
            Error::StrNetError(why);
            NetTrace("%s NetTcpEndPoint socket(%d, %d, %d) failed, error = %s\n", Marker(),
                     a->ai_family, a->ai_socktype, a->ai_protocol, why.Text());
        }
        e->NetError("socket", "create");
        return UniqueFd();
    }

    // A buffer set here keeps its size (the kernel no longer tunes it), so what it reports now
    // is what the protocol message tells the server. A receive buffer the kernel tunes reports
    // the size every new socket of the family starts with until data arrives, which is before
    // the protocol message goes out. A send buffer left alone grows once connected: it is read
    // when the protocol message is sent.
    const int tcpSize = NetTcpSize();
    knownSendSize = knownRecvSize = -1;
    int size = bufferSizes.Fresh(fd, a->ai_family, SO_SNDBUF);
    if (size >= 0 && size < tcpSize &&
        !NetUtils::SetSockOpt("NetTcpEndPoint", fd, SOL_SOCKET, SO_SNDBUF, &tcpSize, sizeof tcpSize,
                              "SO_SNDBUF"))
        knownSendSize = bufferSizes.AfterSet(fd, a->ai_family, SO_SNDBUF, tcpSize);
    if (!NetAutoTune()) {
        size = bufferSizes.Fresh(fd, a->ai_family, SO_RCVBUF);
        if (size >= 0 && size < tcpSize &&
            !NetUtils::SetSockOpt("NetTcpEndPoint", fd, SOL_SOCKET, SO_RCVBUF, &tcpSize,
                                  sizeof tcpSize, "SO_RCVBUF"))
            knownRecvSize = bufferSizes.AfterSet(fd, a->ai_family, SO_RCVBUF, tcpSize);
    } else {
        knownRecvSize = bufferSizes.Fresh(fd, a->ai_family, SO_RCVBUF);
    }

    if (mode == SM_LISTEN && a->ai_family == AF_INET6) {
        const int only = portParser->MustIPv6() ? 1 : 0;
        if (NetDebug() >= 1)
            NetTrace("%s NetTcpEndPoint setsockopt(IPV6_V6ONLY, %d)\n", Marker(), only);
        NetUtils::SetSockOpt("NetTcpEndPoint", fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only,
                             "IPV6_V6ONLY");
    }

    SetupSocketHook(fd, mode, e);

    const int rc = mode == SM_CONNECT ? ConnectSocket(fd, a) : bind(fd, a->ai_addr, a->ai_addrlen);
    if (rc < 0) {
        RecordNetErrno();
        if (!where.Length()) NumericAddress(a, where);
        const char* op = mode == SM_CONNECT ? "connect" : "bind";
        if (a->ai_family == AF_INET6) {
            StrBuf op6;
            op6 << op << " (IPv6)";
            e->NetError2(op6.Text(), where);
        } else {
            e->NetError(op, where);
        }
        return UniqueFd();
    }
    return socketFd;
}

UniqueFd NetTcpEndPoint::SetupSocket(int mode, Error* e) {
    AddrInfoList list;
    if (mode == SM_CHECK) {
        list = GetAddrInfo(mode, CheckHost(), StrBuf(), e);
    } else if (portParser->CheckPort(e)) {
        list = GetAddrInfo(mode, portParser->Host(), portParser->Port(), e);
    }
    if (!list) return UniqueFd();

    int family;
    const addrinfo* first = FirstAddress(list.get(), family);
    UniqueFd fd;
    bool tried = false;
    if (first) {
        tried = true;
        fd = TrySocket(mode, first, e);
    }
    // An interrupted connect tries no other address.
    if (!fd.IsOpen() && !(mode == SM_CONNECT && ConnectInterrupted())) {
        const addrinfo* second = nullptr;
        int other = AF_UNSPEC;
        if (family == AF_UNSPEC)
            other = list->ai_family == AF_INET ? AF_INET6 : AF_INET;
        else if (family == AF_INET6 && portParser->MayIPv4())
            other = AF_INET;
        else if (family == AF_INET && portParser->WantsIPv6())
            other = AF_INET6;
        if (other != AF_UNSPEC)
            for (const addrinfo* a = list.get(); a; a = a->ai_next)
                if (a->ai_family == other) {
                    second = a;
                    break;
                }
        if (second) {
            tried = true;
            fd = TrySocket(mode, second, e);
        }
    }

    if (fd.IsOpen())
        e->Clear();
    else if (!tried)
        e->Set(MsgRpc::NetErrorText) << gai_strerror(EAI_ADDRFAMILY);
    return fd;
}

std::unique_ptr<NetTransport> NetTcpEndPoint::Connect(Error* e) {
    UniqueFd fd = SetupSocket(SM_CONNECT, e);
    if (!fd.IsOpen()) {
        e->Set(MsgRpc::TcpConnect) << portParser->Address();
        return nullptr;
    }
    if (NetDebug() >= 1) NetTrace("%s NetTcpEndpoint connect on %d\n", Marker(), fd.Get());
    auto t = std::make_unique<NetTcpTransport>(std::move(fd), false);
    t->SetPortParser(portParser);
    t->SetKnownBuffering(knownSendSize, knownRecvSize);
    return t;
}

void NetTcpEndPoint::Listen(Error* e) {
    listening = true;
    CloseListen();
    UniqueFd fd = SetupSocket(SM_LISTEN, e);
    if (!fd.IsOpen()) {
        e->Set(MsgRpc::TcpListen) << portParser->Address();
        return;
    }
    const bool failed = listen(fd.Get(), NetBacklog()) < 0;
    listenFd = std::move(fd);
    if (failed) {
        RecordNetErrno();
        e->NetError("listen", portParser->String());
        StrBuf where(*GetListenAddress(2));
        CloseListen();
        e->Set(MsgRpc::TcpListen) << where;
        return;
    }
    if (NetDebug() >= 1)
        NetTrace("%s NetTcpEndPoint %s listening\n", Marker(), GetListenAddress(2)->Text());
}

void NetTcpEndPoint::CheckListen(Error* e) {
    SetupSocket(SM_CHECK, e);
}

int NetTcpEndPoint::CheckAddressFamily(const StrPtr& portString, Error* e) {
    NetPortParser other(portString);
    if (!other.Port().Length()) return 1;
    Error lookup;
    AddrInfoList list = GetAddrInfo(SM_CHECK, CheckHost(), StrBuf(), &lookup);
    if (!list) return 1;
    int family;
    const addrinfo* first = FirstAddress(list.get(), family);
    if (!first) return 1;
    const int port = NetUtils::GetPort(first->ai_addr);
    return port == 0 || port == other.GetPortNum() ? 0 : 1;
}

void NetTcpEndPoint::CloseListen() {
    listenFd.Reset();
}

std::unique_ptr<NetTransport> NetTcpEndPoint::Accept(KeepAlive* breakCallback, Error* e) {
    if (NetDebug() >= 1) NetTrace("%s NetTcpEndpoint accept on %d\n", Marker(), listenFd.Get());
    if (breakCallback) {
        for (;;) {
            if (!breakCallback->IsAlive()) {
                e->Set(MsgRpc::TcpRecvInterrupted);
                return nullptr;
            }
            pollfd p{listenFd.Get(), POLLIN, 0};
            int rc = poll(&p, 1, 500);
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) {
                e->SysError("poll", "accept");
                return nullptr;
            }
            if (rc > 0) break;
        }
    }
    int fd;
    while ((fd = accept4(listenFd.Get(), nullptr, nullptr, SOCK_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (fd < 0) {
        RecordNetErrno();
        e->NetError("accept", "socket");
        e->Set(MsgRpc::TcpAccept);
        return nullptr;
    }
    auto t = std::make_unique<NetTcpTransport>(UniqueFd(fd), true);
    t->SetPortParser(portParser);
    return t;
}
