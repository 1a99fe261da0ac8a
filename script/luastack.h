// LuaStack<T>: how a C++ value goes onto the Lua stack and comes back, for numbers, booleans,
// texts, references, optional values, containers (as tables) and registered usertypes (as boxed
// objects, owned by Lua or borrowed). Conversions check types strictly: a number is not a text.
#pragma once

#include <climits>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "script/luastate.h"
#include "support/strbuf.h"

// "stack index <i>, expected <what>, received <type>": the layer's type-check text. It reads the
// value's type only, so it is safe outside a protected call.
std::string LuaTypeErrorText(lua_State* L, int index, const char* expected);
// Raises the type-check error in Lua. Lua context only.
[[noreturn]] void LuaTypeError(lua_State* L, int index, const char* expected);
// Throws the type-check error as LuaError, on the C++ side. Out of line, so that the reads that
// may throw it stay small enough to be inlined.
[[noreturn]] void LuaThrowTypeError(lua_State* L, int index, const char* expected);

// Pushes nil.
struct LuaNilType {};
inline constexpr LuaNilType LuaNil{};

// Primary template: a registered usertype (see luausertype.h for registering one).
template <class T, class Enable = void>
struct LuaStack;

// ---- boxed objects (usertypes) ----

// The userdata block of every usertype value: the object, and what destroys it when Lua owns it
// (null for a borrowed object; the holder is the object itself or a shared pointer to it).
struct LuaObjectBox {
    void* object = nullptr;
    void* holder = nullptr;
    void (*destroy)(void* holder) = nullptr;
};

// Per-type identity: the address of `key` names the type's metatable in the registry; `name` is
// the script name given at registration, used in error texts.
template <class T>
struct LuaTypeTag {
    static inline char key = 0;
    static inline std::string name = "userdata";
};

// The __gc of every usertype value.
int LuaObjectGc(lua_State* L);

template <class T>
void LuaDeleteOwned(void* holder) {
    delete static_cast<T*>(holder);
}
template <class T>
void LuaDeleteShared(void* holder) {
    delete static_cast<std::shared_ptr<T>*>(holder);
}

// The object of a T box at index, or null (not a T box, or emptied). Needs two free stack slots.
template <class T>
T* LuaToObject(lua_State* L, int index) {
    auto* box = static_cast<LuaObjectBox*>(lua_touserdata(L, index));
    if (!box || lua_rawlen(L, index) != sizeof(LuaObjectBox) || !lua_getmetatable(L, index))
        return nullptr;
    lua_rawgetp(L, LUA_REGISTRYINDEX, &LuaTypeTag<T>::key);
    // Both are tables when T is registered (an unregistered T gives nil, never equal to the
    // metatable); comparing their addresses is cheaper than lua_rawequal.
    bool same = lua_topointer(L, -1) == lua_topointer(L, -2);
    lua_pop(L, 2);
    return same ? static_cast<T*>(box->object) : nullptr;
}

// Pushes an empty box carrying T's metatable and returns it for the caller to fill (nothing
// that allocates may come between). Raises an error when T was never registered in this state.
template <class T>
LuaObjectBox* LuaNewBox(lua_State* L) {
    luaL_checkstack(L, 3, nullptr);
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &LuaTypeTag<T>::key) != LUA_TTABLE)
        LuaRaise(L, std::string(kLuaErrorPrefix) + "usertype '" + LuaTypeTag<T>::name +
                        "' is not registered in this state");
    auto* box = static_cast<LuaObjectBox*>(lua_newuserdata(L, sizeof(LuaObjectBox)));
    *box = LuaObjectBox();
    lua_rotate(L, -2, 1);  // the box below the metatable
    lua_setmetatable(L, -2);
    return box;
}

// Pushes a box that owns object. Until the box exists the unique_ptr keeps the object, so a
// memory error on the way frees it while the error unwinds.
template <class T>
void LuaPushOwned(lua_State* L, std::unique_ptr<T> object) {
    if (!object) {
        lua_pushnil(L);
        return;
    }
    LuaObjectBox* box = LuaNewBox<T>(L);
    box->object = box->holder = object.release();
    box->destroy = &LuaDeleteOwned<T>;
}

