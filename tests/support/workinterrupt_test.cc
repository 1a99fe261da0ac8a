// The Ctrl-C scope of one call: a scope nested on the same thread answers to the call's (unless
// it is a call of its own), the workers a call starts see the call's Ctrl-C and no other, and a
// thread that runs a call of its own never sees another call's.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/workinterrupt.h"

namespace {

// A check that answers what `pressed` holds, counting its looks.
struct Key {
    std::atomic<bool> pressed{false};
    int looks = 0;
    static bool Check(void* self) {
        auto* k = static_cast<Key*>(self);
        ++k->looks;
        return k->pressed.load();
    }
};

// One step of a test that two threads take turns in: each waits for the step it is given.
class Steps {
public:
    void Go(int to) {
        std::lock_guard<std::mutex> hold(mutex);
        step = to;
        changed.notify_all();
    }
    void WaitFor(int at) {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return step >= at; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int step = 0;
};

TEST(WorkInterrupt, NestedScopesAnswerToTheCall) {
    EXPECT_FALSE(WorkInterrupt::Ask());
    EXPECT_EQ(WorkInterrupt::Current(), nullptr);
    // The call's Ctrl-C ends the work of a scope opened inside it (a script's map work during a
    // command), and both stay interrupted.
    {
        Key call, inner;
        WorkInterrupt callScope(&Key::Check, &call);
        {
            WorkInterrupt innerScope(&Key::Check, &inner);
            EXPECT_EQ(WorkInterrupt::Current(), &innerScope);
            EXPECT_FALSE(WorkInterrupt::Ask());
            EXPECT_EQ(call.looks, 1);
            call.pressed = true;
            EXPECT_FALSE(WorkInterrupt::Pending());
            EXPECT_TRUE(WorkInterrupt::Ask());
            EXPECT_TRUE(innerScope.Interrupted());
            EXPECT_TRUE(callScope.Interrupted());
            // Not asked again.
            EXPECT_TRUE(WorkInterrupt::Ask());
            EXPECT_EQ(call.looks + inner.looks, 4);
        }
        EXPECT_TRUE(WorkInterrupt::Pending());
        // A scope opened once the call was interrupted is interrupted from the start.
        {
            WorkInterrupt late(nullptr, nullptr);
            EXPECT_TRUE(WorkInterrupt::Pending());
        }
        // A call of its own made meanwhile (from a callback) answers to its own check only.
        Key own;
        WorkInterrupt ownScope(&Key::Check, &own, WorkInterrupt::OwnCall);
        EXPECT_FALSE(WorkInterrupt::Pending());
        EXPECT_FALSE(WorkInterrupt::Ask());
        EXPECT_EQ(own.looks, 1);
        own.pressed = true;
        EXPECT_TRUE(WorkInterrupt::Ask());
    }
    // The inner scope's own Ctrl-C ends its own work; the call goes on.
    {
        Key call, inner;
        WorkInterrupt callScope(&Key::Check, &call);
        {
            WorkInterrupt innerScope(&Key::Check, &inner);
            inner.pressed = true;
            EXPECT_TRUE(WorkInterrupt::Ask());
            EXPECT_TRUE(WorkInterrupt::Pending());
        }
        EXPECT_FALSE(WorkInterrupt::Pending());
        EXPECT_FALSE(WorkInterrupt::Ask());
        EXPECT_FALSE(callScope.Interrupted());
    }
    EXPECT_EQ(WorkInterrupt::Current(), nullptr);
}

// A call on thread A starts a worker; thread C runs a call of its own. Ctrl-C taken by A's call
// reaches the worker (which never asks A's check: that belongs to A's thread) and not C.
TEST(WorkInterrupt, WorkersFollowTheirCallAndNoOther) {
    Key a, c;
    Steps steps;
    bool workerBefore = true, workerAfter = false, workerPending = false, cAfter = true;
    int cLooks = 0;
    {
        WorkInterrupt callA(&Key::Check, &a);
        const WorkInterrupt* call = WorkInterrupt::Current();
        std::thread worker([&] {
            WorkInterrupt scope(call);
            workerBefore = WorkInterrupt::Ask();
            steps.Go(1);
            steps.WaitFor(2);
            workerPending = WorkInterrupt::Pending();
            workerAfter = WorkInterrupt::Ask();
        });
        std::thread other([&] {
            WorkInterrupt callC(&Key::Check, &c);
            steps.WaitFor(2);
            cAfter = WorkInterrupt::Ask() || WorkInterrupt::Pending();
            cLooks = c.looks;
        });
        steps.WaitFor(1);
        a.pressed = true;
        EXPECT_TRUE(WorkInterrupt::Ask());
        steps.Go(2);
        worker.join();
        other.join();
    }
    EXPECT_FALSE(workerBefore);
    EXPECT_TRUE(workerPending);
    EXPECT_TRUE(workerAfter);
    EXPECT_FALSE(cAfter);
    EXPECT_EQ(cLooks, 1);
    // A's check was asked on A's thread only.
    EXPECT_EQ(a.looks, 1);
}

// A worker of a worker (a transfer started from a worker's command) follows the first call, and
// a worker scope without a call is never interrupted.
TEST(WorkInterrupt, WorkersOfWorkersAndNoCall) {
    Key a;
    WorkInterrupt callA(&Key::Check, &a);
    const WorkInterrupt* call = WorkInterrupt::Current();
    a.pressed = true;
    ASSERT_TRUE(WorkInterrupt::Ask());
    bool seen = false, none = true;
    std::thread worker([&] {
        WorkInterrupt scope(call);
        const WorkInterrupt* mine = WorkInterrupt::Current();
        std::thread inner([&] {
            WorkInterrupt innerScope(mine);
            seen = WorkInterrupt::Ask();
        });
        inner.join();
        std::thread lone([&] {
            WorkInterrupt loneScope(static_cast<const WorkInterrupt*>(nullptr));
            none = WorkInterrupt::Ask() || WorkInterrupt::Pending();
        });
        lone.join();
    });
    worker.join();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(none);
}

}  // namespace
