// The client services table and the handlers that carry the server's messages, output, tagged
// records, prompts, progress and acknowledgements to the command's ClientUser.
#include "client/clientservices.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "client/client.h"
#include "client/clientscript.h"
#include "client/clientuser.h"
#include "rpc/rpc.h"
#include "support/casemode.h"
#include "support/charsetcvt.h"
#include "support/commandrunner.h"
#include "support/error.h"
#include "support/handletable.h"
#include "support/mangler.h"
#include "support/md5digest.h"
#include "support/msgclient.h"
#include "support/msgdm.h"
#include "support/strbuftree.h"
#include "support/strheld.h"
#include "support/strutil.h"
#include "support/transdict.h"

namespace {

// Client derives from Rpc, so this cast compiles, but it does not check anything: every Rpc that
// dispatches this table must really be a Client.
Client* AsClient(Rpc* rpc) {
    return static_cast<Client*>(rpc);
}

// The start of an output handler: a pending fstat record ends, the translating dictionaries
// start afresh, and the required "data" is read through them (null, reported, when missing).
StrPtr* StartOutput(Client* client, Error* e) {
    client->ClearFstat();
    client->ResetTransDicts();
    // Passing e makes a missing "data" an error set in e along with the null return; callers then
    // return at once and leave that error in e.
    return client->GetOutputDict()->GetVar("data", e);
}

// A handler's error below E_FATAL is shown to the user and the command goes on; a fatal one is
// left for the dispatcher, which hands it to "errorHandler".
void Settle(Client* client, Error* e) {
    if (e->Test() && !e->IsFatal()) client->ReportError(e);
}

// The Error carried in the message's code<i>/fmt<i> variables, read through a '?'-substituting
// view of the output translation when one is active.
void ReceivedError(Client* client, Error* out) {
    if (client->IsUnicode() && client->GetOutputTransDict()) {
        TransDictQues view(*client->GetOutputTransDict());
        out->UnMarshallFromDict(&view);
        out->Snap();
    } else {
        // Without an active output translation, the code and fmt variables are read straight from
        // the client's own message dictionary.
        out->UnMarshallFromDict(client);
        out->Snap();
    }
}

// Writes the hex MD5 of a followed by b, which is the digest of the two texts joined. Prompt uses
// it to chain hashes, passing in as out the buffer that already holds the previous result.
void Md5Hex(StrBuf& out, const StrPtr& a, const StrPtr* b = nullptr) {
    Md5Digest md5;
    md5.Update(a);
    if (b) md5.Update(*b);
    md5.FinalHex(&out);
}

bool HasPrefix(const StrPtr& text, const char* prefix) {
    size_t n = strlen(prefix);
    if (text.Length() < n) return false;
    return CaseMode == 0 ? !memcmp(text.Text(), prefix, n) : !strncasecmp(text.Text(), prefix, n);
}

// Delivers text to a ui slot that takes an int length, in pieces when it is longer.
template <typename Deliver>
void InPieces(const StrPtr& data, Deliver deliver) {
    // Because of the do-while, an empty text is still delivered once, with length 0. A text of
    // 2*INT_MAX+5 bytes goes out as INT_MAX, INT_MAX and then 5.
    const char* p = data.Text();
    size_t left = data.Length();
    do {
        int n = int(std::min<size_t>(left, size_t(INT_MAX)));
        deliver(p, n);
        p += n;
        left -= size_t(n);
    } while (left);
}

// Keeps one progress indicator alive under a handle name across client-Progress calls.
class ProgressHandle : public LastChance {
public:
    // The wrapper takes ownership of the indicator. Once it is registered in the client's handle
    // table, the same object serves every later message that names that handle.
    explicit ProgressHandle(std::unique_ptr<ClientProgress> p) : progress(std::move(p)) {}
    ClientProgress* Get() { return progress.get(); }

private:
    std::unique_ptr<ClientProgress> progress;
};

}  // namespace

// client-Message

