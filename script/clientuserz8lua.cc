// The script client's client user and result store: output, messages, forms and input as Lua
// values, the built-in diff into the output, and the fatal client error left for the owner to
// act on once the command has returned.
#include "script/clientuserz8lua.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "client/client.h"
#include "client/clientdiff.h"
#include "script/clienttransferz8lua.h"
#include "script/luastack.h"
#include "script/z8lua.h"
#include "script/z8luamap.h"
#include "script/z8luaspecmanager.h"
#include "spec/specdatatable.h"
#include "spec/specdef.h"
#include "support/error.h"
#include "support/filesys.h"
#include "support/msgclient.h"
#include "support/strdict.h"

namespace Z8Lua {

namespace {

// Answer sets this E_FAILED error when no queued value can answer.
constexpr ErrorId NoUserInput = {ErrorId::MakeCode(0, 0, E_FAILED, 0, 0),
                                 "No user-input supplied."};

std::string Text(const Error& e) {
    StrBuf text;
    e.Fmt(text, 0);
    return std::string(text.Text(), text.Length());
}

void PushStrings(lua_State* L, const std::vector<std::string>& items) {
    // INT_MAX bounds only the size hint; every item is still added. The new table is left on the
    // stack.
    lua_createtable(L, int(items.size() > INT_MAX ? INT_MAX : items.size()), 0);
    lua_Integer i = 0;
    for (const std::string& s : items) {
        lua_pushlstring(L, s.data(), s.size());
        lua_rawseti(L, -2, ++i);
    }
}

}  // namespace

// ---- Z8Result ----

void Z8Result::AddError(lua_State* L, const Error& e) {
    // Every error is kept whole in messages. Its text also goes by severity: E_INFO or lower
    // becomes output, E_WARN goes to warnings, and anything higher goes to errors.
    std::string text = Text(e);
    messages.push_back(std::make_shared<Z8Error>(e));
    if (e.GetSeverity() <= E_INFO)
        AddOutput(L, text.data(), text.size());
    else if (e.GetSeverity() == E_WARN)
        warnings.push_back(std::move(text));
    else
        errors.push_back(std::move(text));
}

void Z8Result::AddErrorText(std::string text) {
    errors.push_back(std::move(text));
}

void Z8Result::AddOutput(lua_State* L, const char* text, size_t length) {
    luaL_checkstack(L, 1, nullptr);
    lua_pushlstring(L, text, length);
    AddOutputTop(L);
}

// Appends the value on top of the stack and pops it. If there is no live output table, a new one
// is made and the count restarts at 0. The rotate puts the value above the table, rawseti consumes
// the value, and the final pop removes the table.
void Z8Result::AddOutputTop(lua_State* L) {
    luaL_checkstack(L, 2, nullptr);
    if (!output.Valid() || output.State() == nullptr) {
        lua_newtable(L);
        output = LuaRef::Pop(L);
        outputCount = 0;
    }
    output.Push(L);
    lua_rotate(L, -2, 1);
    lua_rawseti(L, -2, ++outputCount);
    lua_pop(L, 1);
}

// Pushes a fresh copy, so a script that edits the returned table cannot change the stored list.
// With no output, the empty table is left as the result.
void Z8Result::PushOutput(lua_State* L) {
    luaL_checkstack(L, 3, nullptr);
    lua_createtable(L, int(outputCount > INT_MAX ? INT_MAX : outputCount), 0);
    if (!outputCount) return;
    output.Push(L);
    for (lua_Integer i = 1; i <= outputCount; ++i) {
        lua_rawgeti(L, -1, i);
        lua_rawseti(L, -3, i);
    }
    lua_pop(L, 1);
}

void Z8Result::PushErrors(lua_State* L) const {
    PushStrings(L, errors);
}

void Z8Result::PushWarnings(lua_State* L) const {
    PushStrings(L, warnings);
}

void Z8Result::PushTrack(lua_State* L) const {
    PushStrings(L, track);
}

void Z8Result::PushMessages(lua_State* L) const {
    luaL_checkstack(L, 3, nullptr);
    lua_createtable(L, int(messages.size() > INT_MAX ? INT_MAX : messages.size()), 0);
    lua_Integer i = 0;
    for (const auto& m : messages) {
        LuaStack<std::shared_ptr<Z8Error>>::Push(L, m);
        lua_rawseti(L, -2, ++i);
    }
}

void Z8Result::Reset() {
    // Dropping the reference lets the state collect the old output table.
    output = LuaRef();
    outputCount = 0;
    warnings.clear();
    errors.clear();
    messages.clear();
    track.clear();
}

// ---- ClientUserZ8Lua ----

ClientUserZ8Lua::ClientUserZ8Lua(Z8Lua* owner, SpecManager* specs)
    : ClientUser(0, -1), specMgr(specs), results(std::make_unique<Z8Result>()), owner(owner) {
    // Parallel transfers go through ClientTransferZ8Lua's single extra connection.
    SetTransfer(std::make_unique<ClientTransferZ8Lua>());
}

ClientUserZ8Lua::~ClientUserZ8Lua() = default;

// Prints only when debug exceeds level, so Trace(1, ...) needs debug of 2 or more.
void ClientUserZ8Lua::Trace(int level, const char* text) const {
    if (debug > level) fprintf(stderr, "%s\n", text);
}

template <class Body>
void ClientUserZ8Lua::WithLua(Body&& body) {
    // With no state, the value is dropped without any error being recorded.
    if (!luaState) return;
    try {
        LuaProtect(luaState, std::forward<Body>(body));
    } catch (const std::exception& x) {
        // Out of memory or stack in the script's state: the value is lost, the command fails.
        results->AddErrorText(x.what());
    }
}

void ClientUserZ8Lua::Reset() {
    results->Reset();
    // alive goes back to 1 so that the next command can run.
    alive = 1;
}

// Non-string values such as forms are queued as they are. A string is split into one queued entry
// per line: "a\n\nb" queues "a", "" and "b", a trailing newline adds no empty entry, and "" queues
// nothing.
void ClientUserZ8Lua::SetInput(lua_State* L, int index) {
    Trace(1, "[Z8] SetInput()");
    index = lua_absindex(L, index);
    if (lua_type(L, index) != LUA_TSTRING) {
        inputQueue.emplace_back(L, index);
        return;
    }
    size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);
    const char* end = s + n;
    while (s < end) {
        const char* nl = static_cast<const char*>(memchr(s, '\n', size_t(end - s)));
        const char* stop = nl ? nl : end;
        lua_pushlstring(L, s, size_t(stop - s));
        inputQueue.push_back(LuaRef::Pop(L));
        s = nl ? nl + 1 : end;
    }
}

