// PyRef: the one owner of a Python object reference in this module; GilScope and GilRelease, the
// one way to take or release the interpreter lock. Every PyObject* the binding keeps or passes
// along is held by a PyRef and every change of the lock is a scope, so no path can leak either.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

class PyRef {
public:
    PyRef() = default;
    // Takes over a new reference (null allowed).
    explicit PyRef(PyObject* owned) : obj(owned) {}
    PyRef(const PyRef& other) : obj(other.obj) { Py_XINCREF(obj); }
    PyRef(PyRef&& other) noexcept : obj(other.obj) { other.obj = nullptr; }
    PyRef& operator=(const PyRef& other) {
        if (this != &other) Reset(Py_XNewRef(other.obj));
        return *this;
    }
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    ~PyRef() { Py_XDECREF(obj); }

    // A new reference to a borrowed object.
    static PyRef Borrow(PyObject* borrowed) { return PyRef(Py_XNewRef(borrowed)); }
    static PyRef None() { return Borrow(Py_None); }

    PyObject* Get() const { return obj; }
    // A new reference for the caller (null stays null).
    PyObject* NewRef() const { return Py_XNewRef(obj); }
    // Hands the reference to the caller.
    PyObject* Release() {
        PyObject* o = obj;
        obj = nullptr;
        return o;
    }
    // Replaces the held object with a new reference (null allowed). The old one is released
    // after the new one is in place, since its destructor may run Python code.
    void Reset(PyObject* owned = nullptr) {
        PyObject* old = obj;
        obj = owned;
        Py_XDECREF(old);
    }
    bool IsNone() const { return obj == Py_None; }
    explicit operator bool() const { return obj != nullptr; }

private:
    PyObject* obj = nullptr;
};

// Takes the interpreter lock back on a state this thread gave it up with, or takes it the general
// way (PyGILState_Ensure). While the interpreter finishes at exit, it ends any other thread that
// asks for the lock with pthread_exit: an unwinding that may leave no destructor (the scopes below
// take the lock back in theirs) and that nothing may stop. Such a thread is held here instead, for
// good, until the process ends (nothing at exit waits for it), as the interpreter holds daemon
// threads itself from later versions on.
void RestoreThreadOrHold(PyThreadState* state) noexcept;
PyGILState_STATE EnsureOrHold() noexcept;

// The thread state this thread gave up the interpreter lock with in its innermost GilRelease,
// while no GilScope holds that lock again; null otherwise. Read from the thread's own block
// (initial-exec): the general look-up of a module's thread variable is a call, and it would
// take most of what GilScope saves.
inline constinit thread_local PyThreadState* releasedState
    __attribute__((tls_model("initial-exec"))) = nullptr;

// Takes the interpreter lock for one scope; any thread may hold one. On a thread that released
// the lock (a callback of the command that run() releases it for), the lock is taken back on
// the saved state and given up again, as the release itself does: cheaper than finding the
// thread's state each way. Any other thread (a transfer worker, the interrupt watcher) goes
// the general way, as does a scope nested in one that holds the lock so.
class GilScope {
public:
    GilScope() : taken(releasedState) {
        if (taken) {
            releasedState = nullptr;
            RestoreThreadOrHold(taken);
        } else {
            state = EnsureOrHold();
        }
    }
    ~GilScope() {
        if (taken) {
            PyEval_SaveThread();
            releasedState = taken;
        } else {
            PyGILState_Release(state);
        }
    }
    GilScope(const GilScope&) = delete;
    GilScope& operator=(const GilScope&) = delete;

private:
    PyThreadState* taken;  // the state taken back, or null for the general way
    PyGILState_STATE state{};
};

// Releases the interpreter lock for one blocking call and takes it back when the scope ends,
// on every path (an exception among them, so that the Python edge runs with the lock held).
class GilRelease {
public:
    GilRelease() : state(PyEval_SaveThread()), outer(releasedState) { releasedState = state; }
    ~GilRelease() {
        releasedState = outer;
        RestoreThreadOrHold(state);
    }
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

private:
    PyThreadState* state;
    PyThreadState* outer;  // the enclosing release's state, for a release within a callback
};

// The three classes of the companion package, taken once at module initialisation.
struct Z8PackageClasses {
    PyObject* exception = nullptr;      // Z8.Z8Exception
    PyObject* outputHandler = nullptr;  // Z8.OutputHandler
    PyObject* progress = nullptr;       // Z8.Progress
};
extern Z8PackageClasses Z8Classes;
