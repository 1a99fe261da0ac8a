// Child processes: CommandArgs (argument lists and command lines), CommandRunner (start, wait,
// exit code) and CommandRunnerIO (pipes to the child's input and output). Programs are started
// with posix_spawnp from an argument vector, never through a shell.
#pragma once

#include <sys/types.h>

#include <functional>

#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/uniquefd.h"

class Error;

// Asked before each read of a line (events POLLIN, with the bytes of the line read so far), and
// whenever a write finds the descriptor full (events POLLOUT, lineBytes 0): it may wait for the
// descriptor itself (in slices, to look at other things meanwhile) and returns false to end the
// read or write, with the error set to say why.
using IoGate = std::function<bool(int fd, short events, uint32_t lineBytes, Error* e)>;

class CommandArgs {
public:
    CommandArgs() = default;
    CommandArgs(const CommandArgs&) = delete;
    CommandArgs& operator=(const CommandArgs&) = delete;

    void AddArg(const StrPtr& arg);
    void AddArg(const char* arg);
    // The first space followed by '-', '+' or '/' ends the first argument (so a program path
    // with spaces stays whole); after it the text is split at every space.
    void AddArgsSplit(const StrPtr& text);
    // Splits a command line by the system's command-line rules and appends the arguments:
    // blanks separate; double quotes group and are removed; 2n backslashes before a quote give
    // n backslashes, 2n+1 give n and a literal quote; other backslashes are ordinary.
    void AddCommandLine(const StrPtr& line);

    // The arguments separated by single spaces, each one holding a space in double quotes.
    StrBuf Join() const;

    int Count() const { return args.Count(); }
    const StrBuf* Get(int i) const { return args.Get(i); }
    void Clear() { args.Clear(); }

private:
    StrArray args;
};

class CommandRunner {
public:
    enum WindowKind {
        WindowNormal = 0,      // the given standard streams
        WindowHidden = 1,      // the same on this platform
        WindowNewConsole = 2,  // our own standard streams, in a new session
        WindowDetached = 3,    // the given streams, in a new session without a terminal
        WindowOwnGroup = 4,    // the given streams, in a process group of its own, which
                               // Terminate and Signal then reach as a whole
    };

    CommandRunner() = default;
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;
    // Waits for the child unless `detached` is set (a detached child is reaped in the
    // background when it ends).
    virtual ~CommandRunner();

    // Starts the program with in, out and err (descriptors; -1 keeps ours) as its standard
    // streams. The first argument is the program, looked up on PATH when it has no '/'.
    // Failure: system error "Execution Failed" with the command line.
    bool CreateChild(const StrPtr& commandLine, int windowKind, int in, int out, int err, Error* e);
    bool CreateChild(const CommandArgs& args, int windowKind, int in, int out, int err, Error* e);

    // Runs the program on our own standard streams and returns its exit code, -1 when it could
    // not start.
    int RunInteractive(const StrPtr& commandLine, Error* e);
    int RunInteractive(const CommandArgs& args, Error* e);

    // Waits without limit and returns the exit code (0 when there is no child, -1 when it cannot
    // be read; a child ended by a signal gives 128 plus the signal number, one ended by
    // Terminate gives 1), then forgets the child.
    int WaitForExit();
    // True when the child has ended (or there is none) within the milliseconds given.
    bool HasExited(int milliseconds);
    // Ends the child at once; its exit code reads as 1.
    void Terminate();
    // Sends the child (with its whole group, for WindowOwnGroup) a signal, unless it was reaped.
    void Signal(int sig);

    // Opens a path or URL with the desktop's associated program, without waiting.
    // Failure: system error "start" with the path.
    static void OpenWithShell(const StrPtr& target, Error* e);

    void SetDetached(int d) { detached = d; }
    bool HasChild() const { return pid > 0; }

protected:
    bool Spawn(const CommandArgs& args, const StrPtr& commandLine, int windowKind, int in, int out,
               int err, Error* e);
    bool Reap(int options);

    pid_t pid = -1;
    int detached = 0;
    bool reaped = false;      // the child has been waited for; `exitCode` holds its result
    bool terminated = false;  // ended by Terminate
    bool ownGroup = false;    // the child leads a process group of its own
    int exitCode = 0;
};

