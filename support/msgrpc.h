// MsgRpc: the message catalogue of network transport and RPC messages (subsystem 3).
// Each record is defined in msgrpc.cc with Z8_MESSAGE, which registers it for the catalogue checks.
#pragma once

#include "support/error.h"

class MsgRpc {
public:
    static constexpr int Subsystem = 3;
    static const char Name[];

    // RPC messages and buffers, RPC object and dispatch
    static const ErrorId PartnerExited;
    static const ErrorId NotPartner;
    static const ErrorId OperationFailed;
    static const ErrorId PartialRead;
    static const ErrorId ConnectExisting;
    static const ErrorId BufferTooBig;
    static const ErrorId Unregistered;
    static const ErrorId UnopenedRpc;
    static const ErrorId BufferAlloc;
    // Network transport: TCP, spawned command, TLS mismatch
    static const ErrorId TcpAccept;
    static const ErrorId TcpConnect;
    static const ErrorId TcpListen;
    static const ErrorId TcpRecv;
    static const ErrorId TcpSend;
    static const ErrorId TcpRecvInterrupted;
    static const ErrorId TcpPortRange;
    static const ErrorId NetErrorText;
    static const ErrorId TcpMaxWait;
    static const ErrorId SslNotUsedByServer;
    static const ErrorId SslUsedByServer;
    // TLS endpoint, transport and contexts
    static const ErrorId SslConnect;
    static const ErrorId SslRecv;
    static const ErrorId SslSend;
    static const ErrorId SslInvalidOperation;
    static const ErrorId SslCtxFailed;
    static const ErrorId SslAccept;
    static const ErrorId SslLibraryVersion;
    static const ErrorId SslProtocol;
    // TLS credentials and server trust
    static const ErrorId SslNoFiles;
    static const ErrorId SslNoPublicKey;
    static const ErrorId SslDirInvalid;
    static const ErrorId SslNotSecure;
    static const ErrorId SslCertDates;
    static const ErrorId SslNoCredentials;
    static const ErrorId SslNoExpiration;
    static const ErrorId HostKeyUnknown;
    static const ErrorId HostKeyChanged;
    static const ErrorId SslKeyNotRsa;
    static const ErrorId SslCertInvalid;
    static const ErrorId SslCertMalformed;
    static const ErrorId SslSubjectMismatch;
    static const ErrorId SslChainInvalid;
};
