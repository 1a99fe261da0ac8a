// StandinProcess: runs the stand-in versioning server (tests/standin/serve.py) as a child of a
// native test, on a free loopback port with a record file, and stops it when the test ends; or
// another server program that starts and stops the same way.
// Include as "standin/standinprocess.h" from tests/<folder>/*_test.cc (needs Z8_SOURCE_DIR).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class StandinProcess {
public:
    static constexpr const char* kPython = "/usr/bin/python3";

    // The server script in the source tree.
    static std::string ServerScript() {
        // Appended to a string of its own: g++ 12 takes a string moved out of a sum of two
        // literals for a read past the first one's end once that is long (a deep checkout).
        std::string script(Z8_SOURCE_DIR);
        script += "/tests/standin/serve.py";
        return script;
    }

    // A port string that makes the client spawn the stand-in over its standard input and output.
    // The client splits it at blanks, so options must not contain any.
    static std::string RshPort(const std::vector<std::string>& options = {}) {
        std::string port = std::string("rsh:") + kPython + " " + ServerScript() + " --stdio";
        for (const std::string& o : options) port += " " + o;
        return port;
    }

    // Starts the server with extra command-line options, e.g. {"--scenarios", path}; Ok() tells
    // whether it started and reported its port within 60 seconds (a loaded machine may take
    // several to start the interpreter).
    explicit StandinProcess(std::vector<std::string> options = {}) {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/standin-record-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0) return;
        close(fd);
        recordPath_ = name.data();

        std::vector<std::string> argv = {
            kPython,    ServerScript(), "--exit-on-stdin-eof", "--idle-exit", "0",
            "--record", recordPath_};
        argv.insert(argv.end(), options.begin(), options.end());
        Spawn(argv);
    }

    // Runs another server program in the same way: it prints its port on the first line of its
    // output and exits at the end of its input (the native bench server does). No record.
    struct Program {
        std::string path;
    };
    explicit StandinProcess(const Program& program) { Spawn({program.path}); }

    ~StandinProcess() {
        if (stdin_ >= 0) close(stdin_);  // the server exits at the end of its input
        if (pid_ > 0) {
            int status = 0;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > until) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (stdout_ >= 0) close(stdout_);
        if (!recordPath_.empty()) unlink(recordPath_.c_str());
    }

    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    bool Ok() const { return port_ > 0; }
    int PortNumber() const { return port_; }
    std::string Port() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string& RecordPath() const { return recordPath_; }

    // The JSON lines recorded so far: every message a client sent and the connection events.
    std::vector<std::string> RecordLines() const {
        std::vector<std::string> lines;
        std::ifstream in(recordPath_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Waits until the record holds a line containing text; false after the timeout.
    bool WaitForRecord(const std::string& text, int timeoutMs = 60000) const {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            for (const std::string& line : RecordLines())
                if (line.find(text) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    // Starts argv[0] with argv, its input and output on pipes, and reads the port it reports.
    void Spawn(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);

        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            return;
        }
        port_ = ReadPort();
    }

    int ReadPort() {
        std::string line;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (line.find('\n') == std::string::npos && line.size() < 32) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return 0;
            pollfd p = {stdout_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) return 0;
            char c[32];
            ssize_t n = read(stdout_, c, sizeof c);
            if (n <= 0) return 0;
            line.append(c, size_t(n));
        }
        int port = std::atoi(line.c_str());
        return port > 0 && port < 65536 ? port : 0;
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int port_ = 0;
    std::string recordPath_;
};
