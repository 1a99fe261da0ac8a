// Client settings: the lazily looked-up setting buffers, the password lookup, the protocol
// values, the command arguments, the charset translation, and the variables that accompany
// every command (PrepareVars).
#include <clocale>
#include <cstring>

#include "client/client.h"
#include "client/clientuser.h"
#include "support/casemode.h"
#include "support/charsetapi.h"
#include "support/charsetcvt.h"
#include "support/environmentstore.h"
#include "support/filesys.h"
#include "support/hostfacts.h"
#include "support/msgclient.h"
#include "support/pathsys.h"
#include "support/strutil.h"
#include "support/ticketfile.h"
#include "support/transdict.h"
#include "support/tunables.h"

namespace {

// The server address used when Z8PORT names none.
constexpr char kDefaultPort[] = "localhost:1666";

// Measures text with strlen, so text must be NUL-terminated; used here for the single lookup of
// the "charset" variable.
StrPtr View(const char* text) {
    return StrPtr(text, uint32_t(std::strlen(text)));
}

// A variable name whose length the compiler knows: the variables of every command are set
// without measuring their names each time.
template <size_t N>
StrPtr VarName(const char (&name)[N]) {
    // N counts the array's terminating NUL, which N - 1 drops: "client" is a char[7], giving a
    // length of 6.
    return StrPtr(name, uint32_t(N - 1));
}

// Blanks would split a user name on the server's command lines.
void BlanksToUnderscores(StrBuf& text) {
    // Blanks are replaced in place and the length is unchanged: "Ann Lee" becomes "Ann_Lee".
    for (uint32_t i = 0; i < text.Length(); i++)
        if (text.Value()[i] == ' ') text.Value()[i] = '_';
}

// Sets a number variable of more than one digit (out of line: the usual path of PrepareVars
// then keeps no number text on its stack).
[[gnu::noinline]] void SetFormattedNumberVar(Client& client, const StrPtr& name, int value) {
    // The qualified call goes straight to Client's own VSetVar, without virtual dispatch, as
    // SetNumberVar does for single digits.
    client.Client::VSetVar(name, StrInt(value));
}

}  // namespace

// Nothing is cached here: each call asks the environment store again.
const char* Client::Lookup(const char* name) {
    return enviro->Get(name);
}

const char* Client::LookupUnlessUnset(const char* name, uint64_t& unsetAt) {
    // unsetAt holds the store's stamp from the last lookup that found nothing. While the stamp is
    // unchanged, the variable is known to be absent and the store is not asked again. Any change
    // of stamp makes the next call look again.
    if (unsetAt == enviro->GetStamp()) return nullptr;
    const char* v = enviro->Get(name);
    // Taken after the lookup, which may itself fill the store's cache.
    if (!v) unsetAt = enviro->GetStamp();
    return v;
}

// Getters. A value found is cached; one not found leaves the buffer empty, so the next call
// looks again (except where a default text is stored).

const StrPtr& Client::GetCharset() {
    if (charset.Length()) return charset;
    // Z8CHARSET wins. Otherwise a variable named after the port is tried, for example port
    // "a=b:1666" gives "Z8_a@b:1666_CHARSET".
    if (const char* v = Lookup("Z8CHARSET")) {
        charset.Set(v);
        return charset;
    }
    const StrPtr& p = GetPort();
    charsetVariable.Set("Z8_");
    // start marks where the port text begins, so only the port's '=' bytes are rewritten and the
    // "Z8_" prefix is left alone.
    uint32_t start = charsetVariable.Length();
    charsetVariable.Append(p);
    for (uint32_t i = start; i < charsetVariable.Length(); i++)
        if (charsetVariable.Value()[i] == '=') charsetVariable.Value()[i] = '@';
    charsetVariable.Append("_CHARSET");
    if (const char* v = Lookup(charsetVariable.Text())) charset.Set(v);
    return charset;
}

const StrPtr& Client::LookUpLocale() {
    // A null locale argument only queries the current locale. If the query fails, the previously
    // stored name is kept.
    if (const char* name = std::setlocale(LC_ALL, nullptr)) locale.Set(name);
    return locale;
}

