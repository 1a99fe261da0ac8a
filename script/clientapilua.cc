// The ClientApi binding: a script's own connections (construction through the runtime's binding
// callbacks, the settings, Init, Run and Final), and the registration of Varnok.Core.Z8API.
#include "script/clientapilua.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "script/clientuserlua.h"
#include "script/errorlua.h"
#include "script/filesyslua.h"
#include "script/luastate.h"
#include "script/luausertype.h"
#include "script/z8script.h"
#include "support/error.h"

namespace {

// Marks the connection busy for one call and refuses a call that would nest in another.
class BusyCall {
public:
    explicit BusyCall(ClientApiLua& api) : api(api) {
        if (api.busy)
            throw std::runtime_error(
                "ClientApi: the connection is already running a call (called from one of its "
                "own client user functions)");
        api.busy = true;
    }
    ~BusyCall() { api.busy = false; }
    BusyCall(const BusyCall&) = delete;
    BusyCall& operator=(const BusyCall&) = delete;

private:
    ClientApiLua& api;
};

}  // namespace

void ClientApiLua::Register(lua_State* L, int table, z8script* runtime) {
    table = lua_absindex(L, table);
    using A = ClientApiLua;
    LuaUsertype<A> type(L, "ClientApi");
    // Any arguments are ignored. Each new connection is handed to the runtime's binding
    // callbacks, which may give it settings of their own.
    type.Method("new", [runtime](lua_State* S) -> int {
        auto api = std::make_unique<A>();
        for (const z8script::ClientApiBinding& bind : runtime->GetClientApiBindings())
            bind(api.get());
        LuaPushOwned(S, std::move(api));
        return 1;
    });
    // Every call that may call script functions (a client user's, a file object's) records the
    // thread it was called on for them.
    type.Method("Init",
                [](lua_State* S, A& api, Error& e) {
                    BusyCall busy(api);
                    LuaEntry entry(S);
                    api.Init(&e);
                    return e.Test() ? 1 : 0;
                })
        .Method("Final",
                [](lua_State* S, A& api) {
                    BusyCall busy(api);
                    LuaEntry entry(S);
                    Error e;
                    api.Final(&e);
                    return e.Test() ? 1 : 0;
                })
        .Method("Run",
                [](lua_State* S, A& api, LuaCText command, ClientUserLua& ui) {
                    BusyCall busy(api);
                    LuaEntry entry(S);
                    api.Run(command.text, &ui);
                })
        .Method("SetClient", [](A& api, LuaCText v) { api.SetClient(v.text); })
        .Method("SetHost", [](A& api, LuaCText v) { api.SetHost(v.text); })
        .Method("SetUser", [](A& api, LuaCText v) { api.SetUser(v.text); })
        .Method("SetPort", [](A& api, LuaCText v) { api.SetPort(v.text); })
        .Method("SetVersion", [](A& api, LuaCText v) { api.SetVersion(v.text); })
        .Method("SetProg", [](A& api, LuaCText v) { api.SetProg(v.text); })
        .Method("SetPassword", [](A& api, LuaCText v) { api.SetPassword(v.text); })
        // A variable of the next message to the server; a nil value is ignored.
        .Method("SetVar",
                [](A& api, StrPtr name, std::optional<StrPtr> value) {
                    if (value) api.SetVar(name, *value);
                })
        .Overloads(
            "SetProtocol", [](A& api, LuaCText name) { api.SetProtocol(name.text); },
            [](A& api, LuaCText name, LuaCText value) { api.SetProtocol(name.text, value.text); })
        .Method("GetPort", [](A& api) -> StrPtr { return api.GetPort(); })
        .Method("GetUser", [](A& api) -> StrPtr { return api.GetUser(); })
        .Method("IsUnicode", [](A& api) { return api.IsUnicode(); })
        .Method("SetTrans", [](A& api, int output, int content, int fnames,
                               int dialog) { api.SetTrans(output, content, fnames, dialog); })
        .Method("Null", [](A&) { return std::string(); });
    type.Push();
    lua_setfield(L, table, "ClientApi");
}

void RegisterZ8ApiBindings(lua_State* L, z8script* runtime, const char* language) {
    luaL_checkstack(L, 4, nullptr);
    lua_getglobal(L, "Varnok");
    lua_getfield(L, -1, "Core");
    lua_getfield(L, -1, "Z8API");
    int table = lua_gettop(L);
    RegisterErrorBindings(L, table);
    ClientUserLua::Register(L, table, runtime, language);
    FileSysLua::Register(L, table, runtime, language);
    ClientApiLua::Register(L, table, runtime);

    if (runtime->GetApiVersion() == 1) {
        // Older scripts find the same objects under these names.
        const char* const aliases[][2] = {{"Error", "Error"},
                                          {"ErrorSeverity", "ErrorSeverity"},
                                          {"ClientApiLua", "ClientApi"},
                                          {"ClientUserLua", "ClientUser"},
                                          {"FileSysLua", "FileSys"}};
        lua_createtable(L, 0, 5);
        for (const auto& alias : aliases) {
            lua_getfield(L, table, alias[1]);
            lua_setfield(L, -2, alias[0]);
        }
        lua_setglobal(L, "Quarlane");
    }
    lua_pop(L, 3);
}
