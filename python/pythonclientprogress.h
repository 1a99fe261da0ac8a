// PythonClientProgress: the progress indicator that forwards a long operation's reports (file
// transfers, server progress) to the program's Z8.Progress object.
#pragma once

#include "client/clientuser.h"
#include "python/pyref.h"

class PythonDebug;

class PythonClientProgress : public ClientProgress {
public:
    // Holds a reference of its own (the lock held by the caller), so that the program may
    // replace the adapter's progress while this report still runs.
    PythonClientProgress(PyObject* progress, PythonDebug* debug);
    // Takes the interpreter lock to let go of the object.
    ~PythonClientProgress() override;

    void Description(const StrPtr& description, int units) override;
    void Total(int64_t total) override;
    int Update(int64_t position) override;
    void Done(int fail) override;

    // Calls the object's "init" with the progress type; a failure is printed and cleared.
    void Init(int type);

private:
    // A failed call: the line on standard output, and the exception kept for run to raise.
    // Returns 1.
    int Failed(const char* method);

    PyRef progress;
    PythonDebug* debug;
};
