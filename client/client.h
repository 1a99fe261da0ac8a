// Client: the client end of one connection to the versioning server. It is the Rpc of the
// connection; on top it keeps the connection's settings, the charset translation of what is sent
// and received, and the command cycle (Init, RunTag/WaitTag with a ring of four user interfaces,
// Final).
#pragma once

#include <cstdint>
#include <memory>

#include "client/clientfile.h"
#include "rpc/rpc.h"
#include "rpc/rpcservice.h"
#include "support/error.h"
#include "support/handletable.h"
#include "support/strarray.h"
#include "support/strbuf.h"

class CharSetCvt;
class CharSetCvtCache;
class ClientFile;
class ClientScript;
class ClientUser;
class EnvironmentStore;
struct EntrySeen;
class FileSys;
class Ignore;
class StrBufTreeIdx;
class TransDict;

// Its code is in four files: client.cc (construction, the command cycle, answers and the
// per-command bookkeeping), clientsettings.cc (settings, protocol values, arguments, charset
// translation, PrepareVars), clientfileservices.cc (the workspace files a message names and
// the client path check) and clienttrust.cc (the local "trust" command).
class Client : public Rpc {
public:
    // The tag ring: the user interfaces of the commands sent and not yet completed.
    static constexpr int RingSize = 4;

    // Uses the given environment store (borrowed); with none, makes and owns one and loads the
    // configuration files for the current directory.
    explicit Client(EnvironmentStore* env = nullptr);
    ~Client() override;

    // The command cycle.
    void Init(Error* e);
    void Run(const char* command, ClientUser* ui);
    void RunTag(const char* command, ClientUser* ui);
    // Dispatches until the command of ui has completed (null: until none is outstanding).
    void WaitTag(ClientUser* ui = nullptr);
    // Ends the connection; 1 when e holds an error or the last command had errors.
    int Final(Error* e);

    // Answers the server during a command: copies the received variables (but "data" and
    // "func") into the reply and invokes func flow-controlled.
    void Confirm(const StrPtr& func);

    void EnableExtensions(Error* e);
    void DisableExtensions() { extensionsEnabled = 0; }
    int ExtensionsEnabled() const { return extensionsEnabled; }
    ClientScript* GetExtensionHost() { return extensionHost; }
    // Replaces the extension host with one the Client owns, or with one the caller keeps (and
    // keeps alive while the Client uses it).
    void SetExtensionHost(std::unique_ptr<ClientScript> host);
    void BorrowExtensionHost(ClientScript* host);

    // Client functions call this first, so that translated copies of the previous message's
    // variables are not read again.
    void ResetTransDicts();
    // Counts a set error, shows it through the current ui's HandleError, clears it and forgets
    // the saved prompt and reply. Returns 0.
    int ReportError(Error* e);
    // Called by "errorHandler" after a fatal client error: ends the command's dispatch and marks
    // the connection broken, so the rest of the server's output for this command is never read
    // as the reply to a later command. The cause has already been shown to the user.
    void BreakConnection(const Error& cause);

    // StrDict: a variable set on the Client goes into the message being built; an active output
    // translation forgets its stale copy first. Inline: the variables of every command come
    // here, nearly always with no translation active.
    void VSetVar(const StrPtr& name, const StrPtr& value) override {
        if (outputTrans) ForgetTranslated(name);
        Rpc::VSetVar(name, value);
    }
    int GetTraceKind() override { return 0; }

    // The user interface of the command whose replies are being dispatched (the ring slot at the
    // wait index); null when none.
    ClientUser* GetUi() const { return ring[waitIndex]; }
    int GetErrors() const { return errorCount; }
    void CountError() { errorCount++; }

    // Dictionaries through which variables are sent and read: the Client itself, or translating
    // views over it while a charset translation is active.
    StrDict* GetOutputDict() { return outputDict; }
    StrDict* GetFileNameDict() { return fileNameDict; }
    TransDict* GetOutputTransDict() { return outputTrans.get(); }
    // Converters between UTF-8 and the dialog charset; null when there is none.
    CharSetCvt* GetDialogConverter() { return dialogCvt.get(); }
    CharSetCvt* GetDialogReverseConverter() { return dialogReverseCvt.get(); }
    // The cached converter from UTF-8 to the content charset (direction 0) or back (1).
    CharSetCvt* GetContentConverter(int direction);
    Error* GetTranslationError() { return &translationError; }