// Pushes a box that borrows object (null: nil); Lua never deletes it.
template <class T>
void LuaPushBorrowed(lua_State* L, T* object) {
    if (!object) {
        lua_pushnil(L);
        return;
    }
    LuaNewBox<T>(L)->object = object;
}

// Takes an owned object out of its box (the box becomes empty; later use raises an error).
// Null when the value is not a T box that owns its object.
template <class T>
std::unique_ptr<T> LuaReleaseOwned(lua_State* L, int index) {
    T* object = LuaToObject<T>(L, index);
    if (!object) return nullptr;
    auto* box = static_cast<LuaObjectBox*>(lua_touserdata(L, index));
    if (box->destroy != &LuaDeleteOwned<T>) return nullptr;
    box->object = box->holder = nullptr;
    box->destroy = nullptr;
    return std::unique_ptr<T>(object);
}

template <class T>
T& LuaCheckObject(lua_State* L, int index) {
    T* object = LuaToObject<T>(L, index);
    if (!object) LuaTypeError(L, index, LuaTypeTag<T>::name.c_str());
    return *object;
}

// A usertype by reference: arguments are the boxed object itself; a returned value is copied
// into a new box owned by Lua.
template <class T, class Enable>
struct LuaStack {
    static_assert(std::is_class_v<T>, "no conversion of this type to or from Lua");
    static bool Is(lua_State* L, int i) { return LuaToObject<T>(L, i) != nullptr; }
    static T& Check(lua_State* L, int i) { return LuaCheckObject<T>(L, i); }
    static int Push(lua_State* L, const T& value) {
        LuaPushOwned(L, std::make_unique<T>(value));
        return 1;
    }
    static int Push(lua_State* L, T&& value) {
        LuaPushOwned(L, std::make_unique<T>(std::move(value)));
        return 1;
    }
};

// A usertype by pointer: nil stands for null; a pushed pointer is borrowed, never deleted by Lua.
template <class T>
struct LuaStack<T*, std::enable_if_t<std::is_class_v<T>>> {
    using U = std::remove_const_t<T>;
    static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || LuaToObject<U>(L, i); }
    static T* Check(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return nullptr;
        return &LuaCheckObject<U>(L, i);
    }
    static int Push(lua_State* L, T* object) {
        if (!object)
            lua_pushnil(L);
        else
            LuaPushBorrowed<U>(L, const_cast<U*>(object));
        return 1;
    }
};

template <class T>
struct LuaStack<std::unique_ptr<T>> {
    static int Push(lua_State* L, std::unique_ptr<T> object) {
        LuaPushOwned(L, std::move(object));
        return 1;
    }
};

template <class T>
struct LuaStack<std::shared_ptr<T>> {
    static int Push(lua_State* L, const std::shared_ptr<T>& object) {
        if (!object) {
            lua_pushnil(L);
            return 1;
        }
        auto holder = std::make_unique<std::shared_ptr<T>>(object);
        LuaObjectBox* box = LuaNewBox<T>(L);
        box->object = object.get();
        box->holder = holder.release();
        box->destroy = &LuaDeleteShared<T>;
        return 1;
    }
};

// ---- plain values ----

template <>
struct LuaStack<LuaNilType> {
    static int Push(lua_State* L, LuaNilType) {
        lua_pushnil(L);
        return 1;
    }
};

template <>
struct LuaStack<bool> {
    static constexpr bool kNoAlloc = true;
    static constexpr const char* kName = "boolean";
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TBOOLEAN; }
    static bool Get(lua_State* L, int i) { return lua_toboolean(L, i) != 0; }
    static bool Check(lua_State* L, int i) {
        if (!Is(L, i)) LuaTypeError(L, i, "boolean");
        return Get(L, i);
    }
    static int Push(lua_State* L, bool v) {
        lua_pushboolean(L, v);
        return 1;
    }
};

