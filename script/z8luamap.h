// Z8.Map and Z8.Message for scripts: Z8Lua::Z8MapMaker, a view mapping (one MapApi) that a script
// builds and queries without a server, and Z8Lua::Z8Error, a script's copy of one server message.
// The line texts (quotes, kind prefixes) are the same as those of the Python map type.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "map/mapapi.h"
#include "script/luastate.h"
#include "support/error.h"
#include "support/strbuf.h"

struct lua_State;

namespace Z8Lua {

class Z8MapMaker {
public:
    Z8MapMaker() : map(std::make_unique<MapApi>()) {}
    // A copy holding the same lines, kinds and order (read already, the same resolution).
    Z8MapMaker(const Z8MapMaker& other);
    Z8MapMaker& operator=(const Z8MapMaker&) = delete;

    MapApi& Map() const { return *map; }

    // A whole line (split at its first blank outside quotes), or its two sides.
    void Insert(const StrPtr& line);
    void Insert(const StrPtr& left, const StrPtr& right);
    void Clear();
    // The lines after resolution.
    int Count() const;
    // The path mapped in one direction, or nothing when no line maps it.
    bool Translate(const StrPtr& path, bool leftToRight, StrBuf& out) const;
    bool Includes(const StrPtr& path) const;
    // Every line with its two sides exchanged, kinds and order kept.
    void Reverse();
    // a's left namespace to b's right namespace, through what a's right and b's left share.
    static std::unique_ptr<Z8MapMaker> Join(const Z8MapMaker& a, const Z8MapMaker& b);

    // Tables of the lines' texts, made on L's stack. Lua context.
    LuaRef Lhs(lua_State* L) const;
    LuaRef Rhs(lua_State* L) const;
    LuaRef ToA(lua_State* L) const;

private:
    std::unique_ptr<MapApi> map;
};

// One message as stored in a command's results: a copy of the Error, so it stays valid after the
// server's message is gone.
class Z8Error {
public:
    explicit Z8Error(const Error& e) : err(e) {}

    // The unique code (subsystem and sub-code) of the oldest message; 0 when there is none.
    int MsgId() const;
    int Generic() const { return err.GetGeneric(); }
    int Severity() const { return err.GetSeverity(); }
    // All messages, newest first, one per line.
    std::string Text() const;
    // "[Gen:<generic>/Sev:<severity>]: <text>".
    std::string Inspect() const;

    const Error& Get() const { return err; }

private:
    Error err;
};

// Registers Map and Message in the table at index. Lua context.
void RegisterMapAndMessage(lua_State* L, int table);

// Ctrl-C for the map work of scripts. Each map call has one MapBudget, on which all its work is
// counted, and one Ctrl-C scope. A map call whose lines could not be resolved, whose translation
// or join its bounds ended, raises a script error; one whose work Ctrl-C ended ends
// the script as any Ctrl-C does ("Script interrupted.", which pcall cannot hold up: the script
// runtime raises it again at every instruction until the run is over). The work is checked about
// every MapBudget::InterruptInterval units for whether Ctrl-C was pressed
// (InterruptHandlers::CtrlCPressed, through the host's reader where it set one).

}  // namespace Z8Lua
