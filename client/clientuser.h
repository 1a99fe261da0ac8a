// ClientUser: the interface through which the client library hands a command's messages, output,
// prompts, editor/diff/merge requests and progress to the program that runs it, with console
// defaults; plus ClientUserNULL, ClientProgress, ClientProgressText, SSOHandler and KeepAlive.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "client/clienttransfer.h"
#include "net/keepalive.h"
#include "support/strbuf.h"

class Client;
class ClientActionResolve;
class ClientMerge;
class EnvironmentStore;
class Error;
class FileSys;
class StrDict;

// A file-type code: the kind in the low five bits, modifiers above (as the file layer's).
using FileSysType = int;

// A progress indicator for one long operation. Callers pass their own values to Done: the
// server's progress reports 1 for done and 2 for failed, file transfers 0 and 1.
class ClientProgress {
public:
    virtual ~ClientProgress() = default;
    virtual void Description(const StrPtr& description, int units) = 0;
    virtual void Total(int64_t total) = 0;
    // Nonzero asks the operation to stop.
    virtual int Update(int64_t position) = 0;
    virtual void Done(int fail) = 0;
};

// The console progress indicator: a description, then a percentage or position and a spinner,
// redrawn in place with backspaces. One may be on screen at a time (a process-wide flag).
class ClientProgressText : public ClientProgress {
public:
    explicit ClientProgressText(int type);
    ~ClientProgressText() override;

    void Description(const StrPtr& description, int units) override;
    void Total(int64_t total) override;
    int Update(int64_t position) override;
    void Done(int fail) override;

    // True while a text progress is on screen.
    static bool InUse();

private:
    int counter = 0;
    int64_t total = 0;
    int written = 0;
    StrBuf description;
    unsigned char done = 0;
    int units = 0;
};

// Single sign-on through a program-supplied handler (client-SSO asks it for the credentials).
class SSOHandler {
public:
    enum Status { SSO_PASS = 0, SSO_FAIL = 1, SSO_UNSET = 2, SSO_EXIT = 3 };

    virtual ~SSOHandler() = default;
    virtual int Authorize(StrDict* vars, int maxLength, StrBuf* result) = 0;
};

class ClientUser {
public:
    // apiLevel -1 stands for the client's own protocol level, 94.
    explicit ClientUser(int canPrompt = 0, int apiLevel = -1);
    ClientUser(const ClientUser&) = delete;
    ClientUser& operator=(const ClientUser&) = delete;

    virtual ~ClientUser();

    // Standard input to its end.
    virtual void InputData(StrBuf* buffer, Error* e);
    virtual void HandleError(Error* err);
    virtual void Message(Error* err);
    virtual int OutputErrorWithStatus(const char* text);
    virtual void OutputError(const char* text);
    virtual int OutputInfoWithStatus(char level, const char* text);
    virtual void OutputInfo(char level, const char* text);
    virtual int OutputBinaryWithStatus(const char* data, int length);
    virtual void OutputBinary(const char* data, int length);
    virtual int OutputTextWithStatus(const char* data, int length);
    virtual void OutputText(const char* data, int length);
    virtual void OutputStat(StrDict* dict);
    // Nonzero: the partial record was consumed.
    virtual int OutputStatPartial(StrDict* dict);
    virtual void Prompt(const StrPtr& msg, StrBuf& reply, int noEcho, int noOutput, Error* e);
    virtual void Prompt(const StrPtr& msg, StrBuf& reply, int noEcho, Error* e);
    virtual void Prompt(Error* msg, StrBuf& reply, int noEcho, int noOutput, Error* e);
    virtual void Prompt(Error* msg, StrBuf& reply, int noEcho, Error* e);
    virtual void ErrorPause(const char* text, Error* e);
    virtual void OpenUrl(const StrPtr& url);
    virtual void Edit(FileSys* file, Error* e);
    // fileOut may be null (standard output).
    virtual void Diff(FileSys* f1, FileSys* f2, FileSys* fileOut, int doPage, const char* diffFlags,
                      Error* e);
    virtual void Diff(FileSys* f1, FileSys* f2, int doPage, const char* diffFlags, Error* e);
    virtual void Merge(FileSys* base, FileSys* theirs, FileSys* yours, FileSys* result, Error* e);
    virtual int Resolve(ClientActionResolve* resolve, int preview, Error* e);
    virtual int Resolve(ClientMerge* merge, Error* e);
    // help: lines ended by a null pointer.
    virtual int HelpWithStatus(const char* const* help);
    virtual void Help(const char* const* help);
    virtual std::unique_ptr<FileSys> File(FileSysType type);
    virtual std::unique_ptr<ClientProgress> CreateProgress(int type);
    virtual std::unique_ptr<ClientProgress> CreateProgress(int type, int64_t size);
    virtual int ProgressIndicator();
    virtual int AllowsThreadedProgress();
    virtual void Finished();
    virtual void SetOutputCharset(int charset);
    virtual void DisableTmpCleanup();
    virtual void SetQuiet();
    virtual int CanPromptInteractively();
    virtual int GetOutputOption();
    virtual void SetTransfer(std::unique_ptr<ClientTransfer> transfer);
    virtual ClientTransfer* GetTransfer();
    virtual void SetSSOHandler(std::unique_ptr<SSOHandler> handler);
    virtual SSOHandler* GetSSOHandler();

