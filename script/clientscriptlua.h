// ClientScriptLua: the client extension host that runs scripts. It reads the search path from
// Z8EXTENSIONS, finds the script files the path names, loads each into an ExtensionClient and runs
// a named hook in every loaded script that defines it, combining their answers. The script layer
// installs it as the host of every Client through ClientScript's factory (Install).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/clientscript.h"
#include "support/strbuf.h"
#include "support/uniquefd.h"

class ExtensionClient;
class StrDict;

class ClientScriptLua : public ClientScript {
public:
    // Makes every Client created from now on use this host.
    static void Install();

    // Takes the search path from the client's Z8EXTENSIONS setting.
    explicit ClientScriptLua(Client* client);
    ~ClientScriptLua() override;

    // Appends the entries of a comma-separated list to the search path.
    void SetSearchPath(const StrPtr& text) override;
    bool HasSearchPaths() const override { return !searchPath.empty(); }
    const std::vector<std::string>& GetSearchPath() const { return searchPath; }

    // A script file that a search found, held open from the moment it was checked, so that
    // what is loaded is the file that was checked.
    struct FoundScript {
        int type = 0;      // 1: a Lua 5.3 script
        std::string path;  // the full path
        UniqueFd file;
        size_t entry = 0;  // the search-path entry that found it
    };
    // The scripts the search path names, relative entries taken from base (and, with climb,
    // from each of its parents). A search never fails: unreadable places are skipped.
    std::vector<FoundScript> FindScripts(const StrPtr& base, int climb, Error* e);

    // Loads the scripts found from the client's current directory in place of those an earlier
    // call loaded; a failure stops loading and stays in e, while the extensions loaded before it
    // stay.
    void LoadScripts(int climb, Error* e) override;
    // Deletes the loaded extensions, in load order.
    void UnloadScripts() override;
    HookResult RunHook(const char* hook, const char* command, ClientUser* ui, int noReplace,
                       Error* e) override;

    int LoadedCount() const { return int(extensions.size()); }
    ExtensionClient* GetExtension(int i) const { return extensions[size_t(i)].extension.get(); }

    // Single sign-on goes to the first extension loaded from an entry added after construction
    // (the first word of Z8LOGINSSO), never to one of the Z8EXTENSIONS scripts loaded with it.
    bool HasSignOnScript() const override { return SignOnExtension() != nullptr; }
    bool LoginSSO(const StrPtr& data, StrBuf& result, const std::vector<StrBuf>& args,
                  StrDict* vars, Error* e) override;

private:
    struct Loaded {
        std::unique_ptr<ExtensionClient> extension;
        size_t entry;
    };

    // Adds the scripts of one directory whose names begin with prefix; false when the directory
    // cannot be listed.
    bool ScanDirectory(const std::string& dir, const std::string& prefix, size_t entry,
                       bool ownedOnly, std::vector<FoundScript>& found);

    ExtensionClient* SignOnExtension() const;

    std::vector<Loaded> extensions;
    std::vector<std::string> searchPath;
    // Entries from this index on were added after construction (single sign-on's).
    size_t configuredEntries = 0;
};