void ClientServices::Message(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ClearFstat();
    client->ResetTransDicts();
    ClientUser* ui = client->GetUi();

    Error msg;
    ReceivedError(client, &msg);
    // Only E_FAILED or worse counts toward the command's error total; warnings and info are shown
    // but not counted.
    if (msg.GetSeverity() >= E_FAILED) client->CountError();
    if (ui) ui->Message(&msg);
    // Any message of warning severity or worse drops the client's saved prompt.
    if (msg.GetSeverity() >= E_WARN) client->ClearSavedPrompt();

    // A "saved" message, with zerosync set, runs ZeroSync. Its errors go into a local Error and
    // are shown only when they are warnings or worse, so they never reach e or stop the command.
    if (msg.CheckId(MsgDm::DomainSaved) && client->GetVar("zerosync")) {
        Error zs;
        ZeroSync(client, &zs);
        if (zs.GetSeverity() >= E_WARN && ui) ui->Message(&zs);
    }
}

void ClientServices::ZeroSync(Client* client, Error* e) {
    ClientScript::HookResult hook;
    // The "zeroSync" hook runs only when zerosync is present, extensions are enabled and a host
    // exists. noReplace is 1, so no script may answer REPLACE.
    if (client->GetVar("zerosync", e) && client->ExtensionsEnabled() && client->GetExtensionHost())
        hook = client->GetExtensionHost()->RunHook("zeroSync", nullptr, client->GetUi(), 1, e);

    if (e->Test() || hook.action == ClientScript::FAIL) {
        if (e->Test() && !e->IsFatal()) client->ReportError(e);
        return;
    }
    // When any script ran the hook, it takes the place of the configured command.
    if (hook.count > 0) return;
    const StrPtr& setting = client->GetZeroSync();
    if (setting == "unset") return;

    // The setting is split into arguments first; the server's values are then substituted into
    // single arguments, so they can never add arguments or reach a shell. Nor may a value name
    // the program or start an argument as an option would.
    CommandArgs words;
    // The words are split here, before any expansion, so a substituted value always stays inside
    // one argument.
    words.AddCommandLine(setting);
    CommandArgs args;
    for (int i = 0; i < words.Count(); i++) {
        const char* word = words.Get(i)->Text();
        StrBuf expanded, literal;
        // Expanding with no dictionary gives the word without the server's values. Any difference
        // between the two results therefore shows that a server value was substituted.
        expanded.ExpandVars(word, client);
        literal.ExpandVars(word, nullptr);
        // The word begins with a '%' that is not followed by a second '%'. Such a word is refused
        // when its expansion begins with '-' or '+', which would read as an option.
        bool valueFirst = word[0] == '%' && word[1] != '%';
        if ((i == 0 && !(expanded == literal)) ||
            (valueFirst && (expanded.Text()[0] == '-' || expanded.Text()[0] == '+')) ||
            expanded.Length() != strlen(expanded.Text())) {
            e->Set(MsgClient::ServerValueRefused) << setting;
            return;
        }
        args.AddArg(expanded);
    }
    // A setting that expands to no words runs nothing.
    if (!args.Count()) return;
    CommandRunnerIO runner;
    StrBuf output;
    StrBuf input;
    // Runs with empty input. The command's output is collected, and this code does nothing further
    // with it.
    runner.Run(args, input, &output, e);
}

// client-HandleError: an Error in the older text form.

void ClientServices::HandleError(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    StrPtr* data = StartOutput(client, e);
    if (!data) return;
    Error err;
    // Parses the Error from the older flat text in "data", not from code and fmt variables.
    err.UnMarshallText(*data);
    err.Snap();
    if (err.GetSeverity() >= E_FAILED) client->CountError();
    if (ClientUser* ui = client->GetUi()) ui->HandleError(&err);
    // Unlike Message, this clears the saved prompt for every severity.
    client->ClearSavedPrompt();
}

void ClientServices::OutputError(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    StrPtr* data = StartOutput(client, e);
    if (!data) return;
    // Counts as an error unless the server marked it with a "warning" variable.
    if (!client->GetVar("warning")) client->CountError();
    // Copied so that the ui receives text it can read as a C string.
    StrBuf text(*data);
    if (ClientUser* ui = client->GetUi()) ui->OutputErrorWithStatus(text.Text());
}

void ClientServices::OutputInfo(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    StrPtr* data = StartOutput(client, e);
    if (!data) return;
    StrPtr* level = client->GetVar("level");
    // Only the first character of "level" is used, for example '2' for "2". The level is '0' when
    // the variable is missing or empty.
    char lv = level && level->Length() ? level->Text()[0] : '0';
    StrBuf text(*data);
    if (ClientUser* ui = client->GetUi()) ui->OutputInfoWithStatus(lv, text.Text());
}