    // Bound by Client::RunTag for every command; guarded by this ui's mutex because parallel
    // transfer workers hand the parent's ui to their own connections.
    void SetActiveClient(Client* client);
    void SetEnvironmentStore(EnvironmentStore* enviro);
    // Both at once, under one lock.
    void SetActive(Client* client, EnvironmentStore* enviro);
    Client* GetActiveClient();
    EnvironmentStore* GetEnvironmentStore();

    // Runs program (split into arguments) with each non-null argument appended, on our console,
    // never through a shell. With a pager, the program's output goes through a pipe into the
    // pager (split likewise). Ctrl-C is ignored while they run. A program that cannot start is
    // an error; exit codes are not (a diff or merge program reports differences with them).
    void RunProgram(const char* program, const char* a1, const char* a2, const char* a3,
                    const char* a4, const char* a5, const char* pager, Error* e);

    // A console progress, or null while one is already on screen.
    std::unique_ptr<ClientProgressText> CreateTextProgress(int type);

    int GetApiLevel() const { return apiLevel; }
    int GetOutputCharset() const { return outputCharset; }
    int IsQuiet() const { return quiet; }

    // Console defaults fetch settings through this: the bound environment store's value, else
    // the process environment's. False when neither has one.
    bool GetSetting(const char* name, StrBuf& value);

private:
    // Shows "Edited File ... kept" or removes the edited file, then forgets it.
    void SettleEditedFile(bool keep);
    void WriteToOutput(FileSys* fileOut, const StrPtr& text, Error* e);
    // The diff engine's differences to the output file, else through the pager (null: none),
    // else to standard output.
    void BuiltInDiff(FileSys* f1, FileSys* f2, FileSys* fileOut, const StrBuf* pager,
                     const char* flags, Error* e);

protected:
    // After a message from the server: the file last given to the editor is kept (and the user
    // told where) when the message says the server refused it, else removed. User interfaces
    // that show messages their own way call this too.
    void SettleEditedFileAfter(const Error& message);

    Client* activeClient = nullptr;
    EnvironmentStore* enviro = nullptr;
    int binaryMode = 0;
    int quiet = 0;
    int canPrompt = 0;
    std::unique_ptr<std::mutex> mutex;
    int outputCharset = 0;
    StrBuf editedFile;
    int outputOption = 0;
    int apiLevel = 94;
    std::unique_ptr<ClientTransfer> transfer;
    std::unique_ptr<SSOHandler> ssoHandler;
};

// The silent user interface: output is dropped and errors are copied into an error target.
class ClientUserNULL : public ClientUser {
public:
    explicit ClientUserNULL(Error* target = nullptr) : ClientUser(0, -1), target(target) {}
    ~ClientUserNULL() override;

    void HandleError(Error* err) override;
    void OutputError(const char* text) override {}
    void OutputInfo(char level, const char* text) override {}
    void OutputText(const char* data, int length) override {}

    void SetTarget(Error* e) { target = e; }

private:
    Error* target;
};
