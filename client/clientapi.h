// ClientApi: the public face of the client library. It wraps one Client (owned or borrowed),
// forwards every call to it, and as a dictionary reads and writes through the client's output
// dictionary, so variables set here are translated into the next message to the server.
#pragma once

#include <memory>

#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/strdict.h"

class Client;
class ClientUser;
class Error;
class Ignore;
class KeepAlive;

class ClientApi : public StrDict {
public:
    // Creates a Client with its own environment store and owns it.
    ClientApi();
    // Uses the given Client without owning it.
    explicit ClientApi(Client* client);
    ~ClientApi() override;

    // StrDict: forwarded to the client's output dictionary.
    StrPtr* VGetVar(const StrPtr& name) override;
    void VSetVar(const StrPtr& name, const StrPtr& value) override;
    void VRemoveVar(const StrPtr& name) override {}
    bool VGetVarAt(int i, StrPtr& name, StrPtr& value) override { return false; }
    void VClear() override {}
    void VReset() override {}
    int VGetVarCount() override;

    void Init(Error* e);
    void Run(const char* command, ClientUser* ui);
    int Final(Error* e);
    int Dropped();
    int GetErrors();

    void SetArgv(int argc, const char* const* argv);
    void SetBreak(KeepAlive* breakCallback);

    void EnableExtensions(Error* e);
    void DisableExtensions();
    int ExtensionsEnabled();

    int IsUnicode();
    void SetTrans(int output, int content = -2, int fnames = -2, int dialog = -2);
    int GetTrans();

    void SetProtocol(const char* name, const char* value);
    // The service-wide protocol variable with an empty value.
    void SetProtocol(const char* name);
    void SetProtocolString(const char* assignment);
    StrPtr* GetProtocol(const char* name);

    void SetCharset(const char* v);
    void SetClient(const char* v);
    void SetClient(const StrPtr* v);
    void SetHost(const char* v);
    void SetIgnoreFile(const char* v);
    void SetLanguage(const char* v);
    void SetPort(const char* v);
    void SetPort(const StrPtr* v);
    void SetTicketFile(const char* v);
    void SetTrustFile(const char* v);
    void SetCwd(const char* v);
    void SetProg(const char* v);
    void SetProg(const StrPtr* v);
    void SetVersion(const char* v);
    void SetVersion(const StrPtr* v);
    // Changing the user or password makes the next command run synchronously again.
    void SetUser(const char* v);
    void SetUser(const StrPtr* v);
    void SetPassword(const char* v);
    // As the text form; the initial password (read by the login challenge) takes the value too.
    void SetPassword(const StrPtr* v);

    const StrPtr& GetCharset();
    const StrPtr& GetClient();
    const StrPtr& GetCwd();
    const StrPtr& GetHost();
    const StrPtr& GetIgnoreFile();
    const StrPtr& GetLanguage();
    const StrPtr& GetPassword();
    const StrPtr& GetPort();
    const StrPtr& GetProg();
    const StrPtr& GetUser();
    const StrPtr& GetVersion();
    // The configuration file in effect, "noconfig" when none.
    const char* GetConfig();
    const StrArray& GetConfigs();
    Ignore* GetIgnore();
    // 1 when the client's ignore rules reject the file under its ignore-file setting, 0 when
    // they leave it or the client has none. A relative path is taken from the current
    // directory, as the server's commands take it. A check the rules make too costly to
    // decide answers 0 and sets e (when given) to say so.
    int IsIgnored(const StrPtr& path, Error* e = nullptr);

    Client* GetClientObject() { return client; }

private:
    Client* client;
    std::unique_ptr<Client> ownedClient;
};