class CommandRunnerIO : public CommandRunner {
public:
    enum StartFlags {
        StartHidden = 2,     // window kind 1 (else 3, a new session without a terminal)
        StartOwnOutput = 4,  // the child writes to our standard output and error; no output pipe
        StartOwnStderr = 8,  // the child's standard error goes to ours, not into the output pipe
    };

    CommandRunnerIO() = default;
    // Closes our pipe ends (the child sees end of input), then waits unless detached.
    ~CommandRunnerIO() override;

    // Starts the child with a pipe to its standard input and, unless StartOwnOutput, one from its
    // output. Our ends are kept in the runner (closed by it) and, when fds is given, also
    // reported: fds[0] the output's read end (-1 with StartOwnOutput), fds[1] the input's write
    // end. Failure: system error "pipe" (empty argument) or "Execution Failed"; both ends -1.
    void Start(const StrPtr& commandLine, int flags, int fds[2], Error* e);
    void Start(const CommandArgs& args, int flags, int fds[2], Error* e);

    // Start with StartHidden, then WriteAndCollect.
    int Run(const StrPtr& commandLine, const StrPtr& input, StrBuf* output, Error* e);
    int Run(const CommandArgs& args, const StrPtr& input, StrBuf* output, Error* e);

    // Writes all of input to the child while collecting all of its output into `output`, then
    // waits. A write failure is reported in `output` (and the collecting goes on); a read failure
    // sets a system error "read" with "command" and gives -1. A failing child that printed
    // nothing gives "no error message"; one trailing "\n" then one "\r" are dropped. Returns the
    // exit code; -1 at once when `e` already holds an error.
    int WriteAndCollect(const StrPtr& input, StrBuf* output, Error* e);

    // Reads until `pending` holds a line; `line` receives it with its "\n" (one is added to a last
    // line without one) and `pending` keeps the rest. Returns the line's length, 0 at the end of
    // the output or when the gate ends the read. Failure: system error "read" with "command".
    int ReadLine(StrBuf* line, StrBuf* pending, Error* e, const IoGate& gate = {});

    // Writes all of text to the child, asking the gate while its input is full. Failure: system
    // error "write" with "command", or the gate's error.
    void Write(const StrPtr& text, Error* e, const IoGate& gate = {});

    int ReadFd() const { return readFd.Get(); }
    int WriteFd() const { return writeFd.Get(); }

private:
    void StartWith(const CommandArgs& args, const StrPtr& commandLine, int flags, int fds[2],
                   Error* e);
    void CloseRead();
    void CloseWrite();

    UniqueFd readFd;
    UniqueFd writeFd;
    StrBuf pendingOutput;  // output read ahead and not yet handed out
};

// Appends the argument to a command line, after a space when the line is not empty, in double
// quotes unless it starts with one.
void AppendQuotedArg(StrBuf& line, const StrPtr& arg);
// Splits args as CommandArgs::AddArgsSplit does and appends each part quoted.
void AppendQuotedSplit(StrBuf& line, const StrPtr& args);

// Shared by CommandRunnerIO and PipeChannel: reads from fd into `pending` until it holds a "\n",
// then moves the first line into `line` (with its "\n" when keepNewline). A last line without a
// newline is completed with one; at the end with nothing pending the result is 0. A read failure
// sets a system error "read" with readArg. A gate that refuses a read gives 0 and leaves what was
// read in `pending`.
int ReadLineFromFd(int fd, StrBuf* line, StrBuf* pending, bool keepNewline, const char* readArg,
                   Error* e, const IoGate& gate = {});

// Writes all of n bytes to fd; a reader that went away gives EPIPE and never raises SIGPIPE.
// Without a gate a full descriptor is waited for without limit. With one, fd is non-blocking for
// the time of the write and the gate is asked each time it is full; a refusal ends the write.
// Returns 0; -1 with errno on a failure; 1 when the gate refused (e set by the gate).
int WriteAllNoSigPipe(int fd, const char* bytes, size_t n, Error* e = nullptr,
                      const IoGate& gate = {});
