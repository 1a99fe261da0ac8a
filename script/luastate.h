// The core of the Lua binding layer: LuaState owns one interpreter, LuaRef keeps a Lua value alive
// through the registry, LuaError is what the layer throws on the C++ side, and LuaGuard is the one
// edge where a C++ exception inside a bound function becomes a Lua error.
#pragma once

#include <lua5.3/lua.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// The literal prefix of the layer's own error texts, kept because scripts' error reports show it.
inline constexpr const char kLuaErrorPrefix[] = "sol: ";

// A failure reported by Lua (or by a conversion of the layer) on the C++ side.
class LuaError : public std::runtime_error {
public:
    explicit LuaError(const std::string& text, int status = LUA_ERRRUN)
        : std::runtime_error(text), status(status) {}

    // "sol: <status name> error" and, when there is one, ": " and the message.
    static LuaError FromStatus(int status, std::string_view message);
    // "runtime", "syntax", "memory", "gc", "handler", "file", "yielded" or "unknown".
    static const char* StatusName(int status);

    int Status() const { return status; }

private:
    int status;
};

// The message of the error value at index, read without allocating in the Lua state (the caller
// may be outside any protected call): strings and numbers as text, anything else described.
std::string LuaErrorMessage(lua_State* L, int index);

// Raises a Lua error with a plain text (no position prefix). Lua context only.
[[noreturn]] void LuaRaise(lua_State* L, std::string_view text);

// What a bound function throws when Ctrl-C ended its work: the script is to end, not to catch
// the error and go on. LuaGuard raises it through the state's interrupt raiser.
class LuaInterrupted : public std::runtime_error {
public:
    LuaInterrupted() : std::runtime_error("Script interrupted.") {}
};

// Sets the function that ends the script of L's state on Ctrl-C (it raises and never returns).
// Lua context.
void LuaSetInterruptRaiser(lua_State* L, lua_CFunction raiser);
// Calls the state's interrupt raiser; a state without one gets a plain error with the text of
// LuaInterrupted. Lua context only.
[[noreturn]] void LuaRaiseInterrupted(lua_State* L);

// Runs body() (returning the result count of a lua_CFunction) as the body of a bound function.
// A std::exception leaving body becomes a Lua error carrying its text, raised after the catch
// block has been left (LuaInterrupted through LuaRaiseInterrupted). Lua's own errors are not
// std::exceptions and pass through untouched.
template <class Body>
int LuaGuard(lua_State* L, Body&& body) {
    std::string text;
    bool interrupted = false;
    try {
        return body();
    } catch (const LuaInterrupted&) {
        interrupted = true;
    } catch (const std::exception& e) {
        try {
            text = e.what();
        } catch (const std::exception&) {
            text = "out of memory";  // short enough for the small-string buffer
        }
    }
    if (interrupted) LuaRaiseInterrupted(L);
    LuaRaise(L, text);
}

// The message handler of protected calls: the error message followed by a stack traceback. An
// error object with a __tostring metamethod gives its text; any other value that is not a string
// gives "An unknown error has triggered the default error handler".
int LuaTraceback(lua_State* L);

// The shared record that tells references whether their state is still open.
struct LuaStateLink {
    lua_State* L = nullptr;
    // Set once the state's memory is gone (after lua_close); while the state closes, L is
    // already null but the values being finalized are still there.
    bool freed = false;
};

// Runs body(L) as a protected call on L, a thread that is not running. The top nargs values are
// moved into the call: body sees them at 1..nargs. C++ exceptions of body become Lua errors inside
// the call; a failure comes back as LuaError carrying the Lua message and status.
template <class Body>
void LuaProtect(lua_State* L, Body&& body, int nargs = 0);

// One Lua interpreter. Every entry from C++ into Lua that can raise an error goes through
// LuaProtect (or another protected call), so no Lua error unwinds into C++ code that does not
// expect it; the panic handler only stands behind that rule.
class LuaState {
public:
    // Creates the interpreter with the given allocator; Valid() is false when that failed.
    LuaState(lua_Alloc alloc, void* allocData);
    ~LuaState();
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    bool Valid() const { return state != nullptr; }
    lua_State* L() const { return state; }
    const std::shared_ptr<LuaStateLink>& Link() const { return link; }
    // The LuaState that owns a Lua thread of any of its coroutines.
    static LuaState* From(lua_State* L);

