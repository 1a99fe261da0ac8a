// z8script: the script runtime. One object owns one Lua interpreter through its engine
// (z8script::impl53, the only engine), a time and a memory budget, the pending script error and
// the binding callbacks that let the owner adjust objects scripts create. It loads a script file,
// calls the script's global functions and turns every failure into a catalogue message.
//
// The class is spread over three files: z8script.cc holds the runtime, the engine, its
// allocator, hook and module set-up; z8scriptos.cc the replaced os functions; z8scripttrace.cc
// the line tracer.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/datetime.h"
#include "support/error.h"
#include "support/strbuf.h"

struct lua_State;
struct lua_Debug;
class ClientApi;
class ClientUserLua;
class FileSys;
class LuaState;

// What a kind-2 binding predicate is asked about: os.exit is recording its message while the
// same message is already pending.
enum SCR_BINDING_LUA_OPTS : int { SCR_BINDING_LUA_EXIT_AGAIN = 0 };

class z8script {
public:
    class impl;
    class impl53;

    enum EngineType { ENGINE_LUA53 = 1 };
    // The kinds of ConfigBinding, and the exact callable type each one holds.
    enum BindingKind { BINDING_CLIENTAPI = 0, BINDING_CLIENTUSER = 1, BINDING_LUA_OPTS = 2 };
    using ClientApiBinding = std::function<void(ClientApi*)>;
    using ClientUserBinding = std::function<void(ClientUserLua*)>;
    using LuaOptsBinding = std::function<bool(SCR_BINDING_LUA_OPTS)>;

    // Builds the complete state at once. Engine type 1 is Lua 5.3; any other type is reported
    // ("Internal error") and leaves the runtime without an engine. A state that cannot be created
    // is reported too; nothing that needs the state may then be used.
    z8script(int engineType, int apiVersion, Error* e);
    virtual ~z8script();
    z8script(const z8script&) = delete;
    z8script& operator=(const z8script&) = delete;

    // Appends a callable (held in value with the kind's exact type) to the list of its kind.
    void ConfigBinding(int kind, const std::any& value, Error* e);

    // Loads and runs a script file: its top-level code normally defines the hook functions.
    // False when it failed, with the reason in e, except when its code called os.exit: then e
    // stays empty and what the script defined before the call stays defined.
    bool LoadFile(const char* path, Error* e);
    // As LoadFile, with the file's text already read by the caller (who checked the file it
    // read); path names the chunk.
    bool LoadFileText(const char* path, const StrPtr& text, Error* e);
    // Calls a global function without arguments. The result is empty on failure, else it holds
    // a LuaRef to the first value returned (nil when nothing was returned).
    std::any RunFunction(const char* name, Error* e);
    bool HasFunction(const char* name);

    // Forwarded to the engine (its pending error, its hook, the os.execute replacement).
    void SetRealError(Error* e);
    void debugCb(lua_State* L, lua_Debug* ar);
    int os_execute(lua_State* L);

    // The budgets. Only time spent inside script code counts: every load and call restarts the
    // stamp. Nothing in this system sets a limit (0 is none); the checks apply once one is set.
    void StartTimer();
    void UpdateTimer();
    bool CheckMemory() const;
    bool CheckTime();
    void SetMemoryLimit(uint64_t bytes) { memoryLimit = bytes; }
    void SetTimeLimit(int64_t nanoseconds) { timeLimit = nanoseconds; }
    uint64_t GetMemoryUsed() const { return memoryUsed; }
    int64_t GetElapsed() const { return elapsed; }
    bool IsCancelled() const { return cancelled; }

    // Asked at every hook interval while script code runs: true when the user wants the script
    // stopped (Ctrl-C). The process-wide interrupt is asked as well.
    using InterruptCheck = std::function<bool()>;
    void SetInterruptCheck(InterruptCheck check) { interruptCheck = std::move(check); }
    bool Interrupted() const;

    // The limits as they read in the limit message: "hh:mm:ss", and plain bytes.
    static void FormatTimeLimit(int64_t nanoseconds, StrBuf& out);

    impl* GetEngine() const { return engine.get(); }
    int GetApiVersion() const { return apiVersion; }
    int GetEngineType() const { return engineType; }
    const std::vector<ClientApiBinding>& GetClientApiBindings() const { return clientApiBindings; }
    const std::vector<ClientUserBinding>& GetClientUserBindings() const {
        return clientUserBindings;
    }

private:
    friend class impl53;

    // A growth request the allocator refused, which Lua repeats once after a full collection.
    struct RefusedRequest {
        void* block = nullptr;
        size_t oldSize = 0;
        size_t newSize = 0;
        bool active = false;
    };

    std::unique_ptr<impl> engine;
    int apiVersion = 0;
    uint64_t memoryUsed = 0;
    uint64_t memoryLimit = 0;
    int64_t elapsed = 0;
    int64_t timeLimit = 0;
    int64_t lastStamp = 0;
    bool cancelled = false;
    int engineType = 0;
    RefusedRequest refused;
    std::vector<ClientApiBinding> clientApiBindings;
    std::vector<ClientUserBinding> clientUserBindings;
    std::vector<LuaOptsBinding> luaOptsBindings;
    InterruptCheck interruptCheck;
};

// The abstract engine: the language-specific work of a runtime.
class z8script::impl {
public:
    explicit impl(z8script* owner) : owner(owner) {}
    virtual ~impl() = default;
    impl(const impl&) = delete;
    impl& operator=(const impl&) = delete;

