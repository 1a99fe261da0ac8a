// NetEndPoint::Create: the endpoint factory. Kinds not part of this build yet (TLS) get an
// endpoint whose every use fails with a clear message, never a fallback to another kind.
#include "net/netendpoint.h"

#include "net/netstdioendpoint.h"
#include "net/nettcpendpoint.h"
#include "support/error.h"
#include "support/msgrpc.h"

namespace {

class NetUnbuiltEndPoint : public NetEndPoint {
public:
    StrPtr* GetListenAddress(int flags) override {
        text.Set("unknown");
        return &text;
    }
    StrPtr* GetHost() override {
        text.Set(portParser.Host());
        return &text;
    }
    void Listen(Error* e) override { Fail(e); }
    void CheckListen(Error* e) override { Fail(e); }
    int CheckAddressFamily(const StrPtr& portString, Error* e) override { return 1; }
    void CloseListen() override {}
    std::unique_ptr<NetTransport> Connect(Error* e) override {
        Fail(e);
        return nullptr;
    }
    std::unique_ptr<NetTransport> Accept(KeepAlive* breakCallback, Error* e) override {
        Fail(e);
        return nullptr;
    }
    int IsSingle() override { return 0; }
    int IsSsl() override { return portParser.IsSsl(); }

    void Fail(Error* e) { e->Set(MsgRpc::SslNotBuilt) << portParser.String(); }

private:
    StrBuf text;
};

}  // namespace

std::unique_ptr<NetEndPoint> NetEndPoint::Create(const StrPtr& portString, Error* e) {
    NetPortParser parser(portString);
    std::unique_ptr<NetEndPoint> endpoint;
    if (parser.IsRsh() || parser.IsJsh()) {
        endpoint = std::make_unique<NetStdioEndPoint>(e);
    } else if (parser.IsSsl()) {
        auto unbuilt = std::make_unique<NetUnbuiltEndPoint>();
        unbuilt->GetPortParser().Assign(parser);
        unbuilt->Fail(e);
        return unbuilt;
    } else {
        endpoint = std::make_unique<NetTcpEndPoint>(e);
    }
    endpoint->portParser.Assign(parser);
    return endpoint;
}
