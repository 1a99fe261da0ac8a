// z8script and its Lua 5.3 engine: the state with the runtime's allocator and count hook, the
// standard libraries and the preloaded modules, the module search (kept from the current
// directory) and the searcher for the compiled-in modules, loading files, calling functions, the
// budgets and the pending script error.
#include "script/z8script.h"

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "script/clientapilua.h"
#include "script/lcurl.h"
#include "script/lsqlite3.h"
#include "script/luaembedded.h"
#include "script/luafunction.h"
#include "script/z8lua.h"
#include "support/debugout.h"
#include "support/interrupthandlers.h"
#include "support/msgdm.h"
#include "support/msgscript.h"
#include "support/tunables.h"

// lua-cjson's entry points (its header declares only the first).
extern "C" int luaopen_cjson(lua_State* L);
extern "C" int luaopen_cjson_safe(lua_State* L);

const LuaEmbeddedModule* FindEmbeddedModule(std::string_view name) {
    for (const LuaEmbeddedModule* m = kLuaEmbeddedModules; m->name; ++m)
        if (name == m->name) return m;
    return nullptr;
}

namespace {

int64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A text of any length as an Error argument (Error arguments are StrPtr views).
StrPtr ArgText(const std::string& s) {
    return StrPtr(s.data(), uint32_t(std::min<size_t>(s.size(), UINT32_MAX - 1)));
}

// The searcher placed after Lua's own four: serves the compiled-in modules by name, as chunks
// named "@Internal/<name>". Any other name comes back as the searcher's only value, which
// require adds to its list of reasons.
int EmbeddedSearcher(lua_State* L) {
    size_t n = 0;
    const char* name = luaL_checklstring(L, 1, &n);
    const LuaEmbeddedModule* m = FindEmbeddedModule(std::string_view(name, n));
    if (!m) {
        lua_settop(L, 1);
        return 1;
    }
    const char* chunkName = lua_pushfstring(L, "@Internal/%s", name);
    if (luaL_loadbufferx(L, m->text, m->size, chunkName, "t") != LUA_OK)
        return luaL_error(L, "module loading error '%s' from file '%s':\n\t%s", name, chunkName,
                          lua_tostring(L, -1));
    lua_pushvalue(L, -2);
    return 2;
}

// load and loadfile with the caller's mode narrowed to text chunks: Lua does not verify a binary
// chunk, and a damaged one can crash the host. Upvalue 1 is Lua's own function, upvalue 2 the
// position of its mode argument. The arguments are checked here first, so that a bad one is
// reported under the function's own name.
int TextChunksOnly(lua_State* L) {
    const int modeIndex = int(lua_tointeger(L, lua_upvalueindex(2)));
    if (modeIndex == 3) {
        if (lua_type(L, 1) != LUA_TSTRING) luaL_checktype(L, 1, LUA_TFUNCTION);
        luaL_optstring(L, 2, nullptr);
    } else {
        luaL_optstring(L, 1, nullptr);
    }
    const char* mode = luaL_optstring(L, modeIndex, "bt");
    if (lua_gettop(L) < modeIndex) lua_settop(L, modeIndex);
    lua_pushstring(L, std::strchr(mode, 't') ? "t" : "");
    lua_replace(L, modeIndex);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

int DoFileResults(lua_State* L, int, lua_KContext) {
    return lua_gettop(L) - 1;
}

// dofile, loading text chunks only.
int DoTextFile(lua_State* L) {
    const char* name = luaL_optstring(L, 1, nullptr);
    lua_settop(L, 1);
    if (luaL_loadfilex(L, name, "t") != LUA_OK) return lua_error(L);
    lua_callk(L, 0, LUA_MULTRET, 0, &DoFileResults);
    return DoFileResults(L, 0, 0);
}

// The script's own chunk loading takes text only; loading a script file is the host's and
// unchanged.
void RestrictChunkLoading(lua_State* L) {
    for (const auto& [name, modeIndex] : {std::pair{"load", 3}, std::pair{"loadfile", 2}}) {
        lua_getglobal(L, name);
        lua_pushinteger(L, modeIndex);
        lua_pushcclosure(L, &TextChunksOnly, 2);
        lua_setglobal(L, name);
    }
    lua_pushcfunction(L, &DoTextFile);
    lua_setglobal(L, "dofile");
}

// The templates of a ';'-separated module search path that name absolute places, in order: a
// relative one would look in the current directory, which may be a workspace the server writes.
std::string AbsoluteTemplates(std::string_view path) {
    std::string kept;
    while (!path.empty()) {
        const size_t end = std::min(path.find(';'), path.size());
        const std::string_view entry = path.substr(0, end);
        if (entry.starts_with('/')) {
            if (!kept.empty()) kept += ';';
            kept += entry;
        }
        path.remove_prefix(std::min(end + 1, path.size()));
    }
    return kept;
}

// Lua's own searcher of package.path, loading text chunks only. Upvalue 1 is the package table,
// upvalue 2 Lua's own searchpath (taken before a script could replace it).
int TextModuleSearcher(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_getfield(L, lua_upvalueindex(1), "path");
    if (lua_type(L, -1) != LUA_TSTRING) return luaL_error(L, "'package.path' must be a string");
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_pushvalue(L, 1);
    lua_pushvalue(L, -3);
    lua_call(L, 2, 2);
    // Not found: the reasons are the searcher's only value.
    if (lua_isnil(L, -2)) return 1;
    const char* file = lua_tostring(L, -2);
    if (luaL_loadfilex(L, file, "t") != LUA_OK)
        return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, file,
                          lua_tostring(L, -1));
    lua_pushstring(L, file);
    return 2;
}

// The module search never looks relative to the current directory, whether the relative
// templates come from Lua's defaults or from LUA_PATH and LUA_CPATH, and modules found on
// package.path load as text chunks only, like the script's own load.
void ConfineModuleSearch(lua_State* L) {
    lua_getglobal(L, LUA_LOADLIBNAME);
    for (const char* field : {"path", "cpath"}) {
        lua_getfield(L, -1, field);
        size_t n = 0;
        const char* value = lua_tolstring(L, -1, &n);
        const std::string kept = AbsoluteTemplates(std::string_view(value ? value : "", n));
        lua_pop(L, 1);
        lua_pushlstring(L, kept.data(), kept.size());
        lua_setfield(L, -2, field);
    }
    lua_getfield(L, -1, "searchers");
    lua_pushvalue(L, -2);
    lua_getfield(L, -3, "searchpath");
    lua_pushcclosure(L, &TextModuleSearcher, 2);
    lua_rawseti(L, -2, 2);
    lua_pop(L, 2);
}

// Calls the global function named by the light userdata argument without arguments, keeping its
// first result. Inside a protected call: the lookup, the call and the reference may all fail.
struct GlobalCall {
    const char* name;
    LuaRef* result;
};

int CallGlobal(lua_State* L) {
    auto* call = static_cast<GlobalCall*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    return LuaGuard(L, [&] {
        lua_getglobal(L, call->name);
        lua_call(L, 0, 1);
        *call->result = LuaRef(L, -1);
        return 0;
    });
}

}  // namespace

