// NetSslEndPoint: the endpoint of "ssl" port strings. It opens TCP connections as the TCP
// endpoint does and wraps each in a NetSslTransport; when listening it holds the server's own
// key and certificate, read from the SSL directory.
#pragma once

#include <memory>

#include "net/netsslcredentials.h"
#include "net/nettcpendpoint.h"
#include "support/strbuf.h"

class NetSslEndPoint : public NetTcpEndPoint {
public:
    explicit NetSslEndPoint(Error* e) : NetTcpEndPoint(e) {}
    ~NetSslEndPoint() override;

    // The expiry and fingerprint of the listening endpoint's own certificate; empty before it
    // listens.
    void GetExpiration(StrBuf& out) override;
    void GetFingerprint(StrBuf& out) override;
    // OpenSSL cipher texts for accepted connections (TLS 1.2 and below, and TLS 1.3 suites).
    void SetCipherList(const char* list) override;
    void SetCipherSuites(const char* suites) override;
    void Listen(Error* e) override;
    void CheckListen(Error* e) override;
    std::unique_ptr<NetTransport> Connect(Error* e) override;
    std::unique_ptr<NetTransport> Accept(KeepAlive* breakCallback, Error* e) override;
    int IsSsl() override { return 1; }

private:
    std::unique_ptr<NetSslCredentials> credentials;
    StrBuf cipherList;
    StrBuf cipherSuites;
};