// Integers (and enumerations, through their underlying type): Lua integers, or floats with an
// integral value; values outside the C++ type's range are refused.
template <class T>
struct LuaStack<
    T, std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>>> {
    static constexpr bool kNoAlloc = true;
    static constexpr const char* kName = "integer";
    using I = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>,
                                          std::type_identity<T>>::type;
    static bool Is(lua_State* L, int i) {
        if (lua_type(L, i) != LUA_TNUMBER) return false;
        int ok = 0;
        lua_Integer n = lua_tointegerx(L, i, &ok);
        if (!ok) return false;
        if constexpr (std::is_signed_v<I>)
            return n >= lua_Integer(std::numeric_limits<I>::min()) &&
                   n <= lua_Integer(std::numeric_limits<I>::max());
        else if constexpr (sizeof(I) < sizeof(lua_Integer))
            return n >= 0 && n <= lua_Integer(std::numeric_limits<I>::max());
        else
            return n >= 0;
    }
    static T Get(lua_State* L, int i) { return T(I(lua_tointeger(L, i))); }
    static T Check(lua_State* L, int i) {
        T value;
        if (!TryGet(L, i, &value)) LuaTypeError(L, i, "integer");
        return value;
    }
    // Is and Get in one step.
    static bool TryGet(lua_State* L, int i, T* out) {
        if (lua_type(L, i) != LUA_TNUMBER) return false;
        int ok = 0;
        lua_Integer n = lua_tointegerx(L, i, &ok);
        if (!ok) return false;
        if constexpr (std::is_signed_v<I>) {
            if (n < lua_Integer(std::numeric_limits<I>::min()) ||
                n > lua_Integer(std::numeric_limits<I>::max()))
                return false;
        } else if constexpr (sizeof(I) < sizeof(lua_Integer)) {
            if (n < 0 || n > lua_Integer(std::numeric_limits<I>::max())) return false;
        } else if (n < 0) {
            return false;
        }
        *out = T(I(n));
        return true;
    }
    static int Push(lua_State* L, T v) {
        lua_pushinteger(L, lua_Integer(I(v)));
        return 1;
    }
};

template <class T>
struct LuaStack<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static constexpr bool kNoAlloc = true;
    static constexpr const char* kName = "number";
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
    static T Get(lua_State* L, int i) { return T(lua_tonumber(L, i)); }
    static T Check(lua_State* L, int i) {
        if (!Is(L, i)) LuaTypeError(L, i, "number");
        return Get(L, i);
    }
    static int Push(lua_State* L, T v) {
        lua_pushnumber(L, lua_Number(v));
        return 1;
    }
};

// Texts must be Lua strings (a number is refused); reading one never allocates.
template <>
struct LuaStack<const char*> {
    static constexpr bool kNoAlloc = true;
    static constexpr const char* kName = "string";
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static const char* Get(lua_State* L, int i) { return lua_tostring(L, i); }
    static const char* Check(lua_State* L, int i) {
        if (!Is(L, i)) LuaTypeError(L, i, "string");
        return Get(L, i);
    }
    static int Push(lua_State* L, const char* s) {
        if (s)
            lua_pushstring(L, s);
        else
            lua_pushnil(L);
        return 1;
    }
};
template <>
struct LuaStack<char*> : LuaStack<const char*> {};

// A text handed on as a C string, to code that reads it up to its first NUL byte. A Lua string
// holding a NUL byte would be cut short there without a word, so it is refused with an argument
// error instead.
struct LuaCText {
    const char* text;
    size_t length;
};
template <>
struct LuaStack<LuaCText> {
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static LuaCText Check(lua_State* L, int i) {
        if (!Is(L, i)) LuaTypeError(L, i, "string");
        size_t n = 0;
        const char* s = lua_tolstring(L, i, &n);
        if (std::memchr(s, 0, n)) luaL_argerror(L, i, "text contains a NUL byte");
        return LuaCText{s, n};
    }
};

