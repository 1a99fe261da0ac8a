// OperationLock under contention: threads that take it, or only try to, never overlap inside it
// and none is left waiting once it is let go.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "net/operationlock.h"

TEST(OperationLock, ExcludesAndWakesEveryWaiter) {
    OperationLock lock;
    int inside = 0;  // guarded by lock: read and written only while it is held
    long total = 0;
    bool overlap = false;
    constexpr int Rounds = 20000;
    auto work = [&] {
        const bool was = inside++ != 0;
        ++total;
        if (was) overlap = true;
        --inside;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < Rounds; ++i) {
                std::lock_guard<OperationLock> hold(lock);
                work();
                // Held a little longer now and then, so that the others come to wait.
                if (i % 64 == 0) std::this_thread::yield();
            }
        });
    }
    // A thread that only tries, as the interrupt watcher's flush does.
    long tried = 0;
    threads.emplace_back([&] {
        for (int i = 0; i < Rounds; ++i) {
            std::unique_lock<OperationLock> hold(lock, std::try_to_lock);
            if (!hold.owns_lock()) continue;
            work();
            ++tried;
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(total, 4L * Rounds + tried);
    // Let go by everyone: free again.
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}
