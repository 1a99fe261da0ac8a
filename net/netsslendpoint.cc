// NetSslEndPoint: TCP connect, listen and accept with every connection wrapped in TLS. No TLS
// traffic happens here; the handshake is the transport's, run right after connecting.
#include "net/netsslendpoint.h"

#include <utility>

#include "net/netdebug.h"
#include "net/netssltransport.h"
#include "support/error.h"
#include "support/msgrpc.h"

// Nothing is released here beyond what the members own; the credentials and the cipher texts go
// with the endpoint.
NetSslEndPoint::~NetSslEndPoint() = default;

// Any error from the credentials is dropped; without credentials (before Listen succeeds) out
// stays empty.
void NetSslEndPoint::GetExpiration(StrBuf& out) {
    out.Clear();
    Error e;
    if (credentials) credentials->GetExpiration(out, &e);
}

void NetSslEndPoint::GetFingerprint(StrBuf& out) {
    if (credentials)
        out.Set(credentials->GetFingerprint());
    else
        out.Clear();
}

void NetSslEndPoint::SetCipherList(const char* list) {
    cipherList.Set(list ? list : "");
}

void NetSslEndPoint::SetCipherSuites(const char* suites) {
    cipherSuites.Set(suites ? suites : "");
}

// The credentials are read once, on the first Listen that succeeds. They are stored only after a
// clean read, so a failed read leaves none behind and the next Listen tries again.
void NetSslEndPoint::Listen(Error* e) {
    if (!credentials) {
        auto fresh = std::make_unique<NetSslCredentials>();
        fresh->ReadCredentials(e);
        if (e->Test()) return;
        credentials = std::move(fresh);
    }
    NetTcpEndPoint::Listen(e);
}

// Always fails with the port string, whatever the endpoint's state.
void NetSslEndPoint::CheckListen(Error* e) {
    e->Set(MsgRpc::SslInvalidOperation) << portParser->String();
}

// Null comes back only when the socket could not be set up. A transport whose client context
// failed to build still comes back, with the error in e.
std::unique_ptr<NetTransport> NetSslEndPoint::Connect(Error* e) {
    UniqueFd fd = SetupSocket(SM_CONNECT, e);
    if (!fd.IsOpen()) {
        if (SslDebug() >= 1) NetTrace("%s NetSslEndpoint::Connect In fail error code.\n", Marker());
        return nullptr;
    }
    if (SslDebug() >= 4)
        NetTrace("%s NetSslEndpoint setup connect socket on %d\n", Marker(), fd.Get());
    auto tcp = std::make_unique<NetTcpTransport>(std::move(fd), false);
    tcp->SetPortParser(portParser);
    auto tls = std::make_unique<NetSslTransport>(std::move(tcp));
    // The caller deletes a transport that comes back with an error.
    tls->SslClientInit(e);
    return tls;
}

// A failed TCP accept is reported as a TLS accept failure on this port.
std::unique_ptr<NetTransport> NetSslEndPoint::Accept(KeepAlive* breakCallback, Error* e) {
    if (SslDebug() >= 1) NetTrace("%s NetSslEndpoint accept on %d\n", Marker(), GetFd());
    std::unique_ptr<NetTransport> accepted = NetTcpEndPoint::Accept(breakCallback, e);
    if (!accepted) {
        if (SslDebug() >= 1) NetTrace("NetSslEndpoint::Accept In fail error code.\n");
        e->Set(MsgRpc::SslAccept) << portParser->String();
        return nullptr;
    }
    // The TCP endpoint hands out TCP transports only.
    std::unique_ptr<NetTcpTransport> tcp(static_cast<NetTcpTransport*>(accepted.release()));
    // An endpoint that never listened through Listen passes empty credentials, and SslServerInit
    // then reads them from the SSL directory itself.
    static const NetSslCredentials none;
    auto tls = std::make_unique<NetSslTransport>(std::move(tcp), credentials ? *credentials : none,
                                                 cipherList, cipherSuites);
    tls->SslServerInit(e);
    return tls;
}
