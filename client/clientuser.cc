// The console defaults of ClientUser (standard streams, the terminal, external editor, diff,
// merge and pager programs run without a shell), ClientUserNULL and ClientProgressText.
#include "client/clientuser.h"

#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/clientactionresolve.h"
#include "client/clientdiff.h"
#include "client/clientmerge.h"
#include "support/charsetapi.h"
#include "support/charsetcvt.h"
#include "support/commandrunner.h"
#include "support/consoleechooff.h"
#include "support/environmentstore.h"
#include "support/error.h"
#include "support/filesys.h"
#include "support/hostfacts.h"
#include "support/interrupthandlers.h"
#include "support/msgclient.h"
#include "support/msgdm.h"
#include "support/strdict.h"
#include "support/uniquefd.h"

namespace {

// The process-wide "a text progress is on screen" flag; one console progress line at a time.
bool textProgressActive = false;

// A zero length makes no fwrite call; the count written is not checked.
void WriteAll(FILE* f, const char* data, size_t n) {
    if (n) fwrite(data, 1, n, f);
}

// Ignores Ctrl-C while an external program owns the console, and puts back exactly the handling
// that was in place before (the host's own handler, such as the interpreter's, included).
class SigIntIgnored {
public:
    // The current disposition is read before it is changed, so the destructor can restore it
    // exactly, handler and flags included.
    SigIntIgnored() {
        sigaction(SIGINT, nullptr, &saved);
        IgnoreSigInt();
    }
    ~SigIntIgnored() { sigaction(SIGINT, &saved, nullptr); }
    SigIntIgnored(const SigIntIgnored&) = delete;
    SigIntIgnored& operator=(const SigIntIgnored&) = delete;

private:
    struct sigaction saved = {};
};

// A file operand for a program we start: an absolute path, which never begins with "-" or "+".
StrBuf Operand(const StrPtr& path) {
    // Example: with current directory /w, "a.txt" becomes "/w/a.txt". When the directory cannot be
    // found, the "./" prefix still keeps "-x" from reading as an option.
    if (path.Length() && path[0] == '/') return StrBuf(path);
    StrBuf out;
    FileSys::CurrentDirectory(out);
    out << (out.Length() ? "/" : "./") << path;
    return out;
}

// Diff option letters and a context count: the only flags a diff program is given.
bool DiffFlagsAllowed(const char* flags) {
    // A null or empty string passes. Every character must be in the set, so "u3" is accepted,
    // while "-u" or "u x" is refused because of the dash or space.
    for (const char* p = flags; p && *p; ++p)
        if (!strchr("cCuUnshHvlbwgGxXtT0123456789", *p)) return false;
    return true;
}

}  // namespace

// ---- ClientProgressText ----

ClientProgressText::ClientProgressText(int type) {
    // The type is not used; creating one marks the console progress as taken.
    textProgressActive = true;
}

ClientProgressText::~ClientProgressText() {
    // After Done the flag is already clear, and a newer progress may own it, so only an unfinished
    // progress clears it here.
    if (!done) textProgressActive = false;
}

bool ClientProgressText::InUse() {
    return textProgressActive;
}

void ClientProgressText::Description(const StrPtr& text, int u) {
    description.Set(text);
    // The description stays on the line and updates are drawn after it. All counters restart for
    // the new operation.
    printf("%s ", description.Text());
    counter = 0;
    total = 0;
    written = 0;
    units = u;
}

void ClientProgressText::Total(int64_t t) {
    total = t;
}

