// FdEndPoint: an endpoint over one already connected socket (one end of a socketpair or of a
// loopback connection made by the test), so that an Rpc can be tested without name resolution.
#pragma once

#include <unistd.h>

#include "net/netendpoint.h"
#include "net/nettcptransport.h"

class FdEndPoint : public NetEndPoint {
public:
    explicit FdEndPoint(int fd) : fd(fd) {}
    ~FdEndPoint() override {
        if (fd >= 0) close(fd);
    }

    StrPtr* GetListenAddress(int) override { return nullptr; }
    StrPtr* GetHost() override { return &host; }
    void Listen(Error*) override {}
    void CheckListen(Error*) override {}
    int CheckAddressFamily(const StrPtr&, Error*) override { return 0; }
    void CloseListen() override {}
    // The socket goes to the first transport made; later attempts get none.
    NetTransport* Connect(Error*) override { return Take(false); }
    NetTransport* Accept(KeepAlive*, Error*) override { return Take(true); }
    int IsSingle() override { return 1; }

private:
    NetTransport* Take(bool accepted) {
        if (fd < 0) return nullptr;
        NetTransport* t = new NetTcpTransport(fd, accepted);
        fd = -1;
        return t;
    }

    int fd;
    StrBuf host{"socketpair"};
};
