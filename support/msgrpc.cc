// MsgRpc: the records of the network transport and RPC messages catalogue (subsystem 3).
// Sub-codes are unique within the subsystem; the catalogue test checks every registered record.
#include "support/msgrpc.h"

const char MsgRpc::Name[] = "MsgRpc";

// RPC messages and buffers, RPC object and dispatch
Z8_MESSAGE(MsgRpc, PartnerExited, 1, E_FAILED, 38, "Partner exited unexpectedly.");
Z8_MESSAGE(MsgRpc, NotPartner, 6, E_FAILED, 38,
           "RpcTransport: partner is not a Quarlane client/server.");
Z8_MESSAGE(MsgRpc, OperationFailed, 7, E_FAILED, 38, "Operation '%operation%' failed.");
Z8_MESSAGE(MsgRpc, PartialRead, 8, E_FAILED, 38, "RpcTransport: partial message read");
Z8_MESSAGE(MsgRpc, ConnectExisting, 9, E_FATAL, 38, "Can't connect an existing connection!");
Z8_MESSAGE(MsgRpc, BufferTooBig, 18, E_FATAL, 38, "Rpc buffer too big to send!");
Z8_MESSAGE(MsgRpc, Unregistered, 19, E_FATAL, 38, "Internal function '%function%' unregistered!");
Z8_MESSAGE(MsgRpc, UnopenedRpc, 20, E_FATAL, 38, "Connection attempt on unopened rpc!");
Z8_MESSAGE(MsgRpc, BufferAlloc, 80, E_FAILED, 38,
           "RpcTransport: no memory for a message of %size% bytes.");
