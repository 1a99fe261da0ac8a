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
// Network transport: TCP, spawned command, TLS mismatch
Z8_MESSAGE(MsgRpc, TcpAccept, 11, E_FAILED, 38, "TCP connection accept failed.");
Z8_MESSAGE(MsgRpc, TcpConnect, 12, E_FAILED, 38, "TCP connect to %host% failed.");
Z8_MESSAGE(MsgRpc, TcpListen, 14, E_FAILED, 38, "TCP listen on %service% failed.");
Z8_MESSAGE(MsgRpc, TcpRecv, 15, E_FAILED, 38, "TCP receive failed.");
Z8_MESSAGE(MsgRpc, TcpSend, 16, E_FAILED, 38, "TCP send failed.");
Z8_MESSAGE(MsgRpc, TcpRecvInterrupted, 21, E_FAILED, 38, "TCP receive interrupted by client.");
Z8_MESSAGE(MsgRpc, TcpPortRange, 22, E_FAILED, 38, "TCP port number %service% is out of range.");
Z8_MESSAGE(MsgRpc, NetErrorText, 37, E_FAILED, 38, "%errortext%");
Z8_MESSAGE(MsgRpc, TcpMaxWait, 39, E_FAILED, 38,
           "TCP %operation% exceeded maximum configured duration of %seconds% seconds.");
Z8_MESSAGE(MsgRpc, SslNotUsedByServer, 31, E_FAILED, 38,
           "Failed client SSL connection setup, server not using SSL.");
Z8_MESSAGE(
    MsgRpc, SslUsedByServer, 33, E_FAILED, 38,
    "Failed client connect, server using SSL.\nClient must add SSL protocol prefix to Z8PORT.");
// Ours: TLS is not part of this build yet.
Z8_MESSAGE(MsgRpc, SslNotBuilt, 57, E_FAILED, 38,
           "The connection kind of '%service%' is not supported by this build yet.");
