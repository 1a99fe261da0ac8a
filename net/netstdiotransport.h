// NetStdioTransport: a connection over two pipes, a child's standard output and input (or this
// process's own standard streams on the serving side). No socket: it reports itself flow
// controlled and uses the default one-direction-at-a-time SendOrReceive.
#pragma once

#include "net/nettransport.h"
#include "support/strbuf.h"
#include "support/uniquefd.h"

class NetStdioTransport : public NetTransport {
public:
    NetStdioTransport(UniqueFd readFd, UniqueFd writeFd, bool accepted);
    NetStdioTransport(const NetStdioTransport&) = delete;
    NetStdioTransport& operator=(const NetStdioTransport&) = delete;

    int IsAlive() override;
    int IsNetworkSocket() override { return 0; }
    StrPtr* GetAddress(int flags) override { return &address; }
    StrPtr* GetPeerAddress(int flags) override { return &address; }
    int GetPortNum() override { return -1; }
    bool IsSockIPv6() override { return false; }
    int IsAccepted() override { return accepted; }
    void Send(const char* buffer, int n, Error* e) override;
    int Receive(char* buffer, int size, Error* e) override;
    void Close() override;
    void SetBreak(KeepAlive* callback) override { breakCallback = callback; }
    int GetSendBuffering() override { return 2048; }
    int GetRecvBuffering() override { return 2048; }
    int IsFlowControlled() override { return 1; }
    int GetTcpInfo(StrBuf& out) override { return 0; }
    int GetFd() override { return -1; }
    int Peek(int fd, char* buffer, int size) override { return -1; }

private:
    bool accepted;
    UniqueFd readFd;
    UniqueFd writeFd;
    KeepAlive* breakCallback = nullptr;
    StrBuf address{"unknown"};
};