// ---- z8script ----

z8script::z8script(int engineType, int apiVersion, Error* e)
    : apiVersion(apiVersion), engineType(engineType) {
    if (engineType != ENGINE_LUA53) {
        e->Set(MsgDm::InternalError) << "z8script::z8script() bad case!";
        return;
    }
    try {
        engine = std::make_unique<impl53>(this, e);
    } catch (const std::exception& x) {
        engine.reset();
        e->Set(MsgScript::LangRuntimeError) << "Lua" << x.what();
    }
}

z8script::~z8script() {
    clientApiBindings.clear();
    clientUserBindings.clear();
    luaOptsBindings.clear();
    // The state closes while the engine is still in place: finalizers that scripts left run
    // their code (and reach the hook and the os functions) through it.
    if (engineType == ENGINE_LUA53 && engine) static_cast<impl53*>(engine.get())->CloseState();
    engine.reset();
}

void z8script::ConfigBinding(int kind, const std::any& value, Error* e) {
    try {
        switch (kind) {
            case BINDING_CLIENTAPI:
                clientApiBindings.push_back(std::any_cast<ClientApiBinding>(value));
                return;
            case BINDING_CLIENTUSER:
                clientUserBindings.push_back(std::any_cast<ClientUserBinding>(value));
                return;
            case BINDING_LUA_OPTS:
                luaOptsBindings.push_back(std::any_cast<LuaOptsBinding>(value));
                return;
            default:
                e->Set(MsgDm::InternalError) << "z8script::ConfigBinding() bad case!";
        }
    } catch (const std::exception& x) {
        std::string text = std::string("z8script::ConfigBinding() error! ") + x.what();
        e->Set(MsgDm::InternalError) << ArgText(text);
    }
}

