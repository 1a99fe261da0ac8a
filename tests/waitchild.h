// Shared by the tests that start a child process: a wait for it to end that fails, saying what
// did not end, instead of waiting for as long as the test runner lets a test run.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

// Waits until the child `pid` has ended and stores its status. A child still running after
// `seconds` (many times what its work takes, on a busy machine and under the sanitizers too) is
// killed, and the wait fails with "WHAT did not end within N s".
inline ::testing::AssertionResult WaitForChild(pid_t pid, int* status, const char* what,
                                               int seconds = 120) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const pid_t ended = waitpid(pid, status, WNOHANG);
        if (ended == pid) return ::testing::AssertionSuccess();
        if (ended < 0 && errno != EINTR)
            return ::testing::AssertionFailure() << what << ": waitpid: " << std::strerror(errno);
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid, SIGKILL);
            while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
            }
            return ::testing::AssertionFailure()
                   << what << " did not end within " << seconds << " s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
