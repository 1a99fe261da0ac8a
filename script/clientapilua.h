// ClientApiLua: the client API a script creates (the script type ClientApi) to open connections
// of its own and run commands on them, and the registration of every script type of
// Varnok.Core.Z8API.
#pragma once

#include "client/clientapi.h"

struct lua_State;
class z8script;

class ClientApiLua : public ClientApi {
public:
    ClientApiLua() = default;
    ~ClientApiLua() override = default;

    // Registers ClientApi in the table at index. Lua context.
    static void Register(lua_State* L, int table, z8script* runtime);

    // Set while a call of the connection runs, so that a script function called from inside it
    // cannot start another call on the same connection.
    bool busy = false;
};

// Registers the script types of the client library in Varnok.Core.Z8API (ErrorSeverity, ErrorId,
// Error, ClientUser, FileOpenMode, FileSys, ClientApi) and, at API version 1, the global alias
// table Quarlane. Lua context.
void RegisterZ8ApiBindings(lua_State* L, z8script* runtime, const char* language);
