// ServerHelper and its facade ServerHelperApi: set up a personal server in a directory (settings
// and ignore files, server root and id, server spec, streams) that the client starts itself
// through an "rsh:" port, and fill it from a remote server by fetching a remote spec's paths.
#pragma once

#include <cstdint>
#include <memory>

#include "client/clientuser.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strbufdict.h"

class Client;
class KeepAlive;

class ServerHelper : public ClientUser {
public:
    // Bits of the progress flags; they only ever move forward.
    enum Flags {
        SettingsRead = 2,  // the remote server's case handling, Unicode and fetch permission
        ClonePrepared = 4,
        Initialised = 8,
        InitFailed = 16,
    };

    // The configuration-file name comes from Z8CONFIG; when that is unset it is set, in the
    // user's settings, to "z8config.txt", so that the client finds the file written later.
    explicit ServerHelper(Error* e);
    ~ServerHelper() override;

    // The user interface of the helper's own commands: what the caller should see goes on to
    // the client user given to the operation that runs.
    void InputData(StrBuf* buffer, Error* e) override;
    void OutputError(const char* text) override;
    void OutputInfo(char level, const char* text) override;
    void OutputText(const char* data, int length) override;
    void OutputStat(StrDict* dict) override;
    std::unique_ptr<ClientProgress> CreateProgress(int type) override;
    int ProgressIndicator() override;
    void SetQuiet() override;

    // 1 when a personal server exists in the directory. Fixes the directory (made when
    // missing), makes it the process's current directory and reads its settings.
    int Exists(ClientUser* ui, Error* e);
    // Reads the case handling, Unicode setting and fetch permission of the remote server.
    int Discover(const StrPtr* port, ClientUser* ui, Error* e);
    // 0 on success, else nonzero (e set).
    int InitLocalServer(ClientUser* ui, Error* e);
    int PrepareCloneFromRemote(const StrPtr* port, const StrPtr& remote, ClientUser* ui, Error* e);
    int PrepareCloneFromFile(const StrPtr* port, const StrPtr& path, ClientUser* ui, Error* e);
    // 1 when the fetch ran and the remote spec was brought up to date.
    int CloneFromRemote(int depth, int noArchive, ClientUser* ui, Error* e);

    // "-C" and a number, or a number: 0, 1 and 2 are the case-handling modes.
    void SetCaseSensitive(const StrPtr& text, Error* e);

    void SetUser(const StrPtr& v) { user.Set(v); }
    void SetClient(const StrPtr& v) { client.Set(v); }
    void SetUnicode(int v) { unicode = v; }
    void SetDirectory(const StrPtr& v) { directory.Set(v); }
    void SetPort(const StrPtr& v) { remotePort.Set(v); }
    // Asked while the helper's connections wait on a server (borrowed, may be null): when it
    // says stop, the wait ends and so does the step.
    void SetBreak(KeepAlive* k) { breakCallback = k; }

    const StrPtr& GetDirectory() const { return directory; }
    const StrPtr& GetPort() const { return remotePort; }
    const StrPtr& GetUser() const { return user; }
    const StrPtr& GetClient() const { return client; }
    const StrPtr& GetCaseFlag() const { return caseFlag; }
    const StrPtr& GetConfigFileName() const { return configName; }
    const StrPtr& GetIgnoreSetting() const { return ignoreSetting; }
    const StrPtr& GetIgnoreFile() const { return ignoreFile; }
    const StrPtr& GetRemoteName() const { return remoteName; }
    StrBufDict& GetDepotMap() { return depotMap; }
    int GetUnicode() const { return unicode; }
    int GetAllowFetch() const { return allowFetch; }
    int GetFlags() const { return flags; }

private:
    // Prepares and connects a connection: to the remote server (local 0), or to the personal
    // server through the directory's settings (local 1).
    void SetupClient(Client& c, int local, Error* e);
    // Runs one command of the step on the connection with this helper as its user interface.
    void RunStep(Client& c, const char* step, const char* command, int argc,
                 const char* const* argv, ClientUser* ui);
    // The user and client names: the given ones trimmed, or the connection's defaults. Names
    // with control characters are refused.
    void MakeServerId(Client& c, Error* e);
    void CheckDatabase(Error* e);
    void WriteConfigFile(Error* e);
    // Puts back the configuration file as it was before WriteConfigFile.
    void RestoreConfigFile();
    int CreateServerRoot(ClientUser* ui, Error* e);
    int WriteServerSpec(ClientUser* ui);
    void WriteIgnoreFile(Error* e);
    // The steps that open a clone: refusals known before connecting, the connection, and the
    // remote server's settings. 0 (after reporting) when the clone cannot go on.
    int StartClone(Client& c, const StrPtr* port, Error* e);
    int NotLoggedIn(Client& c, Error* e);
    void ReadRemoteSpec(StrDict* dict);
    void SaveError(Error* e);
    void ReportSaved(ClientUser* ui);
    // Ends a step that failed: the saved Error becomes the caller's and the connection ends.
    int FailStep(Client& c, Error* e);

    StrBuf prog;
    StrBuf version;
    StrBuf configName;
    StrBuf ignoreSetting;
    StrBuf ignoreFile;
    StrBuf user;
    StrBuf client;
    StrBuf cwd;
    StrBuf directory;
    StrBuf remotePort;
    StrBuf serverExecutable;
    StrBuf stream;
    int unicode = -1;
    StrBuf caseFlag;
    int allowFetch = -1;
    StrBuf remoteName;
    StrBuf firstDepot;
    StrBuf remoteOptions;
    StrBuf description;
    StrBufDict depotMap;
    StrBufDict archiveLimits;
    StrBuf specText;
    StrBufDict streamsSwitched;
    StrBuf step;
    ClientUser* forward = nullptr;
    KeepAlive* breakCallback = nullptr;
    Error saved;
    int flags = 0;
    int notLoggedIn = 0;
    int64_t maxCommitChange = 0;

    // The configuration file as it was before this helper wrote to it.
    bool configExisted = false;
    StrBuf configBefore;
};

class ServerHelperApi {
public:
    explicit ServerHelperApi(Error* e);
    ~ServerHelperApi();
    ServerHelperApi(const ServerHelperApi&) = delete;
    ServerHelperApi& operator=(const ServerHelperApi&) = delete;

    // A facade names either a local directory or a remote server's port, never both. A null
    // text empties the value.
    int SetDirectory(const char* dir, Error* e);
    int SetPort(const char* port, Error* e);
    void SetUser(const char* v);
    void SetClient(const char* v);
    void SetUnicode(int v);
    void SetCaseSensitive(const char* v, Error* e);
    void SetBreak(KeepAlive* k) { helper->SetBreak(k); }

    int Exists(ClientUser* ui, Error* e);
    int Discover(ServerHelperApi* remote, ClientUser* ui, Error* e);
    int InitLocalServer(ClientUser* ui, Error* e);
    int PrepareCloneFromRemote(ServerHelperApi* remote, const char* name, ClientUser* ui, Error* e);
    int PrepareCloneFromFile(ServerHelperApi* remote, const char* path, ClientUser* ui, Error* e);
    int CloneFromRemote(int depth, int noArchive, ClientUser* ui, Error* e);

    const StrPtr& GetPort() const { return port; }
    ServerHelper& Helper() { return *helper; }

private:
    std::unique_ptr<ServerHelper> helper;
    StrBuf port;
};