// Each call consumes queue entries up to the first table or string, discarding values of other
// types. A table is written as a form for cmd and a string is used as is. An empty queue sets
// NoUserInput.
void ClientUserZ8Lua::Answer(StrBuf* reply, Error* e) {
    Trace(1, "[Z8] InputData(). Using supplied input");
    reply->Clear();
    while (!inputQueue.empty()) {
        LuaRef value = std::move(inputQueue.front());
        inputQueue.pop_front();
        int type = value.Type();
        if (type == LUA_TTABLE) {
            // A form, written under the definition that the server's request carries (kept for
            // the command's form type), else the one known for it.
            Client* active = GetActiveClient();
            if (const StrPtr* def = active ? active->GetVar("specdef") : nullptr)
                specMgr->AddSpecDef(cmd, *def);
            WithLua([&](lua_State* L) {
                value.Push(L);
                specMgr->SpecToString(L, cmd, -1, *reply, e);
            });
            return;
        }
        if (type == LUA_TSTRING) {
            WithLua([&](lua_State* L) {
                value.Push(L);
                size_t n = 0;
                const char* s = lua_tolstring(L, -1, &n);
                // Checked because StrBuf::Set takes a 32-bit length.
                if (n > StrBuf::MaxLength) luaL_error(L, "input too long");
                reply->Set(s, uint32_t(n));
            });
            return;
        }
    }
    e->Set(NoUserInput);
}

void ClientUserZ8Lua::InputData(StrBuf* buffer, Error* e) {
    Answer(buffer, e);
}

void ClientUserZ8Lua::Prompt(const StrPtr& msg, StrBuf& reply, int, Error* e) {
    if (debug > 1) fprintf(stderr, "[Z8] Prompt(): %.*s\n", int(msg.Length()), msg.Text());
    Answer(&reply, e);
}

// Every message and error becomes part of the command's result rather than being printed.
void ClientUserZ8Lua::Message(Error* err) {
    WithLua([&](lua_State* L) { results->AddError(L, *err); });
}

void ClientUserZ8Lua::HandleError(Error* err) {
    Message(err);
    // The owner's connection is closed once the command has returned (Z8Lua::FinishFatal), not
    // while its dispatch is still on the stack; a transfer connection's fatal error ends only
    // that connection.
    if (err->CheckIds(MsgClient::FatalClientError) &&
        GetActiveClient() == owner->Client().GetClientObject())
        fatal = true;
}

// Info lines and error output are collected like everything else, never printed: a script's
// own connection must not write into the output of the program that runs the script.
void ClientUserZ8Lua::OutputInfo(char, const char* text) {
    WithLua([&](lua_State* L) { results->AddOutput(L, text, strlen(text)); });
}

