// Z8.Map and Z8.Message: the map lines through MapLineText (shared with the Python map type),
// the message texts, and their registration as script types.
#include "script/z8luamap.h"

#include <stdexcept>

#include "map/maplinetext.h"
#include "script/luausertype.h"
#include "support/error.h"
#include "support/interrupthandlers.h"
#include "support/msgdb.h"

namespace Z8Lua {

namespace {

// Ctrl-C for the map work of one call: the process's flag, and the host's reader when it set one.
// Neither runs code, as the check must not in the middle of map work.
class CtrlC : public WorkInterrupt {
public:
    CtrlC() : WorkInterrupt([](void*) { return InterruptHandlers::CtrlCPressed(); }, nullptr) {}
};

// One call on maps: its Ctrl-C scope, and the budget that all its map work shares (the
// resolutions of the maps it reads, copies, the join, the translation, the texts it gives back).
struct Call {
    // A translation's Lua string is a second copy of its text.
    Call() { budget.SetOutputCopies(2); }
    CtrlC ctrlC;
    MapBudget budget;
};

std::string ToString(const StrPtr& s) {
    return std::string(s.Text(), s.Length());
}

[[noreturn]] void Raise(const Error& e) {
    StrBuf text;
    e.Fmt(text);
    throw std::runtime_error(ToString(text));
}
[[noreturn]] void Raise(const ErrorId& id) {
    Error e;
    e.Set(id);
    Raise(e);
}

// Ends the call with the script error when Ctrl-C ended its map work: what the work left is not
// a result.
void EndIfInterrupted() {
    if (WorkInterrupt::Pending()) throw LuaInterrupted();
}

// Ends the call when its work ended short: Ctrl-C's script error, or the map error once the
// budget is spent.
void EndIfSpent(MapBudget& budget) {
    if (!budget.Interrupted() && !budget.Spent()) return;
    EndIfInterrupted();
    Raise(MsgDb::ExcessiveWildcards);
}

// A map that holds no lines because its own lines could not be resolved within their bounds, or
// because the join that made it was ended by its bounds, is a script error, not a map that maps
// nothing. (A join that its limit left empty is a map like any other.) So is a resolution that
// Ctrl-C ended; the lines are then resolved again at the next read.
MapApi& Usable(MapApi& map, MapBudget& budget) {
    const ErrorId* failure = map.Failure(&budget);
    EndIfInterrupted();
    if (failure) Raise(*failure);
    return map;
}

// Whether a translation found the path; a script error when Ctrl-C or its bounds ended it.
bool Found(int found, const Error& e) {
    EndIfInterrupted();
    if (e.Test()) Raise(e);
    return found != 0;
}

// A copy of a map as it reads, sharing its resolution.
std::unique_ptr<MapApi> CopyOf(MapApi& map, MapBudget& budget) {
    std::unique_ptr<MapApi> copy = Usable(map, budget).Copy(&budget);
    if (!copy) EndIfSpent(budget);
    EndIfInterrupted();
    return copy;
}

// What a Lua string takes besides its bytes, and its slot in a table.
constexpr long long LuaStringBytes = 48;

// A table of one text per line, made by form(map, i, text): each text counted on the budget as
// it is made and stored, the work looking for Ctrl-C as it goes.
template <class Form>
LuaRef Lines(lua_State* L, MapApi& map, Form form) {
    Call call;
    Usable(map, call.budget);
    const int n = map.Count();
    lua_createtable(L, n, 0);
    StrBuf text;
    for (int i = 0; i < n; ++i) {
        form(map, i, text);
        call.budget.Take(MapBudget::LineSteps);
        call.budget.Output(LuaStringBytes + text.Length());
        call.budget.TakeWork(MapBudget::CopyWork * text.Length());
        EndIfSpent(call.budget);
        lua_pushlstring(L, text.Text(), text.Length());
        lua_rawseti(L, -2, i + 1);
    }
    return LuaRef::Pop(L);
}

}  // namespace

Z8MapMaker::Z8MapMaker(const Z8MapMaker& other) {
    Call call;
    // Read already, the copy holds the same resolution; given more lines, it resolves as the
    // map would.
    map = CopyOf(other.Map(), call.budget);
}

void Z8MapMaker::Insert(const StrPtr& line) {
    MapLineText::InsertLine(*map, line);
}

void Z8MapMaker::Insert(const StrPtr& left, const StrPtr& right) {
    MapLineText::InsertSides(*map, left, right);
}

void Z8MapMaker::Clear() {
    Call call;
    // Ctrl-C in the middle leaves the map empty all the same.
    map->Clear(&call.budget);
    EndIfInterrupted();
}

int Z8MapMaker::Count() const {
    Call call;
    return Usable(*map, call.budget).Count();
}

bool Z8MapMaker::Translate(const StrPtr& path, bool leftToRight, StrBuf& out) const {
    Call call;
    const MapDirection dir = leftToRight ? MapDirection::LeftToRight : MapDirection::RightToLeft;
    Error e;
    if (!Found(Usable(*map, call.budget).Translate(path, out, dir, &e, &call.budget), e))
        return false;
    // The Lua string is a second copy of the text (counted with it as it was made).
    call.budget.Output(LuaStringBytes);
    call.budget.TakeWork(MapBudget::CopyWork * out.Length());
    EndIfSpent(call.budget);
    return true;
}

bool Z8MapMaker::Includes(const StrPtr& path) const {
    Call call;
    StrBuf to;
    Error e;
    MapApi& m = Usable(*map, call.budget);
    if (Found(m.Translate(path, to, MapDirection::LeftToRight, &e, &call.budget), e)) return true;
    return Found(m.Translate(path, to, MapDirection::RightToLeft, &e, &call.budget), e);
}

void Z8MapMaker::Reverse() {
    Call call;
    // Made from the lines read and resolved as they will be read; the map stays as it was when
    // that fails.
    std::unique_ptr<MapApi> reversed = Usable(*map, call.budget).Reverse(&call.budget);
    if (!reversed) EndIfSpent(call.budget);
    EndIfInterrupted();
    Usable(*reversed, call.budget);
    map = std::move(reversed);
}

std::unique_ptr<Z8MapMaker> Z8MapMaker::Join(const Z8MapMaker& a, const Z8MapMaker& b) {
    Call call;
    // Joined from copies, so that joining a map with itself reads each side once; they share
    // the maps' resolutions.
    std::unique_ptr<MapApi> left = CopyOf(a.Map(), call.budget);
    std::unique_ptr<MapApi> right = CopyOf(b.Map(), call.budget);
    auto joined = std::make_unique<Z8MapMaker>();
    joined->map =
        left->Join(MapDirection::LeftToRight, *right, MapDirection::LeftToRight, &call.budget);
    EndIfInterrupted();
    Usable(*joined->map, call.budget);
    return joined;
}

LuaRef Z8MapMaker::Lhs(lua_State* L) const {
    return Lines(L, *map, MapLineText::Lhs);
}

LuaRef Z8MapMaker::Rhs(lua_State* L) const {
    return Lines(L, *map, MapLineText::Rhs);
}

LuaRef Z8MapMaker::ToA(lua_State* L) const {
    return Lines(L, *map, MapLineText::Line);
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
        .Method("clear", [](M& m) { m.Clear(); })
        .Method("count", [](M& m) { return m.Count(); })
        .Method("isempty", [](M& m) { return m.Count() == 0; })
        .Overloads(
            "translate",
            [](M& m, StrPtr path) {
                StrBuf out;
                return m.Translate(path, true, out) ? std::optional(std::move(out)) : std::nullopt;
            },
            [](M& m, StrPtr path, bool leftToRight) {
                StrBuf out;
                return m.Translate(path, leftToRight, out) ? std::optional(std::move(out))
                                                           : std::nullopt;
            })
        .Method("reverse", [](M& m) { m.Reverse(); })
        .Method("includes", [](M& m, StrPtr path) { return m.Includes(path); })
        .Method("lhs", [](M& m, lua_State* L) { return m.Lhs(L); })
        .Method("rhs", [](M& m, lua_State* L) { return m.Rhs(L); })
        .Method("to_a", [](M& m, lua_State* L) { return m.ToA(L); })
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