    // Whether this engine serves an engine type.
    virtual bool SupportsEngineType(int type) = 0;
    // Mode 1 starts the line tracer, writing into the trace file in directory.
    virtual void EnableDebug(int mode, const char* name, const StrPtr& directory, Error* e) = 0;
    virtual bool LoadFile(const char* path, Error* e) { return false; }
    virtual bool LoadString(const StrPtr& text, Error* e) { return false; }
    virtual bool LoadFileText(const char* path, const StrPtr& text, Error* e) { return false; }
    virtual std::any RunFunction(const char* name, Error* e) = 0;
    virtual bool HasFunction(const char* name) = 0;
    virtual const char* GetLanguage() { return "no scripting engine"; }
    virtual const char* GetLangVersion() { return "no scripting engine version"; }
    virtual int os_execute(lua_State* L) = 0;
    // Whether the engine replaces the host's own process functions; none does.
    virtual bool ReplacesHostFunctions() = 0;
    virtual void debugHook(lua_State* L, lua_Debug* ar) = 0;
    virtual void SetRealError(Error* e) = 0;
    virtual LuaState* GetState() = 0;

protected:
    z8script* owner;
};

// The Lua 5.3 engine.
class z8script::impl53 : public z8script::impl {
public:
    // The line tracer: writes each line a script runs, with its source text, to a trace file.
    class Debug {
    public:
        Debug();
        ~Debug();
        Debug(const Debug&) = delete;
        Debug& operator=(const Debug&) = delete;

        // Opens the trace file and writes its first line.
        void Enable(const char* name, const StrPtr& directory, Error* e);
        // Traces one hook event; false (with the reason in pending) when tracing failed.
        bool TraceCB(lua_State* L, lua_Debug* ar, Error* pending);

        int enabled = 0;

    private:
        void StampHeader();
        bool LoadSource(const std::string& file, Error* pending);

        StrBuf lineBuffer;
        StrBuf threadId;
        const char* name = nullptr;
        DateTimeNs now;
        std::unique_ptr<FileSys> traceFile;
        int depth = 0;
        std::string lastSource;
        std::unordered_map<std::string, std::vector<std::string>> sourceLines;
    };

    impl53(z8script* owner, Error* e);
    ~impl53() override;

    bool SupportsEngineType(int type) override { return type < 2; }
    void EnableDebug(int mode, const char* name, const StrPtr& directory, Error* e) override;
    bool LoadFile(const char* path, Error* e) override;
    bool LoadString(const StrPtr& text, Error* e) override;
    bool LoadFileText(const char* path, const StrPtr& text, Error* e) override;
    std::any RunFunction(const char* name, Error* e) override;
    bool HasFunction(const char* name) override;
    const char* GetLanguage() override { return language; }
    const char* GetLangVersion() override { return version; }
    int os_execute(lua_State* L) override;
    bool ReplacesHostFunctions() override { return false; }
    void debugHook(lua_State* L, lua_Debug* ar) override;
    void SetRealError(Error* e) override;
    LuaState* GetState() override { return state.get(); }

    // Registers the modules, the module searcher and the runtime's tables.
    virtual void doBindings();
    // Closes the state (its finalizers run); the engine stays, without a state.
    void CloseState();

    // Every allocation, reallocation and release of the state goes through here.
    static void* Allocator(void* ud, void* block, size_t oldSize, size_t newSize);
    // The count (and, while tracing, call, return and line) hook.
    static void Hook(lua_State* L, lua_Debug* ar);

    // The pending script error: the cause of a failure that replaces the bare Lua message.
    const Error& PendingError() const { return pending; }

private:
    // Loads a file (path), a text (text) or the text of a file (both) and runs it; one body
    // for all.
    bool Load(const char* path, const StrPtr* text, Error* e);
    // Records "Script ran over <type> limit" as the pending error and cancels the budgets.
    void RecordLimit(bool time, const char* debugText);
    // Ends the script on Ctrl-C with a Lua error that it cannot catch and go on: every
    // instruction after it raises again until the load or call that ran it is over.
    [[noreturn]] void RaiseInterrupted(lua_State* L);
    // RaiseInterrupted as the state's interrupt raiser, for bound functions whose work Ctrl-C
    // ended.
    static int RaiseInterruptedCB(lua_State* L);
    // Puts the hook back to its interval and ends an interrupt (which shortens the interval):
    // before and after each load or call of script code, which an interrupt ends (RunScope).
    void ResetHook();
    class RunScope {
    public:
        explicit RunScope(impl53& engine) : engine(engine) { engine.ResetHook(); }
        ~RunScope() { engine.ResetHook(); }
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;

    private:
        impl53& engine;
    };
    // Collects all garbage after a failed load or call, so that what the script piled up before
    // it failed goes back now.
    void CollectAfterFailure();
    // Hands a pending error to the caller's Error and clears it; false when none was pending.
    bool TakePending(Error* e);
    void OpenLibraries(lua_State* L);
    // os.execute, os.setlocale and os.exit replaced inside the os library.
    void ReplaceOsFunctions(lua_State* L);
    static int OsExecute(lua_State* L);
    static int OsSetlocale(lua_State* L);
    static int OsExit(lua_State* L);

    Debug tracer;
    int hookInterval = 32768;
    bool interruptRaised = false;
    Error pending;
    std::unique_ptr<LuaState> state;
    const char* language = "Lua";
    const char* version = "5.3.6";
};
