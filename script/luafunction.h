// Functions across the Lua boundary: any C++ callable (function, lambda, member function) pushed
// as a Lua function whose arguments and results convert through LuaStack, overload sets chosen by
// argument count and types, and LuaFunction, a Lua function called from C++ as a protected call
// with the traceback handler, whose results LuaResult holds on the stack.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "script/luastack.h"

// The no-matching-overload text of the layer.
inline constexpr const char kLuaNoMatchingFunction[] =
    "sol: no matching function call takes this number of arguments and the specified types";

// A parameter of this type receives every argument from its position on (it must come last).
struct LuaVariadic {
    lua_State* L = nullptr;
    int first = 1;  // stack index of the first argument it covers
    int Count() const { return lua_gettop(L) >= first ? lua_gettop(L) - first + 1 : 0; }
    int Index(int i) const { return first + i; }
};

// ---- signatures ----

template <class M>
struct LuaMemberSignature;
#define Z8_LUA_MEMBER_SIG(QUAL)                            \
    template <class R, class C, class... A>                \
    struct LuaMemberSignature<R (C::*)(A...) QUAL> {       \
        using Ret = R;                                     \
        using Self = C;                                    \
        using Params = std::tuple<A...>;                   \
        static constexpr bool kConst = false;              \
    };                                                     \
    template <class R, class C, class... A>                \
    struct LuaMemberSignature<R (C::*)(A...) const QUAL> { \
        using Ret = R;                                     \
        using Self = const C;                              \
        using Params = std::tuple<A...>;                   \
        static constexpr bool kConst = true;               \
    };
Z8_LUA_MEMBER_SIG()
Z8_LUA_MEMBER_SIG(noexcept)
#undef Z8_LUA_MEMBER_SIG

// Ret and Args (a tuple of parameter types) of a callable. A member function takes its object
// as first parameter (by reference); a lambda's own closure is not a parameter.
template <class F, class = void>
struct LuaSignature;
template <class R, class... A>
struct LuaSignature<R (*)(A...)> {
    using Ret = R;
    using Args = std::tuple<A...>;
};
template <class R, class... A>
struct LuaSignature<R (*)(A...) noexcept> : LuaSignature<R (*)(A...)> {};
template <class F>
struct LuaSignature<F, std::enable_if_t<std::is_member_function_pointer_v<F>>> {
    using M = LuaMemberSignature<F>;
    using Ret = typename M::Ret;
    using Args = decltype(std::tuple_cat(std::declval<std::tuple<typename M::Self&>>(),
                                         std::declval<typename M::Params>()));
};
template <class F>
struct LuaSignature<F, std::enable_if_t<std::is_class_v<F>>> {
    using M = LuaMemberSignature<decltype(&F::operator())>;
    using Ret = typename M::Ret;
    using Args = typename M::Params;
};

// ---- arguments ----

template <class A>
struct LuaArg {
    using D = std::remove_cvref_t<A>;
    static constexpr bool kState = std::is_same_v<D, lua_State*>;
    static constexpr bool kVariadic = std::is_same_v<D, LuaVariadic>;
    // How many stack slots the parameter takes.
    static constexpr int kSlots = (kState || kVariadic) ? 0 : 1;

    static decltype(auto) Get(lua_State* L, int index) {
        if constexpr (kState)
            return L;
        else if constexpr (kVariadic)
            return LuaVariadic{L, index};
        else
            return LuaStack<D>::Check(L, index);
    }
    static bool Is(lua_State* L, int index) {
        if constexpr (kState || kVariadic)
            return true;
        else
            return LuaStack<D>::Is(L, index);
    }
    using Stored = decltype(Get(nullptr, 0));
};

template <class Args>
struct LuaArgs;
template <class... A>
struct LuaArgs<std::tuple<A...>> {
    static constexpr int kSlots = (0 + ... + LuaArg<A>::kSlots);
    static constexpr bool kVariadic = (false || ... || LuaArg<A>::kVariadic);
    using Stored = std::tuple<typename LuaArg<A>::Stored...>;

    // Stack index of each parameter, counting from first.
    static constexpr std::array<int, sizeof...(A) + 1> Offsets() {
        std::array<int, sizeof...(A) + 1> out{};
        int at = 0, i = 0;
        ((out[i++] = at, at += LuaArg<A>::kSlots), ...);
        out[sizeof...(A)] = at;
        return out;
    }

    template <size_t... I>
    static bool Match([[maybe_unused]] lua_State* L, [[maybe_unused]] int first,
                      std::index_sequence<I...>) {
        [[maybe_unused]] constexpr auto offsets = Offsets();
        return (true && ... && LuaArg<A>::Is(L, first + offsets[I]));
    }
    static bool Match(lua_State* L, int first) {
        int given = lua_gettop(L) - first + 1;
        if (kVariadic ? given < kSlots : given != kSlots) return false;
        return Match(L, first, std::index_sequence_for<A...>());
    }

