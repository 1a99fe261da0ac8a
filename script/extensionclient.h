// ExtensionClient: the client's kind of extension, one per script file that the extension host
// loads; its engine part registers the table Varnok.Core.Client, through which the script talks
// to the user of the running command and reads the connection's values. ExtensionCallerDataC is
// what the host hands it: the script's path, the connection, the running hook's client user.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "script/extension.h"
#include "support/strbuf.h"

class Client;
class ClientUser;

class ExtensionCallerDataC : public ExtensionCallerData {
public:
    ExtensionCallerDataC(const StrPtr& sourcePath, Client* client)
        : sourcePath(sourcePath), client(client) {}

    // The command that the last hook with a command ran for (kept after the hook).
    StrBuf func;
    // The full path of the script file.
    StrBuf sourcePath;
    // The connection whose host loaded the script (borrowed).
    Client* client;
    // The running command's client user while a hook runs, else null (borrowed).
    ClientUser* ui = nullptr;

    // Calls the script's loginSSO with the argument count, the arguments, the variables and the
    // data; true with its text in result when it accepted. The arguments and the variables are
    // taken over (the caller's are left empty). Set by the client bindings.
    using LoginSSOFn = std::function<bool(const StrPtr& data, StrBuf& result, int argc,
                                          std::vector<std::string>& argv,
                                          std::map<std::string, std::string>& vars, Error* e)>;
    LoginSSOFn loginSSO;
};

class ExtensionClient : public Extension {
public:
    class extImpl53client;

    // Engine type 1 also registers the client bindings, unless the runtime has no Lua state (then
    // e already holds the reason).
    ExtensionClient(int engineType, int apiVersion,
                    std::unique_ptr<ExtensionCallerDataC> callerData, Error* e);

    ExtensionCallerDataC* GetClientData() const {
        return static_cast<ExtensionCallerDataC*>(GetCallerData());
    }

    // Takes EnableExtensions and DisableExtensions off the script's ClientApi: a client
    // extension may not switch extensions of the connections it makes.
    void RemoveExtensionSwitches(Error* e);
};

class ExtensionClient::extImpl53client : public Extension::extImpl53 {
public:
    using extImpl53::extImpl53;

    // Registers Varnok.Core.Client, adds EnableExtensions and DisableExtensions to ClientApi and
    // fills the caller data's loginSSO.
    void doBindings(Error* e) override;

private:
    ExtensionCallerDataC& Data() const {
        return *static_cast<ExtensionCallerDataC*>(owner->GetCallerData());
    }
    // The running hook's client user; outside a hook, the named function raises an error.
    ClientUser& HookUser(const char* function) const;

    void ClientMsg(const StrPtr& message);
    void ClientError(const StrPtr& message);
    std::string ClientPrompt(const StrPtr& question, bool noEcho);
    int GetVar(lua_State* L);
    bool LoginSSO(const StrPtr& data, StrBuf& result, int argc, std::vector<std::string>& argv,
                  std::map<std::string, std::string>& vars, Error* e);
};
