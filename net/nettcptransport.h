// NetTcpTransport: one connected TCP socket. A receive that must wait is one blocking recv()
// bounded by a receive timeout; waits on both directions use poll(). Between slices it polls
// the caller's KeepAlive and gives up after net.maxwait; Close lets the peer close first.
#pragma once

#include <memory>
#include <utility>

#include "net/netportparser.h"
#include "net/nettransport.h"
#include "support/strbuf.h"
#include "support/uniquefd.h"

class NetTcpTransport : public NetTransport {
public:
    NetTcpTransport(UniqueFd socket, bool accepted);
    ~NetTcpTransport() override;
    NetTcpTransport(const NetTcpTransport&) = delete;
    NetTcpTransport& operator=(const NetTcpTransport&) = delete;

    // The TLS record test at the start of a connection: 1 a TLS handshake record (versions 1.0
    // to 1.3), 2 three other bytes, 0 fewer than three bytes.
    static int IsTlsRecord(NetTcpTransport* transport);

    // The endpoint's parse of the port string, shared with it.
    void SetPortParser(std::shared_ptr<const NetPortParser> parser) {
        portParser = std::move(parser);
    }
    // Buffer sizes the creator already knows (-1: read from the socket when asked).
    void SetKnownBuffering(int send, int receive) {
        knownSend = send;
        knownRecv = receive;
    }
    const NetPortParser& GetPortParser() const { return *portParser; }
    // Puts the socket in non-blocking mode for good, for a layer above (TLS) that drives the
    // socket itself and needs every call on it to return at once.
    void SetNonBlocking();

    int IsAlive() override;
    void CheckForSslMismatch(Error* e) override;
    void SetMaxWait(int milliseconds) override { maxWait = milliseconds; }
    int IsNetworkSocket() override { return 1; }
    StrPtr* GetAddress(int flags) override;
    StrPtr* GetPeerAddress(int flags) override;
    int GetPortNum() override;
    bool IsSockIPv6() override;
    int IsAccepted() override { return accepted; }
    void Send(const char* buffer, int n, Error* e) override;
    int Receive(char* buffer, int size, Error* e) override;
    void Close() override;
    void SetBreak(KeepAlive* callback) override { breakCallback = callback; }
    int GetSendBuffering() override;
    int GetRecvBuffering() override;
    int SendOrReceive(NetIoPtrs& io, Error* se, Error* re) override;
    int IsFlowControlled() override;
    int GetTcpInfo(StrBuf& out) override { return 0; }
    int GetFd() override { return fd.Get(); }
    int Peek(int fd, char* buffer, int size) override;

protected:
    const char* Marker() const { return accepted ? "-> " : "<- "; }
    void SetupKeepAlives(int idle, int interval);
    // Whether a byte is waiting to be read, without blocking or consuming it.
    bool DataWaiting() const;
    int SendSome(NetIoPtrs& io, Error* se);
    // flags: MSG_DONTWAIT for a receive that must not wait, 0 for one bounded by the timeout.
    int ReceiveSome(NetIoPtrs& io, Error* re, bool receiveErrorOnEntry, int flags);
    // A receive alone on a blocking socket: recv() waits up to one slice at a time.
    int ReceiveWaiting(NetIoPtrs& io, Error* re, bool receiveErrorOnEntry);
    // The milliseconds one wait lasts before the KeepAlive and net.maxwait are looked at;
    // -1: no limit.
    int WaitSlice(bool reading) const;
    // Sets SO_RCVTIMEO (-1: no limit) unless already set so; false when it could not be set.
    bool SetRecvTimeout(int milliseconds);

    UniqueFd fd;
    KeepAlive* breakCallback = nullptr;
    int lastRead = 0;
    bool accepted;
    StrBuf myAddress;
    StrBuf peerAddress;
    std::shared_ptr<const NetPortParser> portParser = NetPortParser::Unset();
    int maxWait = -1;  // milliseconds; -1 until read from net.maxwait
    int knownSend = -1;
    int knownRecv = -1;
    bool sendFull = false;     // the last send did not take everything: wait before the next
    bool moreWaiting = false;  // the last receive filled its window: try the next at once
    bool blocking = true;      // false once SetNonBlocking was called
    int recvTimeout = -1;      // the SO_RCVTIMEO set on the socket, in ms; -1: none (no limit)
};
