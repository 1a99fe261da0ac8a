// The script client's form definitions and the conversions between form text, tagged results
// and Lua tables.
#include "script/z8luaspecmanager.h"

#include <lua5.3/lua.hpp>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "spec/specbuiltins.h"
#include "spec/specdatatable.h"
#include "spec/specdef.h"
#include "support/error.h"
#include "support/strdict.h"

namespace Z8Lua {

namespace {

// Set by StringToSpec when no definition is stored for the type; a table is then not made and nil
// is pushed in its place.
constexpr ErrorId NoSpecDefToHash = {
    ErrorId::MakeCode(0, 0, E_FAILED, 0, 0),
    "No specdef available. Cannot convert Quarlane form to a hash"};
// Set by SpecToString when no definition is stored for the type; the output buffer is then left as
// it was.
constexpr ErrorId NoSpecDefToForm = {
    ErrorId::MakeCode(0, 0, E_FAILED, 0, 0),
    "No specdef available. Cannot convert hash to a Quarlane form"};

// Where the script client's built-in forms differ from the shared ones: text left out.
struct Omission {
    const char* type;
    const char* text;
};
// Each entry removes the first occurrence of its text from the built-in definition of its type; a
// type may have several entries, and text that is not found leaves the definition unchanged.
constexpr Omission kOmissions[] = {
    {"client", ",noaltsync/altsync"},
    {"group", "Description;code:NNN;type:text;fmt:L:len:128;;"},
    {"group", "MaxMemory;code:NNN;type:word;len:12;;"},
    {"repo",
     "TevraMirrorSecretToken;code:NNN;len:36;;TevraMirrorStatus;code:NNN;len:8;;"
     "TevraMirrorExcludedBranches;code:NNN;len:256;;TevraMirrorHideFetchUrl;code:NNN;len:5;;"},
    {"stream", "Components;code:NNN;type:wlist;words:3;maxwords:4;len:64;open:propagate;fmt:C;;"},
};

// The built-in definitions of the script client, made once from the shared table.
const std::vector<std::pair<std::string, std::string>>& Builtins() {
    // A function-local static, so the table is built on the first call only and every
    // SpecManager's Reset reads the same pairs.
    static const std::vector<std::pair<std::string, std::string>> table = [] {
        std::vector<std::pair<std::string, std::string>> out;
        for (size_t i = 0; i < SpecBuiltinCount; ++i) {
            std::string def = SpecBuiltins[i].definition;
            for (const Omission& o : kOmissions) {
                // Entries of other types are skipped; only the first match of an entry is erased.
                if (std::string(o.type) != SpecBuiltins[i].type) continue;
                size_t at = def.find(o.text);
                if (at != std::string::npos) def.erase(at, std::string(o.text).size());
            }
            out.emplace_back(SpecBuiltins[i].type, std::move(def));
        }
        return out;
    }();
    return table;
}

// A view, not a copy: the string must outlive every use of the StrPtr.
StrPtr View(const std::string& s) {
    return StrPtr(s.data(), uint32_t(s.size()));
}

void PushText(lua_State* L, const StrPtr& s) {
    lua_pushlstring(L, s.Text(), s.Length());
}

// Reads one decimal number of an index text; false when there is none or it is too large.
bool TakeNumber(const char*& p, const char* end, long long& out) {
    const char* start = p;
    long long v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        // Checked after every digit, so v stops just past MaxIndex and the long long never
        // overflows; leading zeros are accepted.
        if (v > SpecManager::MaxIndex) return false;
    }
    out = v;
    // No digit at all (empty text, or a comma first) is a failure.
    return p != start;
}

// The numbers of an index text ("1", "0,2"); false when it is not a list of numbers that fit.
bool ParseIndex(const StrPtr& index, std::vector<long long>& numbers) {
    const char* p = index.Text();
    const char* end = p + index.Length();
    for (;;) {
        long long v = 0;
        if (!TakeNumber(p, end, v)) return false;
        numbers.push_back(v);
        // Any character after a number is skipped as the comma, so "1,,2" and a trailing "1," both
        // fail at the next TakeNumber.
        if (p == end) return true;
        ++p;  // the comma
    }
}

}  // namespace

SpecManager::SpecManager() {
    // Loads the built-in definitions, so a new manager converts the built-in types before any
    // definition is learnt.
    Reset();
}