    // The tagged record gathered across client-FstatPartial calls.
    StrBufTreeIdx* GetFstat() { return fstat.get(); }
    void GatherFstat();
    void ClearFstat();

    HandleTable& GetHandles() { return handles; }

    // Values of the server's "protocol" message.
    void SetXfiles(int v) { xfiles = v; }
    int GetXfiles() const { return xfiles; }
    void SetServerNocase(int v) { serverNocase = v; }
    int GetServerNocase() const { return serverNocase; }
    void SetServerSecurity(int v) { serverSecurity = v; }
    int GetServerSecurity() const { return serverSecurity; }
    void SetServerUnicode(int v) { serverUnicode = v; }
    int GetServerUnicode() const { return serverUnicode; }
    void SetServerExtensions(int v) { serverExtensionsEnabled = v; }
    int GetServerExtensions() const { return serverExtensionsEnabled; }

    void SetSyncTime(int t) { syncTime = t; }
    int GetSyncTime() const { return syncTime; }

    // The last answer given to client-Prompt and the digest kept for later challenges.
    StrBuf& GetSavedPrompt() { return savedPrompt; }
    StrBuf& GetSavedReply() { return savedReply; }
    void ClearSavedPrompt() {
        savedPrompt.Clear();
        savedReply.Clear();
    }

    // Pipelining: while off, RunTag waits for each command it sends.
    void SetPipelining(int allowed) { pipeliningAllowed = allowed; }
    int GetPipelining() const { return pipeliningAllowed; }

    // Settings: each getter looks the value up on first use and caches it. Those read for every
    // command return a cached value inline.
    const StrPtr& GetCharset();
    const StrPtr& GetLocale() { return locale.Length() ? locale : LookUpLocale(); }
    const StrPtr& GetClient() { return client.Length() ? client : LookUpClient(); }
    const StrPtr& GetClientPath();
    const StrPtr& GetTempDir();
    const StrPtr& GetCwd() { return cwd.Length() ? cwd : LookUpCwd(); }
    const StrPtr& GetHost() { return host.Length() ? host : LookUpHost(); }
    const StrPtr& GetOs() { return os.Length() ? os : LookUpOs(); }
    const StrPtr& GetProg() { return prog.Length() ? prog : LookUpProg(); }
    const StrPtr& GetVersion();
    const StrPtr& GetPort();
    const StrPtr& GetUser() { return user.Length() ? user : LookUpUser(); }
    const StrPtr& GetPassword() { return GetPasswordFor(nullptr, 0); }
    const StrPtr& GetPasswordFor(const StrPtr* user, int force);
    const StrPtr& GetOriginalPassword() { return originalPassword; }
    const StrPtr& GetLanguage() { return language.Length() ? language : LookUpLanguage(); }
    const StrPtr& GetTicketFile();
    const StrPtr& GetTrustFile();
    const StrPtr& GetLoginSSO();
    const StrPtr& GetZeroSync();
    const StrPtr& GetAltSync();
    const StrPtr& GetIgnoreFile();
    const StrPtr& GetInitRoot() { return initRoot.Length() ? initRoot : LookUpInitRoot(); }
    StrBuf& GetServerAddress() { return serverAddress; }

    void SetCharset(const StrPtr& v) { charset.Set(v); }
    void SetClient(const StrPtr& v) { client.Set(v); }
    void SetHost(const StrPtr& v) { host.Set(v); }
    void SetIgnoreFile(const StrPtr& v) { ignoreFile.Set(v); }
    void SetLanguage(const StrPtr& v) { language.Set(v); }
    void SetPort(const StrPtr& v) { port.Set(v); }
    void SetTicketFile(const StrPtr& v) { ticketFile.Set(v); }
    void SetTrustFile(const StrPtr& v) { trustFile.Set(v); }
    void SetInitRoot(const StrPtr& v) { initRoot.Set(v); }
    void SetUser(const StrPtr& v);
    // The password; with original set it also becomes the initial password.
    void SetPassword(const StrPtr& v, int original);
    void SetCwd(const StrPtr& v);
    // Set before every command, mostly to the same text: left alone then.
    void SetProg(const StrPtr& v) {
        if (!(prog == v)) prog.Set(v);
    }
    void SetVersion(const StrPtr& v);

