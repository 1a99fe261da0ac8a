// The non-template half of the usertype machinery: type-check texts, the object finalizer, the
// __index and __newindex of usertype values, read-only enumerations and reading containers.
#include "script/luausertype.h"

#include "script/luastate.h"

std::string LuaTypeErrorText(lua_State* L, int index, const char* expected) {
    std::string text = "stack index ";
    text += std::to_string(index);
    text += ", expected ";
    text += expected;
    text += ", received ";
    // An emptied box (its object handed over to C++) says so instead of naming its type.
    auto* box = lua_type(L, index) == LUA_TUSERDATA
                    ? static_cast<LuaObjectBox*>(lua_touserdata(L, index))
                    : nullptr;
    if (box && lua_rawlen(L, index) == sizeof(LuaObjectBox) && !box->object)
        text += "an object that was handed over and is no longer usable";
    else
        text += lua_typename(L, lua_type(L, index));
    return text;
}

void LuaTypeError(lua_State* L, int index, const char* expected) {
    LuaRaise(L, LuaTypeErrorText(L, index, expected));
}

void LuaThrowTypeError(lua_State* L, int index, const char* expected) {
    throw LuaError(LuaTypeErrorText(L, index, expected));
}

int LuaObjectGc(lua_State* L) {
    auto* box = static_cast<LuaObjectBox*>(lua_touserdata(L, 1));
    if (box && box->destroy && box->holder) {
        auto destroy = box->destroy;
        void* holder = box->holder;
        *box = LuaObjectBox();
        // Destroying an object may call script functions (a file left open is closed): they
        // run on the thread the collector runs on now.
        LuaEntry entry(L);
        destroy(holder);
    }
    return 0;
}

int LuaUsertypeIndex(lua_State* L) {
    // Methods and other members of the type table first, then properties.
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TNIL) return 1;
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(2)) == LUA_TFUNCTION) {
        lua_pushvalue(L, 1);
        lua_call(L, 1, 1);
        return 1;
    }
    lua_pushnil(L);
    return 1;
}

int LuaUsertypeNewIndex(lua_State* L) {
    lua_settop(L, 3);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) == LUA_TFUNCTION) {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 3);
        lua_call(L, 2, 0);
        return 0;
    }
    const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "?";
    return luaL_error(L, "%scannot set '%s' on an object of type '%s': no such writable member",
                      kLuaErrorPrefix, key, lua_tostring(L, lua_upvalueindex(2)));
}

namespace {

int EnumNewIndex(lua_State* L) {
    LuaRaise(L, kLuaEnumReadOnly);
}

int EnumPairs(lua_State* L) {
    lua_getmetatable(L, 1);
    lua_pushcfunction(L, [](lua_State* L) -> int {
        lua_settop(L, 2);
        return lua_next(L, 1) ? 2 : 0;
    });
    lua_getfield(L, -2, "__index");
    lua_pushnil(L);
    return 3;
}

}  // namespace

void LuaPushEnum(lua_State* L, std::initializer_list<std::pair<const char*, lua_Integer>> values) {
    luaL_checkstack(L, 4, nullptr);
    lua_newtable(L);  // the proxy scripts see; it stays empty so every write reaches __newindex
    lua_createtable(L, 0, 4);
    lua_createtable(L, 0, int(values.size()));
    for (const auto& [name, value] : values) {
        lua_pushinteger(L, value);
        lua_setfield(L, -2, name);
    }
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, &EnumNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, &EnumPairs);
    lua_setfield(L, -2, "__pairs");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");  // setmetatable cannot take the protection off
    lua_setmetatable(L, -2);
}

bool LuaIsContainer(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TTABLE) return true;
    if (lua_type(L, index) != LUA_TUSERDATA) return false;
    bool has = luaL_getmetafield(L, index, "__pairs") != LUA_TNIL;
    if (has) lua_pop(L, 1);
    return has;
}

std::map<std::string, std::string> LuaReadStringMap(lua_State* L, int index) {
    index = lua_absindex(L, index);
    if (!LuaIsContainer(L, index)) LuaTypeError(L, index, "table");
    luaL_checkstack(L, 6, nullptr);
    std::map<std::string, std::string> out;
    auto take = [&](int key, int value) {
        // tostring() of copies: converting in place would disturb the walk.
        size_t kn = 0, vn = 0;
        const char* k = luaL_tolstring(L, key, &kn);
        const char* v = luaL_tolstring(L, value, &vn);
        out[std::string(k, kn)] = std::string(v, vn);
        lua_pop(L, 2);
    };
    if (lua_type(L, index) == LUA_TTABLE && luaL_getmetafield(L, index, "__pairs") == LUA_TNIL) {
        lua_pushnil(L);
        while (lua_next(L, index)) {
            int top = lua_gettop(L);
            take(top - 1, top);
            lua_pop(L, 1);
        }
        return out;
    }
    if (lua_type(L, index) == LUA_TTABLE) lua_pop(L, 1);  // the __pairs found above
    // Walk through __pairs: f, s, control = __pairs(value); repeat k, v = f(s, control).
    luaL_getmetafield(L, index, "__pairs");
    lua_pushvalue(L, index);
    lua_call(L, 1, 3);
    int f = lua_gettop(L) - 2;
    for (;;) {
        lua_pushvalue(L, f);
        lua_pushvalue(L, f + 1);
        lua_pushvalue(L, f + 2);
        lua_call(L, 2, 2);
        if (lua_isnil(L, -2)) {
            lua_pop(L, 2);
            break;
        }
        int top = lua_gettop(L);
        take(top - 1, top);
        lua_pop(L, 1);
        lua_replace(L, f + 2);  // the key is the next control value
    }
    lua_pop(L, 3);
    return out;
}