int ClientProgressText::Update(int64_t position) {
    if (done) return 0;
    // Every 40 updates the line is redrawn from its start with a carriage return, which resets the
    // backspace count to zero.
    if (counter == 40) {
        printf("\r%s ", description.Text());
        counter = 0;
        written = 0;
    }
    static const char spinner[] = {'|', '/', '-', '\\'};
    char field[64];
    int n;
    // Example: position 512 of total 2048 on the first update prints "25% |". Without a total, a
    // nonzero units prints the raw position instead.
    if (total > 0)
        n = snprintf(field, sizeof(field), "%lld%% %c",
                     (long long)(double(position) * 100.0 / double(total)), spinner[counter % 4]);
    else if (units)
        n = snprintf(field, sizeof(field), "%lld %c", (long long)position, spinner[counter % 4]);
    else
        n = snprintf(field, sizeof(field), " %c", spinner[counter % 4]);
    counter++;
    // The previous field is erased by moving back over exactly the characters it took.
    for (int i = 0; i < written; i++) putchar('\b');
    fputs(field, stdout);
    written = n;
    fflush(stdout);
    return 0;
}

void ClientProgressText::Done(int fail) {
    // Only a fail value of 2 prints "failed!"; any other value prints "finishing". The flag is
    // cleared, so a new text progress can be created.
    if (written) putchar('\b');
    fputs(fail == 2 ? "failed!\n" : "finishing\n", stdout);
    fflush(stdout);
    done = 1;
    textProgressActive = false;
}

// ---- ClientUser ----

ClientUser::ClientUser(int canPrompt, int apiLevel)
    : canPrompt(canPrompt),
      mutex(std::make_unique<std::mutex>()),
      apiLevel(apiLevel < 0 ? 94 : apiLevel) {}

ClientUser::~ClientUser() = default;

void ClientUser::SetActiveClient(Client* client) {
    std::lock_guard<std::mutex> lock(*mutex);
    activeClient = client;
}

void ClientUser::SetEnvironmentStore(EnvironmentStore* store) {
    std::lock_guard<std::mutex> lock(*mutex);
    enviro = store;
}

void ClientUser::SetActive(Client* client, EnvironmentStore* store) {
    std::lock_guard<std::mutex> lock(*mutex);
    activeClient = client;
    enviro = store;
}

Client* ClientUser::GetActiveClient() {
    std::lock_guard<std::mutex> lock(*mutex);
    return activeClient;
}

EnvironmentStore* ClientUser::GetEnvironmentStore() {
    std::lock_guard<std::mutex> lock(*mutex);
    return enviro;
}

// The bound store is consulted under the lock, the process environment outside it. A store value
// wins over the environment, and an empty value still counts as found.
bool ClientUser::GetSetting(const char* name, StrBuf& value) {
    const char* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(*mutex);
        if (enviro) {
            found = enviro->Get(name);
            if (found) value.Set(found);
        }
    }
    if (!found) {
        found = getenv(name);
        if (found) value.Set(found);
    }
    return found != nullptr;
}

void ClientUser::InputData(StrBuf* buffer, Error* e) {
    buffer->Clear();
    const uint32_t chunk = uint32_t(FileSys::BufferSize());
    for (;;) {
        uint32_t have = buffer->Length();
        // Alloc extends the length by a whole chunk, so each branch sets the length back to the
        // bytes actually read.
        char* p = buffer->Alloc(chunk);
        ssize_t n = read(STDIN_FILENO, p, chunk);
        // An interrupted read is retried; a real error keeps what was already read and stops.
        if (n < 0 && errno == EINTR) {
            buffer->SetLength(have);
            continue;
        }
        if (n < 0) {
            buffer->SetLength(have);
            e->SysError("read", "stdin");
            break;
        }
        buffer->SetLength(have + uint32_t(n));
        // A zero-byte read is end of input and the only normal exit.
        if (n == 0) break;
    }
    buffer->Terminate();
}

void ClientUser::HandleError(Error* err) {
    StrBuf text;
    // The text goes through OutputErrorWithStatus, so a subclass overriding that method sees every
    // error.
    err->Fmt(text, Error::EF_NEWLINE);
    OutputErrorWithStatus(text.Text());
}

