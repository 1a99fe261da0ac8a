// The registration of the script client's types.
#include "script/z8lua.h"

#include <lua5.3/lua.hpp>

#include "script/z8luamap.h"

void RegisterScriptClient(lua_State* L, int table, z8script*) {
    Z8Lua::RegisterMapAndMessage(L, table);
}