bool z8script::LoadFile(const char* path, Error* e) {
    if (e->Test()) {
        e->Set(MsgScript::ErrorAlreadySet);
        return false;
    }
    return engine && engine->LoadFile(path, e);
}

bool z8script::LoadFileText(const char* path, const StrPtr& text, Error* e) {
    if (e->Test()) {
        e->Set(MsgScript::ErrorAlreadySet);
        return false;
    }
    return engine && engine->LoadFileText(path, text, e);
}

std::any z8script::RunFunction(const char* name, Error* e) {
    if (e->Test()) {
        e->Set(MsgScript::ErrorAlreadySet);
        return {};
    }
    if (!engine) return {};
    return engine->RunFunction(name, e);
}

bool z8script::HasFunction(const char* name) {
    return engine && engine->HasFunction(name);
}

void z8script::SetRealError(Error* e) {
    if (engineType != ENGINE_LUA53) {
        DebugOut::Printf("z8script::SetRealError() bad case!\n");
        return;
    }
    if (engine) engine->SetRealError(e);
}

void z8script::debugCb(lua_State* L, lua_Debug* ar) {
    if (engineType != ENGINE_LUA53) {
        DebugOut::Printf("z8script::debugCb() bad case!\n");
        return;
    }
    // (No engine yet while the engine itself is being built.)
    if (engine) engine->debugHook(L, ar);
}

int z8script::os_execute(lua_State* L) {
    if (engineType != ENGINE_LUA53) {
        DebugOut::Printf("z8script::os_execute() bad case!\n");
        return 1;
    }
    return engine ? engine->os_execute(L) : 0;
}

void z8script::StartTimer() {
    lastStamp = MonotonicNs();
}

void z8script::UpdateTimer() {
    int64_t now = MonotonicNs();
    elapsed += now - lastStamp;
    lastStamp = now;
}

bool z8script::CheckMemory() const {
    return memoryLimit && memoryUsed >= memoryLimit;
}

bool z8script::CheckTime() {
    UpdateTimer();
    return timeLimit && elapsed >= timeLimit;
}

bool z8script::Interrupted() const {
    return InterruptHandlers::IsInterrupted() || (interruptCheck && interruptCheck());
}

void z8script::FormatTimeLimit(int64_t ns, StrBuf& out) {
    int64_t hours = ns / 3600000000000LL;
    int64_t minutes = (ns / 60000000000LL) % 60;
    int64_t seconds = (ns / 1000000000LL) % 60;
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", (long long)hours, (long long)minutes,
                  (long long)seconds);
    out.Append(text);
}

// ---- z8script::impl53 ----

z8script::impl53::impl53(z8script* owner, Error* e) : impl(owner) {
    if (e->Test()) e->Set(MsgScript::ErrorAlreadySet);
    owner->StartTimer();
    auto created = std::make_unique<LuaState>(&Allocator, owner);
    if (!created->Valid()) {
        e->Set(MsgScript::LangRuntimeError)
            << language << "Couldn't create interpreter - Out of memory?";
        return;
    }
    state = std::move(created);
    lua_sethook(state->L(), &Hook, LUA_MASKCOUNT, hookInterval);
    LuaSetInterruptRaiser(state->L(), &RaiseInterruptedCB);
    try {
        state->Protect([this](lua_State* L) { OpenLibraries(L); });
        doBindings();
    } catch (const std::exception& x) {
        e->Set(MsgScript::LangRuntimeError) << language << x.what();
    }
}

z8script::impl53::~impl53() {
    CloseState();
    pending.Clear();
}

void z8script::impl53::CloseState() {
    // Closing runs finalizers that may still allocate: nothing may be refused any more.
    owner->cancelled = true;
    state.reset();
}

