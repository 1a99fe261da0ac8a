// CommandArgs, CommandRunner and CommandRunnerIO over posix_spawnp, pipes and poll(), and the
// quoting of command-line arguments.
#include "support/commandrunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "support/error.h"
#include "support/interrupthandlers.h"
#include "support/sigpipeblock.h"

// Passed to posix_spawnp, so the child inherits the environment as it is at spawn time.
extern char** environ;

namespace {

// Uses the monotonic clock, so the deadlines in HasExited do not move when the wall clock is
// changed.
int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Bytes read from a child per call.
constexpr uint32_t kReadChunk = 64 * 1024;

}  // namespace

// ---- CommandArgs ----

void CommandArgs::AddArg(const StrPtr& arg) {
    args.Put()->Set(arg.Text(), arg.Length());
}

void CommandArgs::AddArg(const char* arg) {
    args.Put()->Set(arg);
}

// Example: "/opt/my tool -a  -b" gives "/opt/my tool", "-a", "-b". A space at the very start
// followed by '-' gives an empty first argument.
void CommandArgs::AddArgsSplit(const StrPtr& text) {
    const char* p = text.Text();
    const char* end = text.End();
    const char* cut = nullptr;
    for (const char* s = p; s + 1 < end; ++s) {
        if (*s == ' ' && (s[1] == '-' || s[1] == '+' || s[1] == '/')) {
            cut = s;
            break;
        }
    }
    // With no such space, the whole text is one argument, spaces and all.
    if (!cut) {
        AddArg(text);
        return;
    }
    AddArg(StrPtr(p, (uint32_t)(cut - p)));
    // Runs of spaces give no empty arguments.
    for (p = cut + 1; p < end;) {
        const char* word = p;
        while (p < end && *p != ' ') ++p;
        if (p > word) AddArg(StrPtr(word, (uint32_t)(p - word)));
        while (p < end && *p == ' ') ++p;
    }
}

