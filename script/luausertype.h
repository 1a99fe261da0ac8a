// Script types made from C++ classes: LuaUsertype registers a class with its constructors,
// methods, properties and metamethods; LuaPushEnum makes read-only enumeration tables;
// LuaPushContainer shows a C++ map to scripts as a container object; LuaReadStringMap reads a
// table or container object back as texts.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "script/luafunction.h"

// The texts of the layer's own refusals.
inline constexpr const char kLuaEnumReadOnly[] =
    "sol: cannot modify the elements of an enumeration table";

// The __index of usertype values that have properties (upvalues: type table and getters; without
// properties __index is the type table itself) and their __newindex (upvalues: setters and the
// type name).
int LuaUsertypeIndex(lua_State* L);
int LuaUsertypeNewIndex(lua_State* L);

// Registers T in a state under a script name. Each member is a callable whose first parameter is
// the object (T& or T*), or any other callable for static members; see LuaPushFunction for how
// arguments and results convert. Lua context: run it inside a protected call.
//
//   LuaUsertype<Counter> t(L, "Counter");
//   t.Constructors([] { return std::make_unique<Counter>(); })
//       .Method("add", &Counter::Add)
//       .Property("value", &Counter::Get, &Counter::Set);
//   t.Push();  // the type table, to store wherever scripts should find it
//
// The type table holds the constructors ("new"), the methods and any plain value set on it;
// scripts reach them through the type table and, for methods, through every object. Changing the
// type table later (a member set to nil) changes what every object sees.
template <class T>
class LuaUsertype {
public:
    LuaUsertype(lua_State* L, const char* name);

    // A method (or static function) in the type table; a name beginning with "__" becomes a
    // metamethod of the objects instead (__tostring, __eq, __len, __call, ...).
    template <class F>
    LuaUsertype& Method(const char* name, F f) {
        LuaPushFunction(L, std::move(f));
        StoreMember(name);
        return *this;
    }
    // One name for several callables, chosen by argument count and types.
    template <class... F>
    LuaUsertype& Overloads(const char* name, F... f) {
        return Method(name, LuaOverload(std::move(f)...));
    }
    // "new": factories returning std::unique_ptr<T>, chosen as overloads; the objects they make
    // belong to Lua.
    template <class... F>
    LuaUsertype& Constructors(F... factories) {
        return Method("new", LuaOverload(std::move(factories)...));
    }

    // Properties: obj.name reads through the getter (object → value); obj.name = v writes through
    // the setter (object, value). Assigning a read-only property raises an error, and so does
    // reading a write-only one (it reads as nil).
    template <class G, class S>
    LuaUsertype& Property(const char* name, G getter, S setter) {
        ReadOnly(name, std::move(getter));
        return WriteOnly(name, std::move(setter));
    }
    template <class G>
    LuaUsertype& ReadOnly(const char* name, G getter) {
        if (!hasGetters) IndexThroughGetters();
        getters.Push(L);
        LuaPushFunction(L, std::move(getter));
        lua_setfield(L, -2, name);
        lua_pop(L, 1);
        return *this;
    }
    template <class S>
    LuaUsertype& WriteOnly(const char* name, S setter) {
        setters.Push(L);
        LuaPushFunction(L, std::move(setter));
        lua_setfield(L, -2, name);
        lua_pop(L, 1);
        return *this;
    }

    // A plain value in the type table (LuaNil removes a member).
    template <class V>
    LuaUsertype& Set(const char* name, const V& value) {
        table.Push(L);
        LuaStack<V>::Push(L, value);
        lua_setfield(L, -2, name);
        lua_pop(L, 1);
        return *this;
    }

    // Pushes the type table.
    void Push() const { table.Push(L); }
    const LuaRef& Table() const { return table; }

private:
    // Stores the value on top under name (in the metatable for "__" names) and pops it.
    void StoreMember(const char* name) {
        bool meta = name[0] == '_' && name[1] == '_';
        (meta ? metatable : table).Push(L);
        lua_rotate(L, -2, 1);
        lua_setfield(L, -2, name);
        lua_pop(L, 1);
    }

    // Objects look members up in the type table directly (no function call per look-up) until
    // the first getter is registered; from then on through LuaUsertypeIndex, which also reaches
    // the getters. A "__index" of the caller's own is left in place.
    void IndexThroughGetters() {
        hasGetters = true;
        luaL_checkstack(L, 4, nullptr);
        metatable.Push(L);
        lua_getfield(L, -1, "__index");
        table.Push(L);
        bool plain = lua_rawequal(L, -1, -2);
        lua_pop(L, 2);
        if (plain) {
            table.Push(L);
            getters.Push(L);
            lua_pushcclosure(L, &LuaUsertypeIndex, 2);
            lua_setfield(L, -2, "__index");
        }
        lua_pop(L, 1);
    }

    lua_State* L;
    bool hasGetters = false;
    LuaRef metatable;
    LuaRef table;
    LuaRef getters;
    LuaRef setters;
};

