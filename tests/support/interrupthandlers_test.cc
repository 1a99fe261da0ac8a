// Ctrl-C in forked subprocesses: callbacks run outside the signal handler and the process ends
// with status 255; a host's own handler keeps Ctrl-C until an external program has been run; a
// process started with Ctrl-C ignored keeps ignoring it, and so do the programs it starts;
// disabling, removal and console echo restoring.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/commandrunner.h"
#include "support/consoleechooff.h"
#include "support/error.h"
#include "support/fileio.h"
#include "support/filesys.h"
#include "support/interrupthandlers.h"
#include "waitchild.h"

namespace {

int gReportFd = -1;

void Report(const char* text) {
    ssize_t n = write(gReportFd, text, strlen(text));
    (void)n;
}

// An interrupt callback; its data is the text it reports.
void ReportCallback(void* data) {
    Report(static_cast<const char*>(data));
}

void HostHandler(int) {
    Report("host\n");
}

// A delete-on-close file object that reports its clean-up and is slow to destroy, so that a
// clean-up reaching it during its destruction shows.
std::atomic<bool> gDestroying{false};
class SlowToGo : public FileIOEmpty {
public:
    SlowToGo() { SetDeleteOnClose(); }
    ~SlowToGo() override {
        Report("destroying\n");
        gDestroying = true;
        usleep(300000);
    }
    void Cleanup() override { Report("clean-up\n"); }
};

// Reports whether a program this process starts ignores Ctrl-C, as its status file shows.
void ReportChildSigInt() {
    CommandArgs args;
    for (const char* a : {"grep", "^SigIgn:", "/proc/self/status"}) args.AddArg(a);
    CommandRunnerIO runner;
    StrBuf out;
    Error e;
    if (runner.Run(args, StrPtr(), &out, &e) != 0 || out.Length() < 8) {
        Report("no status\n");
        return;
    }
    unsigned long long ignored = strtoull(out.Text() + 7, nullptr, 16);
    Report(ignored & (1ull << (SIGINT - 1)) ? "child ignores\n" : "child takes\n");
}

// Sends Ctrl-C to this process and gives the watcher time to end it (20 s, before the alarm).
void CtrlC() {
    kill(getpid(), SIGINT);
    for (int i = 0; i < 2000; ++i) usleep(10000);
}

struct Outcome {
    int status;  // the exit status, or minus the signal that ended the child
    std::string text;
};

// Runs body in a forked child whose reports come back through a pipe.
Outcome InChild(const std::function<void()>& body) {
    int p[2];
    if (pipe(p) < 0) return {-1000, ""};
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        gReportFd = p[1];
        alarm(30);  // a child that hangs ends with SIGALRM instead of stopping the test
        body();
        Report("returned\n");
        _exit(0);
    }
    close(p[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
    close(p[0]);
    int status = 0;
    EXPECT_TRUE(WaitForChild(pid, &status, "the child"));
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), text};
}