void ClientUserZ8Lua::OutputError(const char* text) {
    // Removes just one trailing newline, so "x\n\n" is stored as "x\n".
    std::string line(text);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    results->AddErrorText(std::move(line));
}

void ClientUserZ8Lua::OutputBinary(const char* data, int length) {
    WithLua([&](lua_State* L) { results->AddOutput(L, data, size_t(length > 0 ? length : 0)); });
}

void ClientUserZ8Lua::OutputText(const char* data, int length) {
    const size_t n = size_t(length > 0 ? length : 0);
    // For "--- a\n--- b\n", "a" and "b" become tracking lines. After each newline, p skips that
    // newline plus the next line's four-character prefix. Text after the last newline is dropped.
    // "--- \n" yields an empty line, which sends the whole block to output.
    if (trackFlag && n > 4 && !memcmp(data, "--- ", 4)) {
        // Performance-tracking lines: each "--- " line's text goes to the tracking lines; an
        // empty line means the text was ordinary output after all.
        size_t p = 4;
        for (size_t i = 4; i < n; ++i) {
            if (data[i] != '\n') continue;
            if (i <= p) {
                results->ClearTrack();
                WithLua([&](lua_State* L) { results->AddOutput(L, data, n); });
                return;
            }
            results->AddTrack(std::string(data + p, i - p));
            p = i + 5;
        }
        return;
    }
    WithLua([&](lua_State* L) { results->AddOutput(L, data, n); });
}

void ClientUserZ8Lua::OutputStat(StrDict* dict) {
    // A definition is registered for cmd. When data comes with it, the data is parsed under that
    // definition and the parsed dict replaces the original. A parse failure goes through
    // HandleError, and nothing is added to the output.
    const StrPtr* defVar = dict->GetVar("specdef");
    const StrPtr* data = dict->GetVar("data");
    const bool formatted = dict->GetVar("specFormatted") != nullptr;
    StrBuf specdef;
    if (defVar) {
        specdef.Set(*defVar);
        specMgr->AddSpecDef(cmd, specdef);
    }
    SpecDataTable parsed;
    if (defVar && data) {
        Error e;
        SpecDef def(specdef, StrPtr(), &e);
        if (!e.Test()) def.Parse(*data, &parsed, &e, false);
        if (e.Test()) {
            HandleError(&e);
            return;
        }
        dict = parsed.Dict();
    }
    WithLua([&](lua_State* L) {
        // Converted into a form when a definition exists with data or specFormatted, otherwise
        // into a plain table.
        if (defVar && (data || formatted))
            specMgr->StrDictToSpec(L, dict, specdef);
        else
            specMgr->StrDictToHash(L, dict);
        results->AddOutputTop(L);
    });
}

void ClientUserZ8Lua::Diff(FileSys* f1, FileSys* f2, int, const char* flags, Error* e) {
    // A text diff becomes one output entry per line. Other files add a single marker line, 22
    // being its length, only when their contents differ.
    if (IsTextKind(f1->GetType()) && IsTextKind(f2->GetType())) {
        StrBuf text;
        ClientDiff::DiffText(f1, f2, flags, text, e);
        if (!e->Test()) {
            WithLua([&](lua_State* L) {
                const char* p = text.Text();
                const char* end = p + text.Length();
                while (p < end) {
                    const char* nl = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
                    const char* stop = nl ? nl : end;
                    results->AddOutput(L, p, size_t(stop - p));
                    p = nl ? nl + 1 : end;
                }
            });
        }
        return;
    }
    if (f1->ContentsDiffer(f2, e) && !e->Test())
        WithLua([&](lua_State* L) { results->AddOutput(L, "(... files differ ...)", 22); });
}

// Returns 0 without merging, so resolves do nothing here beyond the trace.
int ClientUserZ8Lua::Resolve(ClientActionResolve*, int, Error*) {
    Trace(1, "[Z8] Resolve(Action)");
    return 0;
}

int ClientUserZ8Lua::Resolve(ClientMerge*, Error*) {
    Trace(1, "[Z8] Resolve()");
    return 0;
}

// No progress object is made, so no progress is reported.
std::unique_ptr<ClientProgress> ClientUserZ8Lua::CreateProgress(int) {
    Trace(1, "[Z8] CreateProgress()");
    return nullptr;
}

int ClientUserZ8Lua::ProgressIndicator() {
    Trace(1, "[Z8] ProgressIndicator()");
    return 0;
}

void ClientUserZ8Lua::Finished() {
    // Input left over from this command is discarded so the next command does not receive it.
    inputQueue.clear();
}

}  // namespace Z8Lua
