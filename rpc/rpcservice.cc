// RpcService and RpcDispatcher: the endpoint, dispatch tables and protocol variables that an Rpc
// connection is made from.
#include "rpc/rpcservice.h"

#include <cstring>

#include "net/netendpoint.h"
#include "rpc/rpcsendbuffer.h"
#include "support/error.h"

// KeyOf and Locate are inline: Find, which runs for every message received, is made of them.
inline RpcDispatcher::Key RpcDispatcher::KeyOf(const char* name, size_t length) {
    Key key{0, 0, length};
    if (length >= 8) {
        std::memcpy(&key.head, name, 8);
        std::memcpy(&key.tail, name + length - 8, 8);
    } else if (length >= 4) {
        // Two four-byte loads that overlap in the middle.
        uint32_t first, last;
        std::memcpy(&first, name, 4);
        std::memcpy(&last, name + length - 4, 4);
        key.head = first | uint64_t(last) << (8 * (length - 4));
    } else {
        for (size_t i = 0; i < length; ++i) key.head |= uint64_t(uint8_t(name[i])) << (8 * i);
    }
    return key;
}

inline size_t RpcDispatcher::Locate(const char* name, const Key& key) const {
    // Function names are short and many share a prefix ("client-"), so both ends of the name
    // and its length are hashed. Only the tables' own names are in the table, so a name the
    // peer sends can at worst be compared with each of them once.
    const uint64_t rotated = key.tail << 29 | key.tail >> 35;
    const size_t hash = size_t((key.head ^ rotated ^ key.length) * 0x9E3779B97F4A7C15ull >> 32);
    const size_t mask = slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots[i];
        if (!slot.entry) return i;
        const Key& k = slot.key;
        if (k.head == key.head && k.tail == key.tail && k.length == key.length &&
            (key.length <= 16 || !std::memcmp(slot.entry->name + 8, name + 8, key.length - 16)))
            return i;
    }
}

void RpcDispatcher::Add(const RpcDispatch* table) {
    tables.push_back(table);
    size_t count = 0;
    for (const RpcDispatch* t : tables)
        for (const RpcDispatch* d = t; d->name; d++) count++;
    size_t size = 8;
    while (size < 2 * count) size *= 2;
    slots.assign(size, Slot{nullptr, Key{0, 0, 0}});
    // Newest table first and, within a table, entries in order: the first entry of a name stays.
    for (auto t = tables.rbegin(); t != tables.rend(); ++t) {
        for (const RpcDispatch* d = *t; d->name; d++) {
            const Key key = KeyOf(d->name, std::strlen(d->name));
            Slot& slot = slots[Locate(d->name, key)];
            if (!slot.entry) slot = Slot{d, key};
        }
    }
}

const RpcDispatch* RpcDispatcher::Find(const StrPtr& name) const {
    if (slots.empty()) return nullptr;
    return slots[Locate(name.Text(), KeyOf(name.Text(), name.Length()))].entry;
}

const RpcDispatch* RpcDispatcher::Find(const char* name) const {
    return Find(StrPtr(name, uint32_t(std::strlen(name))));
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
    // A connecting endpoint keeps nothing of its past connections: for the same port string it
    // stays, which spares parsing the string and making the endpoint on every connect.
    if (endpoint && port.Length() && port == portString && !endpoint->IsAccepted()) return;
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
