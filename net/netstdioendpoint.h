// NetStdioEndPoint: the endpoint of "rsh:" and "jsh:" ports, whose text is a command line. Each
// connection starts that command (without a shell) and talks over its standard input and output.
#pragma once

#include <memory>

#include "net/netendpoint.h"
#include "support/strbuf.h"

class CommandRunner;

class NetStdioEndPoint : public NetEndPoint {
public:
    explicit NetStdioEndPoint(Error* e);
    // Waits for the last child started (its pipes are closed with its transport).
    ~NetStdioEndPoint() override;

    StrPtr* GetListenAddress(int flags) override { return &listenAddress; }
    StrPtr* GetHost() override { return nullptr; }
    void Listen(Error* e) override;
    void CheckListen(Error* e) override {}
    int CheckAddressFamily(const StrPtr& portString, Error* e) override { return 0; }
    void CloseListen() override {}
    std::unique_ptr<NetTransport> Connect(Error* e) override;
    std::unique_ptr<NetTransport> Accept(KeepAlive* breakCallback, Error* e) override;
    int IsSingle() override { return 1; }

private:
    StrBuf listenAddress{"unknown"};
    std::unique_ptr<CommandRunner> runner;
};