void ClientUser::SettleEditedFile(bool keep) {
    // With no file recorded by Edit there is nothing to settle.
    if (!editedFile.Length()) return;
    if (keep) {
        Error kept;
        kept.Set(MsgClient::EditedFileKept) << editedFile;
        HandleError(&kept);
    } else {
        // The file object is needed only to unlink by path: unicode first, binary if that type
        // cannot be made. An unlink failure is ignored.
        std::unique_ptr<FileSys> f = File(FST_UNICODE);
        if (!f) f = File(FST_BINARY);
        if (f) {
            Error ignored;
            f->SetPath(editedFile);
            f->Unlink(&ignored);
        }
    }
    editedFile.Clear();
}

void ClientUser::Message(Error* err) {
    // Informational messages go to the info output, with the message's generic code as the level
    // character; all others go to HandleError. The edited file is settled after either.
    if (err->GetSeverity() == E_INFO) {
        StrBuf text;
        err->Fmt(text, 0);
        OutputInfoWithStatus(char('0' + err->GetGeneric()), text.Text());
    } else {
        HandleError(err);
    }
    SettleEditedFileAfter(*err);
}

void ClientUser::SettleEditedFileAfter(const Error& message) {
    if (message.GetSeverity() == E_INFO)
        SettleEditedFile(message.CheckId(MsgDm::SpecNotCorrected));
    else
        SettleEditedFile(!message.CheckId(MsgDm::SpecError));
}

int ClientUser::OutputErrorWithStatus(const char* text) {
    OutputError(text);
    return 0;
}

void ClientUser::OutputError(const char* text) {
    // Standard output is flushed first so pending output appears before the error on a shared
    // terminal.
    fflush(stdout);
    fputs(text, stderr);
    fflush(stderr);
}

int ClientUser::OutputInfoWithStatus(char level, const char* text) {
    OutputInfo(level, text);
    return 0;
}

void ClientUser::OutputInfo(char level, const char* text) {
    // Quiet suppresses informational lines only; errors and text output still appear.
    if (quiet) return;
    if (level == '1')
        fputs("... ", stdout);
    else if (level == '2')
        fputs("... ... ", stdout);
    fputs(text, stdout);
    fputc('\n', stdout);
}

int ClientUser::OutputBinaryWithStatus(const char* data, int length) {
    OutputBinary(data, length);
    return 0;
}

// There is no text mode on this platform; the flag only records what the caller asked for.
void ClientUser::OutputBinary(const char* data, int length) {
    // Output is flushed at each switch between modes. A zero or negative length switches back and
    // writes nothing.
    if (length > 0 && !binaryMode) {
        fflush(stdout);
        binaryMode = 1;
    } else if (length <= 0 && binaryMode) {
        fflush(stdout);
        binaryMode = 0;
    }
    if (length > 0) WriteAll(stdout, data, size_t(length));
}

int ClientUser::OutputTextWithStatus(const char* data, int length) {
    OutputText(data, length);
    return 0;
}

void ClientUser::OutputText(const char* data, int length) {
    if (length > 0) WriteAll(stdout, data, size_t(length));
}

void ClientUser::OutputStat(StrDict* dict) {
    StrPtr name, value;
    StrBuf line;
    for (int i = 0; dict->GetVarAt(i, name, value); i++) {
        // Names starting with "other" are indented one level deeper. For example, "otherOpen 2"
        // prints as "... ... otherOpen 2", and "depotFile x" as "... depotFile x". A blank line
        // ends the record.
        if (name == "func" || name == "specFormatted") continue;
        line.Set(name);
        line.Append(" ");
        line.Append(value);
        bool other = name.Length() >= 5 && !memcmp(name.Text(), "other", 5);
        OutputInfoWithStatus(other ? '2' : '1', line.Text());
    }
    OutputInfo('0', "");
}

int ClientUser::OutputStatPartial(StrDict* dict) {
    // Returning zero means partial records are never consumed here.
    return 0;
}

