// WorkInterrupt: Ctrl-C for the native work of one thread (map work, reading workspace files,
// walks), as a scope whose check the work asks at intervals. Below every library that does such
// work, so that all of one call or command answers to one scope.
#pragma once

// While one lives, the thread's work asks its check (at intervals of its own choosing: units of
// map work, blocks read, entries listed) and ends once it answers true. An interrupted
// resolution leaves the table as it was, to be resolved again at its next read; an interrupted
// join comes out empty, an interrupted translation finds nothing, an interrupted read fails.
// Scopes nest; the innermost is asked. The check runs in the middle of native work: it must only
// read a flag, never run code that could reach what the work holds half made (a host's signal
// handler among it).
class WorkInterrupt {
public:
    using Check = bool (*)(void* data);
    WorkInterrupt(Check check, void* data);
    ~WorkInterrupt();
    WorkInterrupt(const WorkInterrupt&) = delete;
    WorkInterrupt& operator=(const WorkInterrupt&) = delete;

    // Whether check answered true (it is not asked again then).
    bool Interrupted() const { return interrupted; }
    // Of the thread's innermost scope: whether it was interrupted (false when there is none),
    // and whether it is now, asking its check.
    static bool Pending();
    static bool Ask();

private:
    Check check;
    void* data;
    bool interrupted = false;
    WorkInterrupt* outer;
};
