// RpcSendBuffer: encoding of the variable records of an outgoing message, and the variable trace
// shared with the receive buffer.
#include "rpc/rpcsendbuffer.h"

#include <cstring>
#include <new>

#include "support/debugout.h"
#include "support/strdict.h"
#include "support/tunables.h"

void RpcSendBuffer::CopyBytes(char* to, const char* from, uint32_t n) {
    if (n <= 32)
        CopySmall(to, from, n);
    else
        std::memcpy(to, from, n);
}

void RpcSendBuffer::PrintVar(const char* prefix, const StrPtr& name, const StrPtr& value,
                             bool hidden) {
    if (hidden) {
        DebugOut::Printf("%s %.*s = <hidden>\n", prefix, int(name.Length()), name.Text());
        return;
    }
    int level = Tunables::Get(DT_RPC);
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

bool RpcSendBuffer::IsHidden(const StrPtr& name) const {
    return hiddenName && name == hiddenName;
}

void RpcSendBuffer::OpenVar(const char* name, uint32_t n) {
    EndVar();
    Prime();
    openName = frame.Length();
    char* p = frame.Alloc(n + 5);
    if (n) std::memcpy(p, name, n);
    p[n] = 0;
    openValue = frame.Length();
}

void RpcSendBuffer::CloseVar() {
    uint32_t n = frame.Length() - openValue;
    PutLength(frame.Value() + openValue - 4, n);
    frame.Extend(0);
    TraceVar(StrPtr(frame.Text() + openName, openValue - 5 - openName),
             StrPtr(frame.Text() + openValue, n));
    openValue = 0;
}

void RpcSendBuffer::SetVarGeneral(const StrPtr& name, const StrPtr& value) {
    EndVar();
    Prime();
    // The whole record in one reservation.
    uint32_t n = name.Length(), v = value.Length();
    uint64_t record = uint64_t(n) + v + 6;
    if (record > StrBuf::MaxLength) throw std::bad_alloc();
    char* p = frame.Alloc(uint32_t(record));
    CopyBytes(p, name.Text(), n);
    p[n] = 0;
    PutLength(p + n + 1, v);
    CopyBytes(p + n + 5, value.Text(), v);
    p[n + 5 + v] = 0;
    // Terminate may move the frame: the trace finds the record again by its offset.
    const uint32_t at = uint32_t(p - frame.Text());
    frame.Terminate();
    p = frame.Value() + at;
    TraceVar(StrPtr(p, n), StrPtr(p + n + 5, v));
}

StrBuf* RpcSendBuffer::BeginVar(const StrPtr& name) {
    OpenVar(name.Text(), name.Length());
    return &frame;
}

void RpcSendBuffer::CopyVars(StrDict* dict) {
    StrPtr name, value;
    for (int i = 0; dict->VGetVarAt(i, name, value); i++) {
        if (name == "data" || name == "func") continue;
        SetVar(name, value);
    }
}

void RpcSendBuffer::Clear() {
    frame.Clear();
    // A block that was used keeps the header room in place, so that the first variable of the
    // next message takes SetVar's inline path too.
    if (frame.Size() > HeaderRoom) frame.Alloc(HeaderRoom);
    openValue = 0;
    hiddenName = nullptr;
}

void RpcSendBuffer::Reset() {
    frame = StrBuf();
    openValue = 0;
    hiddenName = nullptr;
}
