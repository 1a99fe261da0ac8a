// PyEdge: the one place where a C++ exception becomes a Python one. Every function this module
// hands to CPython (type slots, methods, the module initialiser) is wrapped by it, so that no
// C++ exception ever unwinds through the interpreter's frames.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <type_traits>

// How the system treats C++ exceptions, one boundary per layer: the Python edge wraps (here),
// the Lua edge is a protected call, a worker thread catches at its top. Nothing else catches
// `...` and goes on: below these edges failures travel in an Error*, and an exception
// (std::bad_alloc above all) only passes through on its way to an edge, at most undoing a
// half-made change and rethrowing. Whatever releases the interpreter lock on the way down takes
// it back by a scope (GilRelease), so the edge runs with the lock held.

// Sets the Python exception for the C++ exception being handled: MemoryError for
// std::bad_alloc, the built-in RuntimeError with its text for any other (a class a program can
// name in an except clause). Only inside a catch block.
void RaisePythonException() noexcept;
// The same for a function that cannot fail (a deallocator): the exception is reported as
// unraisable and any exception that was pending before stays pending.
void ReportUnraisableException() noexcept;

template <auto F>
struct PyEdgeOf;

template <typename R, typename... A, R (*F)(A...)>
struct PyEdgeOf<F> {
    static R Call(A... args) noexcept {
        try {
            return F(args...);
        } catch (...) {
            if constexpr (std::is_void_v<R>)
                ReportUnraisableException();
            else
                RaisePythonException();
        }
        if constexpr (std::is_pointer_v<R>)
            return nullptr;
        else if constexpr (!std::is_void_v<R>)
            return R(-1);
    }
};

// PyEdge<F> is F behind the edge: the same signature, a C++ exception turned into a failure
// result (null or -1) with the Python exception set.
template <auto F>
inline constexpr auto PyEdge = &PyEdgeOf<F>::Call;
