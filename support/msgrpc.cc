// MsgRpc: the records of the network transport and RPC messages catalogue (subsystem 3).
// Sub-codes are unique within the subsystem; the catalogue test checks every registered record.
#include "support/msgrpc.h"

const char MsgRpc::Name[] = "MsgRpc";
