// The last received RPC message: its body and an index of its variables. Named variables are
// views into the body held in a dictionary; unnamed records are positional arguments, in order.
#pragma once

#include <cstdint>
#include <vector>

#include "support/strbuf.h"
#include "support/strptrdict.h"

class Error;

class RpcRecvBuffer {
public:
    // Rebuilds the index of the body. Every length and name is bounded by the body: a record that
    // does not fit stops the parse with "RpcTransport: partner is not a Quarlane client/server."
    // (what was indexed before it stays).
    void Parse(Error* e);

    // Empties body and index (storage kept).
    void Clear();

    StrBuf& Body() { return body; }
    StrPtrDict& Vars() { return vars; }
    int GetArgc() const { return argc; }
    StrPtr* GetArgv() { return args.data(); }

private:
    StrBuf body;
    StrPtrDict vars;
    std::vector<StrPtr> args;  // grows to the largest count seen, never shrinks
    int argc = 0;
};