// Gives T its script name for the error texts, once for the process: states are made on several
// threads at once (the extension scripts of each connection), and every state registers a type
// under the same name; the name a state's objects show in Lua is their metatable's own.
template <class T>
void LuaNameType(const char* name) {
    static std::once_flag named;
    std::call_once(named, [name] { LuaTypeTag<T>::name = name; });
}

template <class T>
LuaUsertype<T>::LuaUsertype(lua_State* L, const char* name) : L(L) {
    LuaNameType<T>(name);
    luaL_checkstack(L, 6, nullptr);
    lua_newtable(L);
    table = LuaRef(L, -1);
    lua_newtable(L);
    getters = LuaRef(L, -1);
    lua_newtable(L);
    setters = LuaRef(L, -1);
    lua_pop(L, 3);

    lua_createtable(L, 0, 8);
    lua_pushstring(L, name);
    lua_setfield(L, -2, "__name");
    lua_pushcfunction(L, &LuaObjectGc);
    lua_setfield(L, -2, "__gc");
    table.Push(L);
    lua_setfield(L, -2, "__index");
    setters.Push(L);
    lua_pushstring(L, name);
    lua_pushcclosure(L, &LuaUsertypeNewIndex, 2);
    lua_setfield(L, -2, "__newindex");
    metatable = LuaRef(L, -1);
    // Registering again (a second state, or a fresh registration) replaces the metatable that new
    // objects get; objects made before keep theirs.
    lua_rawsetp(L, LUA_REGISTRYINDEX, &LuaTypeTag<T>::key);
}

// Pushes a read-only table of named integers: reading an unknown key gives nil, pairs() lists
// the entries, and any assignment raises an error. Lua context.
void LuaPushEnum(lua_State* L, std::initializer_list<std::pair<const char*, lua_Integer>> values);

// ---- container objects ----

// A map shown to scripts as an object: c[key] reads (nil when absent), c[key] = v writes (nil
// removes), #c counts, pairs(c) walks the entries in the map's order.
template <class M>
struct LuaContainer {
    using K = typename M::key_type;
    using V = typename M::mapped_type;

    static M& Self(lua_State* L) { return LuaCheckObject<M>(L, 1); }

    static int Index(lua_State* L) {
        return LuaGuard(L, [&] {
            M& m = Self(L);
            if (!LuaStack<K>::Is(L, 2)) return 0;
            auto it = m.find(LuaStack<K>::Check(L, 2));
            if (it == m.end()) return 0;
            return LuaStack<V>::Push(L, it->second);
        });
    }
    static int NewIndex(lua_State* L) {
        return LuaGuard(L, [&] {
            M& m = Self(L);
            K key = LuaStack<K>::Check(L, 2);
            if (lua_isnil(L, 3))
                m.erase(key);
            else
                m[std::move(key)] = LuaStack<V>::Check(L, 3);
            return 0;
        });
    }
    static int Len(lua_State* L) {
        lua_pushinteger(L, lua_Integer(Self(L).size()));
        return 1;
    }
    // next(c, key): the entry after key (the first for nil).
    static int Next(lua_State* L) {
        return LuaGuard(L, [&] {
            M& m = Self(L);
            auto it = m.begin();
            if (!lua_isnoneornil(L, 2)) {
                it = m.find(LuaStack<K>::Check(L, 2));
                if (it != m.end()) ++it;
            }
            if (it == m.end()) return 0;
            LuaStack<K>::Push(L, it->first);
            LuaStack<V>::Push(L, it->second);
            return 2;
        });
    }
    static int Pairs(lua_State* L) {
        Self(L);
        lua_pushcfunction(L, &Next);
        lua_pushvalue(L, 1);
        lua_pushnil(L);
        return 3;
    }

    static void Register(lua_State* L) {
        luaL_checkstack(L, 3, nullptr);
        if (lua_rawgetp(L, LUA_REGISTRYINDEX, &LuaTypeTag<M>::key) == LUA_TTABLE) {
            lua_pop(L, 1);
            return;
        }
        lua_pop(L, 1);
        LuaNameType<M>("container");
        lua_createtable(L, 0, 6);
        const luaL_Reg methods[] = {{"__index", &Index},    {"__newindex", &NewIndex},
                                    {"__len", &Len},        {"__pairs", &Pairs},
                                    {"__gc", &LuaObjectGc}, {nullptr, nullptr}};
        luaL_setfuncs(L, methods, 0);
        lua_pushstring(L, "container");
        lua_setfield(L, -2, "__name");
        lua_rawsetp(L, LUA_REGISTRYINDEX, &LuaTypeTag<M>::key);
    }
};

// Pushes a container object that owns the map. Lua context.
template <class M>
void LuaPushContainer(lua_State* L, std::unique_ptr<M> map) {
    LuaContainer<M>::Register(L);
    LuaPushOwned(L, std::move(map));
}

// Reads a table, or an object that lists its entries through __pairs (a container object), as a
// map from text to text; every key and value is converted as tostring() would. Raises a type
// error for anything else. Lua context.
std::map<std::string, std::string> LuaReadStringMap(lua_State* L, int index);
// True when the value is a table or has a __pairs metamethod.
bool LuaIsContainer(lua_State* L, int index);
