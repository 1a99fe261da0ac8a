// The conversion of a C++ exception into the Python exception that the edge raises.
#include "python/pyedge.h"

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
