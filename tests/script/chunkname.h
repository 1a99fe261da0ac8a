// The name of a script file as Lua writes it into a message.
#pragma once

#include <lua5.3/lua.hpp>

#include <string>

// A name too long for LUA_IDSIZE keeps its end behind "...", so the text depends on where the
// tree is checked out.
inline std::string ChunkName(const std::string& path) {
    if (path.size() + 1 <= LUA_IDSIZE) return path;
    return "..." + path.substr(path.size() - (LUA_IDSIZE - 4));
}
