// The SIGINT that native work took from the interpreter, handed to its handler once.
#include "python/pysigint.h"

#include <atomic>
#include <csignal>

#include "python/pyref.h"

namespace {

// Whether a SIGINT was taken and not handed over yet, and on which thread (the main one).
std::atomic<bool> taken{false};
std::atomic<unsigned long> takenOn{0};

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
