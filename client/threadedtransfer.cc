// ThreadedTransfer and ThreadedKeepAlive: worker threads that each run the server's command on a
// connection of their own, and the user interface through which a worker's output reaches the
// command's own user interface, one call at a time.
#include "client/threadedtransfer.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <vector>

#include "client/client.h"
#include "client/clientapi.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/interrupthandlers.h"
#include "support/msgclient.h"
#include "support/msgrpc.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "support/workinterrupt.h"

namespace {

// What a worker's connection answers when its server asks for a parallel transfer of its own:
// a refusal, so that no server can multiply connections and threads without bound.
class NestedTransfer : public ClientTransfer {
public:
    int Transfer(ClientApi*, ClientUser*, const char*, StrArray&, StrDict&, int,
                 Error* e) override {
        e->Set(MsgClient::TransferNested);
        return 1;
    }
};

// The user interface of one worker's connection. Messages, errors and output go to the parent
// ui while the transfer's mutex is held, so the parent is never entered by two workers at once;
// progress comes from the parent only when it allows that from other threads. Every other slot
// keeps the console default. Each worker has its own, so the connection and settings that its
// command binds into it are always that worker's own and never outlive it.
class WorkerUser : public ClientUser {
public:
    WorkerUser(std::mutex& transferMutex, ClientUser* parent)
        : ClientUser(0, -1), transferMutex(transferMutex), parent(parent) {
        SetTransfer(std::make_unique<NestedTransfer>());
    }

    void HandleError(Error* err) override {
        std::lock_guard<std::mutex> hold(transferMutex);
        parent->HandleError(err);
    }
    void Message(Error* err) override {
        std::lock_guard<std::mutex> hold(transferMutex);
        parent->Message(err);
    }
    void OutputError(const char* text) override {
        std::lock_guard<std::mutex> hold(transferMutex);
        parent->OutputError(text);
    }
    void OutputInfo(char level, const char* text) override {
        std::lock_guard<std::mutex> hold(transferMutex);
        parent->OutputInfo(level, text);
    }
    void OutputBinary(const char* data, int length) override {
        std::lock_guard<std::mutex> hold(transferMutex);
        parent->OutputBinary(data, length);
    }
    void OutputText(const char* data, int length) override {
        std::lock_guard<std::mutex> hold(transferMutex);
        parent->OutputText(data, length);
    }
    void OutputStat(StrDict* dict) override {
        std::lock_guard<std::mutex> hold(transferMutex);
        parent->OutputStat(dict);
    }
    int OutputStatPartial(StrDict* dict) override {
        std::lock_guard<std::mutex> hold(transferMutex);
        return parent->OutputStatPartial(dict);
    }
    std::unique_ptr<ClientProgress> CreateProgress(int type) override {
        return parent->AllowsThreadedProgress() ? parent->CreateProgress(type) : nullptr;
    }
    std::unique_ptr<ClientProgress> CreateProgress(int type, int64_t size) override {
        return parent->AllowsThreadedProgress() ? parent->CreateProgress(type, size) : nullptr;
    }

private:
    std::mutex& transferMutex;
    ClientUser* parent;
};

// For the length of one transfer: Ctrl-C runs no clean-up of its own and does not end the
// process until the workers have stopped and removed what they left half done; the parent's
// client extensions are off, so no hook runs while workers do.
class TransferScope {
public:
    TransferScope(ClientApi* parentApi, Error* e)
        : parentApi(parentApi),
          e(e),
          handlersWereDisabled(InterruptHandlers::IsDisabled()),
          extensions(parentApi->ExtensionsEnabled()) {
        InterruptHandlers::Disable();
        InterruptHandlers::Hold();
        parentApi->DisableExtensions();
    }
    ~TransferScope() {
        if (!handlersWereDisabled) InterruptHandlers::Enable();
        InterruptHandlers::Release();
        if (extensions) parentApi->EnableExtensions(e);
    }
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;

private:
    ClientApi* parentApi;
    Error* e;
    bool handlersWereDisabled;
    int extensions;
};

// An interruption the user asked for is not a problem to report; the worker still fails.
bool IsInterruption(const Error& e) {
    return e.CheckId(MsgRpc::TcpRecvInterrupted);
}

}  // namespace

