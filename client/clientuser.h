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

    virtual ~ClientUser();  // 0

    // Standard input to its end.
    virtual void InputData(StrBuf* buffer, Error* e);                  // 1
    virtual void HandleError(Error* err);                              // 2
    virtual void Message(Error* err);                                  // 3
    virtual int OutputErrorWithStatus(const char* text);               // 4
    virtual void OutputError(const char* text);                        // 5
    virtual int OutputInfoWithStatus(char level, const char* text);    // 6
    virtual void OutputInfo(char level, const char* text);             // 7
    virtual int OutputBinaryWithStatus(const char* data, int length);  // 8
    virtual void OutputBinary(const char* data, int length);           // 9
    virtual int OutputTextWithStatus(const char* data, int length);    // 10
    virtual void OutputText(const char* data, int length);             // 11
    virtual void OutputStat(StrDict* dict);                            // 12
    // Nonzero: the partial record was consumed.
    virtual int OutputStatPartial(StrDict* dict);  // 13
    virtual void Prompt(const StrPtr& msg, StrBuf& reply, int noEcho, int noOutput,
                        Error* e);                                                // 14
    virtual void Prompt(const StrPtr& msg, StrBuf& reply, int noEcho, Error* e);  // 15
    virtual void Prompt(Error* msg, StrBuf& reply, int noEcho, int noOutput,
                        Error* e);                                         // 16
    virtual void Prompt(Error* msg, StrBuf& reply, int noEcho, Error* e);  // 17
    virtual void ErrorPause(const char* text, Error* e);                   // 18
    virtual void OpenUrl(const StrPtr& url);                               // 19
    virtual void Edit(FileSys* file, Error* e);                            // 20
    // fileOut may be null (standard output).
    virtual void Diff(FileSys* f1, FileSys* f2, FileSys* fileOut, int doPage, const char* diffFlags,
                      Error* e);  // 21
    virtual void Diff(FileSys* f1, FileSys* f2, int doPage, const char* diffFlags,
                      Error* e);  // 22
    virtual void Merge(FileSys* base, FileSys* theirs, FileSys* yours, FileSys* result,
                       Error* e);                                              // 23
    virtual int Resolve(ClientActionResolve* resolve, int preview, Error* e);  // 24
    virtual int Resolve(ClientMerge* merge, Error* e);                         // 25
    // help: lines ended by a null pointer.
    virtual int HelpWithStatus(const char* const* help);                             // 26
    virtual void Help(const char* const* help);                                      // 27
    virtual std::unique_ptr<FileSys> File(FileSysType type);                         // 28
    virtual std::unique_ptr<ClientProgress> CreateProgress(int type);                // 29
    virtual std::unique_ptr<ClientProgress> CreateProgress(int type, int64_t size);  // 30
    virtual int ProgressIndicator();                                                 // 31
    virtual int AllowsThreadedProgress();                                            // 32
    virtual void Finished();                                                         // 33
    virtual void SetOutputCharset(int charset);                                      // 34
    virtual void DisableTmpCleanup();                                                // 35
    virtual void SetQuiet();                                                         // 36
    virtual int CanPromptInteractively();                                            // 37
    virtual int GetOutputOption();                                                   // 38
    virtual void SetTransfer(std::unique_ptr<ClientTransfer> transfer);              // 39
    virtual ClientTransfer* GetTransfer();                                           // 40
    virtual void SetSSOHandler(std::unique_ptr<SSOHandler> handler);                 // 41
    virtual SSOHandler* GetSSOHandler();                                             // 42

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
