// FileSysLua: a file object whose operations are script functions (the script type FileSys),
// and the enumeration FileOpenMode. A script hands one to the library as the file object of a
// command (ClientUser's File); the library then owns it and the script's object is emptied.
#pragma once

#include <thread>

#include "script/scriptcallback.h"
#include "support/filesys.h"

class z8script;

class FileSysLua : public FileSys, public ScriptCallbacks<FileSysLua> {
public:
    FileSysLua(const char* language, int apiVersion);
    ~FileSysLua() override;

    void Open(FileOpenMode mode, Error* e) override;
    void Write(const char* bytes, int n, Error* e) override;
    int Read(char* buffer, int n, Error* e) override;
    int ReadLine(StrBuf* out, Error* e) override;
    void Close(Error* e) override;
    int Stat() override;
    int64_t StatModeTime() override;
    void Truncate(int64_t length, Error* e) override;
    void Truncate(Error* e) override;
    void Unlink(Error* e) override;
    void Rename(FileSys* target, Error* e) override;
    void Chmod(int perm, Error* e) override;
    void ChmodTime(Error* e) override;
    // Interrupt clean-up comes from the watcher thread, which may not enter the script's state:
    // only the thread that made the object cleans up.
    void Cleanup() override;

    // The type the library asked for when it took the object over.
    void SetType(FileSysType type) { fileType = type; }

    // Registers FileOpenMode and FileSys in the table at index. Lua context.
    static void Register(lua_State* L, int table, z8script* runtime, const char* language);

    // The script functions; unset members make the operation do nothing. One function serves
    // both truncations: it is called with a length and the error argument, or with the error
    // argument only.
    LuaFunction open, write, read, readLine, close, stat, statModeTime, truncate, unlink, rename,
        chmod, chmodTime;
    LuaRef data;

private:
    std::thread::id owner;
    bool opened = false;  // opened by the library and not closed since
};
