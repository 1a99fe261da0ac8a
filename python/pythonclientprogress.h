// PythonClientProgress: the progress indicator that forwards a long operation's reports (file
// transfers, server progress) to the program's Z8.Progress object.
#pragma once

#include "client/clientuser.h"
#include "python/pyref.h"

class PythonDebug;

class PythonClientProgress : public ClientProgress {
public:
    // The object is borrowed: the adapter's client user keeps it alive.
    PythonClientProgress(PyObject* progress, PythonDebug* debug);
    ~PythonClientProgress() override = default;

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

    PyObject* progress;
    PythonDebug* debug;
};
