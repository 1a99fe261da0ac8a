// NetEndPoint::Create: the endpoint factory, picking the TCP, TLS or spawned-command kind by the
// port string's prefix.
#include "net/netendpoint.h"

#include <utility>

#include "net/netsslendpoint.h"
#include "net/netstdioendpoint.h"
#include "net/nettcpendpoint.h"

std::unique_ptr<NetEndPoint> NetEndPoint::Create(const StrPtr& portString, Error* e) {
    NetPortParser parser(portString);
    std::unique_ptr<NetEndPoint> endpoint;
    if (parser.IsRsh() || parser.IsJsh()) {
        endpoint = std::make_unique<NetStdioEndPoint>(e);
    } else if (parser.IsSsl()) {
        endpoint = std::make_unique<NetSslEndPoint>(e);
    } else {
        endpoint = std::make_unique<NetTcpEndPoint>(e);
    }
    endpoint->portParser = std::make_shared<const NetPortParser>(std::move(parser));
    return endpoint;
}