TEST(InterruptHandlersTest, CtrlCInASubprocess) {
    struct Case {
        const char* name;
        std::function<void()> body;
        int status;
        std::string text;
    } cases[] = {
        {"callbacks run newest first, then exit -1",
         [] {
             InterruptHandlers::Add(ReportCallback, (void*)"first\n");
             InterruptHandlers::Add(ReportCallback, (void*)"second\n");
             CtrlC();
         },
         255, "second\nfirst\n"},
        {"a host handler keeps Ctrl-C until an external program ran",
         [] {
             struct sigaction host = {};
             host.sa_handler = HostHandler;
             sigaction(SIGINT, &host, nullptr);
             InterruptHandlers::Startup();
             InterruptHandlers::Add(ReportCallback, (void*)"ran\n");
             kill(getpid(), SIGINT);
             Report(InterruptHandlers::IsInterrupted() ? "interrupted\n" : "not interrupted\n");
             IgnoreSigInt();
             kill(getpid(), SIGINT);  // ignored while the program runs
             CatchSigInt();
             CtrlC();
         },
         255, "host\nnot interrupted\nran\n"},
        {"started with Ctrl-C ignored, it stays ignored, also for the programs it starts",
         [] {
             IgnoreSigInt();
             InterruptHandlers::Startup();
             InterruptHandlers::Add(ReportCallback, (void*)"ran\n");
             kill(getpid(), SIGINT);
             usleep(300000);  // time for a watcher, were one installed, to end the process
             Report("still running\n");
             ReportChildSigInt();
         },
         0, "still running\nchild ignores\nreturned\n"},
        {"started with Ctrl-C taken, its programs take it, also while it ignores Ctrl-C",
         [] {
             struct sigaction dfl = {};
             dfl.sa_handler = SIG_DFL;
             sigaction(SIGINT, &dfl, nullptr);
             InterruptHandlers::Startup();
             ReportChildSigInt();
             IgnoreSigInt();  // as around an editor
             ReportChildSigInt();
         },
         0, "child takes\nchild takes\nreturned\n"},
        {"disabled: no callback, still ends",
         [] {
             InterruptHandlers::Add(ReportCallback, (void*)"ran\n");
             InterruptHandlers::Disable();
             InterruptHandlers::Add(ReportCallback, (void*)"added while disabled\n");
             CtrlC();
         },
         255, ""},
        {"removal while disabled is honoured",
         [] {
             static char gone[] = "removed\n";
             InterruptHandlers::Add(ReportCallback, (void*)"kept\n");
             InterruptHandlers::Add(ReportCallback, gone);
             InterruptHandlers::Disable();
             InterruptHandlers::Remove(gone);
             InterruptHandlers::Enable();
             CtrlC();
         },
         255, "kept\n"},
        {"a callback may make and destroy a file object",
         [] {
             InterruptHandlers::Add(ReportCallback, (void*)"older\n");
             InterruptHandlers::Add(
                 [](void*) {
                     // A file object adds an entry when made and removes it when destroyed.
                     std::unique_ptr<FileSys> f = FileSys::Create(FST_BINARY);
                     Report(f ? "made a file object\n" : "no file object\n");
                 },
                 nullptr);
             CtrlC();
         },
         255, "made a file object\nolder\n"},
        {"an object destroyed on another thread is not reached",
         [] {
             static char doomed[] = "doomed\n";
             InterruptHandlers::Add(ReportCallback, doomed);
             InterruptHandlers::Add(
                 [](void*) {
                     std::thread([] {
                         InterruptHandlers::Remove(doomed);
                         Report("destroyed\n");
                     }).join();
                 },
                 nullptr);
             CtrlC();
         },
         255, "destroyed\n"},
        {"destroying an object waits for its running callback",
         [] {
             static std::atomic<bool> started{false};
             static char busy[] = "busy\n";
             InterruptHandlers::Add(
                 [](void*) {
                     usleep(300000);  // the remover reports in the meantime
                     Report("last\n");
                 },
                 nullptr);
             InterruptHandlers::Add(
                 [](void*) {
                     started = true;
                     usleep(200000);
                     Report("callback done\n");
                 },
                 busy);
             std::thread([] {
                 while (!started) usleep(1000);
                 InterruptHandlers::Remove(busy);
                 Report("removed\n");
             }).detach();
             CtrlC();
         },
         255, "callback done\nremoved\nlast\n"},
        {"an entry whose data is null can be removed",
         [] {
             InterruptHandlers::Add([](void*) { Report("called\n"); }, nullptr);
             InterruptHandlers::Remove(nullptr);
             Report("removed\n");
             CtrlC();
         },
         255, "removed\n"},
        {"a file object being deleted on another thread is not cleaned up",
         [] {
             static FileSys* file = new SlowToGo;
             InterruptHandlers::Add(
                 [](void*) {
                     std::thread([] { delete file; }).detach();
                     while (!gDestroying) usleep(1000);
                 },
                 nullptr);
             CtrlC();
         },
         255, "destroying\n"},
    };
    for (const auto& c : cases) {
        Outcome o = InChild(c.body);
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(o.text, c.text) << c.name;
    }
}

TEST(InterruptHandlersTest, FlagsInThisProcess) {
    EXPECT_FALSE(InterruptHandlers::IsInterrupted());
    EXPECT_FALSE(InterruptHandlers::IsDisabled());
    InterruptHandlers::Disable();
    EXPECT_TRUE(InterruptHandlers::IsDisabled());
    InterruptHandlers::RunAll();  // disabled: marks only
    EXPECT_TRUE(InterruptHandlers::IsInterrupted());
    InterruptHandlers::Enable();
    EXPECT_FALSE(InterruptHandlers::IsDisabled());
}

// The clean-up run and removals on another thread, in this process (where a thread sanitizer
// sees them): an entry removed before its turn is not called, and removing the entry whose
// callback runs waits until the callback has returned.
TEST(InterruptHandlersTest, RemovalDuringTheCleanUpInThisProcess) {
    static std::atomic<int> stage{0};
    static std::atomic<bool> laterCalled{false};
    static char running, later;
    InterruptHandlers::Add([](void*) { laterCalled = true; }, &later);
    InterruptHandlers::Add(
        [](void*) {
            stage = 1;
            while (stage.load() < 2) usleep(1000);
            usleep(50000);
            stage = 3;
        },
        &running);
    std::thread cleanUp(InterruptHandlers::RunAll);
    while (stage.load() < 1) usleep(1000);
    InterruptHandlers::Remove(&later);
    stage = 2;
    InterruptHandlers::Remove(&running);
    EXPECT_EQ(stage.load(), 3);
    cleanUp.join();
    EXPECT_FALSE(laterCalled);
    CatchSigInt();  // the clean-up put back the handler from before the library's
}

// ConsoleEchoOff on a pseudo-terminal as standard input, left normally or by Ctrl-C; the parent
// checks the terminal afterwards through the pty.
TEST(ConsoleEchoOffTest, RestoresTheTerminal) {
    for (bool interrupt : {false, true}) {
        int master, slave;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        Outcome o = InChild([&] {
            dup2(slave, STDIN_FILENO);
            dup2(gReportFd, STDOUT_FILENO);
            struct termios t;
            {
                ConsoleEchoOff quiet;
                tcgetattr(STDIN_FILENO, &t);
                Report(t.c_lflag & ECHO ? "echo\n" : "quiet\n");
                if (interrupt) CtrlC();
            }
            tcgetattr(STDIN_FILENO, &t);
            Report(t.c_lflag & ECHO ? "echo\n" : "quiet\n");
        });
        struct termios after;
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_TRUE(after.c_lflag & ECHO);
        if (interrupt) {
            EXPECT_EQ(o.status, 255);
            EXPECT_EQ(o.text, "quiet\n\n");
        } else {
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.text, "quiet\n\necho\nreturned\n");
        }
        close(master);
        close(slave);
    }
}

}  // namespace