void ClientUser::Prompt(const StrPtr& msg, StrBuf& reply, int noEcho, int noOutput, Error* e) {
    // With noOutput the message is skipped, but pending output is still flushed.
    if (!noOutput) WriteAll(stdout, msg.Text(), msg.Length());
    fflush(stdout);
    struct stat st;
    // Typed-ahead input is discarded only when standard input is a character device, so piped
    // replies are kept.
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISCHR(st.st_mode)) __fpurge(stdin);

    std::unique_ptr<ConsoleEchoOff> echoOff;
    // Echo stays off until echoOff is destroyed at return, including the early return on end of
    // input.
    if (noEcho) echoOff = std::make_unique<ConsoleEchoOff>();

    // One line of at most 2047 bytes; the rest of a longer line stays for the next read.
    constexpr int maxLine = 2047;
    reply.Clear();
    char* p = reply.Alloc(maxLine);
    int n = 0;
    int c = EOF;
    // Reading stops after a newline, at end of input or at 2047 bytes.
    while (n < maxLine && (c = getc(stdin)) != EOF) {
        p[n++] = char(c);
        if (c == '\n') break;
    }
    reply.SetLength(uint32_t(n));
    // End of input before any byte is an error. clearerr lets a later prompt try again.
    if (n == 0 && c == EOF) {
        reply.Clear();
        clearerr(stdin);
        e->Set(MsgClient::EofReadingTerminal);
        return;
    }
    // The line ending is stripped: "yes\r\n" gives "yes". A 2047-byte line without a newline is
    // returned whole.
    if (n && p[n - 1] == '\n') n--;
    if (n && p[n - 1] == '\r') n--;
    reply.SetLength(uint32_t(n));
    reply.Terminate();
}

void ClientUser::Prompt(const StrPtr& msg, StrBuf& reply, int noEcho, Error* e) {
    Prompt(msg, reply, noEcho, 0, e);
}

void ClientUser::Prompt(Error* msg, StrBuf& reply, int noEcho, int noOutput, Error* e) {
    StrBuf text;
    msg->Fmt(text, 0);
    Prompt(text, reply, noEcho, noOutput, e);
}

void ClientUser::Prompt(Error* msg, StrBuf& reply, int noEcho, Error* e) {
    StrBuf text;
    msg->Fmt(text, 0);
    Prompt(text, reply, noEcho, e);
}

void ClientUser::ErrorPause(const char* text, Error* e) {
    OutputErrorWithStatus(text);
    StrBuf reply;
    StrBuf prompt;
    prompt.Set("Hit return to continue...");
    Prompt(prompt, reply, 0, e);
    // After the pause the edited file is always removed, not kept.
    SettleEditedFile(false);
}

void ClientUser::OpenUrl(const StrPtr& url) {
    Error info;
    // The address is shown through HandleError, so it reaches standard error.
    info.Set(MsgClient::NavigateToUrl) << url;
    HandleError(&info);

    StrBuf browser;
    // Only "false" or "no", in any case, stop the browser; an unset or other value opens it.
    if (GetSetting("Z8USEBROWSER", browser) &&
        (!strcasecmp(browser.Text(), "false") || !strcasecmp(browser.Text(), "no")))
        return;
    Error e;
    CommandRunner::OpenWithShell(url, &e);
    // A failure to open is reported, not returned to the caller.
    if (e.Test()) HandleError(&e);
}

void ClientUser::Edit(FileSys* file, Error* e) {
    if (!IsTextKind(file->GetType())) {
        e->Set(MsgClient::CantEdit) << file->Path();
    } else {
        StrBuf editor;
        // Fallback order is Z8EDITOR, then EDITOR, then vi when SHELL is set, else notepad.
        if (!GetSetting("Z8EDITOR", editor) && !GetSetting("EDITOR", editor)) {
            StrBuf shell;
            editor.Set(GetSetting("SHELL", shell) ? "vi" : "notepad");
        }
        CommandArgs args;
        args.AddCommandLine(editor);
        // The file may be a workspace file the server named: given as an absolute path, it
        // never reads as an option or an editor command.
        args.AddArg(Operand(file->Path()));
        fflush(stdout);
        // Declared before runner, so the runner is destroyed first and Ctrl-C handling comes back
        // after the editor has finished.
        SigIntIgnored quietCtrlC;
        CommandRunner runner;
        runner.RunInteractive(args, e);
    }
    // Recorded even when the file could not be edited. Delete-on-close is cleared so the file
    // survives until SettleEditedFile decides.
    editedFile.Set(file->Path());
    file->ClearDeleteOnClose();
}

