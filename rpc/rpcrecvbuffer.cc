// RpcRecvBuffer: indexing of a received message body. The body comes from the peer, so every
// name, length and value is checked against the end of the body before it is used.
#include "rpc/rpcrecvbuffer.h"

#include <cstring>

#include "rpc/rpcsendbuffer.h"
#include "support/debugout.h"
#include "support/error.h"
#include "support/msgrpc.h"
#include "support/tunables.h"

void RpcRecvBuffer::Clear() {
    body.Clear();
    vars.VClear();
    argc = 0;
}

void RpcRecvBuffer::Parse(Error* e) {
    argc = 0;
    vars.VClear();

    const char* p = body.Text();
    const char* end = p + body.Length();
    while (p < end) {
        size_t left = size_t(end - p);
        const char* nul = static_cast<const char*>(std::memchr(p, 0, left));
        StrPtr name(p, uint32_t(nul ? nul - p : left));
        // Offsets from p, in 64 bits so that no peer-given length can wrap them.
        uint64_t valueAt = uint64_t(name.Length()) + 5;
        uint64_t valueLength = 0;
        bool bad = !nul || valueAt > left;
        if (!bad) {
            const unsigned char* l = reinterpret_cast<const unsigned char*>(nul + 1);
            valueLength =
                uint64_t(l[0]) | uint64_t(l[1]) << 8 | uint64_t(l[2]) << 16 | uint64_t(l[3]) << 24;
        }
        uint64_t next = valueAt + valueLength + 1;
        if (bad || valueLength & 0x80000000u || next > left || p[next - 1] != 0) {
            if (Tunables::Get(DT_RPC) >= 3)
                DebugOut::Printf("Rpc Buffer parse failure %.*s %lld!\n", int(name.Length()),
                                 name.Text(), (long long)next - (long long)left);
            e->Set(MsgRpc::NotPartner);
            return;
        }
        StrPtr value(p + valueAt, uint32_t(valueLength));
        if (name.Length()) {
            vars.VSetVar(name, value);
        } else {
            if (size_t(argc) == args.size()) args.emplace_back();
            args[argc++] = value;
        }
        RpcSendBuffer::TraceVar("RpcRecvBuffer", name, value);
        p += next;
    }
}