    template <size_t... I>
    static Stored Read([[maybe_unused]] lua_State* L, [[maybe_unused]] int first,
                       std::index_sequence<I...>) {
        [[maybe_unused]] constexpr auto offsets = Offsets();
        // A braced list converts left to right, so errors name the first bad argument.
        return Stored{LuaArg<A>::Get(L, first + offsets[I])...};
    }
};

// Calls f with the arguments from stack index first on and pushes its results; returns their
// count. The exact signature int(lua_State*) is a raw Lua C function and returns its own count.
template <class F>
int LuaCallWith(lua_State* L, F& f, int first) {
    using Sig = LuaSignature<std::decay_t<F>>;
    using R = typename Sig::Ret;
    using Args = LuaArgs<typename Sig::Args>;
    if constexpr (std::is_same_v<typename Sig::Args, std::tuple<lua_State*>> &&
                  std::is_same_v<R, int>) {
        return f(L);
    } else {
        auto args =
            Args::Read(L, first, std::make_index_sequence<std::tuple_size_v<typename Sig::Args>>());
        if constexpr (std::is_void_v<R>) {
            std::apply([&](auto&&... a) { std::invoke(f, std::forward<decltype(a)>(a)...); },
                       std::move(args));
            return 0;
        } else {
            // Results are held by value; a reference result is copied first.
            std::decay_t<R> r = std::apply(
                [&](auto&&... a) -> R { return std::invoke(f, std::forward<decltype(a)>(a)...); },
                std::move(args));
            return LuaStack<std::decay_t<R>>::Push(L, std::move(r));
        }
    }
}

// A set of callables behind one Lua function: the first whose parameter count equals the number
// of arguments and whose argument types all match is called.
template <class... F>
struct LuaOverloadSet {
    std::tuple<F...> functions;
};
template <class... F>
LuaOverloadSet<std::decay_t<F>...> LuaOverload(F&&... f) {
    return {std::tuple<std::decay_t<F>...>(std::forward<F>(f)...)};
}

template <class F>
bool LuaTryCall(lua_State* L, F& f, int first, int* results) {
    using Args = LuaArgs<typename LuaSignature<std::decay_t<F>>::Args>;
    if (!Args::Match(L, first)) return false;
    *results = LuaCallWith(L, f, first);
    return true;
}

template <class... F>
int LuaCallWith(lua_State* L, LuaOverloadSet<F...>& set, int first) {
    int results = 0;
    bool called =
        std::apply([&](auto&... f) { return (false || ... || LuaTryCall(L, f, first, &results)); },
                   set.functions);
    if (!called) LuaRaise(L, kLuaNoMatchingFunction);
    return results;
}

// ---- pushing functions ----

template <class F>
struct LuaCallableTag {
    static inline char key = 0;
};

template <class F>
int LuaDestroyCallable(lua_State* L) {
    static_cast<F*>(lua_touserdata(L, 1))->~F();
    return 0;
}

template <class F>
int LuaInvoke(lua_State* L) {
    F& f = *static_cast<F*>(lua_touserdata(L, lua_upvalueindex(1)));
    return LuaGuard(L, [&] { return LuaCallWith(L, f, 1); });
}

// Pushes a Lua function that calls f. A plain lua_CFunction is pushed as it is; any other
// callable is kept in a userdata upvalue (destroyed with it). Lua context.
template <class F>
struct LuaIsRawFunction
    : std::is_same<typename LuaSignature<std::decay_t<F>>::Args, std::tuple<lua_State*>> {};

template <class F>
void LuaPushFunction(lua_State* L, F f) {
    if constexpr (std::conjunction_v<std::is_convertible<F, lua_CFunction>, LuaIsRawFunction<F>>) {
        lua_pushcfunction(L, static_cast<lua_CFunction>(f));
    } else {
        luaL_checkstack(L, 3, nullptr);
        void* memory = lua_newuserdata(L, sizeof(F));
        new (memory) F(std::move(f));
        if constexpr (!std::is_trivially_destructible_v<F>) {
            if (lua_rawgetp(L, LUA_REGISTRYINDEX, &LuaCallableTag<F>::key) != LUA_TTABLE) {
                lua_pop(L, 1);
                lua_createtable(L, 0, 1);
                lua_pushcfunction(L, &LuaDestroyCallable<F>);
                lua_setfield(L, -2, "__gc");
                lua_pushvalue(L, -1);
                lua_rawsetp(L, LUA_REGISTRYINDEX, &LuaCallableTag<F>::key);
            }
            lua_setmetatable(L, -2);
        }
        lua_pushcclosure(L, &LuaInvoke<F>, 1);
    }
}

