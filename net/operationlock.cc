// OperationLock: the contended paths, which wait and wake through the kernel's futex calls on
// the lock's state word.
#include "net/operationlock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

namespace {

int* Word(std::atomic<int>& state) {
    return reinterpret_cast<int*>(&state);
}

}  // namespace

void OperationLock::LockContended(int seen) {
    // Mark the lock as waited for, then sleep while it stays so; whoever takes it from here on
    // leaves the mark, so that no waiter is forgotten.
    if (seen != Waited) seen = state.exchange(Waited, std::memory_order_acquire);
    while (seen != Free) {
        // Returns at once when the state is no longer Waited; a signal or a spurious wake-up
        // only goes round again.
        syscall(SYS_futex, Word(state), FUTEX_WAIT_PRIVATE, int(Waited), nullptr, nullptr, 0);
        seen = state.exchange(Waited, std::memory_order_acquire);
    }
}

void OperationLock::WakeOne() {
    syscall(SYS_futex, Word(state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
