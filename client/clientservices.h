// ClientServices: the client services table, the 49 functions the server calls on the client
// during a command, and the handlers that carry output, messages, tagged records, prompts,
// progress and acknowledgements to the command's ClientUser.
#pragma once

#include "rpc/rpcservice.h"

class Client;
class Error;
class Rpc;

class ClientServices {
public:
    // The 49 entries in their fixed order, ended by an entry with a null name. Client registers
    // it with its service, searched before the built-in table.
    static const RpcDispatch Table[];
    static constexpr int TableSize = 49;

    // The handler of a table row by function name, or null (used by the AltSync pass-through).
    static const RpcDispatch* Find(const char* name);

    // Handlers of messages, output, tagged records, prompts, progress and acknowledgements.
    static void Message(Rpc* rpc, Error* e);
    static void HandleError(Rpc* rpc, Error* e);
    static void OutputError(Rpc* rpc, Error* e);
    static void OutputInfo(Rpc* rpc, Error* e);
    static void OutputText(Rpc* rpc, Error* e);
    static void OutputBinary(Rpc* rpc, Error* e);
    static void FstatInfo(Rpc* rpc, Error* e);
    static void FstatPartial(Rpc* rpc, Error* e);
    static void ErrorPause(Rpc* rpc, Error* e);
    static void OpenUrl(Rpc* rpc, Error* e);
    static void Prompt(Rpc* rpc, Error* e);
    static void Progress(Rpc* rpc, Error* e);
    static void Ack(Rpc* rpc, Error* e);
    static void Ping(Rpc* rpc, Error* e);
    static void AltSync(Rpc* rpc, Error* e);
    static void Protocol(Rpc* rpc, Error* e);
    static void ErrorHandler(Rpc* rpc, Error* e);

    // Rows whose handlers are not part of this build: end the command with a clear error.
    static void NotBuilt(Rpc* rpc, Error* e);

    // The zero-sync step of client-Message, run after a "saved" report that carries
    // "zerosync".
    static void ZeroSync(Client* client, Error* e);
};
