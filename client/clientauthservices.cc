// The client's side of authentication: client-Crypto answers the server's login challenge with
// digests of the password, client-SetPassword keeps (or forgets) a password or ticket the server
// hands over, and client-SSO runs the single sign-on step through the program's handler, a
// script or the Z8LOGINSSO program.
#include <cstring>
#include <memory>
#include <vector>

#include "client/client.h"
#include "client/clientscript.h"
#include "client/clientservices.h"
#include "client/clientuser.h"
#include "net/nettransport.h"
#include "support/casemode.h"
#include "support/commandrunner.h"
#include "support/error.h"
#include "support/mangler.h"
#include "support/md5digest.h"
#include "support/msgclient.h"
#include "support/msgsupp.h"
#include "support/shellwords.h"
#include "support/strbufdict.h"
#include "support/strutil.h"
#include "support/ticketfile.h"

namespace {

Client* AsClient(Rpc* rpc) {
    return static_cast<Client*>(rpc);
}

void Md5Hex(StrBuf& out, const StrPtr& a, const StrPtr* b = nullptr) {
    Md5Digest md5;
    md5.Update(a);
    if (b) md5.Update(*b);
    md5.FinalHex(&out);
}

// A handler's error below E_FATAL goes to the user and the command goes on.
void Settle(Client* client, Error* e) {
    if (e->Test() && !e->IsFatal()) client->ReportError(e);
}

// The longest single sign-on result passed on.
constexpr uint32_t MaxSsoResult = 131072;

void CutSsoResult(StrBuf& result) {
    if (result.Length() > MaxSsoResult) {
        result.SetLength(MaxSsoResult);
        result.Terminate();
    }
}

void AnswerSso(Client* client, const StrPtr& confirm, const char* status, StrBuf& result) {
    CutSsoResult(result);
    if (status) client->SetVar("status", status);
    client->SetVar("sso", result);
    client->Confirm(confirm);
}

}  // namespace

// client-Crypto

void ClientServices::Crypto(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    StrPtr* confirmVar = client->GetVar("confirm", e);
    StrPtr* tokenVar = client->GetVar("token", e);
    if (!confirmVar || !tokenVar) return;
    const StrBuf confirm(*confirmVar), token(*tokenVar);
    const bool truncate = client->GetVar("truncate") != nullptr;
    StrPtr* serverAddress = client->GetVar("serverAddress");
    client->GetServerAddress().Set(serverAddress ? StrBuf(*serverAddress) : StrBuf());
    StrPtr* userVar = client->GetVar("user");
    StrBuf user;
    if (userVar) {
        user.Set(*userVar);
        if (client->GetServerNocase()) user.ToLower();
    }

    StrBuf address;
    if (StrPtr* peer = client->GetPeerAddress(NAF_PORT)) address.Set(*peer);
    if (address.Length()) client->SetVar("daddr", address);

    const StrBuf password(client->GetPasswordFor(userVar ? &user : nullptr, 0));
    if (!password.Length()) {
        client->SetVar("token", StrBuf());
        client->Confirm(confirm);
        return;
    }

    auto answer = [&](const StrPtr& secret, const char* name) {
        StrBuf value(secret);
        if (!value.IsHex32()) {
            if (!ToUtf8(client, value) && truncate && value.Length() > 16) {
                value.SetLength(16);
                value.Terminate();
            }
            StrBuf hashed;
            Md5Hex(hashed, value);
            value.Set(hashed);
        }
        StrBuf digest;
        Md5Hex(digest, token, &value);
        if (client->GetServerProtocol() >= 29 && address.Length()) {
            StrBuf bound;
            Md5Hex(bound, digest, &address);
            digest.Set(bound);
        }
        client->SetVar(name, digest);
    };
    answer(password, "token");
    const StrPtr& initial = client->GetOriginalPassword();
    if (initial.Length() && !(initial == password)) answer(initial, "token2");
    client->Confirm(confirm);
}

// client-SetPassword

