// The script client: the types a script finds in its global table Z8, and their registration.
#pragma once

struct lua_State;
class z8script;

// Registers the script client's types in the table at index (Z8): Map and Message. Lua context.
void RegisterScriptClient(lua_State* L, int table, z8script* runtime);