void ClientServices::OutputText(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ClearFstat();
    client->ResetTransDicts();
    StrPtr* trans = client->GetVar("trans");
    StrDict* from =
        trans && *trans == "no" ? static_cast<StrDict*>(client) : client->GetOutputDict();
    StrPtr* data = from->GetVar("data", e);
    if (!data) return;
    if (ClientUser* ui = client->GetUi())
        InPieces(*data, [ui](const char* p, int n) { ui->OutputTextWithStatus(p, n); });
}

void ClientServices::OutputBinary(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ClearFstat();
    // Binary output is always read raw from the message, with no translating dictionary.
    StrPtr* data = client->GetVar("data", e);
    if (!data) return;
    if (ClientUser* ui = client->GetUi())
        InPieces(*data, [ui](const char* p, int n) { ui->OutputBinaryWithStatus(p, n); });
}

void ClientServices::FstatInfo(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    if (!client->GetFstat() && client->GetOutputDict() == client) {
        // Nothing gathered from client-FstatPartial and nothing to translate: the message is the
        // record, with the same variables in the same order, so it is read in place.
        if (ClientUser* ui = client->GetUi()) ui->OutputStat(client);
        return;
    }
    // Adds this message's variables to whatever client-FstatPartial gathered. The combined record
    // is shown and then cleared so the next record starts empty.
    client->GatherFstat();
    if (ClientUser* ui = client->GetUi()) ui->OutputStat(client->GetFstat());
    client->ClearFstat();
}

void ClientServices::FstatPartial(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    client->GatherFstat();
    ClientUser* ui = client->GetUi();
    // Shown records are cleared only when the ui's OutputStatPartial returns true. Otherwise they
    // keep gathering until client-FstatInfo.
    if (ui && ui->OutputStatPartial(client->GetFstat())) client->ClearFstat();
}

void ClientServices::ErrorPause(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    StrPtr* data = StartOutput(client, e);
    if (!data) return;
    StrBuf text(*data);
    // The ui may set e here; Settle reports it when it is below fatal.
    if (ClientUser* ui = client->GetUi()) ui->ErrorPause(text.Text(), e);
    Settle(client, e);
}

void ClientServices::OpenUrl(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    StrPtr* url = client->GetVar("url", e);
    if (!url) return;
    // Any other scheme is refused before the ui sees the URL.
    if (!HasPrefix(*url, "http://") && !HasPrefix(*url, "https://")) {
        e->Set(MsgClient::UrlBadProtocol);
        Settle(client, e);
        return;
    }
    StrBuf text(*url);
    if (ClientUser* ui = client->GetUi()) ui->OpenUrl(text);
}

// client-Prompt