    // Uses the password from now on, for the life of this Client only: a password the server
    // hands over is never written to a settings store in the clear.
    void SavePassword(const StrPtr& v, Error* e);
    // The server address or port the password was found (or stored) under.
    void SetPasswordKey(const StrPtr& key) { passwordKey.Set(key); }

    // Protocol variables of the connection's service ("name=value" text for SetProtocolString).
    void SetProtocol(const char* name, const char* value);
    void SetProtocolString(const char* assignment);
    // The server's protocol values as decimal text, or null.
    StrPtr* GetProtocol(const StrPtr& name);

    // The arguments of the next command.
    void SetArgv(int argc, const char* const* argv);
    int GetArgcStored() const { return args.Count(); }
    StrBuf* GetArgvStored(int i) const { return args.Get(i); }

    // Charset translation; ids of the character-set table, -2 meaning "as the output charset"
    // (for content and dialog) or "as the content charset" (for file names).
    void SetTrans(int output, int content = -2, int fnames = -2, int dialog = -2);
    void SetTransByName(const StrPtr& name, Error* e);
    void ClearTrans();
    int IsUnicode() const { return translationActive; }
    int GetTrans() const { return outputCharset; }
    int GetContentCharset();
    int GuessCharset();

    // The variables that accompany every command.
    void PrepareVars();
    // Sets a variable through dict (one of the Client's dictionaries), without the virtual hop
    // when it is the Client itself, as it is unless a translation is active.
    void SetVarIn(StrDict* dict, const StrPtr& name, const StrPtr& value) {
        if (dict == this)
            Client::VSetVar(name, value);
        else
            dict->VSetVar(name, value);
    }

    // Workspace files. The file object that a path variable of the message names, of the type
    // its type variable (none: text) gives, checked against the permitted roots; null when it
    // cannot be had (the problem is reported). With `seen`, what the check's walk saw at the
    // path's last name.
    std::unique_ptr<FileSys> FileFromVars(const char* pathVar, const char* typeVar, Error* e,
                                          EntrySeen* seen = nullptr);
    std::unique_ptr<FileSys> FileFromPathVar(Error* e, EntrySeen* seen = nullptr);
    std::unique_ptr<FileSys> FileFromVar(const char* name, Error* e);
    // The file object of type `type` for a path of the server's, checked as those are, for a
    // read that takes a path it may not have as missing: null when it cannot be had (nothing is
    // reported). It keeps to the roots as it reads.
    std::unique_ptr<FileSys> FileInRoots(const StrPtr& path, FileSysType type);
    // 1 when the file may be touched: it is none of the files that hold our credentials or
    // settings, and lies under one of the client path roots or the temporary directory.
    int CheckClientPath(FileSys* f, Error* e, EntrySeen* seen = nullptr);
    // 1 when the server may put a file at this path: it is none that a later connection reads
    // of its own accord: the configuration file name (Z8CONFIG), read as settings, or a script
    // the extension search would load from where an entry of Z8EXTENSIONS or the first word of
    // Z8LOGINSSO looks, run as the user. Reports otherwise. The directory of an absolute entry
    // is compared through links, and the file object keeps refusing it (and the names on the
    // way to it) wherever it acts later, as it keeps to its roots.
    int CheckNotReadByClient(FileSys* f, Error* e);

    // The matching of moved files during reconcile (clientreconcile.cc): client-OpenMatch keeps
    // the candidates with the received file, client-CloseMatch scores them once it is whole.
    void StartMatch(ClientFile* file, Error* e);
    void FinishMatch(ClientFile* file, Error* e);

    EnvironmentStore* GetEnviro() { return enviro; }
    Ignore* GetIgnore() { return ignore.get(); }
    RpcService& GetServiceObject() { return service; }

    // The local "trust" command, run by RunTag on the pending arguments.
    void RunTrust(ClientUser* ui, Error* e);
    // Tells the user that the server's key is not known, and its fingerprint.
    void OutputUnknownFingerprint(ClientUser* ui, const StrPtr& serverText,
                                  const StrPtr& fingerprint);
    // The failures of the server-key check that leave the connection open but unusable until
    // the key is trusted.
    static bool IsTrustError(const Error& e);

private:
    void ProgrammingError(ClientUser* ui, const char* what);
    void FinalizeConnection();
    void FreeTransDicts();
    // Defined inline in clientsettings.cc, its only user.
    inline void SetNumberVar(const StrPtr& name, int value);
    // Drops the output translation's copy of a variable being set again.
    void ForgetTranslated(const StrPtr& name);
    void Discover(Error* e);

