// ClientAltSyncHandler: the connection to the alternate-sync agent, an outside program that keeps
// the workspace in step instead of the client, for the life of one command. Requests and replies
// are single-line JSON objects over the pipes of a child process or a "pipe:" socket.
#pragma once

#include <memory>

#include "support/handletable.h"
#include "support/strbuf.h"

class Client;
class CommandRunnerIO;
class Error;
class PipeChannel;
class StrDict;

class ClientAltSyncHandler : public LastChance {
public:
    // The handle name it is registered under in the client's handle table.
    static const char HandleName[];
    // The line that asks the agent to end.
    static const char StopMessage[];

    // The client's handler, made and registered (not started) on first use; null when
    // Z8ALTSYNC is "unset", or with e set when it cannot be registered.
    static ClientAltSyncHandler* Get(Client* client, Error* e);

    explicit ClientAltSyncHandler(Client* client);
    // Stops the agent (errors dropped) and unregisters.
    ~ClientAltSyncHandler() override;

    // Sends the current message's variables to the agent and reads its reply: 0 success, 1
    // failure (the reply said so, or the agent went away), -1 when nothing could be sent (the
    // message has no "altSync", or the agent could not be started; e says why). Errors after the
    // request went out are shown to the user and cleared. Ctrl-C and net.maxwait end the wait
    // for the agent to take the request or to reply, and a reply line over 64 MiB ends the
    // reading; each stops the agent. results (emptied first) receives the reply's string,
    // boolean and integer members; pass is set when the agent leaves the work to the client.
    int Request(Error* e, StrDict* results, bool* pass);

    void Start(Error* e);
    // Asks the agent to end and waits for it a bounded time (then ends it), giving the stop
    // message a second at most (a child that does not take it is ended at once); for a child the
    // result is its exit code, for a pipe whether closing it failed.
    int Stop(Error* e);
    bool IsRunning();
    // The current message's variables the agent may see (as "altSyncVars" allows, never the
    // connection's own), with the client's port, client and user names.
    void FilterVars(StrDict* out);

    // The workspace root the agent confirmed at the last successful "check".
    const StrBuf& ClientRootDir() const { return clientRootDir; }
    // Milliseconds Stop waits for a child to end by itself.
    void SetStopWait(int milliseconds) { stopWaitMs = milliseconds; }

private:
    int started = 0;
    Client* ownerClient;
    std::unique_ptr<CommandRunnerIO> childRunner;
    std::unique_ptr<PipeChannel> pipeChannel;
    StrBuf replyAhead;
    StrBuf clientRootDir;
    int stopWaitMs = 5000;
};
