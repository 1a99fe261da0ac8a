// What the benchmarks that sync files into a workspace share: the native bench server, the bytes
// its bulk commands send, a temporary workspace, a user interface that keeps every problem, the
// check of what arrived, and one timed command on a fresh connection.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "tests/standin/standinprocess.h"

namespace syncbench {

constexpr size_t kChunk = 64u << 10;  // the scenarios' piece size

// The native bench server (beside this program), started once for the whole run: the Python
// stand-in cannot feed files as fast as the client writes them.
inline StandinProcess& BenchServer() {
    static StandinProcess server([] {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string("./x");
        return StandinProcess::Program{dir.substr(0, dir.rfind('/')) + "/benchserver"};
    }());
    return server;
}

// The bytes of one piece, as the scenarios make them: byte j is ((j * 2654435761) mod 2^32) >> 13.
inline const std::vector<char>& Piece() {
    static const std::vector<char> piece = [] {
        std::vector<char> v(kChunk);
        for (size_t j = 0; j < kChunk; j++) v[j] = char(((uint32_t(j) * 2654435761u) >> 13) & 0xFF);
        return v;
    }();
    return piece;
}

inline std::string TempRoot() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// An empty directory of its own under the temporary root; removed with everything in it.
class TempDir {
public:
    explicit TempDir(const char* prefix) {
        std::string pattern = TempRoot() + "/" + prefix + "_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data())) path_ = name.data();
    }
    ~TempDir() {
        if (path_.empty()) return;
        nftw(
            path_.c_str(),
            [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
        // Let the removal settle outside the timing, so one run's leftovers do not slow the next.
        int fd = open(TempRoot().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            syncfs(fd);
            close(fd);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool Ok() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The workspace file the scenarios name for file i.
inline std::string FileName(const std::string& dir, int i) {
    return dir + "/f" + std::to_string(i) + ".bin";
}

// Keeps every error, warning and error output the command produced, and its last info line.
class CheckingUi : public ClientUser {
public:
    void HandleError(Error* e) override { Keep(e); }
    void Message(Error* e) override {
        if (e->GetSeverity() >= E_WARN) Keep(e);
    }
    void OutputError(const char* text) override { problems += std::string(text) + "\n"; }
    void OutputInfo(char, const char* text) override { info = text; }

    std::string problems;
    std::string info;

private:
    void Keep(Error* e) {
        StrBuf text;
        e->Fmt(text, 0);
        problems += std::string(text.Text(), text.Length()) + "\n";
    }
};

// Whether the directory holds exactly count files, the first and the last of size bytes each
// with the pieces' bytes; "" when it does, else what is wrong.
inline std::string CheckSynced(const std::string& dir, int count, size_t size) {
    int entries = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* ent = readdir(d))
            if (std::strcmp(ent->d_name, ".") && std::strcmp(ent->d_name, "..")) entries++;
        closedir(d);
    }
    if (entries != count)
        return "the workspace holds " + std::to_string(entries) + " names, not " +
               std::to_string(count);
    std::vector<char> got(kChunk);
    for (int i : {0, count - 1}) {
        std::string name = FileName(dir, i);
        int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return name + ": cannot open";
        size_t total = 0;
        bool same = true;
        for (;;) {
            ssize_t n = read(fd, got.data(), kChunk);
            if (n <= 0) break;
            // Every piece starts a new run of the pattern; read(2) of a regular file fills the
            // buffer, so each read is one piece.
            same = same && std::memcmp(got.data(), Piece().data(), size_t(n)) == 0;
            total += size_t(n);
        }
        close(fd);
        if (total != size || !same)
            return name + ": " + std::to_string(total) + " bytes" + (same ? "" : ", wrong bytes");
    }
    return "";
}

// Runs command with args on a new connection to port whose directory is cwd. Returns the
// seconds the command took, or a negative number when the connection failed; what went wrong
// is added to problems, and with info the command's last info line is kept there.
inline double RunTimed(const std::string& port, const std::string& cwd, const char* command,
                       const std::vector<std::string>& args, std::string& problems,
                       std::string* info = nullptr) {
    Client client;
    CheckingUi ui;
    StrBuf value;
    value.Set(port.c_str());
    client.SetPort(value);
    value.Set("none");
    client.SetCharset(value);
    value.Set(cwd.c_str());
    client.SetCwd(value);
    Error e;
    client.Init(&e);
    if (e.Test()) {
        StrBuf text;
        e.Fmt(text, 0);
        problems += "connect: " + std::string(text.Text()) + "\n";
        return -1;
    }
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    client.SetArgv(int(argv.size()), argv.data());
    auto start = std::chrono::steady_clock::now();
    client.Run(command, &ui);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (client.GetErrors())
        ui.problems += std::to_string(client.GetErrors()) + " error(s) counted\n";
    if (client.Final(&e) || e.Test()) ui.problems += "Final reported a failure\n";
    problems += ui.problems;
    if (info) *info = ui.info;
    return seconds;
}

}  // namespace syncbench
