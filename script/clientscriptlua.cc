// ClientScriptLua: the search path, finding script files (only the user's own where anyone could
// have put them), loading them as client extensions, running hooks and single sign-on.
#include "script/clientscriptlua.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <cerrno>
#include <map>
#include <string_view>

#include "client/client.h"
#include "client/clientapi.h"
#include "net/keepalive.h"
#include "script/extensionclient.h"
#include "script/scripttext.h"
#include "support/debugout.h"
#include "support/environmentstore.h"
#include "support/error.h"
#include "support/msgscript.h"
#include "support/pathsys.h"
#include "support/strdict.h"
#include "support/tunables.h"

namespace {

// Copies by length, so a name or value holding a 0x00 byte keeps all of its bytes.
std::string Text(const StrPtr& s) {
    return std::string(s.Text(), s.Length());
}

// The names in a directory (an open descriptor of it), sorted by bytes; false when it cannot
// be listed.
bool ListSorted(int dirFd, std::vector<std::string>& names) {
    // fdopendir hands the descriptor to the DIR and closedir closes it, so a duplicate is given
    // away and the caller's dirFd stays open for the openat calls that follow.
    int copy = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    DIR* d = fdopendir(copy);
    if (!d) {
        // fdopendir failed, so nothing owns the duplicate yet and it is closed here.
        close(copy);
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(d, &closedir);
    while (struct dirent* ent = readdir(d)) {
        std::string_view name = ent->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    // readdir returns names in no set order; sorting makes the scan order, and so the order in
    // which scripts load and run their hooks, the same on every run.
    std::sort(names.begin(), names.end());
    return true;
}

// A script that anyone but the user (or the system) could have written is not run: a directory
// on the way up from the current one may be shared.
bool OwnedByUser(const struct stat& st) {
    // For example, a file of the user's own or of root with mode 0644 passes; the same file with
    // mode 0664 (group-writable) fails, as does any file owned by another user.
    return (st.st_uid == geteuid() || st.st_uid == 0) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// The whole content of an open file.
bool ReadAll(int fd, std::string& out) {
    // Reads with pread from offset 0, so the descriptor's current position does not matter. EINTR
    // is retried. On a read error it returns false, and out keeps the bytes read so far.
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buffer, size_t(n));
        at += n;
    }
}

// Sets the client user of a hook for the length of one call.
class HookUserScope {
public:
    // The destructor sets ui back to null rather than to its earlier value, and it also runs when
    // the callback throws.
    HookUserScope(ExtensionCallerDataC& data, ClientUser* ui) : data(data) { data.ui = ui; }
    ~HookUserScope() { data.ui = nullptr; }
    HookUserScope(const HookUserScope&) = delete;
    HookUserScope& operator=(const HookUserScope&) = delete;

private:
    ExtensionCallerDataC& data;
};

}  // namespace

void ClientScriptLua::Install() {
    // Hands ClientScript a factory that builds a ClientScriptLua for the client it is given.
    ClientScript::SetFactory([](Client* client) -> std::unique_ptr<ClientScript> {
        return std::make_unique<ClientScriptLua>(client);
    });
}

ClientScriptLua::ClientScriptLua(Client* client) : ClientScript(client) {
    if (const char* path = client->GetEnviro()->Get("Z8EXTENSIONS")) SetSearchPath(StrBuf(path));
    // SignOnExtension only picks an extension loaded from an entry whose index is at or past this
    // count.
    configuredEntries = searchPath.size();
}

ClientScriptLua::~ClientScriptLua() {
    UnloadScripts();
}

void ClientScriptLua::UnloadScripts() {
    // In load order; each closes its Lua state.
    for (Loaded& loaded : extensions) loaded.extension.reset();
    extensions.clear();
}

void ClientScriptLua::SetSearchPath(const StrPtr& value) {
    SplitSearchPath(value, &searchPath);
}

bool ClientScriptLua::ScanDirectory(const std::string& dir, const std::string& prefix, size_t entry,
                                    bool ownedOnly, std::vector<FoundScript>& found) {
    // Returning false here, when the directory cannot be opened or listed, stops the upward climb
    // for this entry in FindScripts.
    UniqueFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> names;
    if (!dirFd.IsOpen() || !ListSorted(dirFd.Get(), names)) return false;
    for (const std::string& name : names) {
        // Keeps only names that begin with the prefix. A name shorter than the prefix fails, and
        // an empty prefix keeps every name.
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // Opened without blocking (a FIFO of that name must not stall the search) and checked
        // on the open file, which is the one that will be loaded.
        UniqueFd file(
            openat(dirFd.Get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        struct stat st;
        // Directories, FIFOs and devices are skipped. The descriptor kept in FoundScript is the
        // one that passed this check and is read later, so the file that is loaded is the file
        // that was checked.
        if (!file.IsOpen() || fstat(file.Get(), &st) < 0 || !S_ISREG(st.st_mode)) continue;
        std::string path = dir;
        // Joins without doubling the slash: "/a" or "/a/" with "x.lua" both give "/a/x.lua".
        if (path.empty() || path.back() != '/') path += '/';
        path += name;
        int type = ScriptType(ViewText(path));
        if (!type) continue;
        // Only relative entries (the climb from the current directory) need ownership. Scripts
        // under an absolute entry are taken as they are.
        if (ownedOnly && !OwnedByUser(st)) {
            if (Tunables::Get(DT_SCRIPT) > 0)
                DebugOut::Printf(
                    "Not running script '%s': it is not owned by the user or root, or others "
                    "may write it.\n",
                    path.c_str());
            continue;
        }
        found.push_back(FoundScript{type, path, std::move(file), entry});
    }
    return true;
}

std::vector<ClientScriptLua::FoundScript> ClientScriptLua::FindScripts(const StrPtr& base,
                                                                       int climb, Error* e) {
    std::vector<FoundScript> found;
    for (size_t i = 0; i < searchPath.size(); i++) {
        const std::string& entry = searchPath[i];
        // For an absolute entry, AbsoluteEntry supplies both the directory and the name prefix. A
        // relative entry is itself the prefix, looked for in base and, when climb is nonzero, in
        // each parent directory in turn. For example, "ext" with base /home/u/p scans /home/u/p,
        // then /home/u, /home and /.
        if (!entry.empty() && entry.back() == '/') continue;
        std::unique_ptr<PathSys> dir = PathSys::Create();
        std::string prefix;
        bool absolute = !entry.empty() && entry[0] == '/';
        if (absolute) {
            auto [place, namePrefix] = AbsoluteEntry(entry);
            dir->Set(ViewText(place));
            prefix = std::move(namePrefix);
        } else {
            dir->Set(base);
            prefix = entry;
        }
        // Scripts found from the current directory upwards may lie where others can write.
        for (;;) {
            std::string current = Text(*dir);
            if (!ScanDirectory(current, prefix, i, !absolute, found)) break;
            // The climb ends at the first directory that cannot be scanned, or when the parent
            // cannot be reached. Directories above an unreadable one are never searched.
            if (absolute || !climb || !dir->MoveToParent(nullptr)) break;
        }
    }
    // Directories that cannot be listed do not count as errors. e is cleared, so the caller gets
    // success with whatever was found.
    e->Clear();
    return found;
}

void ClientScriptLua::LoadScripts(int climb, Error* e) {
    // Each connection of the client loads anew: what an earlier one loaded goes, else every
    // reconnect would run each hook once more.
    UnloadScripts();
    std::vector<FoundScript> found = FindScripts(client->GetCwd(), climb, e);
    if (e->Test()) return;
    for (FoundScript& script : found) {
        // Only type 1 is loaded as a Lua extension.
        if (script.type != 1) {
            e->Set(MsgScript::ProgrammingError)
                << ViewText("Found unknown script type '" + script.path + "'");
            continue;
        }
        StrBuf path(ViewText(script.path));
        auto extension = std::make_unique<ExtensionClient>(
            Extension::ENGINE_LUA53, 20191, std::make_unique<ExtensionCallerDataC>(path, client),
            e);
        if (e->Test()) return;

        // The script's own connections start with the settings of the one that loaded it.
        std::string port = Text(client->GetPort()), language = Text(client->GetLanguage()),
                    host = Text(client->GetHost()), user = Text(client->GetUser()),
                    version = Text(client->GetVersion()), charset = Text(client->GetCharset()),
                    name = Text(client->GetClient());
        extension->ConfigBinding(z8script::BINDING_CLIENTAPI,
                                 z8script::ClientApiBinding([=](ClientApi* api) {
                                     api->SetPort(port.c_str());
                                     api->SetLanguage(language.c_str());
                                     api->SetHost(host.c_str());
                                     api->SetUser(user.c_str());
                                     api->SetVersion(version.c_str());
                                     api->SetCharset(charset.c_str());
                                     api->SetClient(name.c_str());
                                 }),
                                 e);
        extension->RemoveExtensionSwitches(e);
        if (e->Test()) return;
        // Ctrl-C reaches the script through the connection's break callback, as it reaches
        // the transport's waits.
        extension->SetInterruptCheck([c = client] {
            KeepAlive* keepAlive = c->GetBreak();
            return keepAlive && !keepAlive->IsAlive();
        });

        std::string text;
        // The text comes through the descriptor opened during the scan, not by reopening the path.
        // That descriptor is closed once it has been read.
        if (!ReadAll(script.file.Get(), text)) {
            e->SysError("read", path);
            return;
        }
        script.file.Reset();
        extension->LoadFileText(path.Text(), ViewText(text), e);
        if (e->Test()) return;
        // The entry index is kept so that SignOnExtension can tell configured entries from later
        // ones.
        extensions.push_back(Loaded{std::move(extension), script.entry});
    }
}

ClientScript::HookResult ClientScriptLua::RunHook(const char* hook, const char* command,
                                                  ClientUser* ui, int noReplace, Error* e) {
    // Extensions run in load order, and only those that define the hook count. PASS moves on to
    // the next extension. Any other outcome ends the walk, so later extensions never see the hook.
    // For example, if the first returns PASS and the second FAIL, count is 2 and the rejection
    // error is set.
    HookResult result;
    for (Loaded& loaded : extensions) {
        ExtensionClient& extension = *loaded.extension;
        if (!extension.HasFunction(hook)) continue;
        ExtensionCallerDataC& data = *extension.GetClientData();
        result.count++;
        // With a null command, func keeps whatever value it had before.
        if (command) data.func.Set(command);

        ExtensionResult value;
        {
            HookUserScope scope(data, ui);
            value = extension.RunCallBack(hook, e);
        }
        // Preset to FAIL so that every early return below reports failure.
        result.action = FAIL;
        if (e->Test() || !value.has_value()) {
            StrBuf why;
            if (e->Test())
                e->Fmt(why, Error::EF_NEWLINE);
            else
                why.Set("no return from callback");
            e->Set(MsgScript::ExtensionFailed) << data.sourcePath << why;
            return result;
        }
        // The pointer form of any_cast returns null for a value that is not an int, instead of
        // throwing.
        const int* action = std::any_cast<int>(&value);
        if (!action) {
            e->Set(MsgScript::ExtensionCodingError)
                << data.sourcePath << "0"
                << ViewText(std::string("Callback returned bad data: cb: '") + hook +
                            "', err: Bad any_cast");
            return result;
        }
        if (*action == PASS) {
            result.action = PASS;
            continue;
        }
        if (*action == FAIL) {
            e->Set(MsgScript::ExtensionRejected) << hook << data.sourcePath;
            return result;
        }
        if (*action == REPLACE && noReplace) {
            e->Set(MsgScript::ExtensionCodingError)
                << data.sourcePath << "0"
                << ViewText(std::string("Client Extension can't return REPLACE for the ") + hook +
                            " hook");
            return result;
        }
        // REPLACE, when allowed, and any other value end the walk and are returned as they are.
        result.action = *action;
        return result;
    }
    return result;
}

ExtensionClient* ClientScriptLua::SignOnExtension() const {
    // The first extension in load order whose entry comes from past the configured ones.
    for (const Loaded& loaded : extensions)
        if (loaded.entry >= configuredEntries) return loaded.extension.get();
    return nullptr;
}

bool ClientScriptLua::LoginSSO(const StrPtr& data, StrBuf& result, const std::vector<StrBuf>& args,
                               StrDict* vars, Error* e) {
    ExtensionClient* extension = SignOnExtension();
    // False means that no extension handled the sign-on, either because none qualifies or because
    // the one found set no loginSSO handler.
    if (!extension || !extension->GetClientData()->loginSSO) return false;
    std::vector<std::string> argv;
    for (const StrBuf& a : args) argv.emplace_back(a.Text(), a.Length());
    std::map<std::string, std::string> values;
    StrPtr name, value;
    // Reads variables until VGetVarAt fails. A name that appears twice keeps its last value, and a
    // null vars gives an empty map.
    for (int i = 0; vars && vars->VGetVarAt(i, name, value); i++) values[Text(name)] = Text(value);
    return extension->GetClientData()->loginSSO(data, result, int(argv.size()), argv, values, e);
}
