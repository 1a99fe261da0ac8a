// The Error, ErrorId and ErrorSeverity bindings: an Error's tests, texts and ids for scripts, and
// messages a script adds of its own.
#include "script/errorlua.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "script/luausertype.h"

namespace {

// Every message, newest first, each followed by a newline.
std::string FmtText(Error& e) {
    StrBuf text;
    e.Fmt(text, Error::EF_NEWLINE);
    return std::string(text.Text(), text.Length());
}

}  // namespace

void RegisterErrorBindings(lua_State* L, int table) {
    // The index is made absolute because each later push moves the stack top, so a relative index
    // such as -1 would point at the pushed value rather than at the target table.
    table = lua_absindex(L, table);

    LuaPushEnum(L, {{"E_EMPTY", E_EMPTY},
                    {"E_INFO", E_INFO},
                    {"E_WARN", E_WARN},
                    {"E_FAILED", E_FAILED},
                    {"E_FATAL", E_FATAL}});
    lua_setfield(L, table, "ErrorSeverity");

    using Id = ScriptErrorId;
    LuaUsertype<Id> id(L, "ErrorId");
    id.Constructors([] { return std::make_unique<Id>(); })
        .Method("code", [](Id& i) { return int64_t(i.code); })
        .Method("fmt", [](Id& i) { return i.fmt; })
        .Method("SubCode", [](Id& i) { return i.Id().SubCode(); })
        .Method("SubSystem", [](Id& i) { return i.Id().SubSystem(); })
        .Method("Generic", [](Id& i) { return i.Id().Generic(); })
        .Method("ArgCount", [](Id& i) { return i.Id().ArgCount(); })
        .Method("Severity", [](Id& i) { return i.Id().Severity(); })
        .Method("UniqueCode", [](Id& i) { return i.Id().UniqueCode(); });
    id.Push();
    lua_setfield(L, table, "ErrorId");

    LuaUsertype<Error> error(L, "Error");
    error.Constructors([] { return std::make_unique<Error>(); })
        .Method("clone",
                [](Error& e) {
                    // Builds a separate Error, so clearing or setting the clone leaves the
                    // original untouched; Snap is then called on the copy, as Set does after
                    // storing a script's text.
                    auto copy = std::make_unique<Error>(e);
                    copy->Snap();
                    return copy;
                })
        .Method("Test", [](Error& e) { return e.Test(); })
        .Method("Fmt", &FmtText)
        .Method("__tostring", &FmtText)
        .Method("Clear", [](Error& e) { e.Clear(); })
        .Method("IsInfo", [](Error& e) { return int(e.IsInfo()); })
        .Method("IsWarning", [](Error& e) { return int(e.IsWarning()); })
        .Method("IsError", [](Error& e) { return int(e.IsError()); })
        .Method("IsFatal", [](Error& e) { return int(e.IsFatal()); })
        .Method("GetSeverity", [](Error& e) { return e.GetSeverity(); })
        .Method("GetGeneric", [](Error& e) { return e.GetGeneric(); })
        .Method("GetErrorCount", [](Error& e) { return e.GetErrorCount(); })
        .Method("FmtSeverity",
                [](Error& e) { return std::string(Error::SeverityName(e.GetSeverity())); })
        // A message of the script's own: its code has only the severity, its format is the
        // text, which the Error keeps a copy of. Returns the Error itself.
        .Method("Set",
                [](lua_State* L, Error& e, int severity, LuaCText text) {
                    // This allows only the five severities E_EMPTY to E_FATAL (0 to 4); any other
                    // value throws, and nothing in e is changed.
                    if (severity < E_EMPTY || severity > E_FATAL)
                        throw std::runtime_error("Error:Set: severity must be 0 to 4");
                    // The severity fills the top four bits and every other bit of the code is
                    // zero; for example, severity 4 gives 4 << 28 = 0x40000000.
                    e.Set(ErrorId{uint32_t(severity) << 28, text.text});
                    e.Snap();
                    // Argument 1 is the Error the method was called on, so returning a reference
                    // to it lets calls chain, as in e:Set(2, "x"):Fmt().
                    return LuaRef(L, 1);
                })
        .Method("GetId",
                [](Error& e, int index) -> std::optional<Id> {
                    // A null result for an index past the stored ids becomes nil in Lua.
                    const ErrorId* found = e.GetId(index);
                    if (!found) return std::nullopt;
                    // Copying into a ScriptErrorId gives the script its own format text, which
                    // stays valid after the Error is cleared or set again.
                    return Id(*found);
                })
        .Method("CheckId", [](Error& e, Id& i) { return int(e.CheckId(i.Id())); })
        .Method("CheckIds", [](Error& e, Id& i) { return int(e.CheckIds(i.Id())); })
        .Method("Snap", [](Error& e) { e.Snap(); })
        .Method("Dump", [](Error& e, LuaCText tag) { e.Dump(tag.text); });
    error.Push();
    lua_setfield(L, table, "Error");
}
