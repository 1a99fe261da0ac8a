// MsgRpc: the message catalogue of network transport and RPC messages (subsystem 3).
// Each record is defined in msgrpc.cc with Z8_MESSAGE, which registers it for the catalogue checks.
#pragma once

#include "support/error.h"

class MsgRpc {
public:
    static constexpr int Subsystem = 3;
    static const char Name[];
};