template <class... F>
struct LuaStack<LuaOverloadSet<F...>> {
    static int Push(lua_State* L, LuaOverloadSet<F...> set) {
        LuaPushFunction(L, std::move(set));
        return 1;
    }
};

// ---- calling Lua from C++ ----

// The failures of a call before it starts, thrown out of line to keep the calls small.
[[noreturn]] void LuaThrowNoState();
[[noreturn]] void LuaThrowStackOverflow();

// The results of one protected call, left on the stack of the thread that ran it until this
// object goes (several at once go in the reverse order of their calls). On failure it holds the
// error text (the message with its traceback).
class LuaResult {
public:
    // The traceback handler sits at base + 1, the results (or the error) above it.
    LuaResult(lua_State* L, int base, int status)
        : L(L), base(base), first(base + 2), status(status) {
        if (status == LUA_OK)
            count = lua_gettop(L) - base - 1;
        else
            TakeError();
    }
    ~LuaResult() {
        if (L) lua_settop(L, base);
    }
    LuaResult(LuaResult&& other) noexcept;
    LuaResult(const LuaResult&) = delete;
    LuaResult& operator=(const LuaResult&) = delete;

    bool Ok() const { return status == LUA_OK; }
    int Status() const { return status; }
    const std::string& ErrorText() const;
    int Count() const { return count; }
    // The stack index of result i (from 0).
    int Index(int i) const { return first + i; }
    lua_State* State() const { return L; }

    // Result i converted to T; an absent result reads as nil. Failure: LuaError.
    template <class T>
    T Get(int i = 0) const {
        if (i >= 0 && i < count) return LuaRead<T>(L, first + i);
        if (!lua_checkstack(L, 1)) LuaThrowStackOverflow();
        lua_pushnil(L);
        return LuaReadTop<T>(L);
    }

private:
    void TakeError();

    lua_State* L = nullptr;
    int base = 0;
    int first = 0;
    int count = 0;
    int status = LUA_OK;
    std::optional<std::string> error;  // set on failure only: a success never builds a string
};

// Values that can be pushed from C++ code outside a protected call: they never allocate.
template <class T>
inline constexpr bool kLuaPushNoAlloc = std::is_arithmetic_v<T> || std::is_enum_v<T> ||
                                        std::is_same_v<T, LuaNilType> || std::is_same_v<T, LuaRef>;

// A Lua function held by reference and called from C++.
class LuaFunction {
public:
    LuaFunction() = default;
    explicit LuaFunction(LuaRef ref) : ref(std::move(ref)) {}

    bool Valid() const { return ref.Type() == LUA_TFUNCTION; }
    const LuaRef& Ref() const { return ref; }

    // Calls the function with args as a protected call with the traceback handler, on the state's
    // main thread (Call) or on a thread of the caller's choosing that is not suspended (CallOn).
    template <class... A>
    LuaResult Call(A&&... args) const {
        return CallOn(ref.State(), std::forward<A>(args)...);
    }
    template <class... A>
    LuaResult CallOn(lua_State* L, A&&... args) const;

private:
    template <class... A>
    struct Pack {
        const LuaRef* function;
        std::tuple<A&&...> args;
    };
    template <class... A>
    static int Trampoline(lua_State* L);

    LuaRef ref;
};

template <class... A>
int LuaFunction::Trampoline(lua_State* L) {
    auto* pack = static_cast<Pack<A...>*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    return LuaGuard(L, [&] {
        luaL_checkstack(L, int(sizeof...(A)) + 1, nullptr);
        pack->function->Push(L);
        std::apply([L](auto&&... a) { (LuaStack<std::decay_t<decltype(a)>>::Push(L, a), ...); },
                   pack->args);
        lua_call(L, int(sizeof...(A)), LUA_MULTRET);
        return lua_gettop(L);
    });
}

template <class... A>
LuaResult LuaFunction::CallOn(lua_State* L, A&&... args) const {
    if (!L) LuaThrowNoState();
    int base = lua_gettop(L);
    if (!lua_checkstack(L, int(sizeof...(A)) + 3)) LuaThrowStackOverflow();
    lua_pushcfunction(L, &LuaTraceback);
    int status;
    if constexpr ((true && ... && kLuaPushNoAlloc<std::decay_t<A>>)) {
        ref.Push(L);
        (LuaStack<std::decay_t<A>>::Push(L, args), ...);
        status = lua_pcall(L, int(sizeof...(A)), LUA_MULTRET, base + 1);
    } else {
        // Pushing these arguments may allocate: do it inside the protected call.
        Pack<A...> pack{&ref, std::forward_as_tuple(std::forward<A>(args)...)};
        lua_pushcfunction(L, &Trampoline<A...>);
        lua_pushlightuserdata(L, &pack);
        status = lua_pcall(L, 1, LUA_MULTRET, base + 1);
    }
    return LuaResult(L, base, status);
}
