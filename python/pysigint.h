// SigintTake and CheckSignals: a SIGINT taken from the interpreter in the middle of native work,
// and its handler run once where Python code may run again.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

// The interpreter's C-level SIGINT handler writes one byte to the wakeup fd (set_wakeup_fd, as
// asyncio's signal handlers use it) and trips a flag; the Python-level handler runs when the
// main thread next looks at that flag. Native work may only read a flag, never run a handler,
// and the one public way to read the interpreter's (PyOS_InterruptOccurred) clears it. Tripping
// it again (PyErr_SetInterruptEx) would write a second wakeup byte, and asyncio would run its
// callback twice for one Ctrl-C. So a SIGINT that native work took is kept here, and its
// Python-level handler is called directly, once, as the interpreter calls it (signal number and
// the current frame): one SIGINT stays one wakeup byte and one handler call. Should no caller
// of CheckSignals come first, a pending call runs it at the interpreter's next look at its
// flags.

// In native work, the interpreter lock held: whether SIGINT arrived; from then on it is kept
// here. Always false on other threads than the main one (the interpreter takes signals there
// only).
bool SigintTake();

// Whether a SIGINT that native work took waits to be handed over; any thread, without the lock.
bool SigintTaken();

// Where Python code may run, the lock held: the handler of a SIGINT that native work took on
// this thread, if any. -1 with the exception it raised, 0 otherwise.
int SigintHandOver();

// SigintHandOver, then PyErr_CheckSignals for every other signal that arrived.
int CheckSignals();

// At the module's start, the lock held: notes the interpreter's main thread (the one that takes
// signals) and sets the reader of Ctrl-C for native work that runs with the lock released
// (InterruptHandlers::SetReader). -1 with an exception when the main thread cannot be known.
int SigintStartup();
