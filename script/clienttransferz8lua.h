// Z8Lua::ClientTransferZ8Lua: the parallel file transfer of a script client object. Scripts run
// on one thread, so the transfer's command runs once, on one extra connection, on the calling
// thread, whatever number of connections the server asked for.
#pragma once

#include "client/clienttransfer.h"

namespace Z8Lua {

class ClientTransferZ8Lua : public ClientTransfer {
public:
    // Nonzero when the connection could not be opened or closed cleanly, or the command
    // recorded errors; a failure to open or close goes to the client user's HandleError.
    int Transfer(ClientApi* parentApi, ClientUser* parentUi, const char* command, StrArray& args,
                 StrDict& vars, int threads, Error* e) override;
};

}  // namespace Z8Lua
