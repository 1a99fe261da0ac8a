// RpcRecvBuffer: indexing of a received message body. The body comes from the peer, so every
// name, length and value is checked against the end of the body before it is used.
#include "rpc/rpcrecvbuffer.h"

#include <cstring>

#include "rpc/rpcsendbuffer.h"
#include "support/debugout.h"
#include "support/error.h"
#include "support/msgrpc.h"
#include "support/tunables.h"

namespace {

// Storage above these sizes is not kept for the next message.
constexpr uint32_t KeptBodyBytes = 1u << 20;
constexpr size_t KeptIndexEntries = 1u << 16;

uint32_t LengthAt(const char* p) {
    const unsigned char* l = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(l[0]) | uint32_t(l[1]) << 8 | uint32_t(l[2]) << 16 | uint32_t(l[3]) << 24;
}

// A large index is cut to its size once the message is indexed: growing it may have reserved
// up to twice that.
void FitVector(std::vector<uint32_t>& v) {
    if (v.capacity() > KeptIndexEntries && v.capacity() > v.size() + v.size() / 4)
        v.shrink_to_fit();
}

template <typename T>
void ClearVector(std::vector<T>& v) {
    if (v.capacity() > KeptIndexEntries)
        std::vector<T>().swap(v);
    else
        v.clear();
}

}  // namespace

StrPtr* RpcRecvVars::VGetVar(const StrPtr& name) {
    if (name.Length() && std::memchr(name.Text(), 0, name.Length())) return nullptr;
    for (uint32_t at : buffer.named)
        if (buffer.NameIs(at, name)) return buffer.View(at);
    return nullptr;
}

void RpcRecvVars::VRemoveVar(const StrPtr& name) {
    if (name.Length() && std::memchr(name.Text(), 0, name.Length())) return;
    for (auto it = buffer.named.begin(); it != buffer.named.end(); ++it) {
        if (buffer.NameIs(*it, name)) {
            if (buffer.funcAt == *it + 1) {
                buffer.funcAt = 0;
                buffer.funcRemoved = true;
            }
            buffer.named.erase(it);
            return;
        }
    }
}

bool RpcRecvVars::VGetVarAt(int i, StrPtr& name, StrPtr& value) {
    if (i < 0 || size_t(i) >= buffer.named.size()) return false;
    buffer.Record(buffer.named[size_t(i)], name, value);
    return true;
}

void RpcRecvVars::VClear() {
    buffer.named.clear();
    buffer.funcAt = 0;
    buffer.funcRemoved = false;
    buffer.ForgetViews();
}

int RpcRecvVars::VGetVarCount() {
    return int(buffer.named.size());
}

void RpcRecvBuffer::Record(uint32_t at, StrPtr& name, StrPtr& value) const {
    const char* p = body.Text() + at;
    uint32_t n = uint32_t(std::strlen(p));
    name.Set(p, n);
    value = ValueAt(at + n + 5);
}

bool RpcRecvBuffer::NameIs(uint32_t at, const StrPtr& name) const {
    // The record's name ends at the 0x00 that Parse found inside the body, so when the bytes
    // match, a 0x00 right after them means the names are equal and no strlen is needed.
    const uint32_t n = name.Length();
    return uint64_t(at) + n < body.Length() && body.Text()[at + n] == 0 &&
           !std::memcmp(body.Text() + at, name.Text(), n);
}

StrPtr RpcRecvBuffer::ValueAt(uint32_t valueAt) const {
    const char* v = body.Text() + valueAt;
    return StrPtr(v, LengthAt(v - 4));
}

StrPtr* RpcRecvBuffer::View(uint32_t at) {
    for (auto& [offset, view] : views)
        if (offset == at) return &view;
    StrPtr name, value;
    Record(at, name, value);
    return &views.emplace_back(at, value).second;
}

StrPtr* RpcRecvBuffer::ParsedFunc() {
    if (funcAt) return View(funcAt - 1);
    return funcRemoved ? vars.VGetVar(StrPtr("func", 4)) : nullptr;
}

StrPtr* RpcRecvBuffer::GetArgv() {
    if (argv.size() != positional.size()) {
        argv.clear();
        argv.reserve(positional.size());
        for (uint32_t at : positional) argv.push_back(ValueAt(at));
    }
    return argv.data();
}

size_t RpcRecvBuffer::IndexBytes() const {
    return named.capacity() * sizeof(uint32_t) + positional.capacity() * sizeof(uint32_t) +
           argv.capacity() * sizeof(StrPtr) + views.size() * sizeof(views.front());
}

void RpcRecvBuffer::ForgetViews() {
    views.clear();
    ClearVector(argv);
}

void RpcRecvBuffer::Clear() {
    if (body.Size() > KeptBodyBytes)
        body = StrBuf();
    else
        body.Clear();
    ClearVector(named);
    ClearVector(positional);
    funcAt = 0;
    funcRemoved = false;
    ForgetViews();
}

void RpcRecvBuffer::TraceRecords(uint32_t end) const {
    // The ticket or password the server hands to client-SetPassword is never traced.
    bool secret = false;
    if (funcAt) {
        StrPtr name, func;
        Record(funcAt - 1, name, func);
        secret = func == "client-SetPassword";
    }
    for (uint32_t at = 0; at < end;) {
        StrPtr name, value;
        Record(at, name, value);
        bool hidden = secret && (name == "data" || name == "data2");
        RpcSendBuffer::PrintVar("RpcRecvBuffer", name, value, hidden);
        at += name.Length() + 6 + value.Length();
    }
}

void RpcRecvBuffer::Parse(Error* e) {
    ClearVector(named);
    ClearVector(positional);
    funcAt = 0;
    funcRemoved = false;
    ForgetViews();

    // The trace comes after the parse: whether a value is secret depends on the function, and
    // "func" is usually the last record.
    const bool trace = Tunables::Get(DT_RPC) >= 3;
    const char* start = body.Text();
    const char* p = start;
    const char* end = p + body.Length();
    while (p < end) {
        size_t left = size_t(end - p);
        const char* nul = static_cast<const char*>(std::memchr(p, 0, left));
        StrPtr name(p, uint32_t(nul ? nul - p : left));
        // Offsets from p, in 64 bits so that no peer-given length can wrap them.
        uint64_t valueAt = uint64_t(name.Length()) + 5;
        uint64_t valueLength = 0;
        bool bad = !nul || valueAt > left;
        if (!bad) valueLength = LengthAt(nul + 1);
        uint64_t next = valueAt + valueLength + 1;
        if (bad || valueLength & 0x80000000u || next > left || p[next - 1] != 0) {
            if (trace) {
                TraceRecords(uint32_t(p - start));
                DebugOut::Printf("Rpc Buffer parse failure %.*s %lld!\n", int(name.Length()),
                                 name.Text(), (long long)next - (long long)left);
            }
            e->Set(MsgRpc::NotPartner);
            return;
        }
        uint32_t at = uint32_t(p - start);
        if (name.Length()) {
            // Every message names its function: noted here, it needs no lookup.
            if (!funcAt && name.Length() == 4 && !std::memcmp(p, "func", 4)) funcAt = at + 1;
            named.push_back(at);
        } else {
            positional.push_back(at + uint32_t(valueAt));
        }
        p += next;
    }
    if (trace) TraceRecords(body.Length());
    FitVector(named);
    FitVector(positional);
}
