// Rpc: one end of a connection seen as a stream of function calls. The owner fills the send
// buffer and invokes a function; Dispatch reads messages and runs their handlers. While a handler
// runs, the Rpc is the dictionary of the received variables and of the reply being built. It also
// keeps the protocol variables, the built-in functions and the flush1/flush2 flow control.
// rpc.cc holds all of it but the check of a TLS server's key, which is in rpchostkey.cc.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "support/error.h"
#include "support/strdict.h"

class KeepAlive;
class NetSslCredentials;
class RpcDispatcher;
class RpcRecvBuffer;
class RpcSendBuffer;
class RpcService;
class RpcTransport;
class StrBufDict;

// The line prefixes of the rpc traces, indexed by Rpc::GetTraceKind.
extern const char* const RpcTraceKindPrefixes[14];

class Rpc : public StrDict {
public:
    // Dispatch kinds.
    enum {
        DispatchUntilRelease = 0,  // read until a handler ends the dispatch
        DispatchFlowControl = 1,   // flow-control wait after a send
        DispatchDrain = 2,         // drain until every sent byte is acknowledged
        DispatchDuplex = 4,        // read beside a running operation
    };

    explicit Rpc(RpcService* service);
    Rpc(const Rpc&) = delete;
    Rpc& operator=(const Rpc&) = delete;
    ~Rpc() override;

    // StrDict: reads see the message being handled, writes build the next message.
    StrPtr* VGetVar(const StrPtr& name) override;
    void VSetVar(const StrPtr& name, const StrPtr& value) override;
    void VRemoveVar(const StrPtr& name) override;
    bool VGetVarAt(int i, StrPtr& name, StrPtr& value) override;
    void VClear() override;
    void VReset() override;
    int VGetVarCount() override;

    // Address texts of the transport (NetAddressFlags); null when not connected.
    virtual StrPtr* GetAddress(int flags);
    virtual StrPtr* GetPeerAddress(int flags);
    virtual void InvokeFlowControlled(const char* function);
    virtual int GetArgc();
    virtual StrPtr* GetArgv();
    virtual int GetTraceKind() { return 12; }

    void Connect(Error* e);
    void Disconnect();
    // The transport's set-up (TLS). A failure closes the connection, as a failed Connect does.
    void DoHandshake(Error* e);
    void SetBreak(KeepAlive* breakCallback);
    KeepAlive* GetBreak() const { return breakCallback; }

    // Sends the send buffer as one message calling function; returns the bytes written (body
    // length + 5) or 0 when nothing was sent. The first call after Connect sends "protocol" first.
    int Invoke(const char* function);
    void InvokeRelease2() { InvokeFlowControlled("release2"); }
    void Dispatch(int kind, RpcDispatcher* dispatcher);

    void CopyVars();
    StrBuf* BeginSendVar(const StrPtr& name);
    StrBuf* BeginSendVar(const char* name);
    // Drops the variables set for the next message (a streamed value that came to nothing).
    void DiscardSendVars();
    // Keeps the value of a variable of the next message (a secret) out of the rpc trace; name is
    // borrowed until that message is sent (a literal).
    void HideSendVar(const char* name);
    void CopySendToReceive(Error* e);
    void SetProtocolVar(const char* name, const StrPtr& value);
    void SetProtocolVar(const char* name, const char* value);

    void GetPeerFingerprint(StrBuf& out);
    NetSslCredentials* GetPeerCredentials();

    // The trust check of a TLS server's key against the trust file: the key must be the one
    // trusted for the server's address (a replacement accepted in advance is promoted), or its
    // certificate must chain to a trusted root and name the host. Connections without TLS pass.
    void CheckHostKey(Error* e, const StrPtr& trustFile);
    // The peer's numeric address as certificates name it: no port, no brackets.
    void GetPeerIp(StrBuf& out);

    void StartCompressedSend(Error* e);
    void StartCompressedReceive(Error* e);
    void Flush2Received();

    // Ends the dispatch at its next pass (the built-in "release" and the owner's error handler).
    void SetEndDispatch() { endDispatch = 1; }
    int GetServerProtocol() const { return peerProtocol; }
    void SetServerProtocol(int level) { peerProtocol = level; }

    // The connection's two sticky errors; once either is set nothing more is sent.
    Error* GetSendError() { return &sendError; }
    Error* GetReceiveError() { return &recvError; }
    // The error of the last handler run.
    const Error* GetLastHandlerError() const { return &lastHandlerError; }
    // The connection has failed: a receive error, or a send error with nothing outstanding.
    bool Dropped() const { return recvError.Test() || (sendError.Test() && !sentOutstanding); }
    // Bytes sent flow-controlled and not yet acknowledged by the peer's "flush2".
    int64_t GetSentOutstanding() const { return sentOutstanding; }
    bool IsConnected() const { return transport != nullptr; }

    RpcService* GetService() { return service; }
    RpcTransport* GetTransport() { return transport.get(); }
    StrBufDict* GetProtocolDict() { return protocolDict.get(); }

    // Interrupt callback: pushes out what was written so that it reaches the peer.
    static void FlushOnInterrupt(void* rpc);

private:
    const char* TracePrefix();
    void DispatchOne(RpcDispatcher* dispatcher, bool duplex);
    // Ends the connection once Ctrl-C ended the call: as the transport does when Ctrl-C ends
    // one of its waits ("TCP receive interrupted by client.").
    void EndInterrupted();
    int SendFrame(const char* function);
    void SendProtocol();
    void DropTransport();

    int peerProtocol = 0;
    RpcService* service;
    std::unique_ptr<RpcTransport> transport;
    std::unique_ptr<RpcSendBuffer> sendBuffer;
    std::unique_ptr<RpcRecvBuffer> recvBuffer;
    // Receive buffers of finished dispatch levels, kept for reuse so that nested and repeated
    // dispatches do not allocate once warm.
    std::vector<std::unique_ptr<RpcRecvBuffer>> spareRecvBuffers;
    std::unique_ptr<StrBufDict> protocolDict;

    // Flow control: bytes sent since the last "flush1" and not yet acknowledged by a "flush2";
    // the receive-side pair is only lowered by a peer's "flush2".
    int64_t sentSinceFlush = 0;
    int64_t sentOutstanding = 0;
    int64_t recvSinceFlush = 0;
    int64_t recvOutstanding = 0;
    int dispatchDepth = 0;
    int endDispatch = 0;
    int protocolSent = 0;
    bool interruptRegistered = false;
    // Guards replacing the transport against the interrupt watcher's flush.
    std::mutex transportLock;

    Error sendError;
    Error recvError;
    Error handlerError;
    Error lastHandlerError;
    // The parse of the message being received; a member, so each message costs no Error made
    // and destroyed.
    Error parseError;

    int lowMark;
    int highMark;
    int highMark2;

    KeepAlive* breakCallback = nullptr;
};
