// PythonClientTransfer: the parallel file transfer of an adapter's commands. Workers run as in
// ThreadedTransfer; while they do, the waiting thread also watches the Python program, so that
// Ctrl-C (KeyboardInterrupt), a handler that cancels, or a callback that raised stops them all.
#pragma once

#include "client/threadedtransfer.h"

class PythonClientUser;
class PythonDebug;

class PythonClientTransfer : public ThreadedTransfer {
public:
    PythonClientTransfer(PythonClientUser* ui, PythonDebug* debug) : ui(ui), debug(debug) {}

protected:
    bool ParentAlive() override;

private:
    PythonClientUser* ui;
    PythonDebug* debug;
};
