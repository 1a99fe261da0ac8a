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
#include <mutex>
#include <thread>

#include "fuzzinput.h"

namespace fuzz {

class Budget {
public:
    // Starts the budget of one input; "start" is its operation until Enter names another.
    Budget() { Watchdog::Get().Start(Milliseconds()); }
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

    class Watchdog {
    public:
        static Watchdog& Get() {
            // Never destroyed: the thread runs until the process ends.
            static Watchdog* w = new Watchdog;
            return *w;
        }
        void Start(long ms) {
            std::lock_guard<std::mutex> hold(lock);
            operation = "start";
            limit = ms;
            deadline = Clock::now() + std::chrono::milliseconds(ms);
            running = true;
            wake.notify_one();
        }
        void Stop() {
            std::lock_guard<std::mutex> hold(lock);
            running = false;
        }

        std::atomic<const char*> operation{"start"};

    private:
        Watchdog() {
            std::thread([this] { Watch(); }).detach();
        }
        void Watch() {
            std::unique_lock<std::mutex> hold(lock);
            for (;;) {
                if (!running) {
                    wake.wait(hold);
                    continue;
                }
                if (wake.wait_until(hold, deadline) == std::cv_status::timeout && running &&
                    Clock::now() >= deadline)
                    Fail("%s left the input over its budget of %ld ms", operation.load(), limit);
            }
        }

        std::mutex lock;
        std::condition_variable wake;
        bool running = false;
        long limit = 0;
        Clock::time_point deadline;
    };
};

}  // namespace fuzz
