// InterruptHandlers over a self-pipe: the SIGINT handler writes one byte, a watcher thread reads
// it and runs the callbacks outside signal context, where they may lock, allocate and do I/O.
#include "support/interrupthandlers.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/uniquefd.h"

namespace {

struct Entry {
    Entry* next;
    InterruptHandlers::Callback callback;
    void* data;
};

struct State {
    std::mutex listMutex;  // guards the list, savedHandler and the watcher start
    Entry* firstEntry = nullptr;
    struct sigaction savedHandler = {};
    std::atomic<int> disabledFlag{0};
    std::atomic<int> interruptedFlag{0};
    UniqueFd pipeRead;
    UniqueFd pipeWrite;    // also in gPipeWrite, for the signal handler
    std::mutex holdMutex;  // guards holds
    std::condition_variable holdReleased;
    int holds = 0;
    // The callback running now (under listMutex), so that removing its entry on another thread
    // waits until the callback is done with its data. Data may be null, so a flag says whether
    // one runs at all.
    bool callbackRunning = false;
    void* running = nullptr;
    std::thread::id runningThread;
    std::condition_variable callbackDone;
};

// Read by the signal handler, so plain lock-free atomics with constant initialisation.
constinit std::atomic<int> gPipeWrite{-1};
constinit std::atomic<pid_t> gWatcherPid{0};
// This process's id, read once so that registering a callback (every file object does) makes no
// system call; a forked child clears it and reads its own. The signal handler still asks the
// kernel, so a child made without the fork handlers never takes its parent's watcher for its own.
constinit std::atomic<pid_t> gOwnPid{0};
// Our handler has been installed in this process or in the one it was forked from. Until then
// a registration has no watcher to start and need not look at the SIGINT disposition.
constinit std::atomic<bool> gEverInstalled{false};
// Startup found SIGINT ignored (and left it so).
constinit std::atomic<bool> gIgnoredAtStartup{false};

pid_t OwnPid() {
    pid_t pid = gOwnPid.load(std::memory_order_relaxed);
    if (!pid) {
        pid = getpid();
        gOwnPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

void AtForkPrepare();
void AtForkParent();
void AtForkChild();

// Never destroyed: the watcher thread and late callbacks may use it during exit.
State& S() {
    static State* state = [] {
        auto* s = new State;
        sigaction(SIGINT, nullptr, &s->savedHandler);
        pthread_atfork(AtForkPrepare, AtForkParent, AtForkChild);
        return s;
    }();
    return *state;
}

bool IsOurs(const struct sigaction& sa) {
    return !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == &InterruptHandlers::OnSigInt;
}

bool IsRealFunction(const struct sigaction& sa) {
    if (sa.sa_flags & SA_SIGINFO) return sa.sa_sigaction != nullptr;
    return sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN && !IsOurs(sa);
}

// Creates the self-pipe (caller holds listMutex). The write end never blocks the handler.
bool MakePipe(State& s) {
    if (s.pipeRead.IsOpen()) return true;
    if (!UniqueFd::Pipe(s.pipeRead, s.pipeWrite)) return false;
    fcntl(s.pipeWrite.Get(), F_SETFL, O_NONBLOCK);
    gPipeWrite.store(s.pipeWrite.Get());
    return true;
}

void WatcherMain(int readFd) {
    for (;;) {
        char c;
        ssize_t n = read(readFd, &c, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return;
    }
    State& s = S();
    s.interruptedFlag.store(1);
    {
        std::unique_lock<std::mutex> lock(s.holdMutex);
        s.holdReleased.wait(lock, [&s] { return s.holds == 0; });
    }
    InterruptHandlers::RunAll();
    // No stdio flush: another thread may hold a stream's lock while blocked.
    _exit(255);
}

// Starts the watcher for this process unless it runs (caller holds listMutex), and returns only
// once the thread is running: a fork while a thread is still starting can leave the child with
// a runtime lock that will never be released.
void EnsureWatcher(State& s) {
    if (gWatcherPid.load() == OwnPid()) return;
    if (!MakePipe(s)) return;
    std::promise<void> running;
    std::future<void> started = running.get_future();
    // The thread owns the promise, so the shared state outlives the wake-up of this one.
    std::thread([running = std::move(running), fd = s.pipeRead.Get()]() mutable {
        running.set_value();
        WatcherMain(fd);
    }).detach();
    started.wait();
    gWatcherPid.store(OwnPid());
}

// Installs OnSigInt, remembers what it replaced, and puts back a real host function.
void Install() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.listMutex);
    struct sigaction ours = {}, replaced = {};
    ours.sa_handler = &InterruptHandlers::OnSigInt;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    sigaction(SIGINT, &ours, &replaced);
    if (!IsOurs(replaced)) s.savedHandler = replaced;
    if (IsRealFunction(replaced)) {
        sigaction(SIGINT, &replaced, nullptr);
    } else {
        gEverInstalled.store(true);
        EnsureWatcher(s);
    }
}

// A fork keeps the list but not the watcher thread, and must not share the parent's pipe (the
// parent's watcher would take the child's Ctrl-C). The child makes a new pipe and starts its own
// watcher on its next Add or CatchSigInt. Holds belong to threads of the parent, and so does a
// callback running there; the child starts with neither.
void AtForkPrepare() {
    S().listMutex.lock();
    S().holdMutex.lock();
}
void AtForkParent() {
    S().holdMutex.unlock();
    S().listMutex.unlock();
}
void AtForkChild() {
    State& s = S();
    s.holds = 0;
    s.holdMutex.unlock();
    s.callbackRunning = false;
    s.running = nullptr;
    gPipeWrite.store(-1);
    s.pipeWrite.Reset();
    s.pipeRead.Reset();
    gWatcherPid.store(0);
    gOwnPid.store(0, std::memory_order_relaxed);
    MakePipe(s);
    s.listMutex.unlock();
}

// The start-up of the library.
const struct Startup {
    Startup() { InterruptHandlers::Startup(); }
} gStartup;

}  // namespace

void InterruptHandlers::Startup() {
    // A program started with Ctrl-C ignored (a background job of a shell without job control)
    // keeps it ignored: a Ctrl-C typed then is meant for the job in the foreground.
    State& s = S();
    {
        std::lock_guard<std::mutex> lock(s.listMutex);
        struct sigaction current = {};
        const bool ignored = sigaction(SIGINT, nullptr, &current) == 0 &&
                             !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
        gIgnoredAtStartup.store(ignored);
        if (ignored) {
            s.savedHandler = current;
            return;
        }
    }
    Install();
}

bool InterruptHandlers::SigIntIgnoredAtStartup() {
    return gIgnoredAtStartup.load();
}

void InterruptHandlers::OnSigInt(int) {
    int savedErrno = errno;
    int fd = gPipeWrite.load();
    if (fd >= 0 && gWatcherPid.load() == getpid()) {
        char c = 1;
        ssize_t n = write(fd, &c, 1);
        (void)n;
    } else {
        // A forked child that has not started its watcher: nothing may run here, so end the
        // process as Ctrl-C does by default.
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGINT, &dfl, nullptr);
        raise(SIGINT);
    }
    errno = savedErrno;
}

