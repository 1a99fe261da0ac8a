// ExtensionClient and its engine part: the table Varnok.Core.Client (Action, ClientMsg,
// ClientError, ClientPrompt, GetVar), the extension switches of ClientApi and the loginSSO
// invoker.
#include "script/extensionclient.h"

#include <stdexcept>
#include <string_view>

#include "client/client.h"
#include "client/clientuser.h"
#include "script/clientapilua.h"
#include "script/luausertype.h"
#include "script/scripttext.h"
#include "support/msgscript.h"

namespace {

void Push(lua_State* L, const StrPtr& text) {
    // The text is pushed with its length, so embedded zero bytes are kept rather than cutting the
    // string short.
    lua_pushlstring(L, text.Text(), text.Length());
}

// Pushes Varnok.Core.Z8API.ClientApi. Lua context.
void PushClientApiType(lua_State* L) {
    // Up to four values sit on the stack at once: Varnok, Core, Z8API and ClientApi.
    luaL_checkstack(L, 4, nullptr);
    lua_getglobal(L, "Varnok");
    lua_getfield(L, -1, "Core");
    lua_getfield(L, -1, "Z8API");
    lua_getfield(L, -1, "ClientApi");
    // Trace: the stack [Varnok, Core, Z8API, ClientApi] becomes [ClientApi, Core, Z8API], and the
    // pop then leaves only ClientApi.
    lua_replace(L, -4);
    lua_pop(L, 2);
}

}  // namespace

ExtensionClient::ExtensionClient(int engineType, int apiVersion,
                                 std::unique_ptr<ExtensionCallerDataC> callerData, Error* e)
    : Extension(engineType, apiVersion, std::move(callerData), e) {
    // Any other engine type keeps what the Extension constructor produced, including the error it
    // set in e.
    if (engineType != ENGINE_LUA53) return;
    // This replaces the plain Lua engine part that the base constructor made, so that doBindings
    // and the closures it registers belong to the client kind.
    extension = std::make_unique<extImpl53client>(this);
    // When the runtime has no state, registration is skipped and e already holds the reason.
    if (GetState()) doBindings(e);
}

void ExtensionClient::RemoveExtensionSwitches(Error* e) {
    LuaState* state = GetState();
    if (!state) return;
    try {
        state->Protect([](lua_State* L) {
            PushClientApiType(L);
            // Assigning nil removes the fields, so any later call to them from the script fails as
            // a call of nil.
            lua_pushnil(L);
            lua_setfield(L, -2, "EnableExtensions");
            lua_pushnil(L);
            lua_setfield(L, -2, "DisableExtensions");
        });
    } catch (const std::exception& x) {
        // Any exception from the protected call becomes a runtime error that carries the engine's
        // language and the text of the exception.
        e->Set(MsgScript::LangRuntimeError) << GetEngine()->GetLanguage() << x.what();
    }
}

// ---- the engine part ----

void ExtensionClient::extImpl53client::doBindings(Error* e) {
    try {
        owner->GetState()->Protect([this](lua_State* L) {
            // Up to six values sit on the stack at once: Varnok, Core, the new table, and a value
            // with its helpers while it is built.
            luaL_checkstack(L, 6, nullptr);
            lua_getglobal(L, "Varnok");
            lua_getfield(L, -1, "Core");
            // A fresh table is built, so Varnok.Core.Client is replaced as a whole each time
            // doBindings runs.
            lua_newtable(L);
            LuaPushEnum(L, {{"FAIL", 1}, {"PASS", 2}, {"REPLACE", 3}});
            lua_setfield(L, -2, "Action");
            // These closures capture this; they stay usable because the Extension destructor
            // closes the state before it resets the engine part.
            LuaPushFunction(L, [this](StrPtr message) { ClientMsg(message); });
            lua_setfield(L, -2, "ClientMsg");
            LuaPushFunction(L, [this](StrPtr message) { ClientError(message); });
            lua_setfield(L, -2, "ClientError");
            // noEcho is taken as a truth value; absent is false.
            LuaPushFunction(L, [this](lua_State* S, StrPtr question) {
                // The question is argument 1 and noEcho is argument 2.
                return ClientPrompt(question, lua_toboolean(S, 2) != 0);
            });
            lua_setfield(L, -2, "ClientPrompt");
            LuaPushFunction(L, [this](lua_State* S) -> int { return GetVar(S); });
            lua_setfield(L, -2, "GetVar");
            // Stores the finished table as Core.Client; the pop then removes Core and Varnok.
            lua_setfield(L, -2, "Client");
            lua_pop(L, 2);

            PushClientApiType(L);
            LuaPushFunction(L, [](ClientApiLua& api) {
                Error ee;
                api.EnableExtensions(&ee);
                // The result is only whether enabling failed; the message in ee is dropped.
                return ee.Test();
            });
            lua_setfield(L, -2, "EnableExtensions");
            LuaPushFunction(L, [](ClientApiLua& api) { api.DisableExtensions(); });
            lua_setfield(L, -2, "DisableExtensions");
            lua_pop(L, 1);
        });
    } catch (const std::exception& x) {
        e->Set(MsgScript::LangRuntimeError) << owner->GetEngine()->GetLanguage() << x.what();
    }
    // The hook is assigned after the try block, so it is set even when registration threw.
    Data().loginSSO = [this](const StrPtr& data, StrBuf& result, int argc,
                             std::vector<std::string>& argv,
                             std::map<std::string, std::string>& vars,
                             Error* err) { return LoginSSO(data, result, argc, argv, vars, err); };
}