void SpecManager::Reset() {
    // Learnt definitions are dropped together with the built-in ones before the built-ins are
    // stored again.
    definitions.VClear();
    for (const auto& [type, def] : Builtins()) definitions.SetVar(View(type), View(def));
}

void SpecManager::AddSpecDef(const StrPtr& type, const StrPtr& definition) {
    // Copied into a StrBuf because ReplaceVar takes the name as a char pointer.
    StrBuf name(type);
    definitions.ReplaceVar(name.Text(), definition);
}

void SpecManager::StringToSpec(lua_State* L, const StrPtr& type, const StrPtr& text, Error* e) {
    const StrPtr* definition = GetSpecDef(type);
    if (!definition) {
        e->Set(NoSpecDefToHash);
        lua_pushnil(L);
        return;
    }
    // The table is pushed before parsing because SpecDataZ8Lua fills it through its stack
    // position.
    lua_newtable(L);
    SpecDataZ8Lua data(L, -1);
    SpecDef def(*definition, StrPtr(), e);
    if (!e->Test()) def.Parse(text, &data, e, false);
    // On a failed definition or parse the half-filled table is replaced by nil, so the stack grows
    // by exactly one value either way.
    if (e->Test()) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
}

void SpecManager::SpecToString(lua_State* L, const StrPtr& type, int index, StrBuf& out, Error* e) {
    const StrPtr* definition = GetSpecDef(type);
    if (!definition) {
        e->Set(NoSpecDefToForm);
        return;
    }
    SpecDataZ8Lua data(L, index);
    SpecDef def(*definition, StrPtr(), e);
    if (!e->Test()) def.Format(&data, &out, e);
}

void SpecManager::StrDictToHash(lua_State* L, StrDict* vars) {
    lua_newtable(L);
    StrPtr name, value;
    for (int i = 0; vars->GetVarAt(i, name, value); ++i) {
        // These three variables describe the result rather than form fields and never reach the
        // table.
        if (name == "specdef" || name == "func" || name == "specFormatted") continue;
        InsertItem(L, -1, name, value);
    }
}

// A round trip: the tagged variables are formatted into form text through the definition, then
// parsed into the table, so only fields the definition knows arrive this way.
void SpecManager::StrDictToSpec(lua_State* L, StrDict* vars, const StrPtr& definition) {
    Error e;
    SpecDef def(definition, StrPtr(), &e);
    if (e.Test()) {
        lua_pushnil(L);
        return;
    }
    StrBuf text;
    SpecDataTable table(vars);
    def.Format(&table, &text, &e);
    if (e.Test()) {
        lua_pushnil(L);
        return;
    }
    lua_newtable(L);
    SpecDataZ8Lua data(L, -1);
    def.Parse(text, &data, &e, false);
    if (e.Test()) {
        lua_pop(L, 1);
        lua_pushnil(L);
        return;
    }
    // Extra tags are read by index (extraTag0, extraTag1, ...) until the first missing one; a tag
    // whose variable is absent is skipped.
    for (int i = 0;; ++i) {
        StrPtr* extra = vars->GetVar("extraTag", i);
        if (!extra) break;
        StrBuf name(*extra);
        if (StrPtr* v = vars->GetVar(name)) {
            StrBuf value(*v);
            InsertItem(L, -1, name, value);
        }
    }
}

