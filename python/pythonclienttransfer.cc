// PythonClientTransfer: Python's Ctrl-C and the adapter's cancel reach the transfer's workers.
#include "python/pythonclienttransfer.h"

#include "python/pyref.h"
#include "python/pysigint.h"
#include "python/pythonclientuser.h"
#include "python/pythondebug.h"

bool PythonClientTransfer::ParentAlive() {
    // A handler that asked to cancel.
    if (!ui->IsAlive()) return false;
    GilScope gil;
    // A callback that raised: no more Python code runs for this command.
    if (debug->HasCaptured()) return false;
    // The interpreter takes Ctrl-C itself and acts on it only in its main thread, which waits
    // here while the command runs: its handler runs now, and the KeyboardInterrupt it raises
    // is kept for the end of the command like a callback's exception.
    if (CheckSignals() < 0) {
        debug->CaptureException();
        ui->SetAlive(0);
        return false;
    }
    return true;
}
