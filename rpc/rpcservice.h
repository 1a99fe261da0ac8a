// RpcService: what a connection is made from (its endpoint, the dispatch tables that map RPC
// function names to handlers, the service-wide protocol variables); with RpcDispatch, one table
// entry, and RpcDispatcher, the ordered list of tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/strbuf.h"

class Error;
class NetEndPoint;
class Rpc;
class RpcSendBuffer;

// One dispatch-table entry. Tables are static arrays ending with an entry whose name is null.
struct RpcDispatch {
    const char* name;
    void (*function)(Rpc* rpc, Error* e);
};

// The built-in functions every connection understands: "compress1", "compress2", "echo",
// "flush1", "flush2", "protocol", "release", "release2".
extern const RpcDispatch RpcBuiltinDispatch[];

class RpcDispatcher {
public:
    RpcDispatcher() = default;
    RpcDispatcher(const RpcDispatcher&) = delete;
    RpcDispatcher& operator=(const RpcDispatcher&) = delete;

    // A table added later is searched first, so it overrides equal names of earlier ones.
    void Add(const RpcDispatch* table);

    // The first entry whose name equals name exactly, searching the newest table first. A name
    // is all of its bytes: one that holds a 0x00 names no entry.
    const RpcDispatch* Find(const StrPtr& name) const;
    const RpcDispatch* Find(const char* name) const;

private:
    // A name as the lookup table compares it: its length, its first eight bytes and its last
    // eight (zero-padded when shorter). Names of 16 bytes or fewer are equal when these are.
    struct Key {
        uint64_t head;
        uint64_t tail;
        size_t length;
    };
    // A slot of the lookup table: the entry the search above finds for a name (null: a free
    // slot), with the name's key.
    struct Slot {
        const RpcDispatch* entry;
        Key key;
    };
    static Key KeyOf(const char* name, size_t length);
    // The index of a name's slot: the one that holds it, or the free one where it would go.
    size_t Locate(const char* name, const Key& key) const;

    std::vector<const RpcDispatch*> tables;
    // Every name once, so that each message costs one look-up instead of a walk over the tables:
    // open addressing over a power-of-two size, at most half full. Rebuilt when a table is added.
    std::vector<Slot> slots;
};

class RpcService {
public:
    RpcService();
    RpcService(const RpcService&) = delete;
    RpcService& operator=(const RpcService&) = delete;
    virtual ~RpcService();

    // The fingerprint of the endpoint's own certificate (empty for endpoints without TLS).
    virtual void GetFingerprint(StrBuf& out);
    // The endpoint's listening address text; null without an endpoint.
    virtual StrPtr* GetListenAddress(int flags);

    // Replaces the endpoint with one made from the port string, unless the current one was made
    // from the same string and is not listening. The endpoint is kept even when its set-up
    // reports an error.
    void SetEndpoint(const char* port, Error* e);
    // Uses an endpoint made elsewhere (a test's endpoint over a socketpair).
    void SetEndpoint(std::unique_ptr<NetEndPoint> endpoint);
    void AddDispatchTable(const RpcDispatch* table) { dispatcher->Add(table); }
    void SetProtocolVar(const StrPtr& name, const StrPtr& value);
    void SetProtocolVar(const char* name, const char* value);
    // "name=value" (no '=': the whole text is the name and the value is empty).
    void SetProtocolAssignment(const char* assignment);

    // Connect (2, the default) or accept (1).
    void SetKind(int k) { kind = k; }
    int GetKind() const { return kind; }

    RpcDispatcher* GetDispatcher() { return dispatcher.get(); }
    NetEndPoint* GetEndpoint() { return endpoint.get(); }
    const StrBuf& GetPort() const { return port; }
    RpcSendBuffer* GetProtocolBuffer() { return protocolBuffer.get(); }

private:
    int kind = 2;
    std::unique_ptr<RpcDispatcher> dispatcher;
    std::unique_ptr<NetEndPoint> endpoint;
    StrBuf port;
    std::unique_ptr<RpcSendBuffer> protocolBuffer;
};