void ClientServices::Prompt(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ClearFstat();
    client->ResetTransDicts();
    ClientUser* ui = client->GetUi();

    // Read without e, because the prompt may instead be an Error carried in code0 and the
    // following variables.
    StrPtr* data = client->GetOutputDict()->GetVar("data");
    StrPtr* confirm = client->GetVar("confirm", e);
    if (!confirm) return;
    bool truncate = client->GetVar("truncate") != nullptr;
    bool noEcho = client->GetVar("noecho") != nullptr;
    bool noPrompt = client->GetVar("noprompt") != nullptr;
    StrPtr* digest = client->GetVar("digest");
    StrPtr* mangle = client->GetVar("mangle");
    StrPtr* user = client->GetVar("user");

    StrBuf promptText;
    Error promptError;
    // Three cases: plain text in "data", an Error formatted into text, or neither, which is
    // reported as a missing "data".
    if (data) {
        promptText.Set(*data);
    } else if (client->GetVar("code0")) {
        ReceivedError(client, &promptError);
        promptError.Fmt(promptText, 0);
    } else {
        StrPtr name;
        name.Set("data", 4);
        client->GetOutputDict()->VReportMissing(name, e);
        Settle(client, e);
        return;
    }

    StrBuf reply;
    if (!noPrompt) {
        // Without a ui there is no answer, and confirm is never invoked.
        if (!ui) return;
        if (data)
            ui->Prompt(promptText, reply, noEcho, e);
        else
            ui->Prompt(&promptError, reply, noEcho, e);
    } else {
        // With noprompt, the previous answer is reused instead of asking again.
        reply.Set(client->GetSavedReply());
    }
    // Saved even when empty, so a later noprompt message repeats exactly this answer.
    client->GetSavedReply().Set(reply);
    if (e->Test()) {
        Settle(client, e);
        return;
    }
    // An answer that goes out hashed or scrambled is a password or derived from one, and so is
    // one typed without echo: kept out of the trace.
    StrBuf lower(promptText);
    lower.ToLower();
    // The check ignores case, because "pass" is searched for in a lowercased copy: "Enter
    // Password:" counts.
    const bool asksForPassword = noEcho || strstr(lower.Text(), "pass");
    if (asksForPassword || mangle || digest) client->HideSendVar("data");

    // An empty reply skips hashing and scrambling and goes out empty through the else branch.
    if ((mangle || digest) && reply.Length()) {
        // Converted back to UTF-8, so the hash is of the same bytes whatever the local character
        // set.
        ToUtf8(client, reply);
        // With truncate set, only the first 16 bytes count, for example "abcdefghijklmnopq"
        // becomes "abcdefghijklmnop".
        if (truncate && reply.Length() > 16) {
            reply.SetLength(16);
        }

        // Digest chain: h1 is the MD5 of the reply, saved as the prompt from protocol 20 on. When
        // digest is not empty, h2 is the MD5 of h1 followed by digest. From protocol 29 on, with a
        // peer address, the result is hashed again with that address appended.
        if (digest) {
            StrBuf hashed;
            Md5Hex(hashed, reply);
            reply.Set(hashed);
            if (client->GetServerProtocol() >= 20) client->GetSavedPrompt().Set(reply);
            if (digest->Length()) {
                StrBuf value(*digest);
                Md5Hex(hashed, reply, &value);
                reply.Set(hashed);
            }
            StrPtr* peer = client->GetPeerAddress(2);
            if (peer && peer->Length()) {
                StrBuf address(*peer);
                client->SetVar("daddr", address);
                if (client->GetServerProtocol() >= 29) {
                    Md5Hex(hashed, reply, &address);
                    reply.Set(hashed);
                }
            }
            // Set in the client's own dictionary, so the hex digest is not passed through the
            // output translation.
            client->SetVar("data", reply);
        } else {
            Md5Digest md5;
            md5.Update(*mangle);
            if (user) md5.Update(*user);
            // The key covers mangle, the user and, from protocol 20 on, the saved prompt. With
            // "data2" present the saved prompt is used once and then cleared.
            if (client->GetServerProtocol() >= 20 && client->GetSavedPrompt().Length()) {
                md5.Update(client->GetSavedPrompt());
                if (client->GetVar("data2")) client->GetSavedPrompt().Clear();
            }
            StrBuf key;
            md5.FinalHex(&key);
            Mangler mangler;
            StrBuf scrambled;
            mangler.ScrambleBuffer(reply, key, scrambled, e);
            if (e->Test()) {
                Settle(client, e);
                return;
            }
            client->SetVar("data", scrambled);
        }
    } else {
        // A plain answer is hashed only when it looks like a password; an empty answer is sent as
        // it is.
        if (reply.Length()) {
            if (asksForPassword) {
                StrBuf hashed;
                Md5Hex(hashed, reply);
                reply.Set(hashed);
            }
        }
        client->GetOutputDict()->SetVar("data", reply);
    }
    // Sends the answer by invoking the function the server named in "confirm".
    client->Confirm(*confirm);
}

// Returns false and leaves text unchanged unless a unicode client has a to-local converter. It
// returns true even when the reverse conversion fails, and text is then left as it was.
bool ClientServices::ToUtf8(Client* client, StrBuf& text) {
    if (!client->IsUnicode() || !client->GetOutputTransDict() ||
        !client->GetOutputTransDict()->ToLocal())
        return false;
    std::unique_ptr<CharSetCvt> toUtf8 = client->GetOutputTransDict()->ToLocal()->ReverseCvt();
    size_t n = 0;
    const char* converted = toUtf8 ? toUtf8->FastCvt(text.Text(), text.Length(), &n) : nullptr;
    // The guard keeps the length within StrBuf's uint32 range.
    if (converted && n <= UINT32_MAX) {
        StrBuf copy;
        copy.Set(converted, uint32_t(n));
        text.Set(copy);
    }
    return true;
}

// client-Progress