void z8script::impl53::OpenLibraries(lua_State* L) {
    // One by one, each registered as loaded and as a global; debug and utf8 stay closed, and
    // the bit library of older versions is never opened.
    const luaL_Reg libraries[] = {
        {"_G", luaopen_base},
        {LUA_LOADLIBNAME, luaopen_package},
        {LUA_COLIBNAME, luaopen_coroutine},
        {LUA_STRLIBNAME, luaopen_string},
        {LUA_OSLIBNAME, luaopen_os},
        {LUA_MATHLIBNAME, luaopen_math},
        {LUA_TABLIBNAME, luaopen_table},
        {LUA_IOLIBNAME, luaopen_io},
    };
    for (const luaL_Reg& lib : libraries) {
        luaL_requiref(L, lib.name, lib.func, 1);
        lua_pop(L, 1);
    }
    RestrictChunkLoading(L);
    ConfineModuleSearch(L);
    ReplaceOsFunctions(L);
}

void z8script::impl53::doBindings() {
    state->Protect([this](lua_State* L) {
        // The JSON, SQL and HTTP modules, loaded now and also set as globals of their names (so
        // the dotted names are keys of the globals table only).
        const luaL_Reg modules[] = {{"cjson", luaopen_cjson},
                                    {"cjson.safe", luaopen_cjson_safe},
                                    {"lsqlite3", LuaOpenSqlite},
                                    {"lcurl", LuaOpenCurl},
                                    {"lcurl.safe", LuaOpenCurlSafe}};
        for (const luaL_Reg& m : modules) {
            luaL_requiref(L, m.name, m.func, 1);
            lua_pop(L, 1);
        }

        // The compiled-in modules come after the standard searchers: a module file found on
        // Lua's own search paths wins.
        lua_getglobal(L, LUA_LOADLIBNAME);
        lua_getfield(L, -1, "searchers");
        lua_pushcfunction(L, &EmbeddedSearcher);
        lua_rawseti(L, -2, lua_Integer(lua_rawlen(L, -2)) + 1);
        lua_pop(L, 2);

        // The tables the script bindings fill: Varnok.Core.Z8API and Z8.
        lua_newtable(L);
        lua_newtable(L);
        lua_newtable(L);
        lua_setfield(L, -2, "Z8API");
        lua_setfield(L, -2, "Core");
        lua_setglobal(L, "Varnok");
        RegisterZ8ApiBindings(L, owner, language);
        lua_newtable(L);
        lua_setglobal(L, "Z8");

        lua_getglobal(L, "Z8");
        RegisterScriptClient(L, -1, owner);
        lua_pop(L, 1);
    });
}

bool z8script::impl53::LoadFile(const char* path, Error* e) {
    return Load(path, nullptr, e);
}

bool z8script::impl53::LoadString(const StrPtr& text, Error* e) {
    return Load(nullptr, &text, e);
}

bool z8script::impl53::LoadFileText(const char* path, const StrPtr& text, Error* e) {
    return Load(path, &text, e);
}

bool z8script::impl53::Load(const char* path, const StrPtr* text, Error* e) {
    if (e->Test()) {
        e->Set(MsgScript::ErrorAlreadySet);
        return false;
    }
    if (!state) {
        e->Set(MsgScript::LangRuntimeError)
            << language << "Couldn't create interpreter - Out of memory?";
        return false;
    }
    owner->StartTimer();
    RunScope run(*this);
    bool ok = true;
    std::string failure;
    try {
        if (path && text) {
            state->RunFileText(std::string_view(text->Text(), text->Length()), path);
        } else if (path) {
            state->RunFile(path);
        } else {
            // The chunk name: the text's first 28 characters, "..." when there is more.
            std::string name(text->Text(), std::min<size_t>(text->Length(), 28));
            if (text->Length() > 28) name += "...";
            state->RunString(std::string_view(text->Text(), text->Length()), name.c_str());
        }
    } catch (const std::exception& x) {
        ok = false;
        failure = x.what();
    }
    if (!ok) {
        // The cause a script recorded replaces the bare Lua message, except os.exit's: a script
        // that asked to exit while it loaded ends its loading quietly and keeps what it defined.
        // A pending message of a script that loaded stays for its next failing call.
        if (pending.CheckId(MsgScript::OsExitCalled))
            pending.Clear();
        else if (!TakePending(e))
            e->Set(MsgScript::LangRuntimeError) << language << ArgText(failure);
        CollectAfterFailure();
    }
    owner->UpdateTimer();
    return ok;
}

