// NetSslTransport: TLS over one TCP connection, which it owns. netssltransport.cc holds the
// process-wide client and server contexts, the handshake and the session set-up;
// netsslio.cc holds the duplex send/receive state machine and the orderly close.
#pragma once

#include <memory>

#include "net/netsslcredentials.h"
#include "net/netsslhandles.h"
#include "net/nettcptransport.h"
#include "net/nettransport.h"
#include "support/strbuf.h"

class Error;

// The protocol versions a context allows, from the version tunables: numbers 10 (TLS 1.0) to
// 13 (TLS 1.3). The client side takes its own tunables when they were set, or when the shared
// ones were not.
struct SslVersionSettings {
    int min = 10, max = 12;  // ssl.tls.version.min, .max
    bool minSet = false, maxSet = false;
    int clientMin = 12, clientMax = 13;  // ssl.client.tls.version.min, .max
    bool clientMinSet = false, clientMaxSet = false;

    static SslVersionSettings FromTunables();
    // The range a side allows, min clamped to 10..13 and max raised to at least 10.
    void Range(bool client, int& lowest, int& highest) const;
};

class NetSslTransport : public NetTransport {
public:
    // The connecting side over a connected socket.
    explicit NetSslTransport(std::unique_ptr<NetTcpTransport> tcp);
    // The accepting side, with a copy of the endpoint's credentials and its custom cipher texts
    // (empty: the defaults).
    NetSslTransport(std::unique_ptr<NetTcpTransport> tcp, const NetSslCredentials& credentials,
                    const StrPtr& cipherList, const StrPtr& cipherSuites);
    ~NetSslTransport() override;
    NetSslTransport(const NetSslTransport&) = delete;
    NetSslTransport& operator=(const NetSslTransport&) = delete;

    // Make sure the process-wide context of this side exists. The contexts are made once, by
    // the first thread that needs them, and shown to other threads only once fully configured.
    void SslClientInit(Error* e);
    void SslServerInit(Error* e);

    // "major.minor.fix" of an OpenSSL version number.
    static void FormatOpenSslVersion(unsigned long version, StrBuf& out);

    // The negotiated protocol version and cipher suite, and the short name of the suite's
    // cipher as OpenSSL knows it ("id-aes256-GCM"); empty before the handshake.
    void GetProtocol(StrBuf& version, StrBuf& suite, StrBuf& cipher);

    // For tests: forget both contexts (no connection may be using them), and how many contexts
    // were made since the process started.
    static void ResetContextsForTest();
    static int ContextsMadeForTest();

    // NetTransport
    int IsAlive() override { return tcp->IsAlive(); }
    void CheckForSslMismatch(Error* e) override;
    void SetMaxWait(int milliseconds) override { maxWait = milliseconds; }
    void DoHandshake(Error* e) override;
    int IsNetworkSocket() override { return 1; }
    StrPtr* GetAddress(int flags) override { return tcp->GetAddress(flags); }
    StrPtr* GetPeerAddress(int flags) override { return tcp->GetPeerAddress(flags); }
    int GetPortNum() override { return tcp->GetPortNum(); }
    bool IsSockIPv6() override { return tcp->IsSockIPv6(); }
    int IsAccepted() override { return tcp->IsAccepted(); }
    void Send(const char* buffer, int n, Error* e) override;
    int Receive(char* buffer, int size, Error* e) override;
    void Close() override;
    void SetBreak(KeepAlive* callback) override;
    int GetSendBuffering() override { return tcp->GetSendBuffering(); }
    int GetRecvBuffering() override { return tcp->GetRecvBuffering(); }
    void GetEncryptionType(StrBuf& out) override { out.Set("encrypted"); }
    void GetPeerFingerprint(StrBuf& out) override;
    NetSslCredentials* GetPeerCredentials() override { return &credentials; }
    int SendOrReceive(NetIoPtrs& io, Error* se, Error* re) override;
    int IsFlowControlled() override { return tcp->IsFlowControlled(); }
    int GetTcpInfo(StrBuf& out) override { return tcp->GetTcpInfo(out); }
    int GetFd() override { return tcp->GetFd(); }
    int Peek(int fd, char* buffer, int size) override { return tcp->Peek(fd, buffer, size); }

private:
    static SSL_CTX* SslInit(const char* side, Error* e);
    static void LoadSystemCACerts(SSL_CTX* ctx);

    bool Accepted() const { return tcp->IsAccepted() != 0; }
    const char* Marker() const { return Accepted() ? "-> " : "<- "; }
    const char* Side() const { return Accepted() ? "server" : "client"; }
    // Sets up the session for this side, or records why it could not.
    bool NewSession(Error* e);
    bool SslHandshake(Error* e);
    // Records a failed handshake: the connect (or accept) message with the detail.
    void HandshakeFailed(const char* detail, Error* e);
    // The maximum wait in milliseconds (net.maxwait unless set), read on first use.
    int MaxWait();
    // A failed SSL_read (reading) or SSL_write: records why, then closes the transport. A TLS
    // close from the peer ends the stream without an error.
    void IoFailed(bool reading, int code, int rc, int savedErrno, Error* e);
    // A read or write (call) that OpenSSL asked to retry: notes whether it waits for the socket
    // to become readable (onRead) or writable (onWrite).
    void NoteWait(const char* call, int code, bool& onRead, bool& onWrite);
    // Waits up to net.maxclosewait ms for the peer and reads one byte of what it sent.
    void AwaitPeerClose();
    // Records wait in a write buffer in front of the socket. WritesBuffered says whether some
    // wait; FlushWrites pushes them, false on a failure (a full socket is none).
    bool WritesBuffered() const;
    bool FlushWrites();

    // The most one call writes into the buffer: four full records.
    static constexpr int kWriteBurst = 4 * 16384;

    std::unique_ptr<NetTcpTransport> tcp;
    SslPtr ssl;
    NetSslCredentials credentials;
    StrBuf cipherList;
    StrBuf cipherSuites;
    KeepAlive* breakCallback = nullptr;
    bool plainPeer = false;
    int lastRead = 0;
    int maxWait = -1;
};