void ClientServices::Progress(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    StrPtr* handle = client->GetVar("handle", e);
    if (!handle) return;
    StrBuf name(*handle);

    Error lookup;
    // A lookup failure stays in the local Error. An unknown name, or a handle of another type,
    // yields null from the dynamic_cast, so a new indicator is made.
    LastChance* held = client->GetHandles().Get(name, &lookup);
    ProgressHandle* existing = dynamic_cast<ProgressHandle*>(held);
    std::unique_ptr<ClientProgress> fresh;
    ClientProgress* progress;
    if (existing) {
        progress = existing->Get();
    } else {
        // "type" is required only when a new indicator must be made.
        StrPtr* type = client->GetVar("type", e);
        if (!type) return;
        ClientUser* ui = client->GetUi();
        if (!ui) return;
        fresh = ui->CreateProgress(int(Number(type)));
        progress = fresh.get();
    }
    if (!progress) return;

    if (StrPtr* desc = client->GetOutputDict()->GetVar("desc")) {
        StrBuf text(*desc);
        int64_t units = Number(client->GetVar("units"));
        progress->Description(text, int(std::clamp<int64_t>(units, INT_MIN, INT_MAX)));
    }
    if (StrPtr* total = client->GetVar("total")) progress->Total(Number(total));
    if (StrPtr* update = client->GetVar("update")) progress->Update(Number(update));

    if (StrPtr* done = client->GetVar("done")) {
        // A nonzero "done" passes 2, and zero passes 1. A finished existing handle is deleted. A
        // fresh one is never registered, and its unique_ptr frees it on return.
        progress->Done(Number(done) ? 2 : 1);
        if (existing) delete existing;
        return;
    }
    // Registered only when the indicator is not finished, so that later messages with this handle
    // reach it.
    if (fresh)
        client->GetHandles().Register(name, std::make_unique<ProgressHandle>(std::move(fresh)), e);
    Settle(client, e);
}

// client-Ack

void ClientServices::Ack(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    if (StrPtr* confirm = client->GetVar("confirm", e)) AnswerAsAck(client, *confirm);
}

void ClientServices::AnswerAsAck(Client* client, const StrPtr& confirm) {
    StrPtr* decline = client->GetVar("decline");
    StrPtr* handle = client->GetVar("handle");
    // Confirms, with syncTime when one is set, when there is no handle or the handle holds no
    // error. Otherwise it answers with decline if the server gave one, and sends nothing if not.
    if (!handle || !client->GetHandles().TakeAnyError(*handle)) {
        if (client->GetSyncTime()) client->SetVar("syncTime", client->GetSyncTime());
        client->Confirm(confirm);
    } else if (decline) {
        client->Confirm(*decline);
    }
    // The sync time is reset on every path, so it is sent at most once.
    client->SetSyncTime(0);
}

int64_t ClientServices::Number(const StrPtr* value) {
    if (!value) return 0;
    // A number is read for every file received: a short value is terminated on the stack.
    const StrHeld<32> text(*value);
    return StrUtil::ParseInt64(text.Text());
}

// client-Ping: echoes the server's values, with an optional payload of up to 1000000 bytes.

void ClientServices::Ping(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    StrPtr* fileSize = client->GetVar("fileSize");
    if (fileSize) {
        // Bounded to 0 through 1000000, so "5000000" gives 1000000 'b' bytes and "-3" gives none.
        int64_t n = std::clamp<int64_t>(Number(fileSize), 0, 1000000);
        StrBuf payload;
        memset(payload.Alloc(uint32_t(n)), 'b', size_t(n));
        payload.Terminate();
        client->SetVar("desc", payload);
    }
    for (const char* name : {"fileSize", "value", "blockCount", "token", "tag", "time"})
        if (StrPtr* v = client->GetVar(name)) {
            // Copied before SetVar, because v points into the same dictionary that SetVar writes.
            StrBuf copy(*v);
            client->SetVar(name, copy);
        }
    // The echoed values go back as "dm-Ping" under flow control.
    client->InvokeFlowControlled("dm-Ping");
}

// The client's "protocol" entry: the server's values.