void ClientServices::SetPassword(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    StrPtr* dataVar = client->GetVar("data", e);
    if (!dataVar) return;
    StrBuf data(*dataVar);
    StrPtr* serverAddressVar = client->GetVar("serverAddress");
    const StrBuf serverAddress(serverAddressVar ? StrBuf(*serverAddressVar) : StrBuf());
    const bool noPrompt = client->GetVar("noprompt") != nullptr;
    StrPtr* userVar = client->GetVar("user");
    const StrBuf user(userVar ? StrBuf(*userVar) : StrBuf());
    const bool userChanged = client->GetVar("userChanged") != nullptr;
    StrPtr* data2Var = client->GetVar("data2");
    const StrBuf data2(data2Var ? StrBuf(*data2Var) : StrBuf());
    StrPtr* digestVar = client->GetVar("digest");
    const StrBuf digest(digestVar ? StrBuf(*digestVar) : StrBuf());
    const bool output = client->GetVar("output") != nullptr;
    // All of the name's bytes count: a name that holds a 0x00 is not the user's own.
    const StrBuf ownUser(client->GetUser());
    const bool sameUser = !userVar || (user.Length() == ownUser.Length() &&
                                       !StrUtil::Compare(user.Text(), ownUser.Text()));

    if (digestVar) {
        // The data travels hidden: the server scrambled it under a key only both ends know.
        StrBuf key;
        if ((userChanged || sameUser) && client->GetSavedPrompt().Length()) {
            key.Set(client->GetSavedPrompt());
        } else {
            key.Set(client->GetPassword());
            if (!key.IsHex32()) {
                StrBuf hashed;
                Md5Hex(hashed, key);
                key.Set(hashed);
            }
        }
        Mangler mangler;
        StrBuf scrambled;
        mangler.ScrambleBlock(digest, key, scrambled, Mangler::Scramble, true, e);
        if (!e->Test()) Mangler::XorHex(scrambled, data, e);
        if (e->Test()) {
            Settle(client, e);
            return;
        }
        data.Set(scrambled);
    }

    client->GetSavedPrompt().Clear();
    if (noPrompt) client->GetSavedReply().Clear();

    if (output) {
        Error shown;
        shown.Set(MsgClient::ShowTicket) << data;
        if (ClientUser* ui = client->GetUi()) ui->Message(&shown);
        return;
    }
    if (userChanged || sameUser) client->SetPassword(data, 0);

    StrBuf entryUser(userVar ? user : StrBuf(TicketFile::WildcardUser));
    if (userVar && client->GetServerNocase()) entryUser.ToLower();
    if (data2 == "login") {
        const StrBuf key(serverAddress.Length() ? serverAddress : StrBuf(client->GetPort()));
        TicketFile tickets(client->GetTicketFile());
        tickets.UpdateEntry(key, entryUser, data, 0, e);
        client->SetPasswordKey(key);
    } else if (data2 == "logout") {
        if (serverAddress.Length()) {
            TicketFile tickets(client->GetTicketFile());
            tickets.UpdateEntry(serverAddress, entryUser, StrBuf(), 1, e);
        }
        if (!e->Test()) {
            TicketFile tickets(client->GetTicketFile());
            tickets.UpdateEntry(client->GetPort(), entryUser, StrBuf(), 1, e);
        }
    } else {
        Error ignored;
        client->SavePassword(data, &ignored);
    }
    Settle(client, e);
}

// client-SSO

