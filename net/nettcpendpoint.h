// NetTcpEndPoint: resolves the host and port of a parsed port string and opens TCP sockets to
// it (connect) or on it (listen, accept, address check), trying a second address family when the
// preferred one fails.
#pragma once

#include <netdb.h>

#include "net/netendpoint.h"
#include "support/strbuf.h"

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
    NetTransport* Connect(Error* e) override;
    NetTransport* Accept(KeepAlive* breakCallback, Error* e) override;
    int IsSingle() override { return 0; }
    int GetFd() override { return listenFd; }

protected:
    // Called with each new socket just before bind or connect.
    virtual void SetupSocketHook(int fd, int mode, Error* e) {}

    // Returns a bound (listen, check) or connected socket, or -1 with e set.
    int SetupSocket(int mode, Error* e);
    // Resolves host and service; the list belongs to the caller (freeaddrinfo).
    addrinfo* GetAddrInfo(int mode, const StrPtr& host, const StrPtr& service, Error* e);
    int TrySocket(int mode, const addrinfo* address, Error* e);
    // The address SetupSocket tries first, and the family it prefers.
    const addrinfo* FirstAddress(const addrinfo* list, int& family) const;
    const char* Marker() const { return listening ? "-> " : "<- "; }

    int listenFd = -1;
    bool listening = false;
    StrBuf listenAddress;
    StrBuf hostText;
};
