// Client::RunTrust: the local "trust" command, which records in the trust file that the key a
// TLS server presents is trusted (or a replacement key accepted in advance), lists or removes
// such entries. It never reaches the server.
#include <string>
#include <vector>

#include "client/client.h"
#include "client/clientuser.h"
#include "net/netsslcredentials.h"
#include "net/nettransport.h"
#include "support/error.h"
#include "support/msgclient.h"
#include "support/msgrpc.h"
#include "support/msgsupp.h"
#include "support/optionset.h"
#include "support/ticketfile.h"
#include "support/tunables.h"

namespace {

// The zero ends the list; Parse takes these long options together with the short-letter string
// "hyndflri:".
const int TrustLongOptions[] = {Opt::Value, Opt::Delete, Opt::Status,      Opt::Yes,
                                Opt::No,    Opt::Force,  Opt::Replacement, 0};

// Nothing is written when there is no ui or the text is empty, so an empty listing prints nothing.
void Output(ClientUser* ui, const StrPtr& text) {
    if (ui && text.Length()) ui->OutputTextWithStatus(text.Text(), int(text.Length()));
}

// Sets or removes the entry of one address for the user marker; false with e set on failure.
bool UpdateTrust(const StrPtr& trustFile, const StrPtr& address, const StrPtr& user,
                 const StrPtr& fingerprint, int remove, Error* e) {
    // The result depends only on e after the update, so an error already set in e before the call
    // also yields false.
    TicketFile trust(trustFile);
    trust.UpdateEntry(address, user, fingerprint, remove, e);
    return !e->Test();
}

}  // namespace

void Client::OutputUnknownFingerprint(ClientUser* ui, const StrPtr& serverText,
                                      const StrPtr& fingerprint) {
    // The message is three lines: the unknown-server notice, then the fingerprint. It goes through
    // Output, so with no ui nothing is shown.
    StrBuf text;
    text << "The fingerprint of the server of your Z8PORT setting\n"
         << serverText << " is not known.\n"
         << "That fingerprint is " << fingerprint << "\n";
    Output(ui, text);
}

