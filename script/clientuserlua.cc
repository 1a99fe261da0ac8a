// ClientUserLua: each client-user operation with a script function calls it in the runtime's
// convention; errors given to scripts are copies they may keep. The ClientUser binding.
#include "script/clientuserlua.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "script/filesyslua.h"
#include "script/scripttext.h"
#include "script/z8script.h"
#include "support/strdict.h"

namespace {

// Clamps a negative length to an empty view, so a length of -1 gives size 0 rather than a huge
// size_t.
std::string_view View(const char* data, int length) {
    return std::string_view(data, size_t(std::max(length, 0)));
}

// A copy of an Error that owns its texts, for a script to keep as long as it likes.
std::shared_ptr<Error> Copy(const Error& e) {
    auto copy = std::make_shared<Error>(e);
    copy->Snap();
    return copy;
}

}  // namespace

ClientUserLua::ClientUserLua(const char* language, int apiVersion)
    : ClientUser(0, -1), ScriptCallbacks(language, apiVersion) {}

ClientUserLua::~ClientUserLua() = default;

// With no script function set, the plain ClientUser reads the input. Otherwise the script's first
// result replaces the buffer, and a failed call is reported through e under the method's name.
void ClientUserLua::InputData(StrBuf* buffer, Error* e) {
    if (!inputData.Valid()) return ClientUser::InputData(buffer, e);
    CallWithError(inputData, "ClientUserLua::InputData", e,
                  [&](LuaResult& r) { SetScriptText(*buffer, r.Get<std::string_view>(0)); });
}

// CallQuietly with kNoResults ignores whatever the script returns. Each call gets its own Copy, so
// two handlers never share one Error object.
void ClientUserLua::CallWithCopy(const LuaFunction& fn, Error* err) {
    CallQuietly(fn, false, kNoResults, Copy(*err));
}

void ClientUserLua::HandleError(Error* err) {
    if (!handleError.Valid()) return ClientUser::HandleError(err);
    CallWithCopy(handleError, err);
}

void ClientUserLua::Message(Error* err) {
    if (!message.Valid()) return ClientUser::Message(err);
    CallWithCopy(message, err);
}

void ClientUserLua::OutputError(const char* text) {
    if (!outputError.Valid()) return ClientUser::OutputError(text);
    // A null text reaches the script as an empty string, never as nil.
    CallQuietly(outputError, false, kNoResults, std::string_view(text ? text : ""));
}

void ClientUserLua::OutputInfo(char level, const char* text) {
    if (!outputInfo.Valid()) return ClientUser::OutputInfo(level, text);
    // The one-byte level is passed as a one-character string, followed by the text.
    CallQuietly(outputInfo, false, kNoResults, std::string_view(&level, 1),
                std::string_view(text ? text : ""));
}

void ClientUserLua::OutputBinary(const char* data, int length) {
    if (!outputBinary.Valid()) return ClientUser::OutputBinary(data, length);
    // The script gets both the bytes and the raw length. A negative length gives empty bytes, but
    // the original number is still passed.
    CallQuietly(outputBinary, false, kNoResults, View(data, length), length);
}

void ClientUserLua::OutputText(const char* data, int length) {
    if (!outputText.Valid()) return ClientUser::OutputText(data, length);
    CallQuietly(outputText, false, kNoResults, View(data, length), length);
}

void ClientUserLua::OutputStat(StrDict* dict) {
    if (!outputStat.Valid()) return ClientUser::OutputStat(dict);
    // The record is shared, so a script may keep it after the call. The func, specFormatted and
    // altArg entries are never copied into it.
    auto record = std::make_shared<StatMap>();
    StrPtr name, value;
    for (int i = 0; dict->VGetVarAt(i, name, value); i++) {
        if (name == "func" || name == "specFormatted" || name == "altArg") continue;
        (*record)[std::string(name.Text(), name.Length())] =
            std::string(value.Text(), value.Length());
    }
    CallQuietly(outputStat, false, kNoResults, record);
}

void ClientUserLua::Prompt(Error* msg, StrBuf& reply, int noEcho, Error* e) {
    if (!prompt.Valid()) return ClientUser::Prompt(msg, reply, noEcho, e);
    // The reply's current text is copied first and passed as the script's second argument, because
    // the script's first result then overwrites reply.
    std::string current(reply.Text(), reply.Length());
    CallWithError(
        prompt, "ClientUserLua::Prompt", e,
        [&](LuaResult& r) { SetScriptText(reply, r.Get<std::string_view>(0)); }, Copy(*msg),
        std::string_view(current), noEcho);
}

void ClientUserLua::Edit(FileSys* f, Error* e) {
    if (!edit.Valid()) return ClientUser::Edit(f, e);
    // The path is copied so that the view stays valid for the whole call.
    std::string path(f->Path().Text(), f->Path().Length());
    CallWithError(edit, "ClientUserLua::Edit", e, kNoResults, std::string_view(path));
}

std::unique_ptr<FileSys> ClientUserLua::File(FileSysType type) {
    if (!file.Valid()) return ClientUser::File(type);
    std::unique_ptr<FileSysLua> taken;
    CallQuietly(
        file, false,
        [&](LuaResult& r) {
            // Only an object the script made with FileSys.new and still owns can be
            // taken over; the script's object is empty from now on.
            if (r.Count() < 1 || !lua_checkstack(r.State(), 2)) return;
            taken = LuaReleaseOwned<FileSysLua>(r.State(), r.Index(0));
        },
        int(type));
    // If the script returned nothing, or anything but an object it still owns, taken stays empty
    // and File returns nullptr instead of falling back to the plain ClientUser's file.
    if (!taken) return nullptr;
    // The taken object is given the requested type, whatever it was made with.
    taken->SetType(type);
    return taken;
}

void ClientUserLua::Register(lua_State* L, int table, z8script* runtime, const char* language) {
    // Made absolute because the pushes below would shift a relative index.
    table = lua_absindex(L, table);
    LuaContainer<StatMap>::Register(L);

    LuaUsertype<ClientUserLua> type(L, "ClientUser");
    // Each new ClientUser gets the runtime's API version, and then every registered client-user
    // binding is applied to it in order.
    type.Constructors([runtime, language] {
        auto ui = std::make_unique<ClientUserLua>(language, runtime->GetApiVersion());
        for (const z8script::ClientUserBinding& bind : runtime->GetClientUserBindings())
            bind(ui.get());
        return ui;
    });
    // A script that sets one of these names fills the matching LuaFunction, which makes the
    // override above take the script path.
    AddFunctionMember(type, "OutputError", &ClientUserLua::outputError);
    AddFunctionMember(type, "HandleError", &ClientUserLua::handleError);
    AddFunctionMember(type, "Message", &ClientUserLua::message);
    AddFunctionMember(type, "InputData", &ClientUserLua::inputData);
    AddFunctionMember(type, "OutputInfo", &ClientUserLua::outputInfo);
    AddFunctionMember(type, "OutputText", &ClientUserLua::outputText);
    AddFunctionMember(type, "OutputBinary", &ClientUserLua::outputBinary);
    AddFunctionMember(type, "OutputStat", &ClientUserLua::outputStat);
    AddFunctionMember(type, "Prompt", &ClientUserLua::prompt);
    AddFunctionMember(type, "File", &ClientUserLua::file);
    AddFunctionMember(type, "Edit", &ClientUserLua::edit);
    AddDataMember(type, &ClientUserLua::data);
    // Pushes the finished type and stores it as table.ClientUser, which pops it.
    type.Push();
    lua_setfield(L, table, "ClientUser");
}
