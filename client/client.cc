// Client: construction, the command cycle (Init, RunTag, WaitTag, Final), the answers that client
// functions send, and the per-command bookkeeping (ring of user interfaces, error count, fstat
// record). The settings and the charset translation live in clientsettings.cc.
#include "client/client.h"

#include <cstring>
#include <memory>
#include <utility>

#include "client/clientaltsynchandler.h"
#include "client/clientreconcile.h"
#include "client/clientscript.h"
#include "client/clientservices.h"
#include "client/clientuser.h"
#include "map/ignore.h"
#include "support/charsetcvt.h"
#include "support/charsetcvtcache.h"
#include "support/environmentstore.h"
#include "support/msgclient.h"
#include "support/msgrpc.h"
#include "support/msgserver.h"
#include "support/strbuftree.h"
#include "support/transdict.h"
#include "support/workinterrupt.h"

namespace {

// The program name used when none is set.
constexpr char kProgramIdent[] = "Z8API/LINUXX64/2023.1/2468153";

}  // namespace

Client::Client(EnvironmentStore* env) : Rpc(&service), enviro(env) {
    outputDict = this;
    fileNameDict = this;
    programIdent.Set(kProgramIdent, uint32_t(sizeof(kProgramIdent) - 1));

    if (!enviro) {
        ownedEnviro = std::make_unique<EnvironmentStore>();
        enviro = ownedEnviro.get();
        enviro->LoadConfig(GetCwd());
    }

    service.SetProtocolVar("cmpfile", "");
    service.SetProtocolVar("altSync", "");
    service.SetProtocolVar("client", "94");
    service.AddDispatchTable(ClientServices::Table);

    SetExtensionHost(ClientScript::Create(this));
    cvtCache = std::make_unique<CharSetCvtCache>();
    ignore = std::make_unique<Ignore>();
}

Client::~Client() {
    ClearTrans();
    // The transport goes before the service that made its endpoint.
    Disconnect();
    // The host goes while the rest of the Client is still whole.
    ownedExtensionHost.reset();
}

void Client::SetExtensionHost(std::unique_ptr<ClientScript> host) {
    ownedExtensionHost = std::move(host);
    extensionHost = ownedExtensionHost.get();
}

void Client::BorrowExtensionHost(ClientScript* host) {
    ownedExtensionHost.reset();
    extensionHost = host;
}

void Client::EnableExtensions(Error* e) {
    if (!extensionHost || !extensionHost->BuildCheck()) {
        e->Set(MsgClient::ExtensionsNotBuilt);
        return;
    }
    extensionsEnabled = 1;
}

// Init: connect, then decide the charset through "discover" when it is still open.

void Client::Init(Error* e) {
    finalized = 0;
    errorCount = 0;
    firstCommandDone = 0;
    // A new connection: its key has not been checked and no command is outstanding on it.
    hostKeyChecked = 0;
    brokenReported = 0;
    for (ClientUser*& slot : ring) slot = nullptr;
    waitIndex = nextIndex = 0;
    // The scripts of an earlier connection end with it: this one loads its own, or none when
    // the server or the caller turned extensions off.
    if (extensionHost) extensionHost->UnloadScripts();

    if (charsetUndecided && GetCharset().Length()) SetTransByName(charset, e);
    if (!e->Test()) {
        service.SetEndpoint(GetPort().Text(), e);
        if (!e->Test()) Connect(e);
    }
    if (e->Test()) {
        e->Set(MsgClient::ConnectFailed);
        return;
    }

    initialized = 1;
    DoHandshake(e);
    if (e->Test()) return;

    if (charsetUndecided || (extensionsEnabled && extensionHost->HasSearchPaths())) Discover(e);

    if (e->Test()) FinalizeConnection();
}

