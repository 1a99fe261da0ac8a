// NetEndPoint: the abstract endpoint that turns a parsed port string into connections, and its
// factory NetEndPoint::Create, which picks the TCP, spawned-command or TLS kind by the prefix.
#pragma once

#include <memory>

#include "net/netportparser.h"
#include "net/nettransport.h"
#include "support/strbuf.h"

class Error;

class NetEndPoint {
public:
    // Parses the port string and makes the endpoint its prefix asks for. The endpoint is
    // returned even when its set-up reported an error into e; null only when none could be made.
    static std::unique_ptr<NetEndPoint> Create(const StrPtr& portString, Error* e);

    NetEndPoint() = default;
    NetEndPoint(const NetEndPoint&) = delete;
    NetEndPoint& operator=(const NetEndPoint&) = delete;

    // Expiry and fingerprint of the endpoint's own certificate: empty without TLS.
    virtual void GetExpiration(StrBuf& out) { out.Clear(); }
    virtual ~NetEndPoint() = default;
    virtual StrPtr* GetListenAddress(int flags) = 0;
    virtual StrPtr* GetHost() = 0;
    virtual void GetPrintableHost(StrBuf& out) {
        StrPtr* h = GetHost();
        if (h)
            out.Set(*h);
        else
            out.Clear();
    }
    virtual void GetFingerprint(StrBuf& out) { out.Clear(); }
    virtual void SetCipherList(const char* list) {}
    virtual void SetCipherSuites(const char* suites) {}
    virtual int IsAccepted() { return isAccepted; }
    virtual void Listen(Error* e) = 0;
    virtual void CheckListen(Error* e) = 0;
    virtual int CheckAddressFamily(const StrPtr& portString, Error* e) = 0;
    virtual void CloseListen() = 0;
    // A new connection, or null with e set.
    virtual std::unique_ptr<NetTransport> Connect(Error* e) = 0;
    // The caller's break callback (borrowed, may be null), asked while Connect waits for the
    // peer: the caller sets it before each Connect.
    void SetBreak(KeepAlive* breakCallback) { connectBreak = breakCallback; }
    virtual std::unique_ptr<NetTransport> Accept(KeepAlive* breakCallback, Error* e) = 0;
    virtual int IsSingle() = 0;
    virtual int IsSsl() { return 0; }
    virtual int GetFd() { return -1; }

    const NetPortParser& GetPortParser() const { return *portParser; }

protected:
    // Set once by Create and never changed: the transports made here share it, and may outlive
    // the endpoint.
    std::shared_ptr<const NetPortParser> portParser = NetPortParser::Unset();
    int isAccepted = 0;
    KeepAlive* connectBreak = nullptr;
};
