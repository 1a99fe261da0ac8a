// NetTcpEndPoint: resolves the host and port of a parsed port string and opens TCP sockets to
// it (connect) or on it (listen, accept, address check), trying a second address family when the
// preferred one fails.
#pragma once

#include <netdb.h>

#include <memory>

#include "net/netendpoint.h"
#include "support/strbuf.h"
#include "support/uniquefd.h"

// The owner of a getaddrinfo result list.
struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

class NetTcpEndPoint : public NetEndPoint {
public:
    enum SocketMode { SM_LISTEN = 0, SM_CHECK = 1, SM_CONNECT = 2 };

    explicit NetTcpEndPoint(Error* e);
    ~NetTcpEndPoint() override;

    StrPtr* GetListenAddress(int flags) override;
    StrPtr* GetHost() override;
    void GetPrintableHost(StrBuf& out) override;
    int IsAccepted() override { return listening; }
    void Listen(Error* e) override;
    void CheckListen(Error* e) override;
    int CheckAddressFamily(const StrPtr& portString, Error* e) override;
    void CloseListen() override;
    std::unique_ptr<NetTransport> Connect(Error* e) override;
    std::unique_ptr<NetTransport> Accept(KeepAlive* breakCallback, Error* e) override;
    int IsSingle() override { return 0; }
    int GetFd() override { return listenFd.Get(); }

protected:
    // Called with each new socket just before bind or connect.
    virtual void SetupSocketHook(int fd, int mode, Error* e) {}

    // Returns a bound (listen, check) or connected socket, or none with e set.
    UniqueFd SetupSocket(int mode, Error* e);
    // Resolves host and service; null with e set.
    AddrInfoList GetAddrInfo(int mode, const StrBuf& host, const StrBuf& service, Error* e);
    // The name a check looks up: the port string's host, else its whole address.
    const StrBuf& CheckHost() const;
    UniqueFd TrySocket(int mode, const addrinfo* address, Error* e);
    // Connects the non-blocking socket fd to the address and waits for the outcome: 0 when
    // connected (the socket then blocks again), else -1 with errno set (EINTR when the break
    // callback or Ctrl-C ended the wait).
    int ConnectSocket(int fd, const addrinfo* address) const;
    // Whether the caller's break callback, or Ctrl-C, asks a connect to stop.
    bool ConnectInterrupted() const;
    // The address SetupSocket tries first, and the family it prefers.
    const addrinfo* FirstAddress(const addrinfo* list, int& family) const;
    const char* Marker() const { return listening ? "-> " : "<- "; }

    UniqueFd listenFd;
    bool listening = false;
    StrBuf listenAddress;
    StrBuf hostText;
    // The buffer sizes of the last socket made, where known without reading them (-1: not).
    int knownSendSize = -1;
    int knownRecvSize = -1;
};