template <>
struct LuaStack<std::string_view> {
    static constexpr bool kNoAlloc = true;
    static constexpr const char* kName = "string";
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static std::string_view Get(lua_State* L, int i) {
        size_t n = 0;
        const char* s = lua_tolstring(L, i, &n);
        return std::string_view(s, n);
    }
    static std::string_view Check(lua_State* L, int i) {
        if (!Is(L, i)) LuaTypeError(L, i, "string");
        return Get(L, i);
    }
    static int Push(lua_State* L, std::string_view s) {
        lua_pushlstring(L, s.data(), s.size());
        return 1;
    }
};

template <>
struct LuaStack<std::string> {
    static constexpr bool kNoAlloc = true;
    static constexpr const char* kName = "string";
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static std::string Get(lua_State* L, int i) {
        return std::string(LuaStack<std::string_view>::Get(L, i));
    }
    static std::string Check(lua_State* L, int i) {
        if (!Is(L, i)) LuaTypeError(L, i, "string");
        return Get(L, i);
    }
    static int Push(lua_State* L, const std::string& s) {
        lua_pushlstring(L, s.data(), s.size());
        return 1;
    }
};

// StrPtr arguments view the Lua string, which stays on the stack during the call.
template <>
struct LuaStack<StrPtr> {
    static bool Is(lua_State* L, int i) {
        return lua_type(L, i) == LUA_TSTRING && lua_rawlen(L, i) <= UINT32_MAX - 1;
    }
    static StrPtr Check(lua_State* L, int i) {
        if (!Is(L, i)) LuaTypeError(L, i, "string");
        size_t n = 0;
        const char* s = lua_tolstring(L, i, &n);
        return StrPtr(s, uint32_t(n));
    }
    static int Push(lua_State* L, const StrPtr& s) {
        lua_pushlstring(L, s.Text(), s.Length());
        return 1;
    }
};

template <>
struct LuaStack<StrBuf> {
    static bool Is(lua_State* L, int i) { return LuaStack<StrPtr>::Is(L, i); }
    static StrBuf Check(lua_State* L, int i) { return StrBuf(LuaStack<StrPtr>::Check(L, i)); }
    static int Push(lua_State* L, const StrPtr& s) { return LuaStack<StrPtr>::Push(L, s); }
};

// A reference to any value (nil when the argument is absent).
template <>
struct LuaStack<LuaRef> {
    static bool Is(lua_State*, int) { return true; }
    static LuaRef Check(lua_State* L, int i) {
        if (lua_isnone(L, i)) {
            lua_pushnil(L);
            return LuaRef::Pop(L);
        }
        return LuaRef(L, i);
    }
    static int Push(lua_State* L, const LuaRef& r) {
        r.Push(L);
        return 1;
    }
};

// An absent or nil argument gives no value.
template <class T>
struct LuaStack<std::optional<T>> {
    static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || LuaStack<T>::Is(L, i); }
    static std::optional<T> Check(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return std::nullopt;
        return LuaStack<T>::Check(L, i);
    }
    static int Push(lua_State* L, const std::optional<T>& v) {
        if (!v) {
            lua_pushnil(L);
            return 1;
        }
        return LuaStack<T>::Push(L, *v);
    }
};

// ---- containers as tables ----

// A sequence is a table with the values at 1..n.
template <class T>
struct LuaStack<std::vector<T>> {
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TTABLE; }
    static std::vector<T> Check(lua_State* L, int i) {
        if (!Is(L, i)) LuaTypeError(L, i, "table");
        i = lua_absindex(L, i);
        std::vector<T> out;
        lua_Integer n = lua_Integer(lua_rawlen(L, i));
        luaL_checkstack(L, 2, nullptr);
        for (lua_Integer k = 1; k <= n; ++k) {
            lua_rawgeti(L, i, k);
            out.push_back(LuaStack<T>::Check(L, lua_gettop(L)));
            lua_pop(L, 1);
        }
        return out;
    }
    static int Push(lua_State* L, const std::vector<T>& v) {
        luaL_checkstack(L, 3, nullptr);
        lua_createtable(L, int(v.size() > INT_MAX ? INT_MAX : v.size()), 0);
        lua_Integer k = 0;
        for (const T& e : v) {
            LuaStack<T>::Push(L, e);
            lua_rawseti(L, -2, ++k);
        }
        return 1;
    }
};

