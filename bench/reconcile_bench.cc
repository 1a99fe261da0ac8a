// Reconciles a workspace of 100,000 files (10 directory levels, 1% changed) against the stand-in
// server, next to find + md5sum over the same tree; and judges 10,000 paths (every 100th of a
// million) with a 200-line ignore file, next to the Python fnmatch reference
// (bench/reconcile_bench_fnmatch.py) over the same rules and paths, CPU time of the decisions
// alone. Pairs of runs that go first by turns; the counts and the decisions are checked.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/pythonreference.h"
#include "bench/ratioreporter.h"
#include "bench/scratch.h"
#include "bench/syncbench.h"
#include "map/ignore.h"
#include "tests/standin/standinprocess.h"

namespace {

constexpr int kFiles = 100000;
constexpr int kLevels = 10;
constexpr int kPaths = 1000000;

StrPtr View(const std::string& s) {
    return StrPtr(s.data(), uint32_t(s.size()));
}

// The workspace: a binary tree of directories 10 levels deep (512 directories at the bottom),
// the files spread over the bottom directories, each a few hundred bytes of its own.
class Workspace {
public:
    Workspace() : dir("z8_reconcile_bench") {
        if (!dir.Ok()) return;
        const int leaves = 1 << (kLevels - 1);
        std::vector<std::string> bottom;
        for (int leaf = 0; leaf < leaves; ++leaf) {
            std::string path = dir.Path();
            for (int level = kLevels - 2; level >= 0; --level) {
                path += "/d" + std::to_string((leaf >> level) & 1);
                mkdir(path.c_str(), 0755);
            }
            bottom.push_back(path);
        }
        std::string content;
        for (int i = 0; i < kFiles; ++i) {
            content.assign(size_t(200 + i % 700), char('a' + i % 26));
            content += std::to_string(i) + "\n";
            std::ofstream(bottom[size_t(i % leaves)] + "/f" + std::to_string(i) + ".txt",
                          std::ios::binary)
                << content;
        }
        ok = true;
    }
    const std::string& Path() const { return dir.Path(); }
    bool Ok() const { return ok; }

private:
    syncbench::TempDir dir;
    bool ok = false;
};

Workspace& Tree() {
    static Workspace tree;
    return tree;
}

StandinProcess& Server() {
    static StandinProcess server(
        {"--scenarios", std::string(Z8_SOURCE_DIR) + "/bench/reconcile_bench_scen.py"});
    return server;
}

// One reconcile of the tree by the client; info gets the server's count line.
bench::Timing Reconcile(std::string& problems, std::string& info) {
    const double cpu = bench::ProcessCpu();
    bench::Timing t;
    t.wall =
        syncbench::RunTimed(Server().Port(), Tree().Path(), "reconcile-bench", {}, problems, &info);
    t.cpu = bench::ProcessCpu() - cpu;
    return problems.empty() ? t : bench::Timing{};
}

// The CPU seconds of the children that ended so far.
double ChildrenCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// find + md5sum over the tree; lines gets the number of digests written.
bench::Timing FindMd5sum(long& lines) {
    const std::string out = Tree().Path() + ".md5";
    const std::string command =
        "find '" + Tree().Path() + "' -type f -print0 | xargs -0 md5sum > '" + out + "'";
    const double cpu = ChildrenCpu();
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    bench::Timing t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = ChildrenCpu() - cpu;
    lines = 0;
    if (FILE* f = std::fopen(out.c_str(), "r")) {
        for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '\n';
        std::fclose(f);
    }
    std::remove(out.c_str());
    return rc == 0 ? t : bench::Timing{};
}

void CompareReconcile() {
    if (!Tree().Ok() || !Server().Ok()) {
        std::printf("reconcile: no workspace or no stand-in\n");
        return;
    }
    std::string problems, info;
    // Hashing the tree and encoding the requests is the server's work, done before the clock.
    syncbench::RunTimed(Server().Port(), Tree().Path(), "reconcile-prepare", {"10"}, problems);
    long digests = 0;
    bench::PairedRuns runs("client reconcile", "find | md5sum");
    runs.Run(
        bench::PairsOr(3), [&] { return Reconcile(problems, info); },
        [&] { return FindMd5sum(digests); });
    runs.Note("output: the server counted \"" + info + "\", md5sum wrote " +
              std::to_string(digests) + " digests");
    const std::string expected = "same " + std::to_string(kFiles - kFiles / 100) + " changed " +
                                 std::to_string(kFiles / 100) + " missing 0 added 0";
    runs.Note(!problems.empty() ? "FAILED: " + problems
              : info == expected && digests == kFiles
                  ? "checked: the counts and the digests are those expected"
                  : "checked: NOT as expected (\"" + expected + "\", " + std::to_string(kFiles) +
                        " digests)");
    runs.Print("reconcile, " + std::to_string(kFiles) + " files in " + std::to_string(kLevels) +
               " levels, 1% changed");
}

// The ignore file: 200 lines of the kinds people write (extensions, names, directories,
// anchored paths, and keep lines after the lines they make exceptions to).
const std::vector<std::string>& Rules() {
    static const std::vector<std::string> rules = [] {
        std::vector<std::string> r;
        for (int i = 0; i < 60; ++i) r.push_back("*.e" + std::to_string(i));
        for (int i = 0; i < 50; ++i) r.push_back("cache" + std::to_string(i));
        for (int i = 0; i < 40; ++i) r.push_back("build" + std::to_string(i) + "/");
        for (int i = 0; i < 20; ++i) r.push_back("/top" + std::to_string(i) + "/gen");
        for (int i = 0; i < 30; ++i)
            r.push_back("!keep" + std::to_string(i) + ".e" + std::to_string(i % 60));
        return r;
    }();
    return rules;
}

struct IgnoreSetup {
    syncbench::TempDir dir{"z8_ignore_bench"};
    // Paths below dir, grouped by directory as a walk meets them.
    std::vector<std::string> relative;
    std::vector<std::string> absolute;