void ThreadedTransfer::SetUpConnection(ClientApi& api, ClientApi& parentApi, StrDict& vars,
                                       KeepAlive* keepAlive, Error* e) {
    StrPtr name, value;
    for (int i = 0; vars.GetVarAt(i, name, value); i++) {
        StrBuf n(name), v(value);
        api.SetProtocol(n.Text(), v.Text());
    }
    api.SetProtocol("api", "99999");
    for (const char* flag : {"enableStreams", "enableGraph", "expandAndmaps"})
        api.SetProtocol(flag, "");

    api.SetPort(&parentApi.GetPort());
    api.SetUser(&parentApi.GetUser());
    api.SetClient(&parentApi.GetClient());
    const StrPtr& password = parentApi.GetPassword();
    if (password.Length()) api.SetPassword(&password);
    Client* parentClient = parentApi.GetClientObject();
    // The parent's translation: its output charset for names and dialog, its content charset
    // for file contents, and the charset setting itself.
    if (int charset = parentApi.GetTrans())
        api.SetTrans(charset, parentClient->GetContentCharset(), charset, charset);
    StrBuf charsetName(parentApi.GetCharset());
    api.SetCharset(charsetName.Text());
    // The parent's directory and credential files: the permitted roots found from that
    // directory's settings, and the files that hold the user's tickets and trusted keys, are
    // the worker's too, so a worker's connection may write no more than the parent's.
    StrBuf setting(parentApi.GetCwd());
    api.SetCwd(setting.Text());
    setting.Set(parentClient->GetTicketFile());
    api.SetTicketFile(setting.Text());
    setting.Set(parentClient->GetTrustFile());
    api.SetTrustFile(setting.Text());
    api.SetProtocol("tag", "");
    api.SetProg(&parentApi.GetProg());
    // Set before connecting, so an interruption also ends the connect phase's waits.
    api.SetBreak(keepAlive);
    api.Init(e);
    // The version rides along with the next message only when the parent has one.
    if (parentApi.GetVersion().Length()) api.SetVersion(&parentApi.GetVersion());
}

int ThreadedKeepAlive::IsAlive() {
    // Asked on a worker's thread: its scope follows the command's Ctrl-C.
    return InterruptHandlers::IsInterrupted() || cancelled.load() || WorkInterrupt::Pending() ? 0
                                                                                              : 1;
}

int ThreadedTransfer::Transfer(ClientApi* parentApi, ClientUser* parentUi, const char* command,
                               StrArray& args, StrDict& vars, int threads, Error* e) {
    parent = parentUi;
    keepAlive.Reset();
    TransferScope scope(parentApi, e);

    int failures = 0;
    std::vector<std::future<int>> tasks;
    tasks.reserve(size_t(threads > 0 ? threads : 0));
    // The command's Ctrl-C scope: every worker follows it, so a Ctrl-C the command takes ends
    // whatever a worker waits for (a network wait, a pipe that takes no more), and no other.
    const WorkInterrupt* call = WorkInterrupt::Current();
    for (int i = 0; i < threads; i++) {
        try {
            tasks.push_back(std::async(std::launch::async, &ThreadedTransfer::Worker, this, call,
                                       parentApi, command, std::cref(args), std::ref(vars)));
        } catch (const std::exception& ex) {
            // No thread for this worker: its share of the files is not delivered.
            failures++;
            ReportFailure(ex.what());
        }
    }

    bool cancelled = false;
    for (std::future<int>& task : tasks) {
        while (task.wait_for(std::chrono::milliseconds(PollMs)) != std::future_status::ready) {
            // Only this thread can see the command's Ctrl-C: it asks the scope first (the
            // workers then see it), and the front end's own way of stopping after.
            if (!cancelled && (WorkInterrupt::Ask() || !ParentAlive())) {
                cancelled = true;
                keepAlive.Cancel();
            }
        }
        try {
            failures += task.get();
        } catch (const std::exception& ex) {
            failures++;
            ReportFailure(ex.what());
        } catch (...) {
            failures++;
            ReportFailure("unknown exception");
        }
    }
    return failures;
}

int ThreadedTransfer::Worker(const WorkInterrupt* call, ClientApi* parentApi, const char* command,
                             const StrArray& args, StrDict& vars) {
    // Everything the worker does answers to the command's Ctrl-C.
    WorkInterrupt ctrlC(call);
    try {
        // Declared first, so it outlives the connection that reports through it.
        WorkerUser ui(mutex, parent);
        std::unique_ptr<ClientApi> api;
        Error e;
        {
            std::lock_guard<std::mutex> hold(mutex);
            // Interrupted or cancelled before its turn: no connection is made.
            if (!keepAlive.IsAlive()) return 1;
            api = std::make_unique<ClientApi>();
            SetUpConnection(*api, *parentApi, vars, &keepAlive, &e);
        }
        if (e.GetSeverity() > E_INFO) {
            if (!IsInterruption(e)) ui.HandleError(&e);
            return 1;
        }

        std::vector<const char*> argv;
        argv.reserve(size_t(args.Count()));
        for (int i = 0; i < args.Count(); i++) argv.push_back(args.Get(i)->Text());
        api->SetArgv(int(argv.size()), argv.data());
        api->Run(command, &ui);

        Error fe;
        api->Final(&fe);
        if (fe.GetSeverity() > E_INFO) {
            if (!IsInterruption(fe)) ui.HandleError(&fe);
            return 1;
        }
        return api->GetErrors() ? 1 : 0;
    } catch (const std::exception& ex) {
        ReportFailure(ex.what());
    } catch (...) {
        ReportFailure("unknown exception");
    }
    return 1;
}

void ThreadedTransfer::ReportFailure(const char* what) noexcept {
    try {
        Error e;
        e.Set(MsgClient::TransferWorkerFailed) << what;
        std::lock_guard<std::mutex> hold(mutex);
        parent->HandleError(&e);
    } catch (...) {
        // Out of memory while reporting: the failure is still counted.
    }
}
