// The HTTP and mail module of scripts ("lcurl", and "lcurl.safe" whose failures come back as
// nil, error instead of being raised), over libcurl's easy interface.
#pragma once

#include <lua5.3/lua.hpp>

// Each leaves the module table on the stack. Opening performs no global initialisation of
// libcurl; the module's init() does nothing either.
int LuaOpenCurl(lua_State* L);
int LuaOpenCurlSafe(lua_State* L);
