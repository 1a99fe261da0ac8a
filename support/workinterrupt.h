// WorkInterrupt: Ctrl-C for the native work of one call (map work, reading workspace files,
// walks, comparisons), as a scope whose check the work asks at intervals. Below every library that
// does such work, so that all of one call or command answers to one scope.
#pragma once

#include <atomic>

// While one lives, the thread's work asks it (at intervals of its own choosing: units of map
// work, blocks read, entries listed) and ends once it answers true. An interrupted resolution
// leaves the table as it was, to be resolved again at its next read; an interrupted join comes
// out empty, an interrupted translation finds nothing, an interrupted read fails. Work that
// Ctrl-C ended is no result: whoever opened the scope ends the call as interrupted.
//
// A scope opened inside another one of the same thread belongs to the same call: it answers
// true when its own check does or when the enclosing scope answers true (the enclosing one is
// then interrupted too). A worker thread that a call started opens a scope that follows the
// call's scope: it answers true once the call's scope was interrupted, and never on its own, so
// a Ctrl-C reaches the workers of the call that took it and no other thread. The thread that
// started workers keeps asking its own scope while it waits for them; theirs only read its flag.
//
// A check runs in the middle of native work: it must only read a flag, never run code that could
// reach what the work holds half made (a host's signal handler among it).
class WorkInterrupt {
public:
    using Check = bool (*)(void* data);
    // A scope of this thread that asks check (null: none of its own).
    WorkInterrupt(Check check, void* data);
    // A scope of a call of its own that asks check only, not the scope it is opened in: a call
    // that the program makes from a callback of another call's work (Python code, whose map
    // calls are calls of their own) answers to its own Ctrl-C.
    enum OwnCallTag { OwnCall };
    WorkInterrupt(Check check, void* data, OwnCallTag);
    // A scope of a worker thread of the call whose scope `call` is (Current() on the thread that
    // started the worker; null: a scope that nothing interrupts). That scope must outlive this
    // one: the call waits for its workers before its scope ends.
    explicit WorkInterrupt(const WorkInterrupt* call);
    ~WorkInterrupt();
    WorkInterrupt(const WorkInterrupt&) = delete;
    WorkInterrupt& operator=(const WorkInterrupt&) = delete;

    // Whether this scope answered true (it is not asked again then).
    bool Interrupted() const { return interrupted.load(std::memory_order_acquire); }

    // The thread's innermost scope (null when there is none), to hand to the workers a call
    // starts.
    static const WorkInterrupt* Current();
    // Whether the thread's innermost scope, or one it answers to, was interrupted, without asking
    // any check (false when there is none).
    static bool Pending();
    // Whether the thread's innermost scope is interrupted now, asking its checks.
    static bool Ask();

private:
    bool Look();
    bool Seen() const;

    Check check;
    void* data;
    std::atomic<bool> interrupted{false};
    WorkInterrupt* outer;       // the enclosing scope of this thread
    const WorkInterrupt* call;  // for a worker's scope: the scope of the call it works for
    bool ownCall = false;       // the enclosing scope is not asked
};
