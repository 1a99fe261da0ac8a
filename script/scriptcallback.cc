// The failure report of script functions and the check of a member that holds one.
#include "script/scriptcallback.h"

#include <string>

#include "script/scripttext.h"
#include "support/error.h"
#include "support/msgscript.h"

void ReportScriptFailure(Error* e, const char* language, const char* label, std::string_view text) {
    std::string error = label;
    error += ": ";
    error += text;
    e->Set(MsgScript::LangRuntimeError) << language << ViewText(error);
}

LuaFunction CheckScriptFunction(lua_State* L, int index) {
    if (!lua_isnil(L, index) && !lua_isfunction(L, index)) LuaTypeError(L, index, "function");
    return LuaFunction(LuaRef(L, index));
}
