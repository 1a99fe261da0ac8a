// FileSysLua: each file operation calls its script function, in the runtime's calling convention,
// with a fresh error argument that is merged back; the FileSys and FileOpenMode bindings.
#include "script/filesyslua.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "script/scripttext.h"
#include "script/z8script.h"

FileSysLua::FileSysLua(const char* language, int apiVersion)
    : ScriptCallbacks(language, apiVersion), owner(std::this_thread::get_id()) {}

FileSysLua::~FileSysLua() {
    // A file the library opened and never closed (the server left it open) is closed as any
    // other file is when it goes, so that the script's object finishes its work.
    if (opened) Cleanup();
}

void FileSysLua::Open(FileOpenMode mode, Error* e) {
    if (open.Valid()) opened = CallWithError(open, "FileSysLua::Open", e, kNoResults, int(mode));
}

void FileSysLua::Write(const char* bytes, int n, Error* e) {
    if (!write.Valid()) return;
    std::string_view data(bytes, size_t(std::max(n, 0)));
    CallWithError(write, "FileSysLua::Write", e, kNoResults, data, n);
}

int FileSysLua::Read(char* buffer, int n, Error* e) {
    if (!read.Valid()) return 0;
    int copied = 0;
    CallWithError(
        read, "FileSysLua::Read", e,
        [&](LuaResult& r) {
            std::string_view data = r.Get<std::string_view>(0);
            int64_t count = r.Get<int64_t>(1);
            if (count < 0 || count > n) count = 0;
            copied = int(std::min<int64_t>(count, int64_t(data.size())));
            if (copied) std::memcpy(buffer, data.data(), size_t(copied));
        },
        n);
    return copied;
}

int FileSysLua::ReadLine(StrBuf* out, Error* e) {
    if (!readLine.Valid()) return 0;
    int code = 0;
    CallWithError(readLine, "FileSysLua::ReadLine", e, [&](LuaResult& r) {
        int result = r.Get<int>(0);
        SetScriptText(*out, r.Get<std::string_view>(1));
        code = result;
    });
    return code;
}

void FileSysLua::Close(Error* e) {
    opened = false;
    if (close.Valid()) CallWithError(close, "FileSysLua::close", e, kNoResults);
}

// Stat and StatModeTime call their functions with the object first at every API version; a
// failure gives 0 and is not reported.
int FileSysLua::Stat() {
    int bits = 0;
    if (stat.Valid()) CallQuietly(stat, true, [&](LuaResult& r) { bits = r.Get<int>(0); });
    return bits;
}

int64_t FileSysLua::StatModeTime() {
    int64_t seconds = 0;
    if (statModeTime.Valid())
        CallQuietly(statModeTime, true, [&](LuaResult& r) { seconds = r.Get<int64_t>(0); });
    return seconds;
}

void FileSysLua::Truncate(int64_t length, Error* e) {
    if (truncate.Valid()) CallWithError(truncate, "FileSysLua::Truncate1", e, kNoResults, length);
}

void FileSysLua::Truncate(Error* e) {
    if (truncate.Valid()) CallWithError(truncate, "FileSysLua::Truncate", e, kNoResults);
}

void FileSysLua::Unlink(Error* e) {
    if (unlink.Valid()) CallWithError(unlink, "FileSysLua::Unlink", e, kNoResults);
}

void FileSysLua::Rename(FileSys* target, Error* e) {
    if (!rename.Valid()) return;
    // A script sees a target of its own kind as that object, any other as nil.
    LuaRef targetRef;
    if (auto* scripted = dynamic_cast<FileSysLua*>(target)) {
        try {
            targetRef = scripted->Self(Thread(rename));
        } catch (const std::exception& x) {
            ReportScriptFailure(e, language, "FileSysLua::Rename", x.what());
            return;
        }
    }
    CallWithError(rename, "FileSysLua::Rename", e, kNoResults, targetRef);
}

void FileSysLua::Chmod(int perm, Error* e) {
    if (chmod.Valid()) CallWithError(chmod, "FileSysLua::Chmod", e, kNoResults, perm);
}

void FileSysLua::ChmodTime(Error* e) {
    if (chmodTime.Valid()) CallWithError(chmodTime, "FileSysLua::ChmodTime", e, kNoResults);
}

void FileSysLua::Cleanup() {
    if (std::this_thread::get_id() == owner) FileSys::Cleanup();
}

void FileSysLua::Register(lua_State* L, int table, z8script* runtime, const char* language) {
    table = lua_absindex(L, table);

    LuaPushEnum(L, {{"FOM_READ", FOM_READ},
                    {"FOM_WRITE", FOM_WRITE},
                    {"FOM_RW", FOM_RW},
                    {"FOM_UWRITE", FOM_UWRITE}});
    // to_string sits among the read-only entries; it names no particular mode.
    lua_getmetatable(L, -1);
    lua_getfield(L, -1, "__index");
    LuaPushFunction(L, [](double) { return std::string("the mode"); });
    lua_setfield(L, -2, "to_string");
    lua_pop(L, 2);
    lua_setfield(L, table, "FileOpenMode");

    int api = runtime->GetApiVersion();
    LuaUsertype<FileSysLua> type(L, "FileSys");
    // The first argument is a FileOpenMode, which must be a number and which the object does
    // not keep; a table after it becomes the object's data.
    type.Constructors(
        [language, api](double) { return std::make_unique<FileSysLua>(language, api); },
        [language, api](lua_State* S, double, LuaRef data) {
            if (!lua_istable(S, 2)) LuaTypeError(S, 2, "table");
            auto f = std::make_unique<FileSysLua>(language, api);
            f->data = data;
            return f;
        });
    AddFunctionMember(type, "Open", &FileSysLua::open);
    AddFunctionMember(type, "Write", &FileSysLua::write);
    AddFunctionMember(type, "Read", &FileSysLua::read);
    AddFunctionMember(type, "ReadLine", &FileSysLua::readLine);
    AddFunctionMember(type, "Close", &FileSysLua::close);
    AddFunctionMember(type, "Stat", &FileSysLua::stat);
    AddFunctionMember(type, "StatModeTime", &FileSysLua::statModeTime);
    AddFunctionMember(type, "Truncate", &FileSysLua::truncate);
    AddFunctionMember(type, "Unlink", &FileSysLua::unlink);
    AddFunctionMember(type, "Rename", &FileSysLua::rename);
    AddFunctionMember(type, "Chmod", &FileSysLua::chmod);
    AddFunctionMember(type, "ChmodTime", &FileSysLua::chmodTime);
    AddDataMember(type, &FileSysLua::data);
    type.Method("Path", [](FileSysLua& f) -> StrPtr { return f.Path(); });
    type.Push();
    lua_setfield(L, table, "FileSys");
}
