// The SIGINT that native work took from the interpreter, handed to its handler once.
#include "python/pysigint.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <ctime>

#include "python/pyref.h"
#include "support/interrupthandlers.h"

namespace {

// Whether a SIGINT was taken and not handed over yet, and on which thread (the main one).
std::atomic<bool> taken{false};
std::atomic<unsigned long> takenOn{0};
// The interpreter's main thread: the only one on which its SIGINT flag can be read.
std::atomic<unsigned long> mainThread{0};

// Calls the Python-level SIGINT handler as the interpreter would; what the module's signal
// table holds besides a callable (SIG_DFL, SIG_IGN, None) has no handler to run.
int RunHandler() {
    PyRef module(PyImport_ImportModule("_signal"));
    if (!module) return -1;
    PyRef handler(PyObject_CallMethod(module.Get(), "getsignal", "i", SIGINT));
    if (!handler) return -1;
    if (!PyCallable_Check(handler.Get())) return 0;
    PyObject* frame = reinterpret_cast<PyObject*>(PyEval_GetFrame());
    PyRef result(PyObject_CallFunction(handler.Get(), "iO", SIGINT, frame ? frame : Py_None));
    return result ? 0 : -1;
}

int HandOverPending(void*) {
    return taken.exchange(false) ? RunHandler() : 0;
}

// Ctrl-C for native work that runs with the interpreter lock released (a command's services, the
// map work of the scripts a command runs): the lock is taken to read the interpreter's SIGINT
// flag, at most every 50 ms, so that a thread busy in Python code holds the work up little. The
// signal is kept (SigintTake), and ends all such work until the command hands it to the
// interpreter's handler, whose exception (KeyboardInterrupt by default) run() raises.
// Other threads (a command run from a thread) never see it: the interpreter gives a signal to its
// main thread only, and a call on another thread runs to its end. The workers of the main
// thread's command see it through the command's scope (WorkInterrupt), not here.
bool ReleasedCtrlC() {
    if (PyThread_get_thread_ident() != mainThread.load(std::memory_order_relaxed)) return false;
    if (SigintTaken()) return true;
    static std::atomic<int64_t> nextLook{0};
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    const int64_t now = int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    if (now < nextLook.load(std::memory_order_relaxed)) return false;
    nextLook.store(now + 50, std::memory_order_relaxed);
    GilScope gil;
    return SigintTake();
}

}  // namespace

bool SigintTake() {
    if (!PyOS_InterruptOccurred()) return false;
    takenOn.store(PyThread_get_thread_ident(), std::memory_order_relaxed);
    if (!taken.exchange(true)) Py_AddPendingCall(&HandOverPending, nullptr);
    return true;
}

bool SigintTaken() {
    return taken.load(std::memory_order_relaxed);
}

int SigintHandOver() {
    if (!taken.load(std::memory_order_relaxed) ||
        takenOn.load(std::memory_order_relaxed) != PyThread_get_thread_ident())
        return 0;
    return HandOverPending(nullptr);
}

int CheckSignals() {
    if (SigintHandOver() < 0) return -1;
    return PyErr_CheckSignals();
}

int SigintStartup() {
    PyRef threading(PyImport_ImportModule("threading"));
    if (!threading) return -1;
    PyRef main(PyObject_CallMethod(threading.Get(), "main_thread", nullptr));
    if (!main) return -1;
    PyRef ident(PyObject_GetAttrString(main.Get(), "ident"));
    if (!ident) return -1;
    const unsigned long id = PyLong_AsUnsignedLong(ident.Get());
    if (id == static_cast<unsigned long>(-1) && PyErr_Occurred()) return -1;
    mainThread.store(id, std::memory_order_relaxed);
    InterruptHandlers::SetReader(&ReleasedCtrlC);
    return 0;
}