void Client::Discover(Error* e) {
    ClientUserNULL silent(e);

    int savedExtensions = extensionsEnabled;
    int savedPipelining = pipeliningAllowed;
    extensionsEnabled = 0;
    pipeliningAllowed = 0;
    if (finalized) {
        ProgrammingError(&silent, "Run() after Final()");
    } else {
        RunTag("discover", &silent);
        WaitTag(nullptr);
    }
    extensionsEnabled = savedExtensions;
    pipeliningAllowed = savedPipelining;

    // A server without "discover" still connects; its charset follows its unicode flag.
    if (e->CheckId(MsgServer::UnknownCommand)) {
        e->Clear();
        errorCount = 0;
    }
    // A trust failure is not Init's business: the first real command reports it to its own user
    // interface, so the charset stays open until then.
    if (IsTrustError(*e)) {
        e->Clear();
        errorCount = 0;
        return;
    }

    // Whatever else the server answered to "discover" (a refusal, a missing permission) does not
    // keep the connection from being made while the charset is still to be decided; a
    // connection that broke does. A failure to load the scripts afterwards is kept.
    const bool discoverFailed = e->Test();
    if (charsetUndecided && discoverFailed && !Dropped()) {
        e->Clear();
        errorCount = 0;
    }

    if (!discoverFailed && extensionsEnabled && serverExtensionsEnabled)
        extensionHost->LoadScripts(1, e);

    // A connection that broke (or whose scripts failed) is not made, and may have ended before
    // the server said whether it speaks Unicode: the charset stays open for the next one, and
    // nothing is remembered for the server. So does one whose wait Ctrl-C ended, which leaves
    // no error here (the interrupted receive is not reported) but a dropped connection.
    if (charsetUndecided && !e->Test() && !Dropped()) {
        const char* decided = serverUnicode ? "auto" : "none";
        charset.Set(decided);
        // The decision is remembered per server. A warning of the store about where it wrote
        // is of no concern here, and must not erase what the caller's Error already holds.
        if (charsetVariable.Length()) {
            Error ignored;
            enviro->Set(charsetVariable.Text(), decided, &ignored);
        }
        Error ignored;
        SetTransByName(charset, &ignored);
    }
}

bool Client::IsTrustError(const Error& e) {
    return e.CheckIds(MsgRpc::HostKeyUnknown) || e.CheckIds(MsgRpc::HostKeyChanged) ||
           e.CheckIds(MsgRpc::SslCertInvalid) || e.CheckIds(MsgRpc::SslChainInvalid);
}

void Client::FinalizeConnection() {
    finalized = 1;
    initialized = 0;
    InvokeRelease2();
    Disconnect();
    // What the server left under handles (a file it never closed, one kept for matching) ends
    // with the connection; the temporaries such files hold go with them.
    handles.Clear();
}

// The command cycle.

void Client::ProgrammingError(ClientUser* ui, const char* what) {
    Error e;
    e.Set(MsgClient::ProgrammingError) << what;
    errorCount++;
    if (ui) ui->HandleError(&e);
}

void Client::Run(const char* command, ClientUser* ui) {
    if (finalized) {
        errorCount = 0;
        ProgrammingError(ui, "Run() after Final()");
        return;
    }
    RunTag(command, ui);
    WaitTag(nullptr);
}

void Client::RunTag(const char* command, ClientUser* ui) {
    // The error count describes the command being run.
    errorCount = 0;
    // The protected files are looked at afresh by each command: what other processes did to
    // them since is not counted.
    protectedKinds.Forget();
    if (finalized || !initialized) {
        ProgrammingError(ui, finalized ? "RunTag() after Final()" : "RunTag() before Init()");
        VClear();
        return;
    }

    if (!firstCommandDone) {
        firstCommandDone = 1;
        if (!GetInitRoot().Length()) SetProtocolVar("host", GetHost());
        SetProtocolVar("port", GetPort());
    }

    ring[nextIndex] = ui;
    if (ui) {
        ui->SetActive(this, enviro);
        if (outputCharset) ui->SetOutputCharset(outputCharset);
    }

    // The function is "user-" and the command's name; the name's length also tells the local
    // "trust" command apart without comparing every name with it.
    const char* name = command ? command : "help";
    const size_t nameLength = std::strlen(name);
    if (command && nameLength == 5 && !std::memcmp(command, "trust", 5)) {
        Error te;
        CopySendToReceive(&te);
        if (!te.Test()) RunTrust(ui, &te);
        if (te.GetSeverity() >= E_WARN && ui) ui->Message(&te);
        return;
    }

    if (!hostKeyChecked) {
        Error te;
        Rpc::CheckHostKey(&te, GetTrustFile());
        if (te.GetSeverity() >= E_WARN) {
            // The trust messages name the command that accepts the key.
            te << "z8 trust";
            if (ui) ui->Message(&te);
            errorCount++;
            VClear();
            return;
        }
        hostKeyChecked = 1;
    }

    Client::VSetVar(StrPtr("prog", 4), GetProg());
    // Made for every command, the function is put together on the stack unless the name is
    // unusually long.
    char shortFunc[128];
    StrBuf longFunc;
    const char* func = shortFunc;
    if (nameLength + 6 <= sizeof shortFunc) {
        std::memcpy(shortFunc, "user-", 5);
        std::memcpy(shortFunc + 5, name, nameLength + 1);
    } else {
        longFunc << "user-" << name;
        func = longFunc.Text();
    }
    PrepareVars();

    if (extensionsEnabled) {
        Error he;
        ClientScript::HookResult pre = extensionHost->RunHook("preCommand", command, ui, 0, &he);
        if (he.GetSeverity() >= E_WARN || pre.action == ClientScript::FAIL) {
            errorCount++;
            if (ui && he.GetSeverity() != E_EMPTY) ui->Message(&he);
            // Nothing of the refused command may ride along with the next message.
            VClear();
            return;
        }
        if (pre.action == ClientScript::REPLACE) {
            VClear();
            return;
        }
    }

    InvokeFlowControlled(func);
    int next = (nextIndex + 1) % RingSize;
    if (next == waitIndex) WaitTag(ring[waitIndex]);
    nextIndex = next;
    if (!pipeliningAllowed) WaitTag(nullptr);

    if (extensionsEnabled) {
        Error pe;
        ClientScript::HookResult post = extensionHost->RunHook("postCommand", command, ui, 1, &pe);
        if (pe.GetSeverity() >= E_WARN || post.action == ClientScript::FAIL) {
            errorCount++;
            if (ui && pe.GetSeverity() != E_EMPTY) ui->Message(&pe);
        }
    }
}