void ClientUser::RunProgram(const char* program, const char* a1, const char* a2, const char* a3,
                            const char* a4, const char* a5, const char* pager, Error* e) {
    fflush(stdout);
    SigIntIgnored quietCtrlC;

    CommandArgs args;
    StrPtr programText;
    programText.Set(program, uint32_t(strlen(program)));
    args.AddCommandLine(programText);
    // Null arguments are skipped, not treated as the end: with a1 null and a2 set, a2 becomes the
    // first argument.
    for (const char* a : {a1, a2, a3, a4, a5})
        if (a) args.AddArg(a);

    if (!pager || !*pager) {
        CommandRunner runner;
        runner.RunInteractive(args, e);
        return;
    }

    // program | pager: two children joined by a pipe; the pager reads until the program ends.
    CommandArgs pagerArgs;
    StrPtr pagerText;
    pagerText.Set(pager, uint32_t(strlen(pager)));
    pagerArgs.AddCommandLine(pagerText);

    UniqueFd readEnd, writeEnd;
    // The pager starts first with the read end as its input, and the parent then closes its copy
    // of that end.
    if (!UniqueFd::Pipe(readEnd, writeEnd)) {
        e->SysError("pipe", "");
        return;
    }
    CommandRunner pagerRunner;
    if (!pagerRunner.CreateChild(pagerArgs, CommandRunner::WindowNormal, readEnd.Get(), -1, -1, e))
        return;
    readEnd.Reset();
    CommandRunner programRunner;
    programRunner.CreateChild(args, CommandRunner::WindowNormal, -1, writeEnd.Get(), -1, e);
    // The parent closes its write end, so the pager sees end of input when the program exits, even
    // if the program failed to start.
    writeEnd.Reset();
    programRunner.WaitForExit();
    pagerRunner.WaitForExit();
}

void ClientUser::WriteToOutput(FileSys* fileOut, const StrPtr& text, Error* e) {
    if (!fileOut) {
        WriteAll(stdout, text.Text(), text.Length());
        return;
    }
    // A failed open stops the write. A close error is reported only when writing succeeded, so the
    // first error wins.
    fileOut->Open(FOM_WRITE, e);
    if (e->Test()) return;
    fileOut->Write(text.Text(), int(text.Length()), e);
    Error closeError;
    fileOut->Close(&closeError);
    if (!e->Test() && closeError.Test()) *e = closeError;
}

void ClientUser::Diff(FileSys* f1, FileSys* f2, FileSys* fileOut, int doPage, const char* flags,
                      Error* e) {
    if (!IsTextKind(f1->GetType()) || !IsTextKind(f2->GetType())) {
        // Non-text files are only compared; identical files produce no output.
        if (f1->ContentsDiffer(f2, e) && !e->Test()) {
            StrBuf text;
            text.Set("(... files differ ...)\n");
            WriteToOutput(fileOut, text, e);
        }
        return;
    }

    StrBuf diff, pager, diffUnicode;
    bool haveDiff = GetSetting("Z8DIFF", diff) || GetSetting("DIFF", diff);
    // A pager is looked up only when paging was requested: Z8PAGER, then PAGER.
    bool havePager = doPage && (GetSetting("Z8PAGER", pager) || GetSetting("PAGER", pager));
    bool haveUnicode = false;
    const char* charsetName = nullptr;
    // Z8DIFFUNICODE applies only to unicode files, and the first file's charset name is passed to
    // it; "none" is used when the charset has no name.
    if (IsUnicodeKind(f1->GetType())) {
        haveUnicode = GetSetting("Z8DIFFUNICODE", diffUnicode);
        charsetName = CharSetApi::Name(f1->contentCharset);
    }

    if (haveUnicode || haveDiff) {
        // The flags (which may come from the server) reach the program only as diff option
        // letters, and the files only as absolute paths: neither can become another option.
        if (!DiffFlagsAllowed(flags)) {
            e->Set(MsgClient::DiffFlagsRefused) << flags;
            return;
        }
        StrBuf flagArg;
        if (flags && *flags) {
            // Flags "u3" become the single argument "-u3"; empty flags add no argument, because
            // RunProgram skips null.
            flagArg.Set("-");
            flagArg.Append(flags);
        }
        const char* flagText = flagArg.Length() ? flagArg.Text() : nullptr;
        const char* pagerText = havePager ? pager.Text() : nullptr;
        StrBuf p1 = Operand(f1->Path()), p2 = Operand(f2->Path());
        if (haveUnicode)
            RunProgram(diffUnicode.Text(), flagText, charsetName ? charsetName : "none", p1.Text(),
                       p2.Text(), nullptr, pagerText, e);
        else
            RunProgram(diff.Text(), flagText, p1.Text(), p2.Text(), nullptr, nullptr, pagerText, e);
        return;
    }
    // With neither program set, the built-in engine runs, with a pager when one was found.
    BuiltInDiff(f1, f2, fileOut, havePager ? &pager : nullptr, flags, e);
}

