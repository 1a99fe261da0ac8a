// The script types over the library's messages: Error, ErrorId and the enumeration
// ErrorSeverity, registered in Varnok.Core.Z8API. Ids handed to scripts are copies that own their
// format, so they stay valid whatever happens to the Error they came from.
#pragma once

#include <cstdint>
#include <string>

#include "support/error.h"

struct lua_State;

// An ErrorId as scripts hold it: the code word and its own copy of the format text.
class ScriptErrorId {
public:
    ScriptErrorId() = default;
    explicit ScriptErrorId(const ErrorId& id) : code(id.code), fmt(id.fmt ? id.fmt : "") {}

    // A library id viewing this one's format; valid while this object is unchanged.
    ErrorId Id() const { return ErrorId{code, fmt.c_str()}; }

    uint32_t code = 0;
    std::string fmt;
};

// Registers ErrorSeverity, ErrorId and Error in the table at index. Lua context.
void RegisterErrorBindings(lua_State* L, int table);
