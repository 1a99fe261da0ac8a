// InterruptHandlers: the process-wide list of clean-up callbacks that run on Ctrl-C (temporary
// files, console echo, network flush), and the SIGINT set-up around external programs.
#pragma once

class InterruptHandlers {
public:
    using Callback = void (*)(void* data);

    // Registers a callback, newest first. Does nothing while disabled.
    static void Add(Callback callback, void* data);
    // Unregisters the first entry with this data. Always honoured, also while disabled, so that
    // no entry outlives the object it points at; when the callback of that data is running on
    // another thread, waits until it has returned.
    static void Remove(void* data);

    static void Disable();
    static void Enable();
    static bool IsDisabled();
    static bool IsInterrupted();

    // Whether Ctrl-C was pressed, for native work to stop at (WorkInterrupt): the process was
    // marked interrupted, or, when the host set one, its reader saw Ctrl-C. A host whose own
    // SIGINT handler takes Ctrl-C (the Python interpreter) sets a reader, once; it is asked in
    // the middle of native work, so it must only read a flag and never run code of the host's.
    using Reader = bool (*)();
    static void SetReader(Reader reader);
    static bool CtrlCPressed();

    // While any hold is taken, a Ctrl-C marks the process interrupted at once but its clean-up
    // and the end of the process wait until the last hold is released: work in other threads
    // can then see IsInterrupted, stop, and remove what it left half done.
    static void Hold();
    static void Release();

    // Marks the process interrupted and, unless disabled, puts back the SIGINT handler that was
    // in place before ours and calls every callback, newest first, without holding the list's
    // lock: callbacks may call Add and Remove. An entry removed before its turn is not called.
    static void RunAll();

    // The SIGINT handler. It only wakes the watcher thread, which runs RunAll and then ends the
    // process with exit status -1 (255); nothing else happens in signal context.
    static void OnSigInt(int signal);

    // What loading the library does: installs OnSigInt unless the host program already has a
    // SIGINT handler of its own, which is then put back so that the host keeps Ctrl-C, or was
    // started with SIGINT ignored, which then stays ignored.
    static void Startup();
    // Whether Startup found SIGINT ignored: the programs the process starts then ignore it too.
    static bool SigIntIgnoredAtStartup();
};

// Brackets around an external program: ignore Ctrl-C while it runs, then install OnSigInt
// (putting back a handler that is a real function of the host's).
void IgnoreSigInt();
void CatchSigInt();
