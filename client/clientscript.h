// ClientScript: the extension host a Client consults around each command, and the factory hook
// through which the script layer (above client/) supplies a host that runs scripts. Without a
// factory a Client gets this minimal host: no search path, no scripts, every hook passes.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

class Client;
class ClientUser;
class Error;
class StrBuf;
class StrDict;
class StrPtr;

class ClientScript {
public:
    // The answers a hook can give (the script table Action): FAIL keeps the command from being
    // sent, REPLACE means the script did the command's work itself.
    enum Action { FAIL = 1, PASS = 2, REPLACE = 3 };

    // What RunHook did: how many scripts ran the hook, and their combined answer.
    struct HookResult {
        int count = 0;
        int action = PASS;
    };

    // Makes the host of a new Client. The script layer installs its factory when it starts
    // (before Clients are made); null puts the minimal host back.
    using Factory = std::unique_ptr<ClientScript> (*)(Client* client);
    static void SetFactory(Factory factory);
    // The host for a new Client: the installed factory's, else the minimal one.
    static std::unique_ptr<ClientScript> Create(Client* client);

    explicit ClientScript(Client* client) : client(client) {}
    ClientScript(const ClientScript&) = delete;
    ClientScript& operator=(const ClientScript&) = delete;
    virtual ~ClientScript() = default;

    // Loads the scripts found on the search path (climbing from the client's directory when
    // climb is set), in place of those an earlier call loaded. Nothing to load here.
    virtual void LoadScripts(int climb, Error* e) {}
    // Lets go of the scripts loaded so far: a new connection runs only those it loads itself.
    virtual void UnloadScripts() {}
    // Runs the hook in every loaded script that defines it. noReplace refuses REPLACE answers.
    virtual HookResult RunHook(const char* hook, const char* command, ClientUser* ui, int noReplace,
                               Error* e) {
        return HookResult();
    }

    // The entries of a comma-separated search path list, in order, appended to out.
    static void SplitSearchPath(const StrPtr& text, std::vector<std::string>* out);
    // 1 when the name of path ends in ".53.lua" (a Lua 5.3 script), else 0.
    static int ScriptType(const StrPtr& path);
    // Whether a search of the list loads a file of this name found where its relative entries
    // look (the current directory and, climbing, each parent): a script whose name begins with
    // one of those entries.
    static bool RelativeEntryLoads(const StrPtr& list, const StrPtr& name);
    // An absolute entry as the search reads it: the directory it looks in (no climbing) and the
    // prefix of the script names it loads there.
    static std::pair<std::string, std::string> AbsoluteEntry(const std::string& entry);
    // The absolute entries of the list, each as AbsoluteEntry reads it, appended to out.
    static void AbsoluteEntries(const StrPtr& list,
                                std::vector<std::pair<std::string, std::string>>* out);
    // What every script name ends in.
    static constexpr char kScriptSuffix[] = ".53.lua";

    // Scripting support is part of every build.
    bool BuildCheck() const { return true; }
    // True when a search path names at least one place to look for scripts.
    virtual bool HasSearchPaths() const { return false; }
    // Appends the entries of a comma-separated list to the search path.
    virtual void SetSearchPath(const StrPtr& text) {}

    // Single sign-on through a script: a host of its own adds the first word of Z8LOGINSSO to
    // its search path and loads without climbing. HasSignOnScript tells whether a script was
    // loaded from that word (scripts of Z8EXTENSIONS loaded with it do not count); LoginSSO
    // calls "loginSSO" of the first such script with the server's "data", the remaining words
    // and the server's variables, and gives the script's verdict and its text in result; false
    // with e set when the call failed.
    virtual bool HasSignOnScript() const { return false; }
    virtual bool LoginSSO(const StrPtr& data, StrBuf& result, const std::vector<StrBuf>& args,
                          StrDict* vars, Error* e) {
        return false;
    }

protected:
    Client* client;
};