void Client::RunTrust(ClientUser* ui, Error* e) {
    // The options, from the arguments moved into the received message.
    std::vector<StrBuf> words;
    std::vector<const char*> argv;
    const int count = GetArgc();
    const StrPtr* received = GetArgv();
    // The strings are all copied before any pointer is taken, because growing the vector could
    // move the StrBufs and leave earlier Text pointers dangling.
    for (int i = 0; i < count; i++) words.emplace_back(received[i]);
    for (StrBuf& w : words) argv.push_back(w.Text());
    int argc = count;
    const char* const* args = argv.data();
    OptionSet opts;
    opts.Parse(argc, args, "hyndflri:", TrustLongOptions, OptionSet::NoOperands,
               MsgClient::TrustUsage, e);
    if (e->Test()) return;

    const bool list = opts.GetValue('l'), help = opts.GetValue('h'), remove = opts.GetValue('d'),
               no = opts.GetValue('n'), yes = opts.GetValue('y');
    const bool force = opts.GetValue('f'), replacement = opts.GetValue('r');
    const StrPtr* given = opts.GetValue('i');
    // Booleans add as 0 or 1. For example, -l with -d gives 2 and is refused, and -y with -i gives
    // 1 plus a value, also refused. -f and -r are not counted and combine freely.
    const int exclusive = list + help + remove + no + yes;
    if (exclusive > 1 || (exclusive && given)) {
        // Shown newest first: the problem, then how to use the command.
        e->Set(MsgClient::TrustUsage);
        e->Set(MsgSupp::TooManyOptions);
        return;
    }
    if (help) {
        Error text;
        text.Set(MsgClient::TrustHelp);
        if (ui) ui->Message(&text);
        return;
    }

    StrBuf fingerprint;
    GetPeerFingerprint(fingerprint);
    NetSslCredentials* credentials = GetPeerCredentials();
    // Without a peer fingerprint or credentials the connection is not TLS. The user is told so,
    // and e stays clear.
    if (!fingerprint.Length() || !credentials) {
        Error info;
        info.Set(MsgClient::TrustNotSsl);
        if (ui) ui->Message(&info);
        return;
    }

    // The keys of the entries: the numeric address, and the address as written in the port
    // string when the certificate names that host.
    const StrBuf numericWithPort(*GetPeerAddress(NAF_PORT));
    StrBuf written;
    bool byName = false;
    // From the code below: 0 keys entries by numeric address only, 1 adds the written name, and 2
    // or more drops the numeric entry when storing.
    const int trustName = Tunables::Get(TN_SSL_CLIENT_TRUST_NAME);
    if (trustName) {
        written.Set(*GetPeerAddress(NAF_PORTSTRING | NAF_PORT));
        // A self-signed key, or a port string without a host, never gets a by-name entry. At level
        // 2 or above this is an error, since no key would remain.
        if (credentials->IsSelfSigned() || !written.Length()) {
            if (trustName >= 2) e->Set(MsgClient::TrustSelfSignedByName);
        } else {
            byName = true;
            const StrBuf host(*GetPeerAddress(NAF_PORTSTRING));
            StrBuf numeric;
            GetPeerIp(numeric);
            Error subject;
            // The written host and the numeric address are checked against the certificate's
            // subject. Anything worse than informational drops the by-name entry, and an
            // informational result is passed on only at level 1.
            credentials->ValidateSubject(&host, &numeric, &subject);
            if (subject.GetSeverity() > E_INFO)
                byName = false;
            else if (subject.GetSeverity() == E_INFO && trustName == 1)
                e->Merge(subject);
        }
        if (e->Test()) return;
    }
    // The same address twice needs one entry.
    if (byName && written == numericWithPort) byName = false;

    StrBuf serverText;
    serverText << "'" << GetPort() << "' (" << (byName ? written : numericWithPort) << ")";
    // The two six-byte markers keep replacement entries apart from current ones in the same trust
    // file.
    const StrPtr user(replacement ? "++++++" : "**++**", 6);
    const StrPtr& trustFile = GetTrustFile();

    // Listing needs no host-key check; it shows the entries stored under the chosen marker.
    if (list) {
        StrBuf entries;
        TicketFile trust(trustFile);
        trust.ListUser(user, entries);
        Output(ui, entries);
        return;
    }

    Error check;
    // check holds HostKeyUnknown, HostKeyChanged or another message, or nothing when the stored
    // key already matches.
    Rpc::CheckHostKey(&check, trustFile);
    const bool unknown = check.CheckIds(MsgRpc::HostKeyUnknown);
    const bool changed = check.CheckIds(MsgRpc::HostKeyChanged);
    // An unknown key gets the fingerprint text instead of the raw message. check is cleared
    // afterwards, so it is shown at most once.
    auto showCheck = [&] {
        if (unknown)
            OutputUnknownFingerprint(ui, serverText, fingerprint);
        else if (ui)
            ui->Message(&check);
        check.Clear();
    };
    // Stores the fingerprint under each key the settings allow; says so only when an entry
    // was written.
    auto store = [&](const StrPtr& key) {
        bool wrote = false;
        if (trustName < 2) {
            if (!UpdateTrust(trustFile, numericWithPort, user, key, 0, e)) return;
            wrote = true;
        }
        if (byName) {
            if (!UpdateTrust(trustFile, written, user, key, 0, e)) return;
            wrote = true;
        }
        if (wrote) {
            StrBuf text;
            text << "Added trust for Z8PORT " << serverText << "\n";
            Output(ui, text);
        } else {
            // Nothing is written when the level is 2 or above and no by-name entry is allowed. For
            // example, when ValidateSubject fails at level 2, the command counts an error without
            // a message.
            CountError();
        }
    };
    auto forget = [&] {
        // The numeric entry is removed whatever the level, then the by-name one; an empty
        // fingerprint accompanies the removal.
        if (!UpdateTrust(trustFile, numericWithPort, user, StrPtr("", 0), 1, e)) return;
        if (byName && !UpdateTrust(trustFile, written, user, StrPtr("", 0), 1, e)) return;
        StrBuf text;
        text << "Removed trust for Z8PORT " << serverText << "\n";
        Output(ui, text);
    };

    // With -i, the given fingerprint is stored without a prompt and without -f, even when the
    // stored key differs.
    if (given) {
        if (check.Test()) showCheck();
        store(*given);
        return;
    }
    // A clean check means the presented key is already trusted; -d still removes it.
    if (!check.Test()) {
        if (remove)
            forget();
        else
            Output(ui, StrBuf("Trust already established.\n"));
        return;
    }

    showCheck();
    if (remove) {
        forget();
        return;
    }
    // -n only shows the check result and counts an error; nothing is stored.
    if (no) {
        CountError();
        return;
    }
    if (changed && !force) {
        Output(ui, StrBuf("Can't trust mismatched Z8PORT key without the '-f' force option.\n"));
        CountError();
        return;
    }
    // Without -y the user must answer exactly "y" or "yes"; case matters. No ui, a prompt error or
    // end of input all count as refusal.
    if (!yes) {
        StrBuf reply;
        Error asked;
        if (ui)
            ui->Prompt(StrBuf("Are you sure you want to establish trust (yes/no)? "), reply, 0,
                       &asked);
        if (!ui || asked.Test() || (reply != "y" && reply != "yes")) {
            CountError();
            return;
        }
    }
    // The stored value is the key the server presented, not one typed in.
    store(fingerprint);
}
