// Runs a program as a child process and measures it from outside: the wall time from the spawn
// to its end and the CPU time it used (user and system), as a benchmark times both sides of a
// comparison the same way.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/ratioreporter.h"

extern char** environ;

namespace bench {

// Runs argv[0] (a path) with argv, its standard output into the file at outPath ("/dev/null"
// to drop it). A run whose program exits with a code above maxExit, or by a signal, fails.
inline Timing RunChild(const std::vector<std::string>& argv, const std::string& outPath,
                       int maxExit = 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out);
    if (rc) return {};
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return {};
    Timing t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) > maxExit) return {};
    return t;
}

// This program's own path, to run it again as a child in another mode.
inline std::string SelfPath() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, size_t(n)) : std::string();
}

// The size of a file in bytes, or -1.
inline long long FileBytes(const std::string& path) {
    struct stat sb;
    return stat(path.c_str(), &sb) ? -1 : (long long)sb.st_size;
}

// The whole content of a file ("" when it cannot be read).
inline std::string ReadAll(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[1 << 16];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(fd);
    return text;
}

// Writes text into a new file at path; false when it could not.
inline bool WriteAll(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    return close(fd) == 0 && done == text.size();
}

// A path for a temporary file of this process: $TMPDIR (or /tmp)/z8_<bench>_<name>_<pid>.
inline std::string TempPath(const char* bench, const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/z8_" + bench + "_" + name + "_" +
           std::to_string(getpid());
}

}  // namespace bench