void ClientUser::BuiltInDiff(FileSys* f1, FileSys* f2, FileSys* fileOut, const StrBuf* pager,
                             const char* flags, Error* e) {
    // Unicode files are compared as UTF-8 unless they are in the charset shown.
    int shown = outputCharset                              ? outputCharset
                : f1->contentCharset == f2->contentCharset ? f1->contentCharset
                                                           : 0;
    // Output charset wins; otherwise the files' shared charset; otherwise 0 when they differ.
    ClientDiff diff(shown);
    diff.Compare(f1, f2, flags, e);
    if (e->Test()) return;
    if (fileOut) {
        // An output file gets the differences directly, with no conversion and no paging.
        diff.Write(fileOut->Path(), e);
        return;
    }
    // UTF-8 copies were compared: the differences go back into the charset shown.
    std::unique_ptr<CharSetCvt> back;
    // Conversion runs from charset 1 to the shown one, so it is skipped when shown is 1 or 0.
    if (diff.Converted() && shown > 0 && shown != 1) back = CharSetCvt::Create(1, shown);
    if (!pager && !back) {
        fflush(stdout);
        diff.Write(stdout);
        return;
    }

    auto result = FileSys::Create(FST_BINARY);
    result->MakeTempInTempDir(HostFacts::TempDirectory());
    // Removed when the file object goes away, after paging or copying.
    result->SetDeleteOnClose();
    // Created (exclusively, private) by the file layer before the diff writes into it.
    result->Open(FOM_WRITE, e);
    // Closed right after creation so the diff engine can open it by path.
    if (!e->Test()) result->Close(e);
    if (!e->Test()) diff.Write(result->Path(), e);
    StrBuf text;
    if (!e->Test() && back) {
        result->ReadAll(&text, e);
        size_t n = 0;
        const char* converted = back->FastCvtQues(text.Text(), text.Length(), &n);
        // When conversion fails, the unconverted differences stay in the file.
        if (converted) {
            text.Set(converted, uint32_t(n));
            result->WriteAll(text, e);
        }
    }
    if (e->Test()) return;
    if (pager) {
        fflush(stdout);
        SigIntIgnored quietCtrlC;
        CommandArgs args;
        args.AddCommandLine(*pager);
        args.AddArg(result->Path());
        CommandRunner runner;
        runner.RunInteractive(args, e);
        return;
    }
    // Without a pager, the converted file is copied to standard output in 2048-byte pieces. A
    // close error here is ignored.
    result->Open(FOM_READ, e);
    char piece[2048];
    int got;
    while (!e->Test() && (got = result->Read(piece, sizeof piece, e)) > 0)
        WriteAll(stdout, piece, size_t(got));
    Error ce;
    result->Close(&ce);
    fflush(stdout);
}

