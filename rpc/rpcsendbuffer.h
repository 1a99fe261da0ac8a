// The body of the next outgoing RPC message: variable records (name, 0x00, 32-bit length, value,
// 0x00) appended one after another. One variable may stay open so that a caller can stream its
// value straight into the body. Room for the frame header is kept in front of the body, so that
// a frame leaves in one piece (large ones straight from here, without another copy).
#pragma once

#include <cstdint>
#include <cstring>

#include "support/strbuf.h"
#include "support/tunables.h"

class StrDict;

class RpcSendBuffer {
public:
    // Appends name = value as one record (closing an open variable first). Every variable of
    // every command comes here, so the usual case is inline and calls nothing: a name and a
    // value of up to 32 bytes each, no variable open, the header room in place, the record and
    // its terminator fitting the block, and no trace taken. Anything else goes the general way.
    void SetVar(const StrPtr& name, const StrPtr& value) {
        const uint32_t n = name.Length(), v = value.Length();
        char* p;
        if (n <= 32 && v <= 32 && !openValue && frame.Length() && Tunables::Get(DT_RPC) < 3 &&
            (p = frame.AllocInBlock(n + v + 6))) {
            CopySmall(p, name.Text(), n);
            p[n] = 0;
            PutLength(p + n + 1, v);
            CopySmall(p + n + 5, value.Text(), v);
            p[n + 5 + v] = 0;
            p[n + v + 6] = 0;  // the frame's terminator, inside the block
        } else {
            SetVarGeneral(name, value);
        }
    }
    // Inline, so that the length of a literal name is known where it is written.
    void SetVarCStr(const char* name, const StrPtr& value) {
        SetVar(StrPtr(name, uint32_t(std::strlen(name))), value);
    }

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
    static void PutLength(char* p, uint32_t n) {
        p[0] = char(n & 0xff);
        p[1] = char((n >> 8) & 0xff);
        p[2] = char((n >> 16) & 0xff);
        p[3] = char((n >> 24) & 0xff);
    }
    // Copies n <= 32 bytes without a call: two loads of 16, 8 or 4 bytes that may overlap and
    // two stores, or for fewer than 4 bytes the first, middle and last byte.
    static void CopySmall(char* to, const char* from, uint32_t n) {
        if (n >= 16) {
            Copy2<16>(to, from, n);
        } else if (n >= 8) {
            Copy2<8>(to, from, n);
        } else if (n >= 4) {
            Copy2<4>(to, from, n);
        } else if (n) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }
    // The first and the last k bytes of n (k <= n <= 2k).
    template <uint32_t k>
    static void Copy2(char* to, const char* from, uint32_t n) {
        struct Chunk {
            char bytes[k];
        } head, tail;
        std::memcpy(&head, from, k);
        std::memcpy(&tail, from + n - k, k);
        std::memcpy(to, &head, k);
        std::memcpy(to + n - k, &tail, k);
    }
    // Copies n bytes: short ones by CopySmall, since calling memcpy costs more than their copy.
    static void CopyBytes(char* to, const char* from, uint32_t n);
    // SetVar when the inline case does not hold.
    void SetVarGeneral(const StrPtr& name, const StrPtr& value);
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
