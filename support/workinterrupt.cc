// WorkInterrupt: the thread's innermost Ctrl-C scope.
#include "support/workinterrupt.h"

namespace {

// The innermost WorkInterrupt of the thread (a plain pointer: nothing to destroy at its end).
thread_local WorkInterrupt* currentInterrupt = nullptr;

}  // namespace

WorkInterrupt::WorkInterrupt(Check check, void* data)
    : check(check), data(data), outer(currentInterrupt) {
    currentInterrupt = this;
}

WorkInterrupt::~WorkInterrupt() {
    currentInterrupt = outer;
}

bool WorkInterrupt::Pending() {
    return currentInterrupt && currentInterrupt->interrupted;
}

bool WorkInterrupt::Ask() {
    WorkInterrupt* scope = currentInterrupt;
    if (!scope) return false;
    if (!scope->interrupted && scope->check(scope->data)) scope->interrupted = true;
    return scope->interrupted;
}
