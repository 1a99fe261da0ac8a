// ClientServices: the client services table, the 49 functions the server calls on the client
// during a command, and the handlers that carry output, messages, tagged records, prompts,
// progress and acknowledgements to the command's ClientUser.
#pragma once

#include <cstdint>

#include "rpc/rpcservice.h"

class StrBuf;
class StrPtr;

class Client;
class Error;
class FileSys;
class Rpc;

// clientservices.cc holds the table and the handlers of messages, output, records, prompts,
// progress and acknowledgements; clientfileservices.cc holds the handlers of workspace files;
// clientauthservices.cc the handlers of logins, passwords and single sign-on.
class ClientServices {
public:
    // The 49 entries in their fixed order, ended by an entry with a null name. Client registers
    // it with its service, searched before the built-in table.
    static const RpcDispatch Table[];
    static constexpr int TableSize = 49;

    // The handler of a table row by function name, or null (used by the AltSync pass-through).
    // All of the name's bytes count: one that holds a 0x00 names no row.
    static const RpcDispatch* Find(const StrPtr& name);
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
    static void Protocol(Rpc* rpc, Error* e);
    static void ErrorHandler(Rpc* rpc, Error* e);

    // Handlers of workspace files: the server writes, deletes, moves, checks, converts and
    // reads files, and asks for edited or typed data.
    static void OpenFile(Rpc* rpc, Error* e);
    static void WriteFile(Rpc* rpc, Error* e);
    static void CloseFile(Rpc* rpc, Error* e);
    static void DeleteFile(Rpc* rpc, Error* e);
    static void ChmodFile(Rpc* rpc, Error* e);
    static void MoveFile(Rpc* rpc, Error* e);
    static void CheckFile(Rpc* rpc, Error* e);
    static void ConvertFile(Rpc* rpc, Error* e);
    static void SendFile(Rpc* rpc, Error* e);
    static void EditData(Rpc* rpc, Error* e);
    static void InputData(Rpc* rpc, Error* e);

    // Parallel file transfer: the server delivers files over several extra connections.
    static void ReceiveFiles(Rpc* rpc, Error* e);

    // Handlers of resolves: action resolves, and merges received under a handle.
    static void ActionResolve(Rpc* rpc, Error* e);
    static void OpenMerge(Rpc* rpc, Error* e);
    static void WriteMerge(Rpc* rpc, Error* e);
    static void CloseMerge(Rpc* rpc, Error* e);

    // Handlers of authentication: the answer to a login challenge, a password or ticket the
    // server hands over, and the single sign-on step.
    static void Crypto(Rpc* rpc, Error* e);
    static void SetPassword(Rpc* rpc, Error* e);
    static void SSO(Rpc* rpc, Error* e);

    // Reconcile (clientreconcile.cc): which known files are still there and unchanged, which
    // new files the workspace holds, and the matching of moved files.
    static void ReconcileEdit(Rpc* rpc, Error* e);
    static void ReconcileAdd(Rpc* rpc, Error* e);
    static void ReconcileFlush(Rpc* rpc, Error* e);
    static void ExactMatch(Rpc* rpc, Error* e);
    static void AckMatch(Rpc* rpc, Error* e);

    // The alternate-sync agent (clientaltsynchandler.cc): client-AltSync, and the check that
    // client-CheckFile and client-ReconcileEdit make first when the message has "altSync":
    // true when the agent's "checkFile" result ("same", "missing", "virtual") was answered.
    static void AltSync(Rpc* rpc, Error* e);
    static bool AltSyncFileCheck(Client* client, const StrPtr& confirm, const StrPtr& type,
                                 Error* e);

    // The zero-sync step of client-Message, run after a "saved" report that carries
    // "zerosync".
    static void ZeroSync(Client* client, Error* e);

    // The answer of client-Ack, also given by handlers that take a "confirm": "confirm" unless
    // the message's "handle" recorded a failure, then "decline" (when sent); the sync time
    // goes along and is reset.
    static void AnswerAsAck(Client* client, const StrPtr& confirm);

    // Converts text typed in the output charset to UTF-8 while a translation is active (what
    // digests of passwords are taken over); false when no translation applies.
    static bool ToUtf8(Client* client, StrBuf& text);

    // A received decimal number (0 when absent); the value is copied so that parsing never
    // reads past what was received.
    static int64_t Number(const StrPtr* value);

    // For a file whose Stat found nothing: whether nothing stands at its path (true), or the
    // path could not be examined (false, with the system error "stat" that names it set in e).
    // Only what does not exist is answered "missing": a file the client cannot see may still
    // be there.
    static bool NothingThere(FileSys* f, Error* e);
    // Tells the user, as a warning that names the file, why a file the server asked about was
    // not read (it is no regular file, or it changed while it was read); nothing for any other
    // error. The answer then says that the file differs.
    static void WarnNotRead(Client* client, const Error& why);
};