void ClientUser::Diff(FileSys* f1, FileSys* f2, int doPage, const char* flags, Error* e) {
    Diff(f1, f2, nullptr, doPage, flags, e);
}

void ClientUser::Merge(FileSys* base, FileSys* theirs, FileSys* yours, FileSys* result, Error* e) {
    // The four files go to the program as absolute paths, so none can read as an option.
    StrBuf b = Operand(base->Path()), t = Operand(theirs->Path()), y = Operand(yours->Path()),
           r = Operand(result->Path());
    StrBuf program;
    // The unicode merge program is used only for a unicode result with a nonzero charset; the
    // charset name comes first, before the four paths.
    if (IsUnicodeKind(result->GetType()) && result->contentCharset &&
        GetSetting("Z8MERGEUNICODE", program)) {
        const char* name = CharSetApi::Name(result->contentCharset);
        RunProgram(program.Text(), name ? name : "none", b.Text(), t.Text(), y.Text(), r.Text(),
                   nullptr, e);
        return;
    }
    // Z8MERGE, then MERGE. There is no built-in merge, so having neither is an error.
    if (!GetSetting("Z8MERGE", program) && !GetSetting("MERGE", program)) {
        e->Set(MsgClient::NoMergeProgram);
        return;
    }
    RunProgram(program.Text(), b.Text(), t.Text(), y.Text(), r.Text(), nullptr, nullptr, e);
}

int ClientUser::Resolve(ClientActionResolve* resolve, int preview, Error* e) {
    return resolve->Resolve(preview, e);
}

int ClientUser::Resolve(ClientMerge* merge, Error* e) {
    return merge->Resolve(e);
}

int ClientUser::HelpWithStatus(const char* const* help) {
    Help(help);
    return 0;
}

void ClientUser::Help(const char* const* help) {
    for (; help && *help; help++) {
        fputs(*help, stdout);
        fputc('\n', stdout);
    }
}

std::unique_ptr<FileSys> ClientUser::File(FileSysType type) {
    return FileSys::Create(type);
}

std::unique_ptr<ClientProgress> ClientUser::CreateProgress(int type) {
    return nullptr;
}

std::unique_ptr<ClientProgress> ClientUser::CreateProgress(int type, int64_t size) {
    // Operations under 1024 bytes get no progress at all.
    if (size < 1024) return nullptr;
    return CreateProgress(type);
}

std::unique_ptr<ClientProgressText> ClientUser::CreateTextProgress(int type) {
    // Null while another text progress is on screen, so two never draw over each other.
    if (textProgressActive) return nullptr;
    return std::make_unique<ClientProgressText>(type);
}

int ClientUser::ProgressIndicator() {
    return 0;
}
int ClientUser::AllowsThreadedProgress() {
    return 0;
}
void ClientUser::Finished() {}
void ClientUser::SetOutputCharset(int charset) {
    outputCharset = charset;
}
void ClientUser::DisableTmpCleanup() {
    InterruptHandlers::Disable();
}
void ClientUser::SetQuiet() {
    quiet = 1;
}

int ClientUser::CanPromptInteractively() {
    // Prompting needs the constructor flag, no quiet mode, and a terminal on all three standard
    // streams.
    return canPrompt && !quiet && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) &&
           isatty(STDERR_FILENO);
}

int ClientUser::GetOutputOption() {
    return outputOption;
}
void ClientUser::SetTransfer(std::unique_ptr<ClientTransfer> t) {
    transfer = std::move(t);
}
ClientTransfer* ClientUser::GetTransfer() {
    return transfer.get();
}
void ClientUser::SetSSOHandler(std::unique_ptr<SSOHandler> h) {
    ssoHandler = std::move(h);
}
SSOHandler* ClientUser::GetSSOHandler() {
    return ssoHandler.get();
}

// ---- ClientUserNULL ----

ClientUserNULL::~ClientUserNULL() = default;

void ClientUserNULL::HandleError(Error* err) {
    // Without a target, errors are dropped like all other output.
    if (!target) return;
    *target = *err;
    target->Snap();
}
