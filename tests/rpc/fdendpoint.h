// FdEndPoint: an endpoint over one already connected socket (one end of a socketpair or of a
// loopback connection made by the test), so that an Rpc can be tested without name resolution.
#pragma once

#include <memory>
#include <utility>

#include "net/netendpoint.h"
#include "net/nettcptransport.h"
#include "support/uniquefd.h"

class FdEndPoint : public NetEndPoint {
public:
    explicit FdEndPoint(int fd) : fd(fd) {}

    StrPtr* GetListenAddress(int) override { return nullptr; }
    StrPtr* GetHost() override { return &host; }
    void Listen(Error*) override {}
    void CheckListen(Error*) override {}
    int CheckAddressFamily(const StrPtr&, Error*) override { return 0; }
    void CloseListen() override {}
    // The socket goes to the first transport made; later attempts get none.
    std::unique_ptr<NetTransport> Connect(Error*) override { return Take(false); }
    std::unique_ptr<NetTransport> Accept(KeepAlive*, Error*) override { return Take(true); }
    int IsSingle() override { return 1; }

private:
    std::unique_ptr<NetTransport> Take(bool accepted) {
        if (!fd.IsOpen()) return nullptr;
        return std::make_unique<NetTcpTransport>(std::move(fd), accepted);
    }

    UniqueFd fd;
    StrBuf host{"socketpair"};
};
