// Extension: construction with its engine part, and the Lua engine part's RunCallBack, which
// turns a script function's first result into a host value.
#include "script/extension.h"

#include <map>
#include <string>

#include "script/luausertype.h"
#include "script/scripttext.h"
#include "support/msgdm.h"
#include "support/msgscript.h"

Extension::Extension(int engineType, int apiVersion,
                     std::unique_ptr<ExtensionCallerData> callerData, Error* e)
    : z8script(engineType, apiVersion, e), callerData(std::move(callerData)) {
    if (engineType == ENGINE_LUA53)
        extension = std::make_unique<extImpl53>(this);
    else
        e->Set(MsgScript::ProgrammingError) << "Extension::Extension() bad case!";
}

Extension::~Extension() {
    // The state closes first: finalizers that the script left may still reach its bindings,
    // which use the engine part and the caller data.
    if (GetEngineType() == ENGINE_LUA53 && GetEngine())
        static_cast<impl53*>(GetEngine())->CloseState();
    callerData.reset();
    extension.reset();
}

LuaState* Extension::GetState() const {
    return GetEngine() ? GetEngine()->GetState() : nullptr;
}

ExtensionResult Extension::RunCallBack(const char* name, Error* e) {
    if (!extension) return {};
    return extension->RunCallBack(name, e);
}

void Extension::doBindings(Error* e) {
    if (extension) extension->doBindings(e);
}

ExtensionResult Extension::extImpl53::RunCallBack(const char* name, Error* e) {
    std::any value = owner->RunFunction(name, e);
    if (e->Test()) {
        if (ExtensionCallerData* data = owner->GetCallerData(); data && data->onFailure)
            data->onFailure();
        return {};
    }
    if (!value.has_value()) return {};

    ExtensionResult out;
    try {
        const LuaRef& ref = std::any_cast<const LuaRef&>(value);
        lua_State* L = ref.State();
        if (!L) return {};
        LuaProtect(L, [&](lua_State* P) {
            ref.Push(P);
            if (LuaIsContainer(P, -1))
                out = LuaReadStringMap(P, -1);
            else if (lua_isboolean(P, -1))
                out = lua_toboolean(P, -1) != 0;
            else if (lua_isinteger(P, -1))
                out = int(int32_t(uint32_t(lua_tointeger(P, -1))));
            else if (lua_type(P, -1) == LUA_TSTRING)
                out = LuaStack<std::string>::Get(P, -1);
        });
    } catch (const std::exception& x) {
        std::string text = std::string("Extension::extImpl53::RunCallBack: ") + x.what();
        e->Set(MsgDm::InternalError) << ViewText(text);
        return {};
    }
    return out;
}