const StrPtr& Client::LookUpClient() {
    if (const char* v = Lookup("Z8CLIENT")) {
        client.Set(v);
        return client;
    }
    const StrPtr& h = GetHost();
    // memchr is bounded by the host's length. The client name is the host up to its first dot
    // ("ws1.lab" gives "ws1"), or the whole host when it has no dot.
    const char* dot = static_cast<const char*>(std::memchr(h.Text(), '.', h.Length()));
    client.Set(h.Text(), dot ? uint32_t(dot - h.Text()) : h.Length());
    return client;
}

const StrPtr& Client::GetClientPath() {
    if (clientPath.Length()) return clientPath;
    // Z8CLIENTPATH is used first; otherwise, for servers above protocol 38, the init root is used.
    // When neither applies, the buffer stays empty and the next call looks again.
    if (const char* v = LookupUnlessUnset("Z8CLIENTPATH", clientPathUnsetAt))
        clientPath.Set(v);
    else if (GetServerProtocol() > 38)
        clientPath.Set(GetInitRoot());
    return clientPath;
}

const StrPtr& Client::GetTempDir() {
    // TEMP, TMP, then TMPDIR as this platform names it, through this Client's store; else /tmp.
    if (!tempDir.Length()) HostFacts::GetTempDirectory(tempDir, enviro);
    return tempDir;
}

const StrPtr& Client::LookUpCwd() {
    // The working directory is looked up again on every call.
    HostFacts::GetCwd(cwd, enviro);
    return cwd;
}

const StrPtr& Client::LookUpHost() {
    // Z8HOST is tried first, then the host the platform reports, then the text of GetAddress(1)
    // when it is non-empty, and finally "nohost".
    if (const char* v = Lookup("Z8HOST")) {
        host.Set(v);
    } else if (!HostFacts::GetHost(host)) {
        StrPtr* local = GetAddress(1);
        if (local && local->Length())
            host.Set(*local);
        else
            host.Set("nohost");
    }
    return host;
}

const StrPtr& Client::LookUpOs() {
    os.Set(PathSys::GetOsName());
    return os;
}

const StrPtr& Client::LookUpProg() {
    prog.Set(programIdent);
    return prog;
}

const StrPtr& Client::GetVersion() {
    return version;
}

const StrPtr& Client::GetPort() {
    if (port.Length()) return port;
    const char* v = Lookup("Z8PORT");
    // When Z8PORT is not set, kDefaultPort is stored, so later calls never consult the environment
    // again.
    port.Set(v ? v : kDefaultPort);
    return port;
}

// The name is stored with its blanks replaced (here and by SetUser), so each command's read
// finds it ready.
const StrPtr& Client::LookUpUser() {
    if (const char* v = Lookup("Z8USER"))
        user.Set(v);
    else if (!HostFacts::GetUser(user, enviro))
        user.Set("nouser");
    BlanksToUnderscores(user);
    return user;
}

void Client::SetUser(const StrPtr& v) {
    user.Set(v);
    BlanksToUnderscores(user);
}

const StrPtr& Client::LookUpLanguage() {
    if (const char* v = LookupUnlessUnset("Z8LANGUAGE", languageUnsetAt)) language.Set(v);
    return language;
}

const StrPtr& Client::GetTicketFile() {
    if (!ticketFile.Length()) HostFacts::GetTicketFile(ticketFile, enviro);
    return ticketFile;
}

const StrPtr& Client::GetTrustFile() {
    if (!trustFile.Length()) HostFacts::GetTrustFile(trustFile, enviro);
    return trustFile;
}

// A missing value is stored as the text "unset", so the buffer is never empty after the first call
// and the environment is not asked again.
static const StrPtr& LookupOrUnset(StrBuf& buffer, const char* value) {
    if (!buffer.Length()) buffer.Set(value ? value : "unset");
    return buffer;
}

const StrPtr& Client::GetLoginSSO() {
    return loginSSO.Length() ? loginSSO : LookupOrUnset(loginSSO, Lookup("Z8LOGINSSO"));
}

