// Helpers of the client extension tests: the text of an Error, a client user that records what
// reaches it, script files written into a temporary tree, and reaching a script's globals.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/clientuser.h"
#include "script/luafunction.h"
#include "script/z8script.h"
#include "support/error.h"
#include "support/strbuf.h"

// Every message, newest first, separated by newlines.
inline std::string Text(const Error& e) {
    StrBuf out;
    e.Fmt(out, 0);
    return std::string(out.Text(), out.Length());
}

inline std::string Str(const StrPtr& s) {
    return std::string(s.Text(), s.Length());
}

// Records every call that reaches it, one line each; prompts take their answers in order.
class RecordingUi : public ClientUser {
public:
    void Message(Error* e) override {
        log.push_back("message " + std::to_string(e->GetSeverity()) + " " + Text(*e));
    }
    void HandleError(Error* e) override {
        log.push_back("error " + std::to_string(e->GetSeverity()) + " " + Text(*e));
    }
    void OutputInfo(char level, const char* text) override {
        log.push_back(std::string("info ") + level + " " + text);
    }
    void Prompt(Error* msg, StrBuf& reply, int noEcho, Error* e) override {
        log.push_back("prompt " + std::to_string(noEcho) + " " + Text(*msg));
        if (!answers.empty()) {
            reply.Set(answers.front().c_str());
            answers.pop_front();
        }
    }
    using ClientUser::Prompt;

    std::string All() const {
        std::string all;
        for (const std::string& s : log) all += s + "|";
        return all;
    }

    std::vector<std::string> log;
    std::deque<std::string> answers;
};

// Writes a file (making its directories) with the given permission bits.
inline void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
}

// Runs code in the runtime's state; false (with the reason in why) when it failed.
inline bool RunLua(z8script& s, const std::string& code, std::string* why = nullptr) {
    Error e;
    bool ok = s.GetEngine()->LoadString(StrPtr(code.data(), uint32_t(code.size())), &e);
    if (!ok && why) *why = Text(e);
    return ok;
}

// A global of the runtime's state converted to T.
template <class T>
T Global(z8script& s, const char* name) {
    lua_State* L = s.GetEngine()->GetState()->L();
    lua_getglobal(L, name);
    return LuaReadTop<T>(L);
}

// The object a global of the runtime's state holds (null when it holds none of type T).
template <class T>
T* GlobalObject(z8script& s, const char* name) {
    lua_State* L = s.GetEngine()->GetState()->L();
    lua_getglobal(L, name);
    T* object = LuaToObject<T>(L, -1);
    lua_pop(L, 1);
    return object;
}
