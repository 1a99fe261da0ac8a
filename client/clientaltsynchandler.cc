// ClientAltSyncHandler: starting the agent (a program run without a shell, or a "pipe:" socket),
// one request and reply as JSON lines, stopping it; and the client functions' use of it (the
// client-AltSync pass-through and the alt-sync file check).
#include "client/clientaltsynchandler.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/client.h"
#include "client/clientservices.h"
#include "client/clientuser.h"
#include "net/keepalive.h"
#include "rpc/rpc.h"
#include "support/commandrunner.h"
#include "support/error.h"
#include "support/interrupthandlers.h"
#include "support/msgclient.h"
#include "support/msgrpc.h"
#include "support/pipechannel.h"
#include "support/shellwords.h"
#include "support/strbufdict.h"
#include "support/strdict.h"
#include "support/strutil.h"
#include "support/tunables.h"

using Json = nlohmann::json;

const char ClientAltSyncHandler::HandleName[] = "altSyncHandle";
const char ClientAltSyncHandler::StopMessage[] = "{\"altSync\":\"quit\"}\n";

namespace {

constexpr char kPipePrefix[] = "pipe:";
constexpr int kMaxAllowedVars = 128;

StrPtr View(const char* text) {
    return StrPtr(text, uint32_t(strlen(text)));
}

std::string Text(const StrPtr& s) {
    return std::string(s.Text(), s.Length());
}

// Names the agent never sees: they steer the exchange between client and server.
bool Withheld(const StrPtr& name) {
    static const char* const fixed[] = {"func",    "func2",   "state",   "handle",
                                        "decline", "confirm", "message", "message2"};
    for (const char* f : fixed)
        if (name == f) return true;
    return name.EndsWith("Rec", 3) || name.EndsWith("Rec2", 4);
}

// A value as the agent receives it: a decimal integer (white space and a sign allowed in front,
// no leading zero, within 64 bits) as a number, "true" and "false" as booleans, anything else as
// a string.
Json Typed(const StrPtr& value) {
    if (value == "true") return true;
    if (value == "false") return false;
    const char* p = value.Text();
    const char* end = value.End();
    while (p < end && StrUtil::IsSpace(*p)) ++p;
    const char* number = p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* digits = p;
    while (p < end && StrUtil::IsDigit(*p)) ++p;
    bool integer = p == end && p > digits && !(p - digits > 1 && *digits == '0') &&
                   !(value.Length() > 1 && value[0] == '0');
    if (integer) {
        int64_t n = 0;
        const char* from = *number == '+' ? number + 1 : number;
        auto [stop, ec] = std::from_chars(from, end, n);
        if (ec == std::errc() && stop == end) return n;
    }
    return Text(value);
}

// The reply text as it may appear in a message.
std::string Dump(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void Show(Client* client, Error* e) {
    if (!e->Test()) return;
    if (ClientUser* ui = client->GetUi()) ui->Message(e);
    e->Clear();
}

// The longest reply line taken from the agent: a longer one is refused, not collected.
constexpr uint32_t kMaxReplyLine = 64u << 20;
// Milliseconds the stop message may wait for the agent to take it.
constexpr int kStopMessageWaitMs = 1000;

int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A wait on the agent, for its reply or for room for what is written to it: it polls in slices,
// so that Ctrl-C and the time limit are looked at while the agent is silent or slow, and refuses
// a reply line that grows past kMaxReplyLine. The limit counts from the making of the wait.
class AgentWait {
public:
    // Ended by the client's break callback, the process's interrupt and net.maxwait.
    explicit AgentWait(Client* client)
        : breakCallback(client->GetBreak()), limitSeconds(Tunables::Get(TN_NET_MAXWAIT)) {
        if (limitSeconds) deadline = NowMs() + limitSeconds * 1000;
    }
    // Ended by the process's interrupt and the milliseconds given.
    explicit AgentWait(int64_t limitMs) : deadline(NowMs() + std::max<int64_t>(limitMs, 0)) {}

    bool operator()(int fd, short events, uint32_t lineBytes, Error* e) const {
        const bool reply = events == POLLIN;
        if (reply && lineBytes > kMaxReplyLine) {
            StrBuf why;
            why << "the agent's reply is longer than " << int64_t(kMaxReplyLine) << " bytes.";
            e->Set(MsgClient::AltSyncError) << why;
            return false;
        }
        for (;;) {
            int slice = breakCallback ? breakCallback->PollInterval() : 0;
            if (slice <= 0) slice = 500;
            if (deadline) slice = int(std::clamp<int64_t>(deadline - NowMs(), 1, slice));
            pollfd p = {fd, events, 0};
            int ready = poll(&p, 1, slice);
            int pollErrno = errno;
            if (InterruptHandlers::IsInterrupted() ||
                (breakCallback && !breakCallback->IsAlive())) {
                e->Set(MsgClient::AltSyncError)
                    << (reply ? "the wait for the agent's reply was interrupted."
                              : "the wait for the agent to read its input was interrupted.");
                return false;
            }
            if (deadline && NowMs() >= deadline) {
                StrBuf why;
                why << (reply ? "no reply from the agent" : "the agent did not read its input");
                if (limitSeconds)
                    why << " within net.maxwait (" << limitSeconds << " s).";
                else
                    why << " in time.";
                e->Set(MsgClient::AltSyncError) << why;
                return false;
            }
            // Ready, the other end gone, or a failure: the read or write that follows tells which.
            if (ready > 0 || (ready < 0 && pollErrno != EINTR)) return true;
        }
    }

private:
    KeepAlive* breakCallback = nullptr;
    int64_t limitSeconds = 0;  // net.maxwait, when that is the limit
    int64_t deadline = 0;      // none when 0
};

}  // namespace

ClientAltSyncHandler* ClientAltSyncHandler::Get(Client* client, Error* e) {
    StrPtr name = View(HandleName);
    if (HandleEntry* entry = client->GetHandles().Find(name, nullptr))
        if (auto* held = dynamic_cast<ClientAltSyncHandler*>(entry->value.get())) return held;
    if (client->GetAltSync() == "unset") return nullptr;
    auto handler = std::make_unique<ClientAltSyncHandler>(client);
    ClientAltSyncHandler* held = handler.get();
    return client->GetHandles().Register(name, std::move(handler), e) ? held : nullptr;
}

ClientAltSyncHandler::ClientAltSyncHandler(Client* client) : ownerClient(client) {}

ClientAltSyncHandler::~ClientAltSyncHandler() {
    Error ignored;
    Stop(&ignored);
}

void ClientAltSyncHandler::FilterVars(StrDict* out) {
    Client* client = ownerClient;
    StrBuf allowedText;
    char* allowed[kMaxAllowedVars];
    int allowedCount = -1;
    if (StrPtr* names = client->GetVar("altSyncVars")) {
        StrBuf list(*names);
        allowedCount = StrUtil::SplitWords(allowedText, list.Text(), allowed, kMaxAllowedVars, ',');
    }
    StrPtr name, value;
    for (int i = 0; client->GetVarAt(i, name, value); ++i) {
        if (!name.Length() || Withheld(name)) continue;
        if (allowedCount >= 0) {
            bool listed = false;
            for (int k = 0; k < allowedCount && !listed; ++k) listed = name == allowed[k];
            if (!listed) continue;
        }
        out->ReplaceVar(StrBuf(name).Text(), value);
    }
    out->ReplaceVar("port", client->GetPort());
    out->ReplaceVar("client", client->GetClient());
    out->ReplaceVar("user", client->GetUser());
}

void ClientAltSyncHandler::Start(Error* e) {
    if (started) {
        Stop(e);
        if (e->Test()) return;
    }
    started = 1;
    Client* client = ownerClient;
    const StrPtr& setting = client->GetAltSync();
    if (setting.StartsWith(kPipePrefix, int(strlen(kPipePrefix)))) {
        StrPtr path(setting.Text() + strlen(kPipePrefix), setting.Length() - strlen(kPipePrefix));
        pipeChannel = std::make_unique<PipeChannel>(path);
        pipeChannel->Open(e);
        if (e->Test()) {
            Error ignored;
            pipeChannel->Close(&ignored);
            pipeChannel.reset();
            e->Set(MsgClient::AltSyncStartFailed);
        }
        return;
    }

    // The setting is split into words first, and only the client's own values are put into
    // them, each within its word: nothing the server sends reaches the agent's command line.
    StrBufDict own;
    own.SetVar("Z8PORT", client->GetPort());
    own.SetVar("Z8CLIENT", client->GetClient());
    own.SetVar("Z8USER", client->GetUser());
    own.SetVar("port", client->GetPort());
    own.SetVar("client", client->GetClient());
    own.SetVar("user", client->GetUser());
    std::vector<StrBuf> words;
    CommandArgs args;
    if (SplitShellWords(setting, words, e)) {
        for (const StrBuf& w : words) {
            StrBuf expanded;
            expanded.ExpandVars(w.Text(), &own);
            args.AddArg(expanded);
        }
    }
    if (!e->Test() && args.Count()) {
        childRunner = std::make_unique<CommandRunnerIO>();
        // The agent's diagnostics go to our standard error, never into the reply stream.
        childRunner->Start(args, CommandRunnerIO::StartHidden | CommandRunnerIO::StartOwnStderr,
                           nullptr, e);
    }
    if (e->Test() || !args.Count()) {
        if (childRunner) childRunner->Terminate();
        childRunner.reset();
        e->Set(MsgClient::AltSyncStartFailed);
    }
}

bool ClientAltSyncHandler::IsRunning() {
    if (!started) return false;
    if (pipeChannel) {
        Error e;
        pipeChannel->BytesAvailable(&e);
        return !e.Test();
    }
    return childRunner && childRunner->HasChild() && !childRunner->HasExited(1);
}

int ClientAltSyncHandler::Stop(Error* e) {
    if (!started) return 0;
    const bool running = IsRunning();
    int result = 0;
    Error ignored;
    // The stop message gets a short try: an agent that does not take it within a second (or the
    // stop wait, when shorter) is not listening, and a child is then ended without waiting.
    AgentWait briefly(std::min(stopWaitMs, kStopMessageWaitMs));
    if (pipeChannel) {
        if (running) pipeChannel->Write(View(StopMessage), &ignored, briefly);
        pipeChannel->Close(e);
        pipeChannel.reset();
        result = e->Test() ? 1 : 0;
    } else if (childRunner) {
        if (running) childRunner->Write(View(StopMessage), &ignored, briefly);
        const bool untold = ignored.CheckIds(MsgClient::AltSyncError);
        if (untold || !childRunner->HasExited(stopWaitMs)) childRunner->Terminate();
        result = childRunner->WaitForExit();
        childRunner.reset();
    }
    started = 0;
    replyAhead.Clear();
    replyAhead.Terminate();
    return result;
}

int ClientAltSyncHandler::Request(Error* e, StrDict* results, bool* pass) {
    if (results) results->VClear();
    if (pass) *pass = false;
    Client* client = ownerClient;
    StrPtr* operationVar = client->GetVar("altSync", e);
    if (!operationVar) return -1;
    StrBuf operation(*operationVar);
    if (!IsRunning()) Start(e);
    if (e->Test()) return -1;

    StrBufDict vars;
    FilterVars(&vars);
    Json request = Json::object();
    StrPtr name, value;
    for (int i = 0; vars.GetVarAt(i, name, value); ++i) request[Text(name)] = Typed(value);
    std::string line = Dump(request);
    line += '\n';

    // From here on every problem is told to the user; the caller sees the outcome only.
    Error err;
    StrPtr out(line.data(), uint32_t(line.size()));
    AgentWait taken(client);
    if (pipeChannel)
        pipeChannel->Write(out, &err, taken);
    else
        childRunner->Write(out, &err, taken);
    StrBuf reply;
    int got = 0;
    if (!err.Test()) {
        AgentWait replied(client);
        got = pipeChannel ? pipeChannel->ReadLine(&reply, &replyAhead, &err, replied)
                          : childRunner->ReadLine(&reply, &replyAhead, &err, replied);
    }
    if (err.Test() || got <= 0) {
        // The agent went away, could not be written to, or was given up on: it is stopped, and
        // started again next time.
        Stop(&err);
        Show(client, &err);
        return 1;
    }
    uint32_t n = reply.Length();
    if (n && reply[n - 1] == '\n') --n;
    if (n && reply[n - 1] == '\r') --n;
    reply.SetLength(n);
    reply.Terminate();

    bool success = false;
    Json parsed = Json::parse(reply.Text(), reply.Text() + reply.Length(), nullptr, false);
    if (parsed.is_discarded()) {
        err.Set(MsgClient::AltSyncInvalidJson) << reply;
    } else if (!parsed.is_object() || !parsed.contains("result") ||
               !(parsed["result"].is_string() || parsed["result"].is_boolean() ||
                 parsed["result"].is_number_integer())) {
        err.Set(MsgClient::AltSyncMissingResult) << reply;
    } else {
        const Json& result = parsed["result"];
        if (result.is_string()) {
            const std::string& r = result.get_ref<const std::string&>();
            if (r == "success" || r == "pass") {
                success = true;
                if (r == "pass" && pass) *pass = true;
            } else if (r != "error") {
                err.Set(MsgClient::AltSyncInvalidResult) << reply;
            }
        } else {
            success = result.is_boolean()           ? result.get<bool>()
                      : result.is_number_unsigned() ? result.get<uint64_t>() == 0
                                                    : result.get<int64_t>() == 0;
            auto own = parsed.find(Text(operation));
            if (pass && own != parsed.end() && own->is_string() &&
                own->get_ref<const std::string&>() == "pass")
                *pass = true;
        }
        if (!success && !err.Test()) {
            auto why = parsed.find("error");
            if (why != parsed.end()) {
                // A text is expected; any other value is shown as the agent sent it.
                std::string text =
                    why->is_string() ? why->get_ref<const std::string&>() : Dump(*why);
                err.Set(MsgClient::AltSyncError) << StrPtr(text.data(), uint32_t(text.size()));
            }
        }
        if (!err.Test() && results) {
            for (auto it = parsed.begin(); it != parsed.end(); ++it) {
                const Json& v = it.value();
                std::string text;
                if (v.is_string())
                    text = v.get_ref<const std::string&>();
                else if (v.is_boolean())
                    text = v.get<bool>() ? "true" : "false";
                else if (v.is_number_unsigned())
                    text = std::to_string(v.get<uint64_t>());
                else if (v.is_number_integer())
                    text = std::to_string(v.get<int64_t>());
                else
                    continue;
                results->SetVar(StrPtr(it.key().data(), uint32_t(it.key().size())),
                                StrPtr(text.data(), uint32_t(text.size())));
            }
        }
    }
    replyAhead.Clear();
    replyAhead.Terminate();
    if (!err.Test() && success && operation == "check")
        if (StrPtr* root = client->GetVar("clientRoot")) clientRootDir.Set(*root);
    Show(client, &err);
    return success && !err.Test() ? 0 : 1;
}

// client-AltSync: the agent does the work the server asks for, or leaves it to the client, which
// then runs the client function named by "passFunc" on the same message.

void ClientServices::AltSync(Rpc* rpc, Error* e) {
    Client* client = static_cast<Client*>(rpc);
    client->ResetTransDicts();
    if (!client->GetVar("altSync", e)) return;
    StrPtr* confirmVar = client->GetVar("confirm");
    StrPtr* declineVar = client->GetVar("decline");
    StrPtr* resultsVar = client->GetVar("altSyncResults");
    StrBuf confirm, decline, passName;
    if (confirmVar) confirm.Set(*confirmVar);
    if (declineVar) decline.Set(*declineVar);
    const RpcDispatch* passTo = nullptr;
    if (StrPtr* passFunc = client->GetVar("passFunc")) {
        passName.Set(*passFunc);
        passTo = Find(passName);
        if (!passTo) {
            e->Set(MsgRpc::Unregistered) << passName;
            return;
        }
        // Passing on to itself would ask the agent again about the same message, one level
        // deeper for each "pass" it answers; the connection's own control entries would corrupt
        // its state. The row's handler is what runs, so that is what is compared.
        if (passTo->function == AltSync || passTo->function == Protocol ||
            passTo->function == ErrorHandler) {
            e->Set(MsgClient::AltSyncPassRefused) << passName;
            return;
        }
    }

    ClientAltSyncHandler* agent = ClientAltSyncHandler::Get(client, e);
    if (e->Test()) return;
    if (!agent) {
        client->SetVar("status", "unset");
        if (declineVar)
            client->Confirm(decline);
        else if (confirmVar)
            client->Confirm(confirm);
        return;
    }

    StrBufDict results;
    bool pass = false;
    int outcome = agent->Request(e, resultsVar ? &results : nullptr, &pass);
    if (outcome != 0) {
        // A failed request is not answered. No "status" is set either: with no answer to carry
        // it, it would ride along with whatever the client sends next.
        if (e->Test()) client->ReportError(e);
        return;
    }
    const char* status = "fail";
    if (!pass) {
        status = "pass";
        if (resultsVar) {
            StrBuf list(*client->GetVar("altSyncResults"));
            StrBuf words;
            char* names[128];
            int count = StrUtil::SplitWords(words, list.Text(), names, 128, ',');
            for (int i = 0; i < count; ++i)
                if (StrPtr* v = results.GetVar(names[i])) {
                    StrBuf value(*v);
                    client->SetVar(names[i], value);
                }
        }
    } else {
        if (passTo) {
            passTo->function(rpc, e);
            return;
        }
        StrPtr* operation = client->GetVar("altSync");
        e->Set(MsgClient::AltSyncNoPassthrough) << (operation ? *operation : StrPtr());
        client->ReportError(e);
    }
    client->SetVar("status", status);
    if (confirmVar) AnswerAsAck(client, confirm);
}

bool ClientServices::AltSyncFileCheck(Client* client, const StrPtr& confirm, const StrPtr& type,
                                      Error* e) {
    if (!client->GetVar("altSync")) return false;
    ClientAltSyncHandler* agent = ClientAltSyncHandler::Get(client, e);
    if (!agent) return false;
    StrBufDict results;
    if (agent->Request(e, &results, nullptr) < 0) return false;
    StrPtr* check = results.GetVar("checkFile");
    if (!check) return false;
    const char* status = *check == "same"      ? "same"
                         : *check == "missing" ? "missing"
                         : *check == "virtual" ? "virtual"
                                               : nullptr;
    if (!status) return false;
    StrBuf answerType(type), name(confirm);
    client->SetVar("type", answerType);
    client->SetVar("status", status);
    client->Confirm(name);
    return true;
}