const StrPtr& Client::GetZeroSync() {
    return zeroSync.Length() ? zeroSync : LookupOrUnset(zeroSync, Lookup("Z8ZEROSYNC"));
}

const StrPtr& Client::GetAltSync() {
    return altSync.Length() ? altSync : LookupOrUnset(altSync, Lookup("Z8ALTSYNC"));
}

const StrPtr& Client::GetIgnoreFile() {
    return ignoreFile.Length() ? ignoreFile : LookupOrUnset(ignoreFile, Lookup("Z8IGNORE"));
}

const StrPtr& Client::LookUpInitRoot() {
    if (const char* v = LookupUnlessUnset("Z8INITROOT", initRootUnsetAt)) initRoot.Set(v);
    return initRoot;
}

// Passwords.

const StrPtr& Client::GetPasswordFor(const StrPtr* forUser, int force) {
    // The cached password is reused only while passwordKey matches serverAddress. SetPassword and
    // SavePassword clear the key, so after them the ticket lookup below runs again unless
    // serverAddress is also empty.
    if (!force && password.Length() && passwordKey == serverAddress) return password;

    StrBuf name;
    if (forUser) {
        name.Set(*forUser);
    } else {
        name.Set(GetUser());
        // With an output charset, the user name is converted to UTF-8 before the ticket lookup. If
        // the conversion fails, the name is kept as typed.
        if (outputCharset) {
            if (std::unique_ptr<CharSetCvt> cvt = CharSetCvt::Create(outputCharset, 1)) {
                size_t n = 0;
                if (const char* utf8 = cvt->FastCvt(name.Text(), name.Length(), &n))
                    name.Set(utf8, uint32_t(n));
            }
        }
    }
    // On a server flagged nocase, the name is lowercased so ticket lookups ignore case.
    if (serverNocase) name.ToLower();

    // Tickets are looked up by the server's address first. The port is tried only while no
    // password has been found.
    if (serverAddress.Length()) {
        TicketFile tickets(GetTicketFile());
        if (const StrBuf* t = tickets.GetTicket(serverAddress, name)) {
            passwordKey.Set(serverAddress);
            password.Set(*t);
        }
    }
    if (!password.Length()) {
        TicketFile tickets(GetTicketFile());
        if (const StrBuf* t = tickets.GetTicket(GetPort(), name)) {
            passwordKey.Set(GetPort());
            password.Set(*t);
        }
    }

    if (const char* v = Lookup("Z8PASSWD")) {
        // Z8PASSWD is ignored when the server's security is 2 or more and the value comes from the
        // registry. If a ticket already gave a password, the variable fills only an empty
        // originalPassword.
        if (serverSecurity < 2 || !enviro->IsFromRegistry("Z8PASSWD")) {
            if (password.Length()) {
                if (!originalPassword.Length()) originalPassword.Set(v);
            } else {
                password.Set(v);
            }
        }
    }
    return password;
}

void Client::SetPassword(const StrPtr& v, int original) {
    password.Set(v);
    if (original) originalPassword.Set(v);
    // A new password turns pipelining off and drops the key, so the next GetPasswordFor call
    // rechecks tickets.
    pipeliningAllowed = 0;
    passwordKey.Clear();
}

void Client::SavePassword(const StrPtr& v, Error* e) {
    StrBuf value(v);
    password.Set(value);
    pipeliningAllowed = 0;
    passwordKey.Clear();
}

void Client::SetCwd(const StrPtr& v) {
    cwd.Set(v);
    // Clearing cwdIsDefault keeps SetTrans from discarding this directory. The configuration is
    // then reloaded from it.
    cwdIsDefault = 0;
    enviro->LoadConfig(cwd);
}

void Client::SetVersion(const StrPtr& v) {
    version.Set(v);
    SetVar("version", version);
}

// Protocol variables and values.

void Client::SetProtocol(const char* name, const char* value) {
    // A null value is sent as an empty text.
    service.SetProtocolVar(name, value ? value : "");
}

void Client::SetProtocolString(const char* assignment) {
    service.SetProtocolAssignment(assignment);
}