void CommandArgs::AddCommandLine(const StrPtr& line) {
    const char* p = line.Text();
    const char* end = line.End();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    for (;;) {
        while (p < end && blank(*p)) ++p;
        if (p == end) return;
        // The argument is created before any of its bytes are read, so a bare "" gives an empty
        // argument rather than none.
        StrBuf* arg = args.Put();
        bool quoted = false;
        while (p < end && (quoted || !blank(*p))) {
            // Example: a\\\"b (three backslashes) gives a\"b. a\\"b" gives a\b with the quotes
            // removed. a\\b stays as it is, since no quote follows.
            if (*p == '\\') {
                const char* q = p;
                while (q < end && *q == '\\') ++q;
                size_t slashes = (size_t)(q - p);
                if (q < end && *q == '"') {
                    for (size_t i = 0; i < slashes / 2; ++i) arg->Extend('\\');
                    if (slashes % 2) {
                        arg->Extend('"');
                        p = q + 1;
                    } else {
                        // The quote is left in place, so the next pass reaches the quote branch
                        // and toggles quoting.
                        p = q;  // the quote toggles below
                    }
                } else {
                    arg->Append(p, (uint32_t)slashes);
                    p = q;
                }
                continue;
            }
            if (*p == '"') {
                // Inside quotes a doubled quote stands for one literal quote.
                if (quoted && p + 1 < end && p[1] == '"') {
                    arg->Extend('"');
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                ++p;
                continue;
            }
            arg->Extend(*p++);
        }
    }
}

// Only a space triggers quoting. Tabs and embedded quotes are copied unchanged. The result is used
// as the command-line text in error messages.
StrBuf CommandArgs::Join() const {
    StrBuf out;
    for (int i = 0; i < args.Count(); ++i) {
        const StrBuf* a = args.Get(i);
        if (i) out.Extend(' ');
        bool space = a->Length() && std::memchr(a->Text(), ' ', a->Length());
        if (space) out.Extend('"');
        out.Append(*a);
        if (space) out.Extend('"');
    }
    return out;
}

// ---- CommandRunner ----

CommandRunner::~CommandRunner() {
    if (pid <= 0) return;
    // A detached child that has not been reaped is handed to a detached thread, which waits for
    // it, retrying on EINTR. The destructor returns at once and the child does not stay a zombie.
    if (detached && !reaped) {
        pid_t child = pid;
        std::thread([child] {
            int status;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return;
    }
    // For a child that is not detached, the destructor blocks until it exits.
    WaitForExit();
}

bool CommandRunner::Spawn(const CommandArgs& args, const StrPtr& commandLine, int windowKind,
                          int in, int out, int err, Error* e) {
    // A previous child is waited for first, so it is reaped before pid is overwritten.
    if (pid > 0) WaitForExit();
    // An empty argument list is reported like a spawn failure, with ENOENT as its cause.
    if (!args.Count()) {
        errno = ENOENT;
        e->SysError("Execution Failed", commandLine);
        return false;
    }
    std::vector<char*> argv;
    argv.reserve((size_t)args.Count() + 1);
    // argv borrows the arguments' own buffers. They only need to live until posix_spawnp returns.
    for (int i = 0; i < args.Count(); ++i) argv.push_back(args.Get(i)->Value());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);

    // WindowNewConsole ignores the descriptors given, so the child keeps our standard streams.
    if (windowKind == WindowNewConsole) in = out = err = -1;
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    // Nothing but the three standard streams reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The child starts with default broken-pipe handling and no blocked signals, whatever the
    // host has set for itself, and with default Ctrl-C handling too (an IgnoreSigInt bracket is
    // the host's own), unless the process started with Ctrl-C ignored: it was started in the
    // background then, and a Ctrl-C typed at the terminal is not meant for its programs either.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (!InterruptHandlers::SigIntIgnoredAtStartup()) sigaddset(&defaults, SIGINT);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    short attrFlags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // POSIX_SPAWN_SETSID puts the child in a new session with no controlling terminal, so signals
    // from our terminal do not reach it.
    if (windowKind == WindowNewConsole || windowKind == WindowDetached)
        attrFlags |= POSIX_SPAWN_SETSID;
    if (windowKind == WindowOwnGroup) {
        // Process group 0 means a new group whose id is the child's pid. Signal relies on this
        // when it sends to -pid.
        posix_spawnattr_setpgroup(&attr, 0);
        attrFlags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, attrFlags);

    pid_t child = -1;
    // posix_spawnp searches PATH when argv[0] has no '/'. It returns the error number instead of
    // setting errno, so rc is copied into errno for SysError.
    int rc = posix_spawnp(&child, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        e->SysError("Execution Failed", commandLine);
        return false;
    }
    // The state is reset for the new child, so an exit code or Terminate flag left from the
    // previous child cannot leak into this one.
    pid = child;
    reaped = false;
    terminated = false;
    ownGroup = windowKind == WindowOwnGroup;
    exitCode = 0;
    return true;
}

bool CommandRunner::CreateChild(const StrPtr& commandLine, int windowKind, int in, int out, int err,
                                Error* e) {
    CommandArgs args;
    // The original text, not a rejoined one, is kept for the error message.
    args.AddCommandLine(commandLine);
    return Spawn(args, commandLine, windowKind, in, out, err, e);
}

bool CommandRunner::CreateChild(const CommandArgs& args, int windowKind, int in, int out, int err,
                                Error* e) {
    StrBuf line = args.Join();
    return Spawn(args, line, windowKind, in, out, err, e);
}

int CommandRunner::RunInteractive(const StrPtr& commandLine, Error* e) {
    if (!CreateChild(commandLine, WindowNormal, -1, -1, -1, e)) return -1;
    return WaitForExit();
}

int CommandRunner::RunInteractive(const CommandArgs& args, Error* e) {
    if (!CreateChild(args, WindowNormal, -1, -1, -1, e)) return -1;
    return WaitForExit();
}

bool CommandRunner::Reap(int options) {
    int status = 0;
    pid_t r;
    do {
        // Retries on EINTR. Only with WNOHANG can r be 0, which means the child is still running.
        r = waitpid(pid, &status, options);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;  // still running
    reaped = true;
    if (r < 0)
        exitCode = -1;  // someone else reaped it, or it is not ours
    else if (WIFEXITED(status))
        exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exitCode = terminated ? 1 : 128 + WTERMSIG(status);
    else
        exitCode = -1;
    return true;
}

int CommandRunner::WaitForExit() {
    if (pid <= 0) return 0;
    if (!reaped) Reap(0);
    int code = exitCode;
    // The child is forgotten, so a second call returns 0 and the destructor waits for nothing.
    pid = -1;
    reaped = false;
    terminated = false;
    return code;
}

bool CommandRunner::HasExited(int milliseconds) {
    if (pid <= 0 || reaped) return true;
    if (Reap(WNOHANG)) return true;
    // A negative timeout counts as 0, so the loop below ends at once and only the final check
    // runs.
    int64_t deadline = NowMs() + (milliseconds > 0 ? milliseconds : 0);
    // A pidfd becomes readable when the child exits, so poll wakes without delay. If the
    // descriptor did not open, the loop falls back to sleeps of at most 10 ms between checks.
    UniqueFd pidfd((int)syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        int64_t left = deadline - NowMs();
        if (left <= 0) break;
        if (pidfd.IsOpen()) {
            pollfd p = {pidfd.Get(), POLLIN, 0};
            if (poll(&p, 1, (int)left) < 0 && errno != EINTR) break;
        } else {
            timespec ts = {0, (long)(left < 10 ? left : 10) * 1000000};
            nanosleep(&ts, nullptr);
        }
        if (Reap(WNOHANG)) break;
    }
    // One last non-blocking check after the deadline, so a child that exited at the last moment
    // still counts.
    return reaped || Reap(WNOHANG);
}

void CommandRunner::Terminate() {
    if (pid <= 0 || reaped) return;
    // Set before the signal, so that Reap reports 1 instead of 128 + 9.
    terminated = true;
    Signal(SIGKILL);
}

void CommandRunner::Signal(int sig) {
    if (pid <= 0 || reaped) return;
    // A negative pid signals the whole process group. Only WindowOwnGroup children lead their own
    // group, which is why ownGroup decides this.
    kill(ownGroup ? -pid : pid, sig);
}

void CommandRunner::OpenWithShell(const StrPtr& target, Error* e) {
    CommandArgs args;
    args.AddArg("xdg-open");
    args.AddArg(target);
    CommandRunner runner;
    Error spawnError;
    // The spawn error is dropped. The caller sees only "start" with the target.
    if (!runner.Spawn(args, target, WindowDetached, -1, -1, -1, &spawnError)) {
        e->SysError("start", target);
        return;
    }
    // Once detached, runner's destructor hands xdg-open to a background reaper instead of blocking
    // until it exits.
    runner.SetDetached(1);
}

// ---- CommandRunnerIO ----

CommandRunnerIO::~CommandRunnerIO() {
    // The derived destructor runs before the base one. The pipes are therefore closed, and the
    // child sees end of input, before CommandRunner's destructor waits.
    CloseWrite();
    CloseRead();
}

void CommandRunnerIO::CloseRead() {
    readFd.Reset();
}
void CommandRunnerIO::CloseWrite() {
    writeFd.Reset();
}

void CommandRunnerIO::Start(const StrPtr& commandLine, int flags, int fds[2], Error* e) {
    CommandArgs args;
    args.AddCommandLine(commandLine);
    StartWith(args, commandLine, flags, fds, e);
}

void CommandRunnerIO::Start(const CommandArgs& args, int flags, int fds[2], Error* e) {
    StrBuf line = args.Join();
    StartWith(args, line, flags, fds, e);
}

void CommandRunnerIO::StartWith(const CommandArgs& args, const StrPtr& commandLine, int flags,
                                int fds[2], Error* e) {
    // Ends left from an earlier start are closed, and that child is waited for, before new pipes
    // are made.
    CloseWrite();
    CloseRead();
    pendingOutput.Clear();
    if (pid > 0) WaitForExit();
    if (fds) fds[0] = fds[1] = -1;

    UniqueFd inputRead, inputWrite, outputRead, outputWrite;
    if (!UniqueFd::Pipe(inputRead, inputWrite) ||
        (!(flags & StartOwnOutput) && !UniqueFd::Pipe(outputRead, outputWrite))) {
        e->SysError("pipe", "");
        return;
    }
    int childOut = (flags & StartOwnOutput) ? -1 : outputWrite.Get();
    // Standard error shares the output pipe unless StartOwnOutput or StartOwnStderr is set, so
    // both streams end up in one buffer.
    int childErr = (flags & (StartOwnOutput | StartOwnStderr)) ? -1 : outputWrite.Get();
    int kind = (flags & StartHidden) ? WindowHidden : WindowDetached;
    // On failure, all four local ends close when they go out of scope, and fds stays at -1.
    if (!Spawn(args, commandLine, kind, inputRead.Get(), childOut, childErr, e)) return;
    // The child's ends are the child's alone now; ours stay with the runner.
    writeFd = std::move(inputWrite);
    // inputRead and outputWrite close when this function returns. After that only the child holds
    // a write end, so our read sees end of file once the child exits.
    readFd = std::move(outputRead);
    if (fds) {
        fds[0] = readFd.Get();
        fds[1] = writeFd.Get();
    }
}

int CommandRunnerIO::Run(const StrPtr& commandLine, const StrPtr& input, StrBuf* output, Error* e) {
    // If Start fails, e holds the error and WriteAndCollect returns -1 at once.
    Start(commandLine, StartHidden, nullptr, e);
    return WriteAndCollect(input, output, e);
}

int CommandRunnerIO::Run(const CommandArgs& args, const StrPtr& input, StrBuf* output, Error* e) {
    Start(args, StartHidden, nullptr, e);
    return WriteAndCollect(input, output, e);
}

int CommandRunnerIO::WriteAndCollect(const StrPtr& input, StrBuf* output, Error* e) {
    if (e->Test()) return -1;
    output->Clear();
    output->Append(pendingOutput);
    pendingOutput.Clear();

    // Input and output move together, so a child that writes before it has read all its input
    // cannot block against us.
    StrBuf writeError;
    const char* in = input.Text();
    size_t left = input.Length();
    // Empty input closes the pipe at once, so the child reads end of file right away.
    if (writeFd.IsOpen() && !left) CloseWrite();
    // Non-blocking, so each write takes only what the pipe accepts now and the loop gets back to
    // reading. EAGAIN then just means another round of poll.
    if (writeFd.IsOpen()) fcntl(writeFd.Get(), F_SETFL, fcntl(writeFd.Get(), F_GETFL) | O_NONBLOCK);
    {
        // A child that exits before reading all its input gives EPIPE on the write instead of a
        // SIGPIPE to this process.
        SigPipeBlock noSigPipe;
        while (writeFd.IsOpen() || readFd.IsOpen()) {
            pollfd fds[2];
            int n = 0, wi = -1, ri = -1;
            if (writeFd.IsOpen()) {
                wi = n;
                fds[n++] = {writeFd.Get(), POLLOUT, 0};
            }
            if (readFd.IsOpen()) {
                ri = n;
                fds[n++] = {readFd.Get(), POLLIN, 0};
            }
            // No timeout. A closed pipe sets POLLHUP or POLLERR in revents, which also counts as
            // ready, so the loop still wakes.
            if (poll(fds, (nfds_t)n, -1) < 0) {
                if (errno == EINTR) continue;
                e->SysError("read", "command");
                break;
            }
            if (wi >= 0 && fds[wi].revents) {
                ssize_t w =
                    noSigPipe.Write(writeFd.Get(), in, left < kReadChunk ? left : kReadChunk);
                if (w > 0) {
                    in += w;
                    left -= (size_t)w;
                    if (!left) CloseWrite();
                } else if (w < 0 && errno != EAGAIN) {
                    Error failed;
                    failed.SysError("write", "command");
                    failed.Fmt(writeError);
                    writeError.Extend('\n');
                    CloseWrite();
                }
            }
            if (ri >= 0 && fds[ri].revents) {
                uint32_t old = output->Length();
                // Room for a full chunk is reserved, then cut back to what was read. Example: 100
                // bytes held and 30 read gives a length of 130.
                char* dst = output->Alloc(kReadChunk);
                ssize_t r;
                do {
                    r = read(readFd.Get(), dst, kReadChunk);
                } while (r < 0 && errno == EINTR);
                // Saved because SetLength may change errno before the error is reported.
                int readErrno = errno;
                output->SetLength(old + (r > 0 ? (uint32_t)r : 0));
                if (r == 0) {
                    CloseRead();
                } else if (r < 0 && readErrno != EAGAIN) {
                    errno = readErrno;
                    e->SysError("read", "command");
                    break;
                }
            }
        }
    }
    // After a read failure both pipes are closed, but the child is not waited for here. That is
    // left to a later WaitForExit or the destructor.
    if (e->Test()) {
        CloseWrite();
        CloseRead();
        return -1;
    }
    if (writeError.Length()) {
        // Write-failure messages are placed before whatever the child printed.
        writeError.Append(*output);
        *output = std::move(writeError);
    }
    int code = WaitForExit();
    if (code != 0 && !output->Length()) output->Set("no error message");
    // Example: "failed\r\n" becomes "failed". "a\n\n" loses only one newline.
    if (output->EndsWith("\n", 1)) output->SetLength(output->Length() - 1);
    if (output->EndsWith("\r", 1)) output->SetLength(output->Length() - 1);
    return code;
}

int CommandRunnerIO::ReadLine(StrBuf* line, StrBuf* pending, Error* e, const IoGate& gate) {
    return ReadLineFromFd(readFd.Get(), line, pending, true, "command", e, gate);
}

void CommandRunnerIO::Write(const StrPtr& text, Error* e, const IoGate& gate) {
    // errno is set so that SysError reports a bad descriptor when there is no input pipe.
    if (!writeFd.IsOpen()) errno = EBADF;
    if (!writeFd.IsOpen() ||
        WriteAllNoSigPipe(writeFd.Get(), text.Text(), text.Length(), e, gate) < 0)
        e->SysError("write", "command");
}

// ---- shared helpers ----

void AppendQuotedArg(StrBuf& line, const StrPtr& arg) {
    if (line.Length()) line.Extend(' ');
    // An argument that starts with a quote is taken as already quoted and appended unchanged.
    if (arg.Length() && arg[0] == '"') {
        line.Append(arg);
        return;
    }
    line.Extend('"');
    line.Append(arg);
    line.Extend('"');
}

void AppendQuotedSplit(StrBuf& line, const StrPtr& args) {
    CommandArgs split;
    split.AddArgsSplit(args);
    for (int i = 0; i < split.Count(); ++i) AppendQuotedArg(line, *split.Get(i));
}

int ReadLineFromFd(int fd, StrBuf* line, StrBuf* pending, bool keepNewline, const char* readArg,
                   Error* e, const IoGate& gate) {
    line->Clear();
    uint32_t scanned = 0;
    const char* nl = nullptr;
    for (;;) {
        // Only bytes not yet searched are scanned. Example: after 4096 bytes without a newline,
        // the next search starts at offset 4096.
        nl = pending->Length() > scanned
                 ? static_cast<const char*>(
                       std::memchr(pending->Text() + scanned, '\n', pending->Length() - scanned))
                 : nullptr;
        if (nl) break;
        scanned = pending->Length();
        // The gate is asked before every read and given the bytes gathered so far. A refusal
        // returns 0 and leaves them in pending.
        if (fd >= 0 && gate && !gate(fd, POLLIN, scanned, e)) return 0;
        uint32_t old = pending->Length();
        ssize_t r = 0;
        int readErrno = 0;
        // With no descriptor, r stays 0, which is treated as the end of the output.
        if (fd >= 0) {
            char* dst = pending->Alloc(4096);
            do {
                r = read(fd, dst, 4096);
            } while (r < 0 && errno == EINTR);
            readErrno = errno;
        }
        pending->SetLength(old + (r > 0 ? (uint32_t)r : 0));
        if (r > 0) continue;
        if (r < 0) {
            errno = readErrno;
            e->SysError("read", readArg);
        }
        // The end of the output: a last line without a newline is completed.
        if (old) {
            pending->Extend('\n');
            nl = pending->Text() + old;
        }
        break;
    }
    if (!nl) return 0;
    // Example: pending "ab\ncd" gives nl at offset 2 and through = 3. line becomes "ab\n" (or
    // "ab"), and pending keeps "cd".
    uint32_t through = (uint32_t)(nl - pending->Text()) + 1;
    line->Set(pending->Text(), keepNewline ? through : through - 1);
    uint32_t rest = pending->Length() - through;
    // The source and destination are in the same buffer and may overlap, so memmove is used.
    std::memmove(pending->Value(), pending->Text() + through, rest);
    pending->SetLength(rest);
    return (int)line->Length();
}

int WriteAllNoSigPipe(int fd, const char* bytes, size_t n, Error* e, const IoGate& gate) {
    // A gate can only end a wait that the write does not do itself.
    const int flags = gate ? fcntl(fd, F_GETFL) : -1;
    const bool madeNonBlocking = flags >= 0 && !(flags & O_NONBLOCK);
    if (madeNonBlocking) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int result = 0;
    {
        SigPipeBlock noSigPipe;
        while (n) {
            ssize_t w = noSigPipe.Write(fd, bytes, n);
            if (w > 0) {
                bytes += w;
                n -= (size_t)w;
            } else if (w < 0 && errno == EAGAIN) {
                if (gate) {
                    if (!gate(fd, POLLOUT, 0, e)) {
                        // 1 tells the caller that the gate ended the write, as opposed to a system
                        // failure.
                        result = 1;
                        break;
                    }
                } else {
                    pollfd p = {fd, POLLOUT, 0};
                    poll(&p, 1, -1);
                }
            } else {
                // A write of 0 bytes with bytes still left is treated as EIO, so the loop cannot
                // spin forever.
                if (w == 0) errno = EIO;
                result = -1;
                break;
            }
        }
    }
    // errno is saved across the fcntl that restores the flags, so the caller sees the write's
    // errno.
    const int writeErrno = errno;
    if (madeNonBlocking) fcntl(fd, F_SETFL, flags);
    errno = writeErrno;
    return result;
}