std::any z8script::impl53::RunFunction(const char* name, Error* e) {
    if (Tunables::Get(DT_SCRIPT) > 2) DebugOut::Printf("Executing script function '%s'.\n", name);
    if (e->Test()) {
        e->Set(MsgScript::ErrorAlreadySet);
        return {};
    }
    if (!state) return {};
    owner->StartTimer();
    RunScope run(*this);
    LuaRef result;
    std::string failure;
    bool ok = true;
    try {
        lua_State* L = state->L();
        int base = lua_gettop(L);
        if (!lua_checkstack(L, 3)) throw LuaError::FromStatus(LUA_ERRMEM, "stack overflow");
        GlobalCall call{name, &result};
        lua_pushcfunction(L, &LuaTraceback);
        lua_pushcfunction(L, &CallGlobal);
        lua_pushlightuserdata(L, &call);
        if (lua_pcall(L, 1, 0, base + 1) != LUA_OK) {
            ok = false;
            failure = LuaErrorMessage(L, -1);
        }
        lua_settop(L, base);
    } catch (const std::exception& x) {
        // The call could not even be set up.
        TakePending(e);
        e->Set(MsgScript::LangRuntimeError) << language << x.what();
        CollectAfterFailure();
        return {};
    }
    if (!ok) {
        if (!TakePending(e)) e->Set(MsgScript::LangRuntimeError) << language << ArgText(failure);
        CollectAfterFailure();
        return {};
    }
    return std::any(std::move(result));
}

bool z8script::impl53::HasFunction(const char* name) {
    if (!state) return false;
    bool isFunction = false;
    try {
        state->Protect([&](lua_State* L) {
            lua_getglobal(L, name);
            isFunction = lua_type(L, -1) == LUA_TFUNCTION;
        });
    } catch (const std::exception&) {
        return false;
    }
    return isFunction;
}

void z8script::impl53::SetRealError(Error* e) {
    const ErrorId* id = e->GetId(0);
    if (id && pending.CheckIds(*id)) {
        // The same message again: the owner's predicates may keep the first one.
        for (const LuaOptsBinding& keep : owner->luaOptsBindings)
            if (!keep(SCR_BINDING_LUA_EXIT_AGAIN)) return;
    }
    pending.Clear();
    pending = *e;
    pending.Snap();
}

bool z8script::impl53::TakePending(Error* e) {
    if (pending.GetSeverity() == E_EMPTY) return false;
    *e = pending;
    e->Snap();
    pending.Clear();
    return true;
}

void z8script::impl53::ResetHook() {
    interruptRaised = false;
    if (!state) return;
    lua_State* L = state->L();
    if (lua_gethookcount(L) != hookInterval)
        lua_sethook(L, &Hook, lua_gethookmask(L), hookInterval);
}

void z8script::impl53::CollectAfterFailure() {
    const uint64_t before = owner->memoryUsed;
    try {
        state->Protect([](lua_State* L) { lua_gc(L, LUA_GCCOLLECT, 0); });
    } catch (const std::exception&) {
        // A finalizer failed: what it left is collected later.
    }
    // Freed small blocks stay with the C allocator, held by the process: when the script had
    // piled up much (a memory error, above all), the pages go back to the system too.
    constexpr uint64_t kReturnToSystem = 16 << 20;
    if (before > owner->memoryUsed && before - owner->memoryUsed >= kReturnToSystem) malloc_trim(0);
}

void z8script::impl53::RecordLimit(bool time, const char* debugText) {
    owner->cancelled = true;
    try {
        StrBuf limit;
        if (time) {
            FormatTimeLimit(owner->timeLimit, limit);
            pending.Set(MsgScript::ScriptLimit) << "time" << limit;
        } else {
            limit << int64_t(owner->memoryLimit);
            pending.Set(MsgScript::ScriptLimit) << "memory" << limit << "bytes";
        }
        if (Tunables::Get(DT_SCRIPT) > 3) DebugOut::Printf("%s", debugText);
    } catch (const std::exception&) {
        // Called from inside Lua: nothing may leave. The limit still ends the script.
    }
}

