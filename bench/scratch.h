// A folder of its own for each benchmark run, removed when the program ends: the temporary
// folder (TMPDIR, TMP and TEMP) and the HOME of the benchmark and of every program it starts
// lie in it, so that what a run makes (keys and certificates, workspaces, scripts, the client's
// per-server settings and trust) never lands in the user's temporary folder or settings.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

class Scratch {
public:
    explicit Scratch(const char* name) : owner(getpid()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/z8-" + name + "-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror(pattern.c_str());
            std::exit(1);
        }
        root = pattern;
        const std::string temp = root + "/tmp", home = root + "/home";
        if (mkdir(temp.c_str(), 0700) || mkdir(home.c_str(), 0700)) {
            std::perror(root.c_str());
            std::exit(1);
        }
        // The client's own settings (Z8ENVIRO, Z8CONFIG, Z8TRUST, ...) would lead it back to the
        // user's files; the benchmarks' variables (Z8_BUILD_DIR, ...) stay.
        std::vector<std::string> settings;
        for (char** e = environ; *e; e++)
            if ((*e)[0] == 'Z' && (*e)[1] == '8' && std::isalpha((unsigned char)(*e)[2]))
                settings.emplace_back(*e, std::strcspn(*e, "="));
        for (const std::string& s : settings) unsetenv(s.c_str());
        for (const char* v : {"TMPDIR", "TMP", "TEMP"}) setenv(v, temp.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
    }
    ~Scratch() {
        // A forked child that exits leaves its parent's folder alone.
        if (getpid() != owner) return;
        // Directories first made writable (a benchmark may leave read-only ones), then
        // everything removed, the deepest first; links are removed, never followed.
        nftw(
            root.c_str(),
            [](const char* p, const struct stat* sb, int kind, struct FTW*) {
                if (kind == FTW_D) chmod(p, (sb->st_mode & 07777) | S_IRWXU);
                return 0;
            },
            16, FTW_PHYS);
        nftw(
            root.c_str(),
            [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

private:
    pid_t owner;
    std::string root;
};

// Gives the running benchmark its folder until the program ends (by returning from main or by
// exit()); called first in main, before anything reads the variables it sets.
inline void UseScratch(const char* name) {
    static Scratch scratch(name);
}

}  // namespace bench
