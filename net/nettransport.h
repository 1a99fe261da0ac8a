// NetTransport: the interface of one connected byte stream (TCP, TLS, a child's pipes, or the
// buffered stream over one of them), with NetIoPtrs, the windows of its duplex operation.
// The default SendOrReceive (one send, else one receive) serves the pipe transport and NetBuffer.
#pragma once

#include "net/keepalive.h"
#include "support/strbuf.h"

class Error;
struct ErrorId;
class NetSslCredentials;

// The two windows of SendOrReceive: [sendPtr, sendEnd) waits to be sent, received bytes go to
// [recvPtr, recvEnd). The operation advances sendPtr and recvPtr as data moves.
struct NetIoPtrs {
    char* sendPtr = nullptr;
    char* sendEnd = nullptr;
    char* recvPtr = nullptr;
    char* recvEnd = nullptr;
    // The caller waits for received bytes once its output is out (a request before its answer):
    // a send that takes all of it may go straight on to that receive in the same step, which
    // then returns what the receive would have returned on its own.
    bool receiveNext = false;
};

// Format flags of GetAddress and GetPeerAddress.
enum NetAddressFlags {
    NAF_RESOLVE = 1,    // a host name instead of the numeric address
    NAF_PORT = 2,       // append ":port"
    NAF_PORTSTRING = 4  // peer address only: taken from the port string, not the socket
};

class NetTransport : public KeepAlive {
public:
    ~NetTransport() override = default;

    // IsAlive (whether the connection still looks usable) is left to each transport.

    virtual void CheckForSslMismatch(Error* e) {}
    virtual void SetMaxWait(int milliseconds) {}
    virtual void DoHandshake(Error* e) {}
    virtual int IsNetworkSocket() = 0;

    // Address texts live in the transport and stay valid until the next call.
    virtual StrPtr* GetAddress(int flags) = 0;
    virtual StrPtr* GetPeerAddress(int flags) = 0;
    virtual int GetPortNum() = 0;
    virtual bool IsSockIPv6() = 0;
    virtual int IsAccepted() = 0;

    // Send writes all n bytes or reports the failure into e. Receive returns the bytes read,
    // 0 at the end of the stream, -1 with e set.
    virtual void Send(const char* buffer, int n, Error* e) = 0;
    virtual int Receive(char* buffer, int size, Error* e) = 0;
    virtual void Close() = 0;
    virtual void SetBreak(KeepAlive* breakCallback) = 0;

    virtual int GetSendBuffering() = 0;
    virtual int GetRecvBuffering() = 0;
    virtual void GetEncryptionType(StrBuf& out) { out.Clear(); }
    virtual void GetPeerFingerprint(StrBuf& out) { out.Clear(); }
    virtual NetSslCredentials* GetPeerCredentials() { return nullptr; }

    // Moves data in whichever direction it can; 1 when something moved, 0 otherwise (the
    // failure, if any, is in the send or receive error).
    virtual int SendOrReceive(NetIoPtrs& io, Error* se, Error* re);

    virtual int IsFlowControlled() { return 0; }
    virtual int GetTcpInfo(StrBuf& out) { return 0; }
    virtual int GetFd() { return -1; }
    virtual int Peek(int fd, char* buffer, int size) { return -1; }

protected:
    // Send and Receive of a transport whose own SendOrReceive does the waiting: repeated with
    // only a send window until all n bytes are out (else the failure, `failed` when the step
    // gave none), or once with only a receive window.
    void SendThroughDuplex(const char* buffer, int n, const ErrorId& failed, Error* e);
    int ReceiveThroughDuplex(char* buffer, int size, Error* e);
};