void* z8script::impl53::Allocator(void* ud, void* block, size_t oldSize, size_t newSize) {
    auto* s = static_cast<z8script*>(ud);
    // For a new block Lua passes the kind of object in oldSize, not a size.
    size_t old = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        s->memoryUsed -= old;
        return nullptr;
    }
    if (newSize <= old) {
        // Shrinking is always granted; should realloc refuse, the larger block still serves.
        void* smaller = std::realloc(block, newSize);
        if (!smaller) return block;
        s->memoryUsed -= old - newSize;
        return smaller;
    }

    // Growth. Lua answers a refusal by collecting everything and asking once more for the same
    // block: that repetition is refused too, so the request ends in a memory error.
    RefusedRequest& r = s->refused;
    if (r.active) {
        r.active = false;
        if (r.block == block && r.oldSize == oldSize && r.newSize == newSize) return nullptr;
    }
    if (!s->cancelled) {
        auto* engine = static_cast<impl53*>(s->engine.get());
        bool refuse = false;
        if (s->timeLimit && s->CheckTime()) {
            if (engine)
                engine->RecordLimit(true,
                                    "SCRIPT z8script::impl53::allocator scriptCancel block\n");
            s->cancelled = true;
            refuse = true;
        } else if (s->memoryLimit && s->memoryUsed + (newSize - old) > s->memoryLimit &&
                   (!engine || engine->pending.GetSeverity() == E_EMPTY)) {
            if (engine)
                engine->RecordLimit(false, "SCRIPT z8script::impl53::allocator checkMem block\n");
            s->cancelled = true;
            refuse = true;
        }
        if (refuse) {
            r = RefusedRequest{block, oldSize, newSize, true};
            return nullptr;
        }
    }
    void* grown = std::realloc(block, newSize);
    if (grown) s->memoryUsed += newSize - old;
    return grown;
}

void z8script::impl53::Hook(lua_State* L, lua_Debug* ar) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    static_cast<z8script*>(ud)->debugCb(L, ar);
}

void z8script::impl53::debugHook(lua_State* L, lua_Debug* ar) {
    if (tracer.enabled && ar->event != LUA_HOOKCOUNT) {
        bool traced = false;
        try {
            traced = tracer.TraceCB(L, ar, &pending);
        } catch (const std::exception&) {
        }
        if (!traced) {
            owner->cancelled = true;
            LuaRaise(L, "debugHook");
        }
        return;
    }
    if (ar->event != LUA_HOOKCOUNT) return;
    if (!owner->cancelled && owner->timeLimit && owner->CheckTime()) {
        RecordLimit(true, "SCRIPT z8script::impl53::debugHook scriptCancelMsg block\n");
        LuaRaise(L, "debugHook");
    }
    if (interruptRaised || owner->Interrupted()) RaiseInterrupted(L);
}

void z8script::impl53::RaiseInterrupted(lua_State* L) {
    // From now on every instruction raises again, on this thread and on the main one (which new
    // coroutines copy), so that a script cannot catch the error and go on. The interrupt holds
    // for the rest of the run whatever the check says later: a host's check may see the Ctrl-C
    // only at its own pace (and a bound function's work may have taken it).
    interruptRaised = true;
    for (lua_State* thread : {L, state->L()})
        lua_sethook(thread, &Hook, lua_gethookmask(thread), 1);
    LuaRaise(L, "Script interrupted.");
}

int z8script::impl53::RaiseInterruptedCB(lua_State* L) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    impl* engine = static_cast<z8script*>(ud)->GetEngine();
    // (No engine yet while the engine itself is being built.)
    if (engine) static_cast<impl53*>(engine)->RaiseInterrupted(L);
    LuaRaise(L, LuaInterrupted().what());
}

void z8script::impl53::EnableDebug(int mode, const char* name, const StrPtr& directory, Error* e) {
    if (mode != 1 || !state) return;
    tracer.Enable(name, directory, e);
    if (tracer.enabled)
        lua_sethook(state->L(), &Hook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT,
                    hookInterval);
}
