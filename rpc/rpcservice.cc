// RpcService and RpcDispatcher: the endpoint, dispatch tables and protocol variables that an Rpc
// connection is made from.
#include "rpc/rpcservice.h"

#include <cstring>

#include "net/netendpoint.h"
#include "rpc/rpcsendbuffer.h"
#include "support/error.h"

void RpcDispatcher::Add(const RpcDispatch* table) {
    tables.push_back(table);
    // Newest table first and, within a table, entries in order: the first entry of a name stays.
    byName.clear();
    for (auto t = tables.rbegin(); t != tables.rend(); ++t)
        for (const RpcDispatch* d = *t; d->name; d++) byName.emplace(d->name, d);
}

const RpcDispatch* RpcDispatcher::Find(const char* name) const {
    auto it = byName.find(name);
    return it == byName.end() ? nullptr : it->second;
}

RpcService::RpcService()
    : dispatcher(std::make_unique<RpcDispatcher>()),
      protocolBuffer(std::make_unique<RpcSendBuffer>()) {
    dispatcher->Add(RpcBuiltinDispatch);
}

RpcService::~RpcService() = default;

void RpcService::GetFingerprint(StrBuf& out) {
    out.Clear();
    if (endpoint) endpoint->GetFingerprint(out);
}

StrPtr* RpcService::GetListenAddress(int flags) {
    return endpoint ? endpoint->GetListenAddress(flags) : nullptr;
}

void RpcService::SetEndpoint(const char* portString, Error* e) {
    endpoint.reset();
    endpoint = NetEndPoint::Create(StrPtr(portString, uint32_t(std::strlen(portString))), e);
    port.Set(portString);
}

void RpcService::SetEndpoint(std::unique_ptr<NetEndPoint> ep) {
    endpoint = std::move(ep);
    port.Clear();
}

void RpcService::SetProtocolVar(const StrPtr& name, const StrPtr& value) {
    protocolBuffer->SetVar(name, value);
}

void RpcService::SetProtocolVar(const char* name, const char* value) {
    SetProtocolVar(StrPtr(name, uint32_t(std::strlen(name))),
                   StrPtr(value, uint32_t(std::strlen(value))));
}

void RpcService::SetProtocolAssignment(const char* assignment) {
    const char* eq = std::strchr(assignment, '=');
    if (!eq) {
        SetProtocolVar(assignment, "");
        return;
    }
    SetProtocolVar(StrPtr(assignment, uint32_t(eq - assignment)),
                   StrPtr(eq + 1, uint32_t(std::strlen(eq + 1))));
}