StrPtr* Client::GetProtocol(const StrPtr& name) {
    // Answers come from the client's own fields. "nocase" is answered only when it is set, and
    // unknown names give null. The result points into numberBuffer, which the next call
    // overwrites; for example, security 2 gives "2".
    int value;
    if (name == "server2" || name == "server")
        value = GetServerProtocol();
    else if (name == "nocase") {
        if (!serverNocase) return nullptr;
        value = 1;
    } else if (name == "security")
        value = serverSecurity;
    else if (name == "unicode")
        value = serverUnicode;
    else if (name == "extensionsEnabled")
        value = serverExtensionsEnabled;
    else
        return nullptr;
    numberBuffer.Clear();
    numberBuffer << value;
    return &numberBuffer;
}

// Command arguments.

void Client::SetArgv(int argc, const char* const* argv) {
    // Arguments are always cleared first, so an empty or null argv leaves none.
    args.Clear();
    if (argc <= 0 || !argv) return;
    if (!outputTrans) {
        // Without translation, the arguments are kept as given, and a null entry becomes "".
        for (int i = 0; i < argc; i++) args.Put()->Set(argv[i] ? argv[i] : "");
        StrDict::SetArgv(argc, argv);
        return;
    }
    std::unique_ptr<CharSetCvt> toUtf8 = CharSetCvt::Create(outputCharset, 1);
    for (int i = 0; i < argc; i++) {
        const char* a = argv[i] ? argv[i] : "";
        size_t n = 0;
        // Under translation, each argument is converted to UTF-8. One that fails becomes "?", and
        // if no converter can be created, every argument becomes "?". The raw argv still goes to
        // outputTrans.
        const char* utf8 = toUtf8 ? toUtf8->FastCvt(a, std::strlen(a), &n) : nullptr;
        if (utf8)
            args.Put()->Set(utf8, uint32_t(n));
        else
            args.Put()->Set("?");
    }
    outputTrans->SetArgv(argc, argv);
}

// Charset translation.

void Client::FreeTransDicts() {
    // The dictionary pointers are pointed back at this Client before the TransDicts they may
    // reference are released.
    outputDict = fileNameDict = this;
    fileNameTrans.reset();
    outputTrans.reset();
    dialogCvt.reset();
    dialogReverseCvt.reset();
}

void Client::ClearTrans() {
    FreeTransDicts();
    translationActive = 0;
    contentCharset = outputCharset = 0;
    // enviro is checked because it may be null here.
    if (enviro) enviro->SetCharSet(0);
}

void Client::SetTrans(int output, int content, int fnames, int dialog) {
    // A value of -2 inherits: content from output, file names from the already resolved content,
    // and dialog from output. For example, SetTrans(5, -2, -2, -2) uses 5 throughout.
    if (content == -2) content = output;
    if (fnames == -2) fnames = content;
    if (dialog == -2) dialog = output;
    charsetUndecided = 0;

    // An earlier translation is torn down first, so its dictionaries are released before new ones
    // replace them.
    if (translationActive) ClearTrans();

    // All zeros means no translation: only the file charset is reset, and translationActive stays
    // 0.
    if (!output && !content && !fnames && !dialog) {
        contentCharset = 0;
        FileSys::SetFileCharset(0);
        return;
    }

    translationActive = 1;
    enviro->SetCharSet(fnames);
    contentCharset = content;
    outputCharset = output;
    FileSys::SetFileCharset(fnames);

    // The working directory is looked up again under the new charset.
    if (cwdIsDefault) cwd.Clear();
    enviro->LoadConfig(GetCwd());

    // When no converter can be created, outputDict stays this Client, so variables pass
    // untranslated although translationActive is 1.
    if (output) {
        if (std::unique_ptr<CharSetCvt> cvt = CharSetCvt::Create(1, output)) {
            outputTrans = std::make_unique<TransDict>(this, std::move(cvt), &translationError);
            outputDict = outputTrans.get();
            // When file names share the output charset, one dictionary serves both.
            if (fnames == output) fileNameDict = outputTrans.get();
        }
    }
    if (fnames && fnames != output) {
        if (std::unique_ptr<CharSetCvt> cvt = CharSetCvt::Create(1, fnames)) {
            fileNameTrans = std::make_unique<TransDict>(this, std::move(cvt), &translationError);
            fileNameDict = fileNameTrans.get();
        }
    }
    // The dialog converter keeps its reverse alongside it, for converting in both directions.
    if (dialog) {
        dialogCvt = CharSetCvt::Create(1, dialog);
        if (dialogCvt) dialogReverseCvt = dialogCvt->ReverseCvt();
    }
}

