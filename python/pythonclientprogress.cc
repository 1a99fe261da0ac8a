// PythonClientProgress: each report takes the interpreter lock and calls the progress object's
// method; once any callback of the command has raised, no further Python code runs.
#include "python/pythonclientprogress.h"

#include <climits>
#include <cstdio>

#include "python/pyref.h"
#include "python/pythondebug.h"

// Borrow makes the reference one of the reporter's own, so it needs the lock held by the caller;
// the destructor takes the lock itself because it may run on whichever thread ends the report.
PythonClientProgress::PythonClientProgress(PyObject* progress, PythonDebug* debug)
    : progress(PyRef::Borrow(progress)), debug(debug) {}

PythonClientProgress::~PythonClientProgress() {
    GilScope gil;
    progress.Reset();
}

// Once CaptureException has kept the exception, HasCaptured is true, so every later report of the
// command returns at once: the first callback that raises silences all the others.
int PythonClientProgress::Failed(const char* method) {
    printf("Exception thrown in %s\n", method);
    fflush(stdout);
    debug->CaptureException();
    return 1;
}

void PythonClientProgress::Init(int type) {
    GilScope gil;
    // Unlike the other reports, init runs even after a capture, and its failure is printed and
    // cleared rather than kept for run to raise.
    PyRef r(PyObject_CallMethod(progress.Get(), "init", "i", type));
    if (!r) {
        printf("Exception thrown in init\n");
        fflush(stdout);
        PyErr_PrintEx(0);
    }
}

void PythonClientProgress::Description(const StrPtr& description, int units) {
    GilScope gil;
    if (debug->HasCaptured()) return;
    PyRef r(PyObject_CallMethod(progress.Get(), "setDescription", "s#i", description.Text(),
                                Py_ssize_t(description.Length()), units));
    if (!r) Failed("setDescription");
}

void PythonClientProgress::Total(int64_t total) {
    GilScope gil;
    if (debug->HasCaptured()) return;
    // The "i" format takes a C int, so the total is clamped: 5000000000 is passed as 2147483647.
    int value = total > INT_MAX ? INT_MAX : total < INT_MIN ? INT_MIN : int(total);
    PyRef r(PyObject_CallMethod(progress.Get(), "setTotal", "i", value));
    if (!r) Failed("setTotal");
}

int PythonClientProgress::Update(int64_t position) {
    GilScope gil;
    // Update answers 1 both after an earlier capture and when its own call fails (Failed returns
    // 1), and 0 only after a successful call.
    if (debug->HasCaptured()) return 1;
    // "L" passes the whole 64-bit position, so positions past INT_MAX reach update unclamped.
    PyRef r(PyObject_CallMethod(progress.Get(), "update", "L", (long long)position));
    return r ? 0 : Failed("update");
}

void PythonClientProgress::Done(int fail) {
    GilScope gil;
    if (debug->HasCaptured()) return;
    PyRef r(PyObject_CallMethod(progress.Get(), "done", "i", fail));
    if (!r) Failed("Done");
}
