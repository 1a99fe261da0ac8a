// The time budget of one fuzz input, which every target has: an input that spends more CPU than
// its budget is a finding, reported with the operation it is in, well before libFuzzer's own
// timeout. CPU of the thread that runs the input, not wall time: a busy machine slows an input
// down without making it a finding. A watchdog thread reports it: libFuzzer's timeout interrupts
// the slow code with a signal, and its report can then wait forever for a lock that the
// interrupted code holds.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

#include "fuzzinput.h"

namespace fuzz {

// The CPU time the thread that made it has spent since then, readable from any thread.
class ThreadCpu {
public:
    ThreadCpu() {
        pthread_getcpuclockid(pthread_self(), &clock);
        start = Now();
    }
    long long Milliseconds() const { return Now() - start; }

private:
    long long Now() const {
        timespec t{};
        clock_gettime(clock, &t);
        return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
    }
    clockid_t clock{};
    long long start = 0;
};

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
    // Starts watching an input; "start" is its operation until the budget names another. The
    // planted slow input (fuzzinput.h) spins here, on the input's thread, until the check
    // reports it.
    void Start(Check c) {
        {
            std::lock_guard<std::mutex> hold(lock);
            operation = "start";
            check = std::move(c);
            // Between inputs that follow each other closely the thread is still in its timed
            // wait: waking it for each would cost the fastest targets a tenth of their runs.
            if (idle) wake.notify_one();
        }
        if (PlantedSlow())
            for (volatile unsigned long spin = 0;; spin = spin + 1) {
            }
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
                idle = true;
                wake.wait(hold);
                idle = false;
                continue;
            }
            wake.wait_for(hold, std::chrono::milliseconds(20));
            if (check) check();
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    Check check;        // empty while no input runs
    bool idle = false;  // whether the thread waits for an input with no time limit
};

class Budget {
public:
    // Starts the budget of one input, on the thread that runs it, with the CPU the input may take
    // (each target sets it far above what its costliest real inputs take; the default is the
    // map targets'); "start" is its operation until Enter names another.
    explicit Budget(long milliseconds = 2000) : limit(Milliseconds(milliseconds)) {
        Watchdog::Get().Start([this] {
            if (cpu.Milliseconds() > limit)
                Fail("%s took the input over its budget of %ld ms of CPU",
                     Watchdog::Get().operation.load(), limit);
        });
    }
    ~Budget() { Watchdog::Get().Stop(); }
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;

    // Names the operation the input is in (a literal), for the report.
    void Enter(const char* operation) const { Watchdog::Get().operation = operation; }

private:
    // Z8_FUZZ_BUDGET_MS overrides the target's budget (the bound is for a hostile input, not a
    // slow machine).
    static long Milliseconds(long given) {
        static const long ms = [] {
            const char* v = std::getenv("Z8_FUZZ_BUDGET_MS");
            return v && *v ? std::strtol(v, nullptr, 10) : 0;
        }();
        return ms > 0 ? ms : given;
    }

    const long limit;
    ThreadCpu cpu;
};

}  // namespace fuzz