    // The getters' first lookups (or repeated ones while a setting stays unset or empty).
    const StrPtr& LookUpLocale();
    const StrPtr& LookUpClient();
    const StrPtr& LookUpCwd();
    const StrPtr& LookUpHost();
    const StrPtr& LookUpOs();
    const StrPtr& LookUpProg();
    const StrPtr& LookUpUser();
    const StrPtr& LookUpLanguage();
    const StrPtr& LookUpInitRoot();
    // Lookups for the settings: the environment store's value, or null.
    const char* Lookup(const char* name);
    // The same for a setting read on every command: null without asking the store when it
    // found the name unset last time (unsetAt) and has not changed since.
    const char* LookupUnlessUnset(const char* name, uint64_t& unsetAt);

    HandleTable handles;
    std::unique_ptr<CharSetCvt> dialogCvt;
    std::unique_ptr<CharSetCvt> dialogReverseCvt;
    std::unique_ptr<CharSetCvtCache> cvtCache;
    // The dictionaries variables go through: the Client itself, or the translating views below.
    StrDict* outputDict;
    StrDict* fileNameDict;
    std::unique_ptr<TransDict> outputTrans;
    std::unique_ptr<TransDict> fileNameTrans;  // only when file names use their own charset
    std::unique_ptr<StrBufTreeIdx> fstat;

    int charsetUndecided = 1;
    int contentCharset = 0;
    int outputCharset = 0;
    int xfiles = -1;
    int serverNocase = 0;
    int serverSecurity = 0;
    int serverUnicode = 0;
    int serverExtensionsEnabled = 0;

    ClientUser* ring[RingSize] = {};
    int waitIndex = 0;
    int nextIndex = 0;
    int pipeliningAllowed = 0;
    int hostKeyChecked = 0;

    RpcService service;
    int errorCount = 0;
    Error translationError;
    StrArray args;

    // Setting buffers.
    StrBuf charset;
    StrBuf locale;
    StrBuf client;
    StrBuf clientPath;
    StrBuf tempDir;
    StrBuf cwd;
    StrBuf host;
    StrBuf os;
    StrBuf prog;
    StrBuf version;
    StrBuf port;
    StrBuf serverAddress;
    StrBuf user;
    StrBuf password;
    StrBuf originalPassword;
    StrBuf passwordKey;
    StrBuf language;
    StrBuf ticketFile;
    StrBuf trustFile;
    StrBuf savedPrompt;
    StrBuf savedReply;
    StrBuf loginSSO;
    StrBuf zeroSync;
    StrBuf altSync;
    StrBuf ignoreFile;
    StrBuf charsetVariable;
    StrBuf initRoot;
    StrPtr programIdent;
    // The store's stamp when Z8LANGUAGE, Z8INITROOT or Z8CLIENTPATH was last found unset (0: not
    // yet). Each command reads the first two, and each file written the third; while the stamp
    // is the same the store would answer the same.
    uint64_t languageUnsetAt = 0;
    uint64_t initRootUnsetAt = 0;
    uint64_t clientPathUnsetAt = 0;
    // The same for Z8CONFIG and Z8EXTENSIONS, which the check of each file written reads.
    uint64_t configUnsetAt = 0;
    uint64_t extensionsUnsetAt = 0;
    // The user's registry stand-in file, built again by each client path check in this buffer.
    StrBuf registryUserFile;
    // What the client path checks of the running command found out about the protected files.
    ProtectedFileKinds protectedKinds;

    EnvironmentStore* enviro;
    std::unique_ptr<EnvironmentStore> ownedEnviro;
    std::unique_ptr<Ignore> ignore;

    int translationActive = 0;
    int firstCommandDone = 0;
    int syncTime = 0;
    int cwdIsDefault = 1;
    StrBuf numberBuffer;
    StrBuf argBuffer;

    // Set by BreakConnection: the error handler already showed why the connection broke, so
    // WaitTag does not report it a second time.
    int brokenReported = 0;

    unsigned char finalized = 0;
    unsigned char initialized = 0;
    unsigned char extensionsEnabled = 0;

    // The host in use: the owned one, or one a caller lent.
    ClientScript* extensionHost = nullptr;
    std::unique_ptr<ClientScript> ownedExtensionHost;
};
