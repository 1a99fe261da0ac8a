// The body of the next outgoing RPC message: variable records (name, 0x00, 32-bit length, value,
// 0x00) appended one after another. One variable may stay open so that a caller can stream its
// value straight into the body. Room for the frame header is kept in front of the body, so that
// a frame leaves in one piece (large ones straight from here, without another copy).
#pragma once

#include <cstdint>

#include "support/strbuf.h"
#include "support/tunables.h"

class StrDict;

class RpcSendBuffer {
public:
    // Appends name = value as one record (closing an open variable first).
    void SetVar(const StrPtr& name, const StrPtr& value);
    void SetVarCStr(const char* name, const StrPtr& value);

    // Opens a variable and returns the body, to which the caller appends the value bytes. The
    // length is written by EndVar (called by the next SetVar, BeginVar or send).
    StrBuf* BeginVar(const StrPtr& name);
    void EndVar() {
        if (openValue) CloseVar();
    }

    // Marks a variable of the message being built as a secret: its records set after this call
    // are traced with the value "<hidden>". The mark goes with Clear and Reset. The name is
    // borrowed and must outlive the message (a literal).
    void HideVar(const char* name) { hiddenName = name; }

    // Appends every named pair of the dictionary except "data" and "func".
    void CopyVars(StrDict* dict);

    // Appends encoded records as they stand (the service-wide protocol variables).
    void AppendRecords(const StrPtr& records) {
        Prime();
        frame.Append(records);
    }

    void Clear();  // empty, storage kept
    void Reset();  // empty, storage freed

    // The encoded records; an open variable is closed first.
    StrPtr GetBody() {
        EndVar();
        return Length() ? StrPtr(frame.Text() + HeaderRoom, Length()) : StrPtr("", 0);
    }
    uint32_t Length() const { return frame.Length() ? frame.Length() - HeaderRoom : 0; }

    // The header room followed by the body (an open variable is closed first), for the frame
    // writer to fill in the header and send the whole.
    char* GetFrame() {
        EndVar();
        Prime();
        return frame.Value();
    }

    // "RpcSendBuffer %s = %s" / "RpcRecvBuffer %s = %s" trace of one variable (rpc debug level
    // 3 and up); a hidden one shows "<hidden>" in place of its value.
    static void PrintVar(const char* prefix, const StrPtr& name, const StrPtr& value,
                         bool hidden = false);

    static constexpr uint32_t HeaderRoom = 5;

private:
    // The trace of a record just set. The level test is inline: it runs for every variable sent.
    void TraceVar(const StrPtr& name, const StrPtr& value) {
        if (Tunables::Get(DT_RPC) >= 3) PrintVar("RpcSendBuffer", name, value, IsHidden(name));
    }
    bool IsHidden(const StrPtr& name) const;
    void CloseVar();
    void OpenVar(const char* name, uint32_t n);
    void Prime() {
        if (!frame.Length()) frame.Alloc(HeaderRoom);
    }

    StrBuf frame;                      // header room, then the body
    uint32_t openValue = 0;            // frame offset of the open variable's value; 0: none open
    uint32_t openName = 0;             // frame offset of the open variable's name
    const char* hiddenName = nullptr;  // the secret variable of this message, if any
};