namespace {

// Runs the Z8LOGINSSO program. The setting is split into words first; each word then takes the
// server's values in place of its %name% references, so a value is always one argument and
// can never add arguments or reach a shell. A value may not make an argument start with '-'
// (an option the user did not write) or hold a NUL byte. The program word is used as written.
// "data" goes to the program's standard input unless the setting names it.
const char* RunSsoProgram(const StrPtr& setting, StrBufDict& vars, StrBuf& result) {
    result.Clear();
    std::vector<StrBuf> words;
    Error e;
    if (!SplitShellWords(setting, words, &e) || words.empty()) {
        if (!e.Test()) e.Set(MsgSupp::UnmatchedQuote) << setting;
        e.Fmt(result);
        return "fail";
    }

    // Which variables the arguments name.
    StrBufDict none, named;
    for (size_t i = 1; i < words.size(); i++) {
        StrBuf scan;
        scan.ExpandVars(words[i].Text(), &none, &named);
    }
    StrBuf input;
    if (!named.GetVar("data")) {
        if (StrPtr* data = vars.GetVar("data")) input.Set(*data);
        vars.RemoveVar("data");
    }

    CommandArgs args;
    args.AddArg(words[0]);
    for (size_t i = 1; i < words.size(); i++) {
        const StrBuf& word = words[i];
        StrBuf arg;
        arg.ExpandVars(word.Text(), &vars);
        const bool dash = arg.Length() && arg[0] == '-' && !(word.Length() && word[0] == '-');
        if (dash || std::memchr(arg.Text(), '\0', arg.Length())) {
            e.Set(MsgClient::SsoServerOption) << word;
            e.Fmt(result);
            return "fail";
        }
        // A word made only of references to values that are empty is no argument at all.
        if (!arg.Length() && word.Length()) continue;
        args.AddArg(arg);
    }

    CommandRunnerIO runner;
    const int rc = runner.Run(args, input, &result, &e);
    return rc != 0 || e.Test() ? "fail" : "pass";
}

}  // namespace

void ClientServices::SSO(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    StrPtr* confirmVar = client->GetVar("confirm", e);
    if (!confirmVar) {
        Settle(client, e);
        return;
    }
    const StrBuf confirm(*confirmVar);

    // The server's variables, but the dispatch's own.
    StrBufDict vars;
    StrPtr name, value;
    for (int i = 0; client->VGetVarAt(i, name, value); i++) {
        if (name == "func" || name == "func2" || name == "state" || name == "confirm") continue;
        vars.SetVar(name, value);
    }
    vars.SetVar("Z8PORT", client->GetPort());
    if (!vars.GetVar("ssoArgs")) vars.SetVar("ssoArgs", "");
    if (!vars.GetVar("data")) vars.SetVar("data", "");

    StrBuf result;
    ClientUser* ui = client->GetUi();
    if (SSOHandler* handler = ui ? ui->GetSSOHandler() : nullptr) {
        int status = handler->Authorize(&vars, int(MaxSsoResult), &result);
        if (status == SSOHandler::SSO_EXIT && client->GetServerProtocol() < 46) {
            status = SSOHandler::SSO_FAIL;
            result.Set("Client aborted SSO");
        }
        switch (status) {
            case SSOHandler::SSO_PASS:
                return AnswerSso(client, confirm, "pass", result);
            case SSOHandler::SSO_FAIL:
                return AnswerSso(client, confirm, "fail", result);
            case SSOHandler::SSO_UNSET:
                result.Clear();
                return AnswerSso(client, confirm, "unset", result);
            case SSOHandler::SSO_EXIT:
                result.Clear();
                return AnswerSso(client, confirm, "exit", result);
            case 4:  // the handler leaves it to the setting
                break;
            default:
                return AnswerSso(client, confirm, nullptr, result);
        }
    }

    const StrPtr& setting = client->GetLoginSSO();
    if (setting == "unset") {
        result.Clear();
        return AnswerSso(client, confirm, "unset", result);
    }

    if (client->ExtensionsEnabled()) {
        std::vector<StrBuf> words;
        Error split;
        SplitShellWords(setting, words, &split);
        if (words.size() > 50) words.resize(50);
        if (words.empty()) {
            result.Set("Bad Z8EXTENSION:  no words");
            return AnswerSso(client, confirm, "fail", result);
        }
        std::unique_ptr<ClientScript> host = ClientScript::Create(client);
        host->SetSearchPath(words[0]);
        host->LoadScripts(0, e);
        if (e->Test()) {
            Settle(client, e);
            return;
        }
        if (host->HasSignOnScript()) {
            const std::vector<StrBuf> rest(words.begin() + 1, words.end());
            StrBuf data(*vars.GetVar("data"));
            Error called;
            const bool passed = host->LoginSSO(data, result, rest, &vars, &called);
            return AnswerSso(client, confirm, !passed && called.Test() ? "fail" : "pass", result);
        }
    }

    const char* status = RunSsoProgram(setting, vars, result);
    AnswerSso(client, confirm, status, result);
}
