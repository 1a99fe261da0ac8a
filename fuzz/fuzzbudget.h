// The time budget of one fuzz input for the targets whose faults are slowness rather than
// crashes (maps, ignore rules): an input still running when its budget is spent is a finding,
// reported with the operation it is in, well before libFuzzer's own timeout. A watchdog thread
// reports it: libFuzzer's timeout interrupts the slow code with a signal, and its report can then
// wait forever for a lock that the interrupted code holds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "fuzzinput.h"

namespace fuzz {

// Watches the input that runs from a thread of its own: while one runs, it asks the input's
// check about every 20 ms, and the check reports a finding with Fail. Shared by every budget of
// an input; one input runs at a time.
class Watchdog {
public:
    using Check = std::function<void()>;

    static Watchdog& Get() {
        // Never destroyed: the thread runs until the process ends.
        static Watchdog* w = new Watchdog;
        return *w;
    }
    // Starts watching an input; "start" is its operation until the budget names another.
    void Start(Check c) {
        std::lock_guard<std::mutex> hold(lock);
        operation = "start";
        check = std::move(c);
        wake.notify_one();
    }
    void Stop() {
        std::lock_guard<std::mutex> hold(lock);
        check = nullptr;
    }
    // Asks the check at once (an input's end, for what the last look missed).
    void CheckNow() {
        std::lock_guard<std::mutex> hold(lock);
        if (check) check();
    }

    std::atomic<const char*> operation{"start"};

private:
    Watchdog() {
        std::thread([this] { Watch(); }).detach();
    }
    void Watch() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            if (!check) {
                wake.wait(hold);
                continue;
            }
            wake.wait_for(hold, std::chrono::milliseconds(20));
            if (check) check();
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    Check check;  // empty while no input runs
};

class Budget {
public:
    // Starts the budget of one input; "start" is its operation until Enter names another.
    Budget() {
        const auto deadline = Clock::now() + std::chrono::milliseconds(Milliseconds());
        Watchdog::Get().Start([deadline] {
            if (Clock::now() >= deadline)
                Fail("%s left the input over its budget of %ld ms",
                     Watchdog::Get().operation.load(), Milliseconds());
        });
    }
    ~Budget() { Watchdog::Get().Stop(); }
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;

    // Names the operation the input is in (a literal), for the report.
    void Enter(const char* operation) const { Watchdog::Get().operation = operation; }

private:
    using Clock = std::chrono::steady_clock;

    // Z8_FUZZ_BUDGET_MS overrides the default (a sanitizer build runs several times slower than
    // a plain one; the bound is for a hostile input, not a slow machine).
    static long Milliseconds() {
        static const long ms = [] {
            const char* v = std::getenv("Z8_FUZZ_BUDGET_MS");
            long n = v && *v ? std::strtol(v, nullptr, 10) : 0;
            return n > 0 ? n : 2000L;
        }();
        return ms;
    }
};

}  // namespace fuzz
