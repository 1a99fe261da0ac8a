// WorkInterrupt: the thread's innermost Ctrl-C scope, the scopes it answers to, and the flag that
// workers of the call read from their own threads.
#include "support/workinterrupt.h"

namespace {

// The innermost WorkInterrupt of the thread (a plain pointer: nothing to destroy at its end).
thread_local WorkInterrupt* currentInterrupt = nullptr;

}  // namespace

WorkInterrupt::WorkInterrupt(Check check, void* data)
    : check(check), data(data), outer(currentInterrupt), call(nullptr) {
    currentInterrupt = this;
}

WorkInterrupt::WorkInterrupt(Check check, void* data, OwnCallTag)
    : check(check), data(data), outer(currentInterrupt), call(nullptr), ownCall(true) {
    currentInterrupt = this;
}

WorkInterrupt::WorkInterrupt(const WorkInterrupt* call)
    : check(nullptr), data(nullptr), outer(currentInterrupt), call(call) {
    currentInterrupt = this;
}

WorkInterrupt::~WorkInterrupt() {
    currentInterrupt = outer;
}

const WorkInterrupt* WorkInterrupt::Current() {
    return currentInterrupt;
}

// Only the links, fixed when a scope is made, and the flags are read: a worker may ask this of
// the call's scope from its own thread while the call's thread goes on.
bool WorkInterrupt::Seen() const {
    return Interrupted() || (outer && !ownCall && outer->Seen()) || (call && call->Seen());
}

// Asked on the scope's own thread only: the checks belong to that thread.
bool WorkInterrupt::Look() {
    if (Interrupted()) return true;
    const bool now =
        (call && call->Seen()) || (check && check(data)) || (outer && !ownCall && outer->Look());
    if (now) interrupted.store(true, std::memory_order_release);
    return now;
}

bool WorkInterrupt::Pending() {
    return currentInterrupt && currentInterrupt->Seen();
}

bool WorkInterrupt::Ask() {
    return currentInterrupt && currentInterrupt->Look();
}