void ClientServices::Protocol(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    if (StrPtr* xfiles = client->GetVar("xfiles"))
        client->SetXfiles(int(std::clamp<int64_t>(Number(xfiles), INT_MIN, INT_MAX)));
    StrPtr* level = client->GetVar("server2");
    // "server2" wins over "server" when both are present.
    if (!level) level = client->GetVar("server");
    // Clamped at 0, so a negative level reads as protocol 0.
    if (level) client->SetServerProtocol(int(std::clamp<int64_t>(Number(level), 0, INT_MAX)));
    if (StrPtr* security = client->GetVar("security"))
        client->SetServerSecurity(int(std::clamp<int64_t>(Number(security), INT_MIN, INT_MAX)));
    // Only the presence of these variables matters, not their values.
    client->SetServerNocase(client->GetVar("nocase") ? 1 : 0);
    client->SetServerUnicode(client->GetVar("unicode") ? 1 : 0);
    StrPtr* extensions = client->GetVar("extensionsEnabled");
    client->SetServerExtensions(
        extensions ? int(std::clamp<int64_t>(Number(extensions), INT_MIN, INT_MAX)) : 1);
}

// "errorHandler": a handler left an error it could not handle; the command ends here.

void ClientServices::ErrorHandler(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    // Whatever error e held is replaced by FatalClientError before it is counted and shown.
    e->Set(MsgClient::FatalClientError);
    client->CountError();
    if (ClientUser* ui = client->GetUi()) ui->HandleError(e);
    client->ClearSavedPrompt();
    // Breaking the connection ends the command; no further messages are handled.
    client->BreakConnection(*e);
}

// Several messages share one handler: the Open, Write and Close variants, and client-OutputData
// through OutputInfo. The null entry ends the search in Find.
const RpcDispatch ClientServices::Table[] = {
    {"client-OpenFile", OpenFile},
    {"client-OpenDiff", OpenFile},
    {"client-OpenMatch", OpenFile},
    {"client-WriteFile", WriteFile},
    {"client-WriteDiff", WriteFile},
    {"client-WriteMatch", WriteFile},
    {"client-CloseFile", CloseFile},
    {"client-CloseDiff", CloseFile},
    {"client-CloseMatch", CloseFile},
    {"client-AckMatch", AckMatch},
    {"client-DeleteFile", DeleteFile},
    {"client-ChmodFile", ChmodFile},
    {"client-CheckFile", CheckFile},
    {"client-ConvertFile", ConvertFile},
    {"client-ReconcileEdit", ReconcileEdit},
    {"client-MoveFile", MoveFile},
    {"client-ActionResolve", ActionResolve},
    {"client-OpenMerge2", OpenMerge},
    {"client-OpenMerge3", OpenMerge},
    {"client-WriteMerge", WriteMerge},
    {"client-CloseMerge", CloseMerge},
    {"client-ReceiveFiles", ReceiveFiles},
    {"client-SendFile", SendFile},
    {"client-EditData", EditData},
    {"client-InputData", InputData},
    {"client-ReconcileAdd", ReconcileAdd},
    {"client-ReconcileFlush", ReconcileFlush},
    {"client-ExactMatch", ExactMatch},
    {"client-Prompt", Prompt},
    {"client-Progress", Progress},
    {"client-ErrorPause", ErrorPause},
    {"client-HandleError", HandleError},
    {"client-Message", Message},
    {"client-OutputError", OutputError},
    {"client-OutputInfo", OutputInfo},
    {"client-OutputData", OutputInfo},
    {"client-OutputText", OutputText},
    {"client-OutputBinary", OutputBinary},
    {"client-FstatInfo", FstatInfo},
    {"client-FstatPartial", FstatPartial},
    {"client-OpenUrl", OpenUrl},
    {"client-AltSync", AltSync},
    {"client-Ack", Ack},
    {"client-Ping", Ping},
    {"client-Crypto", Crypto},
    {"client-SetPassword", SetPassword},
    {"client-SSO", SSO},
    {"protocol", Protocol},
    {"errorHandler", ErrorHandler},
    {nullptr, nullptr},
};

const RpcDispatch* ClientServices::Find(const StrPtr& name) {
    // A linear scan: the first entry with an equal name wins, and an unknown name gives null.
    for (const RpcDispatch* d = Table; d->name; d++)
        if (name == d->name) return d;
    return nullptr;
}

const RpcDispatch* ClientServices::Find(const char* name) {
    // Wraps the C string without copying and searches as above.
    return Find(StrPtr(name, uint32_t(strlen(name))));
}