    IgnoreSetup() {
        std::ofstream out(dir.Path() + "/.z8ignore");
        for (const std::string& r : Rules()) out << r << "\n";
        std::mt19937 rng(7);
        const char* parts[] = {"src", "lib", "cache", "build", "top", "docs", "gen", "keep"};
        int made = 0;
        for (int d = 0; made < kPaths; ++d) {
            // A directory 1 to 10 levels down, its names drawn from words some rules name.
            std::string directory;
            int depth = 1 + int(rng() % kLevels);
            for (int level = 0; level < depth; ++level) {
                std::string word = parts[rng() % 8];
                if (word == "cache" || word == "build" || word == "top")
                    word += std::to_string(rng() % 80);
                directory += (level ? "/" : "") + word;
            }
            for (int f = 0; f < 500 && made < kPaths; ++f, ++made) {
                std::string name(rng() % 20 ? "f" : "keep");
                name += std::to_string(name == "f" ? unsigned(f) : rng() % 40);
                name += ".e";
                name += std::to_string(rng() % 120);
                relative.push_back(directory + "/" + name);
                absolute.push_back(dir.Path() + "/" + relative.back());
            }
        }
    }
};

IgnoreSetup& Ignores() {
    static IgnoreSetup setup;
    return setup;
}

// Ignore's decisions on every step-th path.
bench::Timing IgnoreReject(size_t step, std::vector<char>& decisions) {
    IgnoreSetup& s = Ignores();
    StrBuf names(".z8ignore");
    decisions.clear();
    bench::Stopwatch clock;
    Ignore ignore;
    for (size_t i = 0; i < s.absolute.size(); i += step)
        decisions.push_back(char(ignore.Reject(View(s.absolute[i]), names)));
    return clock.Stop();
}

// The Python reference's decisions on every step-th path and the CPU seconds they took.
bench::Timing FnmatchReference(size_t step, std::vector<std::string>& decisions) {
    static const std::string input = [step] {
        std::string in = std::to_string(Rules().size()) + "\n";
        for (const std::string& r : Rules()) in += r + "\n";
        for (size_t i = 0; i < Ignores().relative.size(); i += step)
            in += Ignores().relative[i] + "\n";
        return in;
    }();
    const size_t count = (Ignores().relative.size() + step - 1) / step;
    std::vector<std::string> lines;
    if (!RunPythonReference(Z8_SOURCE_DIR "/bench/reconcile_bench_fnmatch.py", input, count, lines))
        return {};
    decisions.assign(lines.begin() + 1, lines.end());
    const double seconds = std::atof(lines[0].c_str());
    return bench::Timing{seconds, seconds};
}

void CompareIgnore(size_t step) {
    std::vector<char> ours;
    std::vector<std::string> theirs;
    bench::PairedRuns runs("Ignore", "Python fnmatch");
    runs.CpuOnly();
    runs.Run(
        bench::PairsOr(3), [&] { return IgnoreReject(step, ours); },
        [&] { return FnmatchReference(step, theirs); });
    size_t differ = 0, ignored = 0;
    IgnoreSetup& s = Ignores();
    for (size_t k = 0; k < ours.size() && k < theirs.size(); ++k) {
        ignored += size_t(ours[k]);
        if (std::string(1, char('0' + ours[k])) != theirs[k] && differ++ < 5)
            runs.Note("differs: " + s.relative[k * step] + " -> " + std::to_string(ours[k]) +
                      " (Ignore) " + theirs[k] + " (fnmatch)");
    }
    runs.Note("output: " + std::to_string(ours.size()) + " decisions each, " +
              std::to_string(ignored) + " ignored; checked: " + std::to_string(differ) + " differ" +
              (ours.size() == theirs.size() ? "" : ", NOT as many decisions"));
    runs.Print("reconcile, judging every " + std::to_string(step) + "th of " +
               std::to_string(s.absolute.size()) + " paths with a " +
               std::to_string(Rules().size()) + "-line ignore file");
}

}  // namespace

int main() {
    bench::UseScratch("reconcile_bench");
    bench::PrintMachine("reconcile_bench: reconcile and ignore rules against plain tools");
    CompareReconcile();
    size_t step = 100;
    if (const char* s = std::getenv("RECONCILE_BENCH_PYTHON_STEP")) step = size_t(std::atol(s));
    CompareIgnore(step > 0 ? step : 100);
    return 0;
}