void InterruptHandlers::Add(Callback callback, void* data) {
    State& s = S();
    if (s.disabledFlag.load()) return;
    std::lock_guard<std::mutex> lock(s.listMutex);
    s.firstEntry = new Entry{s.firstEntry, callback, data};
    if (gEverInstalled.load() && gWatcherPid.load() != OwnPid()) {
        struct sigaction current;
        if (sigaction(SIGINT, nullptr, &current) == 0 && IsOurs(current)) EnsureWatcher(s);
    }
}

void InterruptHandlers::Remove(void* data) {
    State& s = S();
    std::unique_lock<std::mutex> lock(s.listMutex);
    for (Entry** link = &s.firstEntry; *link; link = &(*link)->next) {
        if ((*link)->data == data) {
            Entry* e = *link;
            *link = e->next;
            delete e;
            break;
        }
    }
    // The object is about to go: a callback of it running on another thread must finish first.
    s.callbackDone.wait(lock, [&s, data] {
        return !s.callbackRunning || s.running != data ||
               s.runningThread == std::this_thread::get_id();
    });
}

void InterruptHandlers::Disable() {
    S().disabledFlag.store(1);
}
void InterruptHandlers::Enable() {
    S().disabledFlag.store(0);
}
bool InterruptHandlers::IsDisabled() {
    return S().disabledFlag.load() != 0;
}
bool InterruptHandlers::IsInterrupted() {
    return S().interruptedFlag.load() != 0;
}

namespace {
constinit std::atomic<InterruptHandlers::Reader> gReader{nullptr};
}  // namespace

void InterruptHandlers::SetReader(Reader reader) {
    gReader.store(reader, std::memory_order_relaxed);
}

bool InterruptHandlers::CtrlCPressed() {
    if (IsInterrupted()) return true;
    Reader reader = gReader.load(std::memory_order_relaxed);
    return reader && reader();
}

void InterruptHandlers::Hold() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.holdMutex);
    s.holds++;
}

void InterruptHandlers::Release() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.holdMutex);
    if (s.holds > 0 && --s.holds == 0) s.holdReleased.notify_all();
}

void InterruptHandlers::RunAll() {
    State& s = S();
    s.interruptedFlag.store(1);
    if (s.disabledFlag.load()) return;
    // The callbacks run on a snapshot of the list without holding its lock: a callback may make
    // or destroy file objects, which add and remove entries. An entry removed meanwhile (its
    // object destroyed) is passed over.
    std::vector<Entry> snapshot;
    std::unique_lock<std::mutex> lock(s.listMutex);
    sigaction(SIGINT, &s.savedHandler, nullptr);
    for (Entry* e = s.firstEntry; e; e = e->next) snapshot.push_back(*e);
    for (const Entry& want : snapshot) {
        bool present = false;
        for (Entry* e = s.firstEntry; e && !present; e = e->next)
            present = e->callback == want.callback && e->data == want.data;
        if (!present) continue;
        s.callbackRunning = true;
        s.running = want.data;
        s.runningThread = std::this_thread::get_id();
        lock.unlock();
        want.callback(want.data);
        lock.lock();
        s.callbackRunning = false;
        s.running = nullptr;
        s.callbackDone.notify_all();
    }
}

void IgnoreSigInt() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, nullptr);
}

void CatchSigInt() {
    Install();
}
