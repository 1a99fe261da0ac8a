// Tracing through the adapter's logger, and the captured callback exception of a command.
#include "python/pythondebug.h"

#include <cstdio>

void PythonDebug::Log(int threshold, const char* levelName, const char* text) {
    if (level < threshold) return;
    GilScope gil;
    // With no usable logger, or once a callback's exception is captured, the text goes to standard
    // error so that no further Python code runs for the command.
    if (logger.IsNone() || !logger || HasCaptured()) {
        fprintf(stderr, "%s\n", text);
    } else {
        PyRef result(PyObject_CallMethod(logger.Get(), levelName, "s", text));
        if (!result) {
            fprintf(stderr, "Failed to call %s on logger with (%s)\n", levelName, text);
            CaptureException();
        }
    }
}

// Outside a CaptureScope the pending exception is printed and cleared; inside one only the first
// is kept.
void PythonDebug::CaptureException() {
    if (!PyErr_Occurred()) return;
    if (!capturing) {
        PyErr_Print();
        return;
    }
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    // A later exception is fetched and dropped, so none stays pending and the first wins.
    if (HasCaptured()) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(trace);
        return;
    }
    captureType.Reset(type);
    captureValue.Reset(value);
    captureTrace.Reset(trace);
}

bool PythonDebug::RestoreCaptured() {
    if (!HasCaptured()) return false;
    // Ownership passes to PyErr_Restore, leaving the slot empty, so HasCaptured then answers
    // false.
    PyErr_Restore(captureType.Release(), captureValue.Release(), captureTrace.Release());
    return true;
}

void PythonDebug::DropCaptured() {
    // The locals drop the three references when the method returns.
    PyRef t(captureType.Release()), v(captureValue.Release()), tb(captureTrace.Release());
}

int PythonDebug::Traverse(visitproc visit, void* arg) const {
    Py_VISIT(logger.Get());
    Py_VISIT(captureType.Get());
    Py_VISIT(captureValue.Get());
    Py_VISIT(captureTrace.Get());
    return 0;
}

void PythonDebug::ClearReferences() {
    logger = PyRef::None();
    DropCaptured();
}