void SpecManager::InsertItem(lua_State* L, int index, const StrPtr& name, const StrPtr& value) {
    index = lua_absindex(L, index);
    // Room for the base key, the looked-up value and a nested array with its key.
    luaL_checkstack(L, 4, nullptr);

    // The base is the name without its trailing digits and commas; a name made of nothing else
    // is kept whole.
    uint32_t cut = name.Length();
    // E.g. "Field0,1" gives base "Field" and index "0,1"; "123" cuts to nothing and is kept whole.
    while (cut > 0 && ((name[cut - 1] >= '0' && name[cut - 1] <= '9') || name[cut - 1] == ','))
        --cut;
    StrPtr base(name.Text(), cut);
    StrPtr indexText(name.Text() + cut, name.Length() - cut);
    std::vector<long long> numbers;
    // An index such as "," or "1," does not parse, so "Field1," is stored as a plain name.
    if (!cut || (indexText.Length() && !ParseIndex(indexText, numbers))) {
        base = name;
        indexText = StrPtr(name.Text() + name.Length(), 0);
        numbers.clear();
    }

    auto storeWhole = [&](const StrPtr& key) {
        if (debug > 2)
            fprintf(stderr, "... %.*s -> %.*s\n", int(key.Length()), key.Text(),
                    int(value.Length()), value.Text());
        PushText(L, key);
        PushText(L, value);
        lua_rawset(L, index);
    };

    PushText(L, base);
    int existing = lua_rawget(L, index);
    if (numbers.empty()) {
        lua_pop(L, 1);
        // A plain name seen again goes under base plus "s" ("Description" then "Descriptions"); a
        // third one overwrites the "s" key.
        if (existing == LUA_TNIL) return storeWhole(base);
        StrBuf plural(base);
        plural.Append("s");
        return storeWhole(plural);
    }
    // The base already holds a plain value ("View" before "View0"): the indexed name is stored
    // whole as its own key.
    if (existing != LUA_TNIL && existing != LUA_TTABLE) {
        lua_pop(L, 1);
        return storeWhole(name);
    }
    // The new array is stored under the base and stays on the stack as the array being filled.
    if (existing == LUA_TNIL) {
        lua_pop(L, 1);
        lua_newtable(L);
        PushText(L, base);
        lua_pushvalue(L, -2);
        lua_rawset(L, index);
    }
    std::string trace;
    if (debug > 2) trace = "... " + std::string(base.Text(), base.Length()) + " -> [";
    // The array on top; each number but the last selects (or makes) a nested array.
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (debug > 2) trace += std::to_string(numbers[i]) + "][";
        // Lua arrays start at 1, so index n is slot n + 1; "Field0,1" ends as Field[1][2].
        int kind = lua_rawgeti(L, -1, numbers[i] + 1);
        if (kind == LUA_TNIL) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushvalue(L, -1);
            lua_rawseti(L, -3, numbers[i] + 1);
        } else if (kind != LUA_TTABLE) {
            // A nested index into a plain value: the variable keeps its whole name.
            lua_pop(L, 2);
            return storeWhole(name);
        }
        // Only the innermost array stays on the stack.
        lua_remove(L, -2);
    }
    if (debug > 2)
        fprintf(stderr, "%s%lld] = %.*s\n", trace.c_str(), numbers.back(), int(value.Length()),
                value.Text());
    PushText(L, value);
    // The last number sets the value, replacing whatever the slot held, a nested array included.
    lua_rawseti(L, -2, numbers.back() + 1);
    lua_pop(L, 1);
}

// ---- SpecDataZ8Lua ----

SpecDataZ8Lua::SpecDataZ8Lua(lua_State* L, int index) : L(L), table(lua_absindex(L, index)) {}

const StrPtr* SpecDataZ8Lua::GetLine(const SpecField* field, int index, StrPtr*) {
    luaL_checkstack(L, 3, nullptr);
    PushText(L, field->tag);
    int kind = lua_rawget(L, table);
    // A list field reads value index + 1 of the array under the tag; a missing or non-table entry
    // reads as absent.
    if (field->IsList()) {
        if (kind != LUA_TTABLE) {
            lua_pop(L, 1);
            return nullptr;
        }
        kind = lua_rawgeti(L, -1, lua_Integer(index) + 1);
        lua_remove(L, -2);
    }
    const StrPtr* out = nullptr;
    // Numbers are taken as their string text; any other type reads as absent.
    if (kind == LUA_TSTRING || kind == LUA_TNUMBER) {
        size_t n = 0;
        const char* s = lua_tolstring(L, -1, &n);
        // A value longer than a StrBuf can hold reads as absent.
        if (n <= StrBuf::MaxLength) {
            // Held in last because the Lua value is popped below; the pointer returned stays valid
            // only until the next GetLine.
            last.Set(s, uint32_t(n));
            out = &last;
        }
    }
    lua_pop(L, 1);
    return out;
}

void SpecDataZ8Lua::SetLine(const SpecField* field, int index, const StrPtr& value, Error*) {
    luaL_checkstack(L, 4, nullptr);
    if (!field->IsList()) {
        PushText(L, field->tag);
        PushText(L, value);
        lua_rawset(L, table);
        return;
    }
    PushText(L, field->tag);
    // A non-table under a list field's tag is replaced by a new array.
    if (lua_rawget(L, table) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        PushText(L, field->tag);
        lua_pushvalue(L, -2);
        lua_rawset(L, table);
    }
    PushText(L, value);
    lua_rawseti(L, -2, lua_Integer(index) + 1);
    lua_pop(L, 1);
}

}  // namespace Z8Lua
