// MsgRpc: the records of the network transport and RPC messages catalogue (subsystem 3).
// Sub-codes are unique within the subsystem; the catalogue test checks every registered record.
#include "support/msgrpc.h"

// Defines the catalogue name and the records of MsgRpc, grouped by the transport layer that
// reports them. Records for misuse of the RPC object, such as connecting an existing connection or
// calling an unregistered function, carry E_FATAL, while failures of the network or the peer carry
// E_FAILED; the credentials group mixes both. Texts may run over several lines with \n, and \t
// indents advice under the first line.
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
// BufferAlloc takes sub-code 80 although it is listed with the low numbers; its %size% is the size
// of the message, in bytes, that could not be allocated.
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
// The whole text is the %errortext% parameter, so the wording comes from the caller, not from the
// catalogue.
Z8_MESSAGE(MsgRpc, NetErrorText, 37, E_FAILED, 38, "%errortext%");
// %operation% and %seconds% fill the text: with operation "receive" and seconds 30 it reads "TCP
// receive exceeded maximum configured duration of 30 seconds."
Z8_MESSAGE(MsgRpc, TcpMaxWait, 39, E_FAILED, 38,
           "TCP %operation% exceeded maximum configured duration of %seconds% seconds.");
// SslNotUsedByServer and SslUsedByServer are the two directions of a TLS mismatch: the client
// asked for SSL and the server has none, or the server uses SSL and the client did not ask for it.
Z8_MESSAGE(MsgRpc, SslNotUsedByServer, 31, E_FAILED, 38,
           "Failed client SSL connection setup, server not using SSL.");
Z8_MESSAGE(
    MsgRpc, SslUsedByServer, 33, E_FAILED, 38,
    "Failed client connect, server using SSL.\nClient must add SSL protocol prefix to Z8PORT.");
// TLS endpoint, transport and contexts
Z8_MESSAGE(MsgRpc, SslConnect, 23, E_FAILED, 38,
           "SSL connect to %host% failed %error%.\n\tRemove SSL protocol prefix from Z8PORT or fix "
           "the TLS settings.");
Z8_MESSAGE(MsgRpc, SslRecv, 25, E_FAILED, 38, "SSL receive failed.");
Z8_MESSAGE(MsgRpc, SslSend, 26, E_FAILED, 38, "SSL send failed.");
Z8_MESSAGE(MsgRpc, SslInvalidOperation, 28, E_FAILED, 38,
           "Invalid operation for SSL on %service%.");
Z8_MESSAGE(MsgRpc, SslCtxFailed, 29, E_FAILED, 38, "Fail create ctx on %service%.");
// The \n\t puts the advice on its own indented line after the %error% detail; SslConnect above
// does the same for the opposite mismatch.
Z8_MESSAGE(
    MsgRpc, SslAccept, 38, E_FAILED, 38,
    "SSL connection accept failed %error%.\n\tClient must add SSL protocol prefix to Z8PORT.");
Z8_MESSAGE(MsgRpc, SslLibraryVersion, 51, E_FAILED, 38,
           "SSL library must be at least version %sslversion%.");
Z8_MESSAGE(MsgRpc, SslProtocol, 56, E_FAILED, 38, "SSL protocol: %errortext%");
// TLS credentials and server trust
Z8_MESSAGE(MsgRpc, SslNoFiles, 36, E_FATAL, 38,
           "Either privatekey.txt or certificate.txt files do not exist.");
Z8_MESSAGE(MsgRpc, SslNoPublicKey, 40, E_FATAL, 38,
           "Unable to get public key for token generation.");
Z8_MESSAGE(MsgRpc, SslDirInvalid, 41, E_FATAL, 38,
           "Z8SSLDIR not defined or does not reference a valid directory.");
Z8_MESSAGE(MsgRpc, SslNotSecure, 42, E_FATAL, 38,
           "Z8SSLDIR directory or key and certificate files not secure.");
Z8_MESSAGE(MsgRpc, SslCertDates, 45, E_FATAL, 38, "Certificate date range invalid.");
Z8_MESSAGE(MsgRpc, SslNoCredentials, 46, E_FATAL, 38, "SSL credentials do not exist.");
Z8_MESSAGE(MsgRpc, SslNoExpiration, 47, E_FAILED, 38,
           "Failed to get certificate's expiration date.");
// HostKeyUnknown covers a first contact whose key cannot yet be checked, and HostKeyChanged covers
// a key that does not match; both show %key% and name the %cmd% command that allows the
// connection.
Z8_MESSAGE(
    MsgRpc, HostKeyUnknown, 48, E_FAILED, 38,
    "The authenticity of '%host%' can't be established,\nthis may be your first attempt to "
    "connect to this Z8PORT.\nThe fingerprint for the key sent to your client is\n%key%[\nTo "
    "allow connection use the '%cmd%' command.]");
Z8_MESSAGE(
    MsgRpc, HostKeyChanged, 49, E_FAILED, 38,
    "******* WARNING Z8PORT IDENTIFICATION HAS CHANGED! *******\nIt is possible that someone "
    "is intercepting your connection\nto the Quarlane Z8PORT '%host%'\nIf this is not a "
    "scheduled key change, then you should contact\nyour Quarlane administrator.\nThe "
    "fingerprint for the mismatched key sent to your client is\n%key%[\nTo allow connection "
    "use the '%cmd%' command.]");
// The credentials group is not all E_FATAL: SslNoExpiration, the two host-key records,
// SslKeyNotRsa, SslSubjectMismatch and SslChainInvalid use E_FAILED.
Z8_MESSAGE(MsgRpc, SslKeyNotRsa, 55, E_FAILED, 38, "Fail load key, not of type RSA.");
Z8_MESSAGE(MsgRpc, SslCertInvalid, 76, E_FATAL, 38, "Certificate failed validation.");
Z8_MESSAGE(MsgRpc, SslCertMalformed, 77, E_FATAL, 38, "Certificate is malformed.");
// %subject% and %port% are shown side by side, so the mismatch can be read directly from the
// message.
Z8_MESSAGE(MsgRpc, SslSubjectMismatch, 78, E_FAILED, 38,
           "Certificate's subject (%subject%) doesn't match Z8PORT (%port%).");
Z8_MESSAGE(MsgRpc, SslChainInvalid, 79, E_FAILED, 38, "Certificate chain failed validation.");
