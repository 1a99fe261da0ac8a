// ThreadedTransfer: the default parallel file transfer, one worker thread per extra connection,
// each handing its output to the command's user interface; and ThreadedKeepAlive, which ends the
// workers' network waits once the process is interrupted or the transfer is cancelled.
#pragma once

#include <atomic>
#include <mutex>

#include "client/clienttransfer.h"
#include "net/keepalive.h"

class ClientApi;
class ClientUser;
class Error;
class StrArray;
class StrDict;
class WorkInterrupt;

// The break callback of every worker connection of one transfer.
class ThreadedKeepAlive : public KeepAlive {
public:
    // 1 until Ctrl-C interrupted the process or the transfer was cancelled.
    int IsAlive() override;

    void Cancel() { cancelled.store(true); }
    void Reset() { cancelled.store(false); }

private:
    std::atomic<bool> cancelled{false};
};

class ThreadedTransfer : public ClientTransfer {
public:
    ThreadedTransfer() = default;
    ~ThreadedTransfer() override = default;
    ThreadedTransfer(const ThreadedTransfer&) = delete;
    ThreadedTransfer& operator=(const ThreadedTransfer&) = delete;

    // Runs command with args on `threads` new connections of the parent's server at once, each
    // with vars as protocol variables, and waits for all of them. Output of the workers goes to
    // parentUi, one call at a time. While they run, Ctrl-C only stops them (the process ends
    // once they have cleaned up) and the parent's client extensions are off. Returns the number
    // of workers that failed.
    int Transfer(ClientApi* parentApi, ClientUser* parentUi, const char* command, StrArray& args,
                 StrDict& vars, int threads, Error* e) override;

    // Readies api as a new connection like the parent's: the same server, user, client
    // workspace, password, directory, ticket and trust files, program and charset, with vars
    // as protocol variables and keepAlive as break callback; then connects (Init).
    static void SetUpConnection(ClientApi& api, ClientApi& parentApi, StrDict& vars,
                                KeepAlive* keepAlive, Error* e);

    // How often the waiting thread asks ParentAlive.
    static constexpr int PollMs = 100;

protected:
    // Asked by the waiting thread every PollMs while workers run; false cancels every worker.
    // Front ends whose users can stop a command while it waits override it.
    virtual bool ParentAlive() { return true; }

private:
    // One worker: a connection of its own runs the command, answering to the Ctrl-C scope
    // `call` of the command. Never throws: a failure, an exception included, is reported to the
    // parent ui and gives 1; success gives 0.
    int Worker(const WorkInterrupt* call, ClientApi* parentApi, const char* command,
               const StrArray& args, StrDict& vars);

    // Shows a worker that failed with an exception, or could not start, through the parent ui.
    void ReportFailure(const char* what) noexcept;

    ClientUser* parent = nullptr;
    // Serialises the workers' connection set-up, their reads of the parent's settings and every
    // call into the parent ui.
    std::mutex mutex;
    ThreadedKeepAlive keepAlive;
};
