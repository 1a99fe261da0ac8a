// OperationLock: the lock a NetBuffer holds for each operation. Its owner takes it several times
// per message and another thread almost never wants it at the same time, so taking and
// releasing it free is one atomic instruction each; only a contended lock waits in the kernel.
#pragma once

#include <atomic>

class OperationLock {
public:
    OperationLock() = default;
    OperationLock(const OperationLock&) = delete;
    OperationLock& operator=(const OperationLock&) = delete;

    void lock() {
        int expected = Free;
        if (!state.compare_exchange_strong(expected, Held, std::memory_order_acquire))
            LockContended(expected);
    }
    bool try_lock() {
        int expected = Free;
        return state.compare_exchange_strong(expected, Held, std::memory_order_acquire);
    }
    void unlock() {
        if (state.exchange(Free, std::memory_order_release) == Waited) WakeOne();
    }

private:
    // Free; held with no thread waiting; held and a thread may be waiting (the holder then
    // wakes one when it lets go).
    enum : int { Free = 0, Held = 1, Waited = 2 };

    void LockContended(int seen);
    void WakeOne();

    std::atomic<int> state{Free};
};
