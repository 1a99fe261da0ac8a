// Z8Lua::Z8Lua, the script client object: a script's own connection to the server (Z8.Z8 in the
// script's global table Z8), with its settings, connect, run, the result lists and the form
// converters. It owns a ClientApi, the result-collecting client user (clientuserz8lua.h), a spec
// manager (z8luaspecmanager.h) and an environment store. Registration of Z8.Z8, Z8.Map and
// Z8.Message is at the end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/clientapi.h"
#include "support/strbuf.h"

struct lua_State;
class EnvironmentStore;
class z8script;

namespace Z8Lua {

class ClientUserZ8Lua;
class SpecManager;

class Z8Lua {
public:
    enum Flags {
        F_TAGGED = 1,
        F_CONNECTED = 2,
        F_SERVERVARS = 4,
        F_UNICODE = 8,
        F_NOCASE = 16,
        F_TRACK = 32,
        F_STREAMS = 64,
        F_GRAPH = 128,
        F_SERVERFACTS = F_CONNECTED | F_SERVERVARS | F_UNICODE | F_NOCASE,
    };

    Z8Lua();
    ~Z8Lua();
    Z8Lua(const Z8Lua&) = delete;
    Z8Lua& operator=(const Z8Lua&) = delete;

    // The members scripts call; those that raise script errors take the script's state and run
    // in Lua context. Results are pushed onto L where a member returns a Lua value.
    bool Connect(lua_State* L);
    bool IsConnected();
    bool Disconnect(lua_State* L);
    // Pushes the output list, or nil; returns the number of values pushed.
    int Run(lua_State* L, const char* command, const std::vector<std::string>& args);
    // "" when applied, else the refusal text (the charset is unknown).
    std::string SetCharset(const char* name);
    void SetTrack(lua_State* L, bool on);
    void SetDebug(int level);
    void SetInput(lua_State* L, int index);
    // The server facts, learnt by running "info" when the first command has not run yet.
    void NeedServerFacts(lua_State* L, const char* member);
    int ParseSpec(lua_State* L, const StrPtr& type, const StrPtr& text);
    int FormatSpec(lua_State* L, const StrPtr& type, int index);
    void Reset();

    // After a command, when the client user saw the fatal client error on this object's
    // connection: the connection is closed and the object is disconnected.
    void FinishFatal();

    ClientApi& Client() { return *client; }
    ClientUserZ8Lua& Ui() { return *ui; }
    SpecManager& Specs() { return *specMgr; }
    EnvironmentStore& Enviro() { return *enviro; }

    StrBuf prog;
    StrBuf version;
    StrBuf ticketFile;
    StrBuf trustFile;
    int depth = 0;
    int debug = 0;
    int exceptionLevel = 2;
    int apiLevel = 94;
    int serverLevel = 0;
    int flags = F_TAGGED | F_STREAMS | F_GRAPH;
    int maxResults = 0;
    int maxScanRows = 0;
    int maxLockTime = 0;

private:
    // Runs one command on the connection with the command variables of the settings.
    void RunCmd(const char* command, const std::vector<std::string>& args);
    // The command text of messages: "z8 <command> <args>" in double quotes.
    static std::string CommandText(const char* command, const std::vector<std::string>& args);

    std::unique_ptr<ClientUserZ8Lua> ui;
    std::unique_ptr<ClientApi> client;
    std::unique_ptr<SpecManager> specMgr;
    std::unique_ptr<EnvironmentStore> enviro;
};

// Raises a script error whose message is the script position followed by text (a '%' in text
// is not interpreted). Lua context.
[[noreturn]] void RaiseScriptError(lua_State* L, const std::string& text);

}  // namespace Z8Lua

// Registers the script client's types in the table at index (Z8), in the order Z8, Map, Message;
// every new Z8 object's ClientApi is handed to the runtime's ClientApi bindings. Lua context.
void RegisterScriptClient(lua_State* L, int table, z8script* runtime);
