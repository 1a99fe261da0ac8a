// ClientApi: forwarding to the Client and its settings; ownership of a Client made here.
#include "client/clientapi.h"

#include <cstring>

#include "client/client.h"
#include "map/ignore.h"
#include "support/environmentstore.h"
#include "support/filesys.h"

namespace {

// Turns a null pointer into an empty view of length 0, so the setters below never pass on a null.
// The length comes from strlen, so the text ends at its first NUL byte.
StrPtr View(const char* text) {
    return text ? StrPtr(text, uint32_t(std::strlen(text))) : StrPtr("", 0);
}

}  // namespace

// client is declared before ownedClient, so it is initialized first. It is therefore set in the
// body, once ownedClient holds the new Client; reading ownedClient in client's initializer would
// see an empty pointer.
ClientApi::ClientApi() : ownedClient(std::make_unique<Client>()) {
    client = ownedClient.get();
}

// ownedClient stays empty, so destruction leaves the borrowed Client alone; the caller must keep
// it alive as long as this object.
ClientApi::ClientApi(Client* client) : client(client) {}

// Defined here, where Client is a complete type, so the unique_ptr can delete an owned Client; the
// header only forward-declares it.
ClientApi::~ClientApi() = default;

// Reads come from the same output dictionary that VSetVar writes to, so a value set here can be
// read back before the next message.
StrPtr* ClientApi::VGetVar(const StrPtr& name) {
    return client->GetOutputDict()->VGetVar(name);
}

// Goes through the client's SetVarIn rather than the dictionary's own VSetVar.
void ClientApi::VSetVar(const StrPtr& name, const StrPtr& value) {
    client->SetVarIn(client->GetOutputDict(), name, value);
}

int ClientApi::VGetVarCount() {
    return client->GetOutputDict()->VGetVarCount();
}

void ClientApi::Init(Error* e) {
    client->Init(e);
}
void ClientApi::Run(const char* command, ClientUser* ui) {
    client->Run(command, ui);
}
int ClientApi::Final(Error* e) {
    return client->Final(e);
}
// Folds the client's answer to 0 or 1.
int ClientApi::Dropped() {
    return client->Dropped() ? 1 : 0;
}
int ClientApi::GetErrors() {
    return client->GetErrors();
}

void ClientApi::SetArgv(int argc, const char* const* argv) {
    client->SetArgv(argc, argv);
}
void ClientApi::SetBreak(KeepAlive* breakCallback) {
    client->SetBreak(breakCallback);
}

void ClientApi::EnableExtensions(Error* e) {
    client->EnableExtensions(e);
}
void ClientApi::DisableExtensions() {
    client->DisableExtensions();
}
int ClientApi::ExtensionsEnabled() {
    return client->ExtensionsEnabled();
}

int ClientApi::IsUnicode() {
    return client->IsUnicode();
}
void ClientApi::SetTrans(int output, int content, int fnames, int dialog) {
    client->SetTrans(output, content, fnames, dialog);
}
int ClientApi::GetTrans() {
    return client->GetTrans();
}

void ClientApi::SetProtocol(const char* name, const char* value) {
    client->SetProtocol(name, value);
}
// Sets the variable straight on the service object with an empty value, instead of going through
// the client's two-argument SetProtocol.
void ClientApi::SetProtocol(const char* name) {
    client->GetServiceObject().SetProtocolVar(name, "");
}
void ClientApi::SetProtocolString(const char* assignment) {
    client->SetProtocolString(assignment);
}
StrPtr* ClientApi::GetProtocol(const char* name) {
    return client->GetProtocol(View(name));
}

