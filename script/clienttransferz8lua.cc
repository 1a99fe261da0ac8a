// The script client's parallel file transfer on one extra connection, made like the owner's
// (server, user, workspace, password, directory, ticket and trust files, charset).
#include "script/clienttransferz8lua.h"

#include <vector>

#include "client/clientapi.h"
#include "client/clientuser.h"
#include "client/threadedtransfer.h"
#include "net/keepalive.h"
#include "support/error.h"
#include "support/strarray.h"

namespace Z8Lua {

namespace {

// Running a command binds the client user to that command's connection; the owner's command
// goes on after the transfer, so its binding comes back (the transfer's connection is gone by
// then).
class ActiveClientScope {
public:
    explicit ActiveClientScope(ClientUser* ui)
        : ui(ui), client(ui->GetActiveClient()), enviro(ui->GetEnvironmentStore()) {}
    ~ActiveClientScope() { ui->SetActive(client, enviro); }
    ActiveClientScope(const ActiveClientScope&) = delete;
    ActiveClientScope& operator=(const ActiveClientScope&) = delete;

private:
    ClientUser* ui;
    Client* client;
    EnvironmentStore* enviro;
};

}  // namespace

int ClientTransferZ8Lua::Transfer(ClientApi* parentApi, ClientUser* parentUi, const char* command,
                                  StrArray& args, StrDict& vars, int, Error*) {
    ActiveClientScope restore(parentUi);
    ClientApi api;
    Error e;
    ThreadedTransfer::SetUpConnection(api, *parentApi, vars, dynamic_cast<KeepAlive*>(parentUi),
                                      &e);
    if (e.GetSeverity() > E_INFO) {
        parentUi->HandleError(&e);
        return 1;
    }
    std::vector<const char*> argv;
    argv.reserve(size_t(args.Count()));
    for (int i = 0; i < args.Count(); ++i) argv.push_back(args.Get(i)->Text());
    api.SetArgv(int(argv.size()), argv.data());
    api.Run(command, parentUi);
    api.Final(&e);
    if (e.GetSeverity() > E_INFO) {
        parentUi->HandleError(&e);
        return 1;
    }
    return api.GetErrors() ? 1 : 0;
}

}  // namespace Z8Lua