// A map is a table keyed by its keys; reading one checks every key and value strictly.
template <class M>
struct LuaMapStack {
    using K = typename M::key_type;
    using V = typename M::mapped_type;
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TTABLE; }
    static M Check(lua_State* L, int i) {
        if (!Is(L, i)) LuaTypeError(L, i, "table");
        i = lua_absindex(L, i);
        M out;
        luaL_checkstack(L, 3, nullptr);
        lua_pushnil(L);
        while (lua_next(L, i)) {
            int top = lua_gettop(L);
            // Strict checks never convert the key in place, which would confuse lua_next.
            K k = LuaStack<K>::Check(L, top - 1);
            out[std::move(k)] = LuaStack<V>::Check(L, top);
            lua_pop(L, 1);
        }
        return out;
    }
    static int Push(lua_State* L, const M& m) {
        luaL_checkstack(L, 4, nullptr);
        lua_createtable(L, 0, int(m.size() > INT_MAX ? INT_MAX : m.size()));
        for (const auto& [k, v] : m) {
            LuaStack<K>::Push(L, k);
            LuaStack<V>::Push(L, v);
            lua_rawset(L, -3);
        }
        return 1;
    }
};
template <class K, class V, class C, class A>
struct LuaStack<std::map<K, V, C, A>> : LuaMapStack<std::map<K, V, C, A>> {};
template <class K, class V, class H, class E, class A>
struct LuaStack<std::unordered_map<K, V, H, E, A>>
    : LuaMapStack<std::unordered_map<K, V, H, E, A>> {};

// Several results at once.
template <class... T>
struct LuaStack<std::tuple<T...>> {
    static int Push(lua_State* L, const std::tuple<T...>& values) {
        luaL_checkstack(L, int(sizeof...(T)), nullptr);
        return std::apply(
            [L](const T&... v) { return (0 + ... + LuaStack<std::decay_t<T>>::Push(L, v)); },
            values);
    }
};

// ---- conversions from the C++ side ----

// True when reading T from the stack neither allocates nor raises once Is has answered true.
template <class T, class = void>
struct LuaNoAllocRead : std::false_type {};
template <class T>
struct LuaNoAllocRead<T, std::enable_if_t<LuaStack<T>::kNoAlloc>> : std::true_type {};

// Reads the value at index as T from C++ code outside any protected call, on a thread that is
// not running. Simple values are read directly; anything else is converted inside a protected
// call. Failure: LuaError with the type-check text.
template <class T>
T LuaRead(lua_State* L, int index) {
    if constexpr (requires(T * out) { LuaStack<T>::TryGet(L, index, out); }) {
        T value;
        if (!LuaStack<T>::TryGet(L, index, &value)) LuaThrowTypeError(L, index, LuaStack<T>::kName);
        return value;
    } else if constexpr (LuaNoAllocRead<T>::value) {
        if (!LuaStack<T>::Is(L, index)) LuaThrowTypeError(L, index, LuaStack<T>::kName);
        return LuaStack<T>::Get(L, index);
    } else {
        std::optional<T> out;
        if (!lua_checkstack(L, 1)) throw LuaError::FromStatus(LUA_ERRMEM, "stack overflow");
        lua_pushvalue(L, index);
        LuaProtect(
            L, [&](lua_State* P) { out.emplace(LuaStack<T>::Check(P, 1)); }, 1);
        return std::move(*out);
    }
}

// Reads the value on top of L as T (as LuaRead does) and pops it, also when the read fails.
template <class T>
T LuaReadTop(lua_State* L) {
    struct PopTop {
        lua_State* L;
        ~PopTop() { lua_pop(L, 1); }
    } pop{L};
    return LuaRead<T>(L, -1);
}

template <class T>
T LuaRef::As() const {
    lua_State* L = State();
    if (!L) throw LuaError(std::string(kLuaErrorPrefix) + "reference to a closed or empty state");
    if (!lua_checkstack(L, 1)) throw LuaError::FromStatus(LUA_ERRMEM, "stack overflow");
    Push(L);
    return LuaReadTop<T>(L);
}