void ClientApi::SetCharset(const char* v) {
    client->SetCharset(View(v));
}
void ClientApi::SetClient(const char* v) {
    client->SetClient(View(v));
}
// A null StrPtr is handled like a null char*: the client gets an empty value.
void ClientApi::SetClient(const StrPtr* v) {
    client->SetClient(v ? *v : View(nullptr));
}
void ClientApi::SetHost(const char* v) {
    client->SetHost(View(v));
}
void ClientApi::SetIgnoreFile(const char* v) {
    client->SetIgnoreFile(View(v));
}
void ClientApi::SetLanguage(const char* v) {
    client->SetLanguage(View(v));
}
void ClientApi::SetPort(const char* v) {
    client->SetPort(View(v));
}
void ClientApi::SetPort(const StrPtr* v) {
    client->SetPort(v ? *v : View(nullptr));
}
void ClientApi::SetTicketFile(const char* v) {
    client->SetTicketFile(View(v));
}
void ClientApi::SetTrustFile(const char* v) {
    client->SetTrustFile(View(v));
}
void ClientApi::SetCwd(const char* v) {
    client->SetCwd(View(v));
}
void ClientApi::SetProg(const char* v) {
    client->SetProg(View(v));
}
void ClientApi::SetProg(const StrPtr* v) {
    client->SetProg(v ? *v : View(nullptr));
}
void ClientApi::SetVersion(const char* v) {
    client->SetVersion(View(v));
}
void ClientApi::SetVersion(const StrPtr* v) {
    client->SetVersion(v ? *v : View(nullptr));
}

// Pipelining is turned off after the user changes; neither password setter below touches it.
void ClientApi::SetUser(const char* v) {
    client->SetUser(View(v));
    client->SetPipelining(0);
}
void ClientApi::SetUser(const StrPtr* v) {
    client->SetUser(v ? *v : View(nullptr));
    client->SetPipelining(0);
}
void ClientApi::SetPassword(const char* v) {
    // The text form passes 0 and the StrPtr form passes 1 as the second argument; that flag is
    // their only difference.
    client->SetPassword(View(v), 0);
}
void ClientApi::SetPassword(const StrPtr* v) {
    client->SetPassword(v ? *v : View(nullptr), 1);
}

const StrPtr& ClientApi::GetCharset() {
    return client->GetCharset();
}
const StrPtr& ClientApi::GetClient() {
    return client->GetClient();
}
const StrPtr& ClientApi::GetCwd() {
    return client->GetCwd();
}
const StrPtr& ClientApi::GetHost() {
    return client->GetHost();
}
const StrPtr& ClientApi::GetIgnoreFile() {
    return client->GetIgnoreFile();
}
const StrPtr& ClientApi::GetLanguage() {
    return client->GetLanguage();
}
const StrPtr& ClientApi::GetPassword() {
    return client->GetPassword();
}
const StrPtr& ClientApi::GetPort() {
    return client->GetPort();
}
const StrPtr& ClientApi::GetProg() {
    return client->GetProg();
}
const StrPtr& ClientApi::GetUser() {
    return client->GetUser();
}
const StrPtr& ClientApi::GetVersion() {
    return client->GetVersion();
}
const char* ClientApi::GetConfig() {
    return client->GetEnviro()->GetConfigFileName();
}
const StrArray& ClientApi::GetConfigs() {
    return client->GetEnviro()->GetConfigFiles();
}
Ignore* ClientApi::GetIgnore() {
    return client->GetIgnore();
}

// Example: with cwd "/ws/src" and path "a.o", full is "/ws/src/a.o". With cwd "/ws/src/" no second
// slash is added. An absolute "/x" is used as is, and an empty path gives the cwd plus '/'.
int ClientApi::IsIgnored(const StrPtr& path, Error* e) {
    Ignore* ignore = client->GetIgnore();
    if (!ignore) return 0;
    StrBuf full;
    if (!path.Length() || path.Text()[0] != '/') {
        full.Set(client->GetCwd());
        if (full.Length() && full[full.Length() - 1] != '/') full.Extend('/');
    }
    full.Append(path);
    // The ignore files of a path in the workspace are read beneath its roots, as a walk reads
    // them.
    std::unique_ptr<FileSys> probe = client->FileInRoots(full, FST_BINARY);
    // check lives across the Reject call and its error is read afterwards. When FileInRoots
    // returns no file, it gets no confinement.
    IgnoreWalk check(ignore, probe ? probe->GetConfinement() : nullptr);
    const int ignored = ignore->Reject(full, client->GetIgnoreFile());
    // The error is copied only when the caller gave e and check recorded one; the Reject result is
    // returned either way.
    if (e && check.error.Test()) *e = check.error;
    return ignored;
}
