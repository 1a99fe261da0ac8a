// The SQL module of scripts ("lsqlite3") over SQLite: databases, statements, row iterators and the
// result-code constants. Failures come back as nil or a result code plus SQLite's message.
#pragma once

#include <lua5.3/lua.hpp>

// Leaves the module table on the stack.
int LuaOpenSqlite(lua_State* L);
