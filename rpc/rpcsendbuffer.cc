// RpcSendBuffer: encoding of the variable records of an outgoing message, and the variable trace
// shared with the receive buffer.
#include "rpc/rpcsendbuffer.h"

#include <cstring>

#include "support/debugout.h"
#include "support/strdict.h"
#include "support/tunables.h"

namespace {

void PutLength(char* p, uint32_t n) {
    p[0] = char(n & 0xff);
    p[1] = char((n >> 8) & 0xff);
    p[2] = char((n >> 16) & 0xff);
    p[3] = char((n >> 24) & 0xff);
}

}  // namespace

void RpcSendBuffer::TraceVar(const char* prefix, const StrPtr& name, const StrPtr& value) {
    int level = Tunables::Get(DT_RPC);
    if (level < 3)
        return;
    if (level < 9 || value.Length() < 110) {
        DebugOut::Printf("%s %.*s = %s\n", prefix, int(name.Length()), name.Text(),
                         value.Length() < 110 ? value.Text() : "<big>");
        return;
    }
    // The long form shows the first 40 bytes, percent-encoded.
    StrBuf encoded;
    StrPtr(value.Text(), 40).PercentEncode(encoded);
    const char* separator = std::strcmp(prefix, "RpcRecvBuffer") ? " = " : " ";
    DebugOut::Printf("%s %.*s%s<truncated> %s\n", prefix, int(name.Length()), name.Text(),
                     separator, encoded.Text());
}

void RpcSendBuffer::OpenVar(const char* name, uint32_t n) {
    EndVar();
    openName = body.Length();
    char* p = body.Alloc(n + 5);
    if (n)
        std::memcpy(p, name, n);
    p[n] = 0;
    openValue = body.Length();
}

void RpcSendBuffer::EndVar() {
    if (!openValue)
        return;
    uint32_t n = body.Length() - openValue;
    PutLength(body.Value() + openValue - 4, n);
    body.Extend(0);
    TraceVar("RpcSendBuffer", StrPtr(body.Text() + openName, openValue - 5 - openName),
             StrPtr(body.Text() + openValue, n));
    openValue = 0;
}

void RpcSendBuffer::SetVar(const StrPtr& name, const StrPtr& value) {
    OpenVar(name.Text(), name.Length());
    body.AppendNoOverlap(value.Text(), value.Length());
    EndVar();
}

void RpcSendBuffer::SetVarCStr(const char* name, const StrPtr& value) {
    SetVar(StrPtr(name, uint32_t(std::strlen(name))), value);
}

StrBuf* RpcSendBuffer::BeginVar(const StrPtr& name) {
    OpenVar(name.Text(), name.Length());
    return &body;
}

void RpcSendBuffer::CopyVars(StrDict* dict) {
    StrPtr name, value;
    for (int i = 0; dict->VGetVarAt(i, name, value); i++) {
        if (name == "data" || name == "func")
            continue;
        SetVar(name, value);
    }
}

void RpcSendBuffer::Clear() {
    body.Clear();
    openValue = 0;
}

void RpcSendBuffer::Reset() {
    body = StrBuf();
    openValue = 0;
}
