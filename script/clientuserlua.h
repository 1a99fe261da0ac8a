// ClientUserLua: a client user whose operations are script functions (the script type
// ClientUser). A script passes one to ClientApi's Run to receive a command's output; operations
// whose member is unset behave as the plain ClientUser does.
#pragma once

#include <map>
#include <string>

#include "client/clientuser.h"
#include "script/scriptcallback.h"

class z8script;

class ClientUserLua : public ClientUser, public KeepAlive, public ScriptCallbacks<ClientUserLua> {
public:
    ClientUserLua(const char* language, int apiVersion);
    ~ClientUserLua() override;

    using ClientUser::Prompt;

    void InputData(StrBuf* buffer, Error* e) override;
    void HandleError(Error* err) override;
    void Message(Error* err) override;
    void OutputError(const char* text) override;
    void OutputInfo(char level, const char* text) override;
    void OutputBinary(const char* data, int length) override;
    void OutputText(const char* data, int length) override;
    void OutputStat(StrDict* dict) override;
    void Prompt(Error* msg, StrBuf& reply, int noEcho, Error* e) override;
    void Edit(FileSys* file, Error* e) override;
    std::unique_ptr<FileSys> File(FileSysType type) override;

    // A script's client user never breaks off a command.
    int IsAlive() override { return 1; }

    // Registers ClientUser in the table at index. Lua context.
    static void Register(lua_State* L, int table, z8script* runtime, const char* language);

    // The record OutputStat hands to scripts: a container object keyed by name.
    using StatMap = std::map<std::string, std::string>;

    // The script functions. ErrorPause has no member a script could set, so it always keeps the
    // plain ClientUser's behaviour.
    LuaFunction inputData, outputText, outputBinary, outputInfo, outputStat, handleError,
        outputError, message, edit, prompt, file;
    LuaRef data;

private:
    // Calls fn with a copy of err that the script may keep; failures are dropped.
    void CallWithCopy(const LuaFunction& fn, Error* err);
};