void Client::SetTransByName(const StrPtr& name, Error* e) {
    charsetUndecided = 0;
    StrBuf text(name);
    int id = CharSetApi::Lookup(text.Text());
    // For an unknown name, UnknownCharset is set with the name (when e is given), and the current
    // translation is left unchanged.
    if (id < 0) {
        if (e) e->Set(MsgClient::UnknownCharset) << text;
        return;
    }
    SetTrans(id);
}

int Client::GetContentCharset() {
    // The server's value is only used when it names a character set.
    if (StrPtr* v = Rpc::VGetVar(View("charset"))) {
        StrBuf text(*v);
        int64_t id;
        // The parse is strict and range-checked: "7" gives 7, while "abc", "-1" or a value of at
        // least CharSetCount falls back to contentCharset.
        if (StrUtil::ParseInt64Strict(text.Text(), id) && id >= 0 && id < CharSetApi::CharSetCount)
            return int(id);
    }
    return contentCharset;
}

int Client::GuessCharset() {
    return CharSetApi::Discover();
}

// The variables that accompany every command.

// Sets a number variable. The numbers sent with every command are mostly single digits, which
// are taken from constant texts instead of being formatted each time.
inline void Client::SetNumberVar(const StrPtr& name, int value) {
    static const char digits[10][2] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    // For example, 3 uses the constant "3", while 12 or -1 take the out-of-line formatted path.
    if (value >= 0 && value <= 9)
        Client::VSetVar(name, StrPtr(digits[value], 1));
    else
        SetFormattedNumberVar(*this, name, value);
}

void Client::PrepareVars() {
    // The client and user names go through outputDict, so they are translated when output
    // translation is active.
    SetVarIn(outputDict, VarName("client"), GetClient());

    // When translationError tests true and file names use a different dictionary from output, cwd
    // and initroot are also set through outputDict.
    bool alsoOutput = translationError.Test() && fileNameDict != outputDict;
    SetVarIn(fileNameDict, VarName("cwd"), GetCwd());
    if (alsoOutput) outputDict->SetVar(VarName("cwd"), GetCwd());

    // The host is sent only when there is no init root.
    if (GetInitRoot().Length()) {
        SetVarIn(fileNameDict, VarName("initroot"), initRoot);
        if (alsoOutput) outputDict->SetVar(VarName("initroot"), initRoot);
    } else {
        Client::VSetVar(VarName("host"), GetHost());
    }

    if (GetLanguage().Length()) SetVarIn(outputDict, VarName("language"), language);

    Client::VSetVar(VarName("os"), GetOs());
    Client::VSetVar(VarName("locale"), GetLocale());
    SetVarIn(outputDict, VarName("user"), GetUser());

    // Under translation, an empty "unicode" variable is sent and the charset is the content
    // charset. Otherwise the charset is sent only when the guess is positive.
    if (translationActive) {
        Client::VSetVar(VarName("unicode"), StrPtr("", 0));
        SetNumberVar(VarName("charset"), contentCharset);
    } else if (int guess = GuessCharset(); guess > 0) {
        SetNumberVar(VarName("charset"), guess);
    }

    SetNumberVar(VarName("utf8bom"), Tunables::Get(TN_FILESYS_UTF8BOM));
    SetNumberVar(VarName("clientCase"), CaseMode);

    // Progress is sent only when there is a ClientUser and its indicator is non-zero.
    if (ClientUser* ui = GetUi())
        if (int progress = ui->ProgressIndicator()) SetNumberVar(VarName("progress"), progress);
}
