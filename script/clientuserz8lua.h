// Z8Lua::ClientUserZ8Lua: the client user of a script client object. Instead of printing it
// collects a command's output, messages and forms into a result store (Z8Lua::Z8Result) as Lua
// values, answers the server's input requests from a queue the script filled, and runs a
// parallel file transfer on one extra connection (Z8Lua::ClientTransferZ8Lua,
// clienttransferz8lua.h). Everything runs on the script's thread; each callback does its Lua
// work in a protected call of its own, so no script error unwinds through the client library.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/clientuser.h"
#include "net/keepalive.h"
#include "script/luastate.h"
#include "support/strbuf.h"

class Error;

namespace Z8Lua {

class SpecManager;
class Z8Error;
class Z8Lua;

// The results of the last command, kept until the next command or reset.
class Z8Result {
public:
    // Lua context for the members that take L. An info message goes to the output as its text,
    // a warning to the warnings, an error to the errors; every one to the messages too.
    void AddError(lua_State* L, const Error& e);
    void AddOutput(lua_State* L, const char* text, size_t length);
    // Appends the value on top of L to the output and pops it.
    void AddOutputTop(lua_State* L);
    // A failure of the script layer itself (out of memory in the script's state).
    void AddErrorText(std::string text);
    void AddTrack(std::string line) { track.push_back(std::move(line)); }
    void ClearTrack() { track.clear(); }

    size_t ErrorCount() const { return errors.size(); }
    size_t WarningCount() const { return warnings.size(); }

    // Each pushes a new array of the stored items in the order they were added.
    void PushOutput(lua_State* L);
    void PushErrors(lua_State* L) const;
    void PushWarnings(lua_State* L) const;
    void PushMessages(lua_State* L) const;
    void PushTrack(lua_State* L) const;

    void Reset();

private:
    // The output values in one Lua table (an array), made when the first one arrives.
    LuaRef output;
    lua_Integer outputCount = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::vector<std::shared_ptr<Z8Error>> messages;
    std::vector<std::string> track;
};

class ClientUserZ8Lua : public ClientUser, public KeepAlive {
public:
    ClientUserZ8Lua(Z8Lua* owner, SpecManager* specs);
    ~ClientUserZ8Lua() override;

    void InputData(StrBuf* buffer, Error* e) override;
    void HandleError(Error* err) override;
    void Message(Error* err) override;
    void OutputError(const char* text) override;
    void OutputInfo(char level, const char* text) override;
    void OutputBinary(const char* data, int length) override;
    void OutputText(const char* data, int length) override;
    void OutputStat(StrDict* dict) override;
    void Prompt(const StrPtr& msg, StrBuf& reply, int noEcho, Error* e) override;
    void Diff(FileSys* f1, FileSys* f2, int doPage, const char* diffFlags, Error* e) override;
    int Resolve(ClientActionResolve* resolve, int preview, Error* e) override;
    int Resolve(ClientMerge* merge, Error* e) override;
    std::unique_ptr<ClientProgress> CreateProgress(int type) override;
    int ProgressIndicator() override;
    void Finished() override;

    int IsAlive() override { return alive; }

    // Queues input for the next command: a string line by line, any other value as it is.
    // Lua context.
    void SetInput(lua_State* L, int index);
    // Empties the result store; the keep-alive answers "alive" from now on.
    void Reset();

    void SetCommand(const char* name) { cmd.Set(name); }
    // The thread of the call in progress that the operations reach the script through (null:
    // none; what they would hand over is then dropped).
    void SetState(lua_State* L) { luaState = L; }
    lua_State* GetState() const { return luaState; }
    void SetDebug(int level) { debug = level; }
    void SetTracking(bool on) { trackFlag = on; }
    Z8Result& Results() { return *results; }

    // True once when the fatal client error ended a command on the owner's own connection.
    bool TakeFatal() { return std::exchange(fatal, false); }

private:
    // Runs body(L) in a protected call on the script's state; a failure goes to the errors.
    template <class Body>
    void WithLua(Body&& body);
    // Answers an input or prompt request from the front of the queue.
    void Answer(StrBuf* reply, Error* e);
    void Trace(int level, const char* text) const;

    StrBuf cmd;
    SpecManager* specMgr;
    std::unique_ptr<Z8Result> results;
    std::deque<LuaRef> inputQueue;
    int debug = 0;
    int alive = 0;
    bool trackFlag = false;
    lua_State* luaState = nullptr;
    Z8Lua* owner;
    bool fatal = false;
};

}  // namespace Z8Lua