    // The thread on which a script function may be called now: the thread of the library call
    // in progress (see LuaEntry); with none, the main thread when nothing runs on it; else null.
    // A coroutine is never kept beyond the call it entered, so this is never a freed thread.
    lua_State* CallbackThread() const;

    // LuaProtect on the main thread.
    template <class Body>
    void Protect(Body&& body) {
        LuaProtect(state, std::forward<Body>(body));
    }

    // Loads and runs a file ("@" plus its path as chunk name) or a text, text or binary chunks.
    // Failure: LuaError with the text "sol: <status> error: <message>".
    void RunFile(const char* path);
    void RunString(std::string_view text, const char* chunkName);
    // Runs the text of a file read by the caller as RunFile would run the file itself: chunk
    // name "@" plus path, a byte-order mark and a first line starting with '#' skipped.
    void RunFileText(std::string_view text, const char* path);

private:
    friend class LuaEntry;
    void RunChunk(int loadStatus);

    lua_State* state = nullptr;
    std::shared_ptr<LuaStateLink> link;
    lua_State* entered = nullptr;  // the thread of the innermost library call in progress
};

// Records L, the thread a bound function was called on, as the thread of the library call in
// progress, and restores the one before when it goes (a Lua error unwinds through it as a C++
// exception). Made around the C++ calls of a bound function that may call script functions.
class LuaEntry {
public:
    explicit LuaEntry(lua_State* L) : owner(LuaState::From(L)), saved(owner->entered) {
        owner->entered = L;
    }
    ~LuaEntry() { owner->entered = saved; }
    LuaEntry(const LuaEntry&) = delete;
    LuaEntry& operator=(const LuaEntry&) = delete;

private:
    LuaState* owner;
    lua_State* saved;
};

template <class Body>
int LuaProtectTrampoline(lua_State* L) {
    auto* body = static_cast<Body*>(lua_touserdata(L, 1));
    lua_remove(L, 1);
    return LuaGuard(L, [&] {
        (*body)(L);
        return 0;
    });
}

template <class Body>
void LuaProtect(lua_State* L, Body&& body, int nargs) {
    using B = std::remove_reference_t<Body>;
    int base = lua_gettop(L) - nargs;
    if (!lua_checkstack(L, 2)) {
        lua_settop(L, base);
        throw LuaError::FromStatus(LUA_ERRMEM, "stack overflow");
    }
    lua_pushcfunction(L, &LuaProtectTrampoline<B>);
    lua_pushlightuserdata(L, const_cast<void*>(static_cast<const void*>(&body)));
    lua_rotate(L, base + 1, 2);
    int status = lua_pcall(L, nargs + 1, 0, 0);
    if (status != LUA_OK) {
        std::string message = LuaErrorMessage(L, -1);
        lua_settop(L, base);
        throw LuaError(message, status);
    }
    lua_settop(L, base);
}

// A Lua value kept alive through the registry. Copies share one reference; the reference is
// released when the last copy goes, or forgotten when the state closed first. Empty (no value)
// is distinct from a reference to nil.
class LuaRef {
public:
    LuaRef() = default;
    // References the value at index. Lua context: creating the reference may raise a memory error.
    LuaRef(lua_State* L, int index);
    // References the top value and pops it. Lua context.
    static LuaRef Pop(lua_State* L);

    bool Valid() const { return cell != nullptr; }
    // The value's Lua type; LUA_TNONE when empty or when the state has closed.
    int Type() const;
    bool IsNil() const { return Type() == LUA_TNIL; }
    // The state's main thread, or null when empty or closed.
    lua_State* State() const { return cell ? cell->link->L : nullptr; }
    // Pushes the value (nil when empty or closed) onto L, a thread of the same state. Needs one
    // free stack slot; never raises.
    void Push(lua_State* L) const {
        if (cell && cell->link->L && cell->ref != LUA_REFNIL)
            lua_rawgeti(L, LUA_REGISTRYINDEX, cell->ref);
        else
            lua_pushnil(L);
    }

    // The value converted to T, in a protected call. Failure: LuaError with the type-check text.
    template <class T>
    T As() const;

    bool operator==(const LuaRef& other) const = default;

private:
    struct Cell {
        std::shared_ptr<LuaStateLink> link;
        int ref = LUA_NOREF;
        ~Cell();
    };
    std::shared_ptr<Cell> cell;
};
