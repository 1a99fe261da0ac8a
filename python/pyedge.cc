// The conversion of a C++ exception into the Python exception that the edge raises, and the
// taking back of the interpreter lock where the interpreter may end the thread by an unwinding.
#include "python/pyedge.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <new>

#include "python/pyref.h"

namespace {

void SetError(const char* text) {
    PyRef value(PyUnicode_DecodeUTF8(text, Py_ssize_t(strlen(text)), "replace"));
    if (value) PyErr_SetObject(PyExc_RuntimeError, value.Get());
}

}  // namespace

void RaisePythonException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        SetError(e.what());
    } catch (...) {
        SetError("unknown C++ exception");
    }
}

void ReportUnraisableException() noexcept {
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    RaisePythonException();
    PyErr_WriteUnraisable(nullptr);
    PyErr_Restore(type, value, trace);
}

void RestoreThreadOrHold(PyThreadState* state) noexcept {
    try {
        PyEval_RestoreThread(state);
    } catch (abi::__forced_unwind&) {
        // The catch is never left: leaving it would end the unwinding, which the C library does
        // not allow.
        for (;;) pause();
    }
}

PyGILState_STATE EnsureOrHold() noexcept {
    try {
        return PyGILState_Ensure();
    } catch (abi::__forced_unwind&) {
        for (;;) pause();
    }
}