void Client::WaitTag(ClientUser* ui) {
    if (finalized) {
        errorCount++;
        if (ui) {
            Error e;
            e.Set(MsgClient::ProgrammingError) << "WaitTag() after Final()";
            ui->HandleError(&e);
        }
        return;
    }

    while (waitIndex != nextIndex) {
        Dispatch(DispatchUntilRelease, service.GetDispatcher());
        pipeliningAllowed = 1;
        // The reconcile state and the alternate-sync agent live for one command. Most commands
        // register no handle at all: the names are then not looked for.
        if (!handles.Empty())
            for (const char* name : {ReconcileHandle::HandleName, ClientAltSyncHandler::HandleName})
                if (HandleEntry* entry =
                        handles.Find(StrPtr(name, uint32_t(strlen(name))), nullptr))
                    entry->value.reset();
        ClientUser* done = ring[waitIndex];

        if (Dropped()) {
            Error* cause = GetSendError()->Test() ? GetSendError() : GetReceiveError();
            if (brokenReported) {
                // "errorHandler" already showed why this command's connection broke.
                brokenReported = 0;
            } else if (!cause->CheckId(MsgRpc::TcpRecvInterrupted)) {
                errorCount++;
                if (done) done->Message(cause);
            }
        }
        if (done) done->Finished();

        ring[waitIndex] = nullptr;
        waitIndex = (waitIndex + 1) % RingSize;
        if (ui && done == ui) return;
    }
}

int Client::Final(Error* e) {
    FinalizeConnection();
    if (!e->Test()) {
        if (GetSendError()->Test())
            *e = *GetSendError();
        else if (GetReceiveError()->Test())
            *e = *GetReceiveError();
    }
    return e->Test() || errorCount ? 1 : 0;
}

void Client::BreakConnection(const Error& cause) {
    SetEndDispatch();
    Disconnect();
    if (!GetReceiveError()->Test()) *GetReceiveError() = cause;
    brokenReported = 1;
}

// Answers and errors of client functions.

void Client::Confirm(const StrPtr& func) {
    // The name may live in the message being answered; keep a copy past the reply's building.
    StrBuf name(func);
    if (GetServerProtocol() < 6) PrepareVars();
    CopyVars();
    InvokeFlowControlled(name.Text());
}

int Client::ReportError(Error* e) {
    if (!e->Test()) return 0;
    // Once Ctrl-C ended the command's work, what a handler still meets is its consequence (a
    // read cut short), not a problem to show: the command ends as interrupted.
    if (WorkInterrupt::Pending()) {
        e->Clear();
        return 0;
    }
    errorCount++;
    if (ClientUser* ui = GetUi()) ui->HandleError(e);
    e->Clear();
    ClearSavedPrompt();
    return 0;
}

void Client::ForgetTranslated(const StrPtr& name) {
    outputTrans->StrBufDict::VRemoveVar(name);
}

void Client::ResetTransDicts() {
    if (outputDict != this) outputDict->VClear();
    if (fileNameDict != outputDict && fileNameDict != this) fileNameDict->VClear();
}

CharSetCvt* Client::GetContentConverter(int direction) {
    int cs = GetContentCharset();
    if (direction == 0) return cvtCache->GetCvt(1, cs);
    if (direction == 1) return cvtCache->GetCvt(cs, 1);
    return nullptr;
}

void Client::GatherFstat() {
    if (!fstat) fstat = std::make_unique<StrBufTreeIdx>();
    StrPtr name, value;
    for (int i = 0; outputDict->VGetVarAt(i, name, value); i++) fstat->VSetVar(name, value);
}

void Client::ClearFstat() {
    fstat.reset();
}