ClientUser& ExtensionClient::extImpl53client::HookUser(const char* function) const {
    // Outside a hook, ui is null, so this throws instead of dereferencing a null user.
    if (!Data().ui)
        throw std::runtime_error(std::string("Varnok.Core.Client.") + function +
                                 ": no command is running; the user of a command can be reached "
                                 "only while a hook runs");
    return *Data().ui;
}

void ExtensionClient::extImpl53client::ClientMsg(const StrPtr& message) {
    ClientUser& ui = HookUser("ClientMsg");
    Error m;
    m.Set(MsgScript::ExtensionMessage) << Data().sourcePath << message;
    ui.Message(&m);
}

void ExtensionClient::extImpl53client::ClientError(const StrPtr& message) {
    ClientUser& ui = HookUser("ClientError");
    Error m;
    m.Set(MsgScript::ExtensionError) << Data().sourcePath << message;
    // Unlike ClientMsg, which goes through Message, this goes through HandleError, so the user
    // handles it as an error.
    ui.HandleError(&m);
}

std::string ExtensionClient::extImpl53client::ClientPrompt(const StrPtr& question, bool noEcho) {
    ClientUser& ui = HookUser("ClientPrompt");
    Error m;
    m.Set(MsgScript::ExtensionPrompt) << Data().sourcePath << question;
    StrBuf reply;
    // A failed prompt is not the script's business: the reply is what the user left.
    Error ignored;
    ui.Prompt(&m, reply, noEcho ? 1 : 0, &ignored);
    return std::string(reply.Text(), reply.Length());
}

int ExtensionClient::extImpl53client::GetVar(lua_State* L) {
    std::string_view name = LuaStack<std::string_view>::Check(L, 1);
    ExtensionCallerDataC& data = Data();
    Client* client = data.client;
    luaL_checkstack(L, 3, nullptr);
    // An unknown name gives nil, and so does zerosync when the connection has no such variable.
    if (name == "sourcePath")
        Push(L, data.sourcePath);
    else if (name == "client")
        Push(L, client->GetClient());
    else if (name == "cwd")
        Push(L, client->GetCwd());
    else if (name == "port")
        Push(L, client->GetPort());
    else if (name == "user")
        Push(L, client->GetUser());
    else if (name == "func")
        Push(L, data.func);
    else if (name == "argc")
        lua_pushinteger(L, client->GetArgcStored());
    else if (name == "argv") {
        int n = client->GetArgcStored();
        // The arguments form a 1-based array; with n = 2, stored arguments 0 and 1 land at keys 1
        // and 2.
        lua_createtable(L, n, 0);
        for (int i = 0; i < n; i++) {
            Push(L, *client->GetArgvStored(i));
            lua_rawseti(L, -2, i + 1);
        }
    } else if (name == "ticket")
        Push(L, client->GetPassword());
    else if (name == "zerosync") {
        if (StrPtr* value = client->GetVar("zerosync"))
            Push(L, *value);
        else
            lua_pushnil(L);
    } else
        lua_pushnil(L);
    // Every branch pushes exactly one value.
    return 1;
}

bool ExtensionClient::extImpl53client::LoginSSO(const StrPtr& data, StrBuf& result, int argc,
                                                std::vector<std::string>& argv,
                                                std::map<std::string, std::string>& vars,
                                                Error* e) {
    // The containers are moved out and then cleared, because a moved-from container is only valid;
    // clearing makes the promise of empty containers hold.
    std::vector<std::string> args = std::move(argv);
    argv.clear();
    std::map<std::string, std::string> values = std::move(vars);
    vars.clear();
    // When there is no engine, the message still names a language.
    const char* language = owner->GetEngine() ? owner->GetEngine()->GetLanguage() : "Lua";
    auto fail = [&](const std::string& text) {
        e->Set(MsgScript::LangRuntimeError) << language << ViewText("loginSSO: " + text);
        return false;
    };
    LuaState* state = owner->GetState();
    if (!state) return fail("no interpreter");
    try {
        LuaRef function;
        state->Protect([&](lua_State* L) {
            lua_getglobal(L, "loginSSO");
            function = LuaRef::Pop(L);
        });
        // The arguments are passed in order: the count, the argument array, the variable map, then
        // the data as a string.
        LuaResult r = LuaFunction(function).Call(lua_Integer(argc), args, values,
                                                 std::string(data.Text(), data.Length()));
        // Failures carry the prefix "loginSSO: ", and result is left untouched.
        if (!r.Ok()) return fail(r.ErrorText());
        // The first result decides acceptance; the second is read only when accepted and becomes
        // the text in result.
        bool accepted = r.Get<bool>(0);
        if (accepted) {
            SetScriptText(result, r.Get<std::string_view>(1));
        }
        return accepted;
    } catch (const std::exception& x) {
        // A throw from the lookup, the call or a result conversion also ends as a false return
        // with its text in e.
        return fail(x.what());
    }
}
