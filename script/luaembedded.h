// The Lua modules compiled into the program (the cURL layer and argparse), as texts generated at
// build time, and their lookup by module name.
#pragma once

#include <cstddef>
#include <string_view>

struct LuaEmbeddedModule {
    const char* name;
    const char* text;
    size_t size;
};

// Ends with an entry whose name is null.
extern const LuaEmbeddedModule kLuaEmbeddedModules[];

// The module of that name, or null.
const LuaEmbeddedModule* FindEmbeddedModule(std::string_view name);
