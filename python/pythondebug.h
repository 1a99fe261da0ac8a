// PythonDebug: the trace level and logger of one adapter, and the slot that holds a Python
// exception raised by a callback until the running command returns and re-raises it.
#pragma once

#include "python/pyref.h"
#include "support/strbuf.h"

class PythonDebug {
public:
    int level = 0;
    PyRef logger = PyRef::None();

    // Writes "text" at the level name ("debug", "info", ...) when the level is at least
    // threshold: to the logger's method of that name, else to standard error. Takes the
    // interpreter lock itself, so any thread may trace.
    void Log(int threshold, const char* levelName, const char* text);
    void Log(int threshold, const char* levelName, const StrPtr& text) {
        Log(threshold, levelName, text.Text());
    }
    void Trace(int threshold, const char* text) { Log(threshold, "debug", text); }

    // While a command runs, a failing callback's exception is kept here (the first one wins)
    // so that no further Python code runs for the command and nothing runs with an exception
    // pending; outside a command it is reported and cleared. Callers hold the lock.
    void CaptureException();
    bool HasCaptured() const { return captureType.Get() != nullptr; }
    // Makes the captured exception pending again; false when none was captured.
    bool RestoreCaptured();
    void DropCaptured();
    // Captures callback exceptions for one scope: the run of one command.
    class CaptureScope {
    public:
        explicit CaptureScope(PythonDebug& debug) : debug(debug) { debug.capturing = true; }
        ~CaptureScope() { debug.capturing = false; }
        CaptureScope(const CaptureScope&) = delete;
        CaptureScope& operator=(const CaptureScope&) = delete;

    private:
        PythonDebug& debug;
    };

    // The garbage collector's view of the objects held here: visits them, or lets them go.
    int Traverse(visitproc visit, void* arg) const;
    void ClearReferences();

private:
    PyRef captureType, captureValue, captureTrace;
    bool capturing = false;
};
