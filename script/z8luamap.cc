// Z8.Map and Z8.Message: the map lines through MapLineText (shared with the Python map type),
// the message texts, and their registration as script types.
#include "script/z8luamap.h"

#include <stdexcept>

#include "map/maplinetext.h"
#include "script/luausertype.h"
#include "support/error.h"
#include "support/interrupthandlers.h"

namespace Z8Lua {

namespace {

std::string ToString(const StrPtr& s) {
    return std::string(s.Text(), s.Length());
}

// Ctrl-C for the map work of one call: the process's flag, and the host's reader when it set one.
// Neither runs code, as the check must not in the middle of map work.
class CtrlC : public WorkInterrupt {
public:
    CtrlC() : WorkInterrupt([](void*) { return InterruptHandlers::CtrlCPressed(); }, nullptr) {}
};

[[noreturn]] void Raise(const Error& e) {
    StrBuf text;
    e.Fmt(text);
    throw std::runtime_error(ToString(text));
}

// Ends the call with the script error when Ctrl-C ended its map work: what the work left is not
// a result.
void EndIfInterrupted() {
    if (WorkInterrupt::Pending()) throw LuaInterrupted();
}

// A map that holds no lines because its own lines could not be resolved within their bounds, or
// because the join that made it was ended by its bounds, is a script error, not a map that maps
// nothing. (A join that its limit left empty is a map like any other.) So is a resolution that
// Ctrl-C ended; the lines are then resolved again at the next read.
MapApi& Usable(MapApi& map) {
    const ErrorId* failure = map.Failure();
    EndIfInterrupted();
    if (failure) {
        Error e;
        e.Set(*failure);
        Raise(e);
    }
    return map;
}

// Whether a translation found the path; a script error when Ctrl-C or its bounds ended it.
bool Found(int found, const Error& e) {
    EndIfInterrupted();
    if (e.Test()) Raise(e);
    return found != 0;
}

template <class Form>
std::vector<std::string> Lines(MapApi& map, Form form) {
    CtrlC ctrlC;
    Usable(map);
    std::vector<std::string> out;
    const int n = map.Count();
    out.reserve(size_t(n > 0 ? n : 0));
    StrBuf text;
    for (int i = 0; i < n; ++i) {
        form(map, i, text);
        out.push_back(ToString(text));
    }
    return out;
}

}  // namespace

Z8MapMaker::Z8MapMaker(const Z8MapMaker& other) {
    CtrlC ctrlC;
    // The lines as inserted: a copy of the resolved lines would be resolved again.
    map = Usable(other.Map()).Copy();
}

void Z8MapMaker::Insert(const StrPtr& line) {
    MapLineText::InsertLine(*map, line);
}

void Z8MapMaker::Insert(const StrPtr& left, const StrPtr& right) {
    MapLineText::InsertSides(*map, left, right);
}

int Z8MapMaker::Count() const {
    CtrlC ctrlC;
    return Usable(*map).Count();
}

bool Z8MapMaker::Translate(const StrPtr& path, bool leftToRight, std::string& out) const {
    CtrlC ctrlC;
    const MapDirection dir = leftToRight ? MapDirection::LeftToRight : MapDirection::RightToLeft;
    StrBuf to;
    Error e;
    if (!Found(Usable(*map).Translate(path, to, dir, &e), e)) return false;
    out = ToString(to);
    return true;
}

bool Z8MapMaker::Includes(const StrPtr& path) const {
    CtrlC ctrlC;
    StrBuf to;
    Error e;
    if (Found(Usable(*map).Translate(path, to, MapDirection::LeftToRight, &e), e)) return true;
    return Found(map->Translate(path, to, MapDirection::RightToLeft, &e), e);
}

void Z8MapMaker::Reverse() {
    CtrlC ctrlC;
    // Made from the lines as inserted and resolved as they will be read; the map stays as it
    // was when that fails.
    std::unique_ptr<MapApi> reversed = map->Reverse();
    Usable(*reversed);
    map = std::move(reversed);
}

std::unique_ptr<Z8MapMaker> Z8MapMaker::Join(const Z8MapMaker& a, const Z8MapMaker& b) {
    CtrlC ctrlC;
    // Joined from copies, so that joining a map with itself reads each side once.
    Z8MapMaker left(a), right(b);
    auto joined = std::make_unique<Z8MapMaker>();
    joined->map =
        left.Map().Join(MapDirection::LeftToRight, right.Map(), MapDirection::LeftToRight);
    EndIfInterrupted();
    Usable(*joined->map);
    return joined;
}

std::vector<std::string> Z8MapMaker::Lhs() const {
    return Lines(*map, MapLineText::Lhs);
}

std::vector<std::string> Z8MapMaker::Rhs() const {
    return Lines(*map, MapLineText::Rhs);
}

std::vector<std::string> Z8MapMaker::ToA() const {
    return Lines(*map, MapLineText::Line);
}

int Z8Error::MsgId() const {
    const ErrorId* id = err.GetErrorCount() > 0 ? err.GetId(0) : nullptr;
    return id ? id->UniqueCode() : 0;
}

std::string Z8Error::Text() const {
    StrBuf text;
    err.Fmt(text, 0);
    return ToString(text);
}

std::string Z8Error::Inspect() const {
    return "[Gen:" + std::to_string(Generic()) + "/Sev:" + std::to_string(Severity()) +
           "]: " + Text();
}

void RegisterMapAndMessage(lua_State* L, int table) {
    table = lua_absindex(L, table);
    using M = Z8MapMaker;
    LuaUsertype<M> map(L, "Map");
    // join works called on the type table (Z8.Map:join(a, b)) as well as plainly.
    map.Overloads(
           "join", [](M& a, M& b) { return M::Join(a, b); },
           [](LuaRef, M& a, M& b) { return M::Join(a, b); })
        .Overloads(
            "insert", [](M& m, StrPtr line) { m.Insert(line); },
            [](M& m, StrPtr left, StrPtr right) { m.Insert(left, right); })
        .Method("clear", [](M& m) { m.Map().Clear(); })
        .Method("count", [](M& m) { return m.Count(); })
        .Method("isempty", [](M& m) { return m.Count() == 0; })
        .Overloads(
            "translate",
            [](M& m, StrPtr path) {
                std::string out;
                return m.Translate(path, true, out) ? std::optional(out) : std::nullopt;
            },
            [](M& m, StrPtr path, bool leftToRight) {
                std::string out;
                return m.Translate(path, leftToRight, out) ? std::optional(out) : std::nullopt;
            })
        .Method("reverse", [](M& m) { m.Reverse(); })
        .Method("includes", [](M& m, StrPtr path) { return m.Includes(path); })
        .Method("lhs", [](M& m) { return m.Lhs(); })
        .Method("rhs", [](M& m) { return m.Rhs(); })
        .Method("to_a", [](M& m) { return m.ToA(); })
        .Constructors([] { return std::make_unique<M>(); },
                      [](M& other) { return std::make_unique<M>(other); });
    map.Push();
    lua_setfield(L, table, "Map");

    LuaUsertype<Z8Error> message(L, "Message");
    message.Method("msgid", [](Z8Error& m) { return m.MsgId(); })
        .Method("generic", [](Z8Error& m) { return m.Generic(); })
        .Method("serverity", [](Z8Error& m) { return m.Severity(); })
        .Method("inspect", [](Z8Error& m) { return m.Inspect(); })
        .Method("to_s", [](Z8Error& m) { return m.Text(); });
    message.Push();
    lua_setfield(L, table, "Message");
}

}  // namespace Z8Lua
