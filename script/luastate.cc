// LuaState, LuaRef and LuaError: creating and closing the interpreter with the layer's panic and
// traceback handlers, registry references that survive the state safely, and the error texts.
#include "script/luastate.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- LuaError ----

const char* LuaError::StatusName(int status) {
    switch (status) {
        case LUA_OK:
            return "ok";
        case LUA_YIELD:
            return "yielded";
        case LUA_ERRRUN:
            return "runtime";
        case LUA_ERRSYNTAX:
            return "syntax";
        case LUA_ERRMEM:
            return "memory";
        case LUA_ERRGCMM:
            return "gc";
        case LUA_ERRERR:
            return "handler";
        case LUA_ERRFILE:
            return "file";
        default:
            return "unknown";
    }
}

LuaError LuaError::FromStatus(int status, std::string_view message) {
    std::string text = kLuaErrorPrefix;
    text += StatusName(status);
    text += " error";
    if (!message.empty()) {
        text += ": ";
        text += message;
    }
    return LuaError(text, status);
}

std::string LuaErrorMessage(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TSTRING: {
            size_t n = 0;
            const char* s = lua_tolstring(L, index, &n);
            return std::string(s, n);
        }
        case LUA_TNUMBER: {
            // lua_tolstring would convert the value in place, which allocates in the state.
            char buf[64];
            if (lua_isinteger(L, index))
                std::snprintf(buf, sizeof buf, "%" PRId64, (int64_t)lua_tointeger(L, index));
            else
                std::snprintf(buf, sizeof buf, "%.14g", (double)lua_tonumber(L, index));
            return buf;
        }
        case LUA_TNONE:
            return std::string();
        default:
            return std::string("(error object is a ") + lua_typename(L, lua_type(L, index)) +
                   " value)";
    }
}

void LuaRaise(lua_State* L, std::string_view text) {
    lua_pushlstring(L, text.data(), text.size());
    lua_error(L);
    std::abort();  // lua_error never returns
}

namespace {
// The registry key of the interrupt raiser.
const char interruptRaiserKey = 0;
}  // namespace

void LuaSetInterruptRaiser(lua_State* L, lua_CFunction raiser) {
    lua_pushcfunction(L, raiser);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &interruptRaiserKey);
}

void LuaRaiseInterrupted(lua_State* L) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &interruptRaiserKey) == LUA_TFUNCTION)
        lua_call(L, 0, 0);  // raises
    else
        lua_pop(L, 1);
    LuaRaise(L, LuaInterrupted().what());
}

int LuaTraceback(lua_State* L) {
    const char* message = nullptr;
    if (lua_type(L, 1) == LUA_TSTRING)
        message = lua_tostring(L, 1);
    else if (luaL_getmetafield(L, 1, "__tostring") != LUA_TNIL)
        message = luaL_tolstring(L, 1, nullptr);  // an error object that describes itself
    if (!message) message = "An unknown error has triggered the default error handler";
    luaL_traceback(L, L, message, 1);
    return 1;
}

// ---- LuaState ----

namespace {

// An error raised outside any protected call ends up here: turn it into a C++ exception for the
// nearest C++ caller instead of letting Lua abort the process.
int Panic(lua_State* L) {
    const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
    throw LuaError(message ? message : "An unexpected error occurred and panic has been invoked");
}

}  // namespace

LuaState::LuaState(lua_Alloc alloc, void* allocData) {
    state = lua_newstate(alloc, allocData);
    if (!state) return;
    link = std::make_shared<LuaStateLink>();
    link->L = state;
    // Every thread of the state copies the main thread's extra space, so any coroutine finds its
    // owner here.
    *static_cast<LuaState**>(lua_getextraspace(state)) = this;
    lua_atpanic(state, Panic);
}

LuaState::~LuaState() {
    if (!state) return;
    // References still held elsewhere must not touch the registry once closing begins:
    // finalizers run during lua_close and may drop references of their own.
    link->L = nullptr;
    lua_close(state);
    link->freed = true;
}

LuaState* LuaState::From(lua_State* L) {
    return *static_cast<LuaState**>(lua_getextraspace(L));
}

lua_State* LuaState::CallbackThread() const {
    if (entered) return entered;
    // Without a library call in progress only an idle main thread is known not to be in the
    // middle of something: no function active on it, so it is neither suspended nor waiting
    // on a coroutine it resumed.
    lua_Debug ar;
    if (state && lua_status(state) == LUA_OK && !lua_getstack(state, 0, &ar)) return state;
    return nullptr;
}

void LuaState::RunChunk(int loadStatus) {
    if (loadStatus != LUA_OK) {
        std::string message = LuaErrorMessage(state, -1);
        lua_pop(state, 1);
        throw LuaError::FromStatus(loadStatus, message);
    }
    int status = lua_pcall(state, 0, 0, 0);
    if (status != LUA_OK) {
        std::string message = LuaErrorMessage(state, -1);
        lua_pop(state, 1);
        throw LuaError::FromStatus(status, message);
    }
}

void LuaState::RunFile(const char* path) {
    if (!lua_checkstack(state, 2)) throw LuaError::FromStatus(LUA_ERRMEM, "stack overflow");
    // luaL_loadfilex reports its own failures (and memory errors) as a status.
    RunChunk(luaL_loadfilex(state, path, nullptr));
}

void LuaState::RunString(std::string_view text, const char* chunkName) {
    if (!lua_checkstack(state, 2)) throw LuaError::FromStatus(LUA_ERRMEM, "stack overflow");
    RunChunk(luaL_loadbufferx(state, text.data(), text.size(), chunkName, nullptr));
}

void LuaState::RunFileText(std::string_view text, const char* path) {
    if (!lua_checkstack(state, 2)) throw LuaError::FromStatus(LUA_ERRMEM, "stack overflow");
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // A first line such as "#!/usr/bin/lua" is skipped; its newline stays, so line numbers
    // count as in the file.
    if (text.starts_with('#')) {
        size_t end = text.find('\n');
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    std::string chunkName = std::string("@") + path;
    RunChunk(luaL_loadbufferx(state, text.data(), text.size(), chunkName.c_str(), nullptr));
}

// ---- LuaRef ----

LuaRef::Cell::~Cell() {
    // Releasing writes into an existing registry slot: it never allocates and never raises.
    if (link && link->L && ref != LUA_NOREF && ref != LUA_REFNIL)
        luaL_unref(link->L, LUA_REGISTRYINDEX, ref);
}

LuaRef::LuaRef(lua_State* L, int index) {
    LuaState* owner = LuaState::From(L);
    auto c = std::make_shared<Cell>();
    c->link = owner->Link();
    lua_pushvalue(L, index);
    c->ref = luaL_ref(L, LUA_REGISTRYINDEX);
    cell = std::move(c);
}

LuaRef LuaRef::Pop(lua_State* L) {
    LuaRef r(L, -1);
    lua_pop(L, 1);
    return r;
}

int LuaRef::Type() const {
    lua_State* L = State();
    if (!L) return LUA_TNONE;
    if (cell->ref == LUA_REFNIL) return LUA_TNIL;
    if (!lua_checkstack(L, 1)) return LUA_TNONE;
    int t = lua_rawgeti(L, LUA_REGISTRYINDEX, cell->ref);
    lua_pop(L, 1);
    return t;
}
