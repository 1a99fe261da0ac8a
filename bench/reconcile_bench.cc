// Reconciles a workspace of 100,000 files (10 directory levels, 1% changed) against the stand-in
// server, next to find + md5sum over the same tree in the same run (files per second); and judges
// 1,000,000 paths with a 200-line ignore file, next to the Python fnmatch reference
// (bench/reconcile_bench_fnmatch.py) over the same rules and a sample of the paths.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/pythonreference.h"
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

// The last info line of a command, to check what the server counted.
class InfoUi : public syncbench::CheckingUi {
public:
    void OutputInfo(char, const char* text) override { last = text; }
    std::string last;
};

void BM_Reconcile(benchmark::State& state) {
    if (!Tree().Ok() || !Server().Ok()) {
        state.SkipWithError("no workspace or no stand-in");
        return;
    }
    std::string problems;
    // Hashing the tree and encoding the requests is the server's work, done before the clock.
    syncbench::RunTimed(Server().Port(), Tree().Path(), "reconcile-prepare", {"10"}, problems);
    for (auto _ : state) {
        double seconds =
            syncbench::RunTimed(Server().Port(), Tree().Path(), "reconcile-bench", {}, problems);
        state.SetIterationTime(seconds);
    }
    if (!problems.empty()) state.SkipWithError(problems.c_str());
    state.counters["files/s"] = benchmark::Counter(double(kFiles) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void BM_FindMd5sum(benchmark::State& state) {
    if (!Tree().Ok()) {
        state.SkipWithError("no workspace");
        return;
    }
    std::string command =
        "find '" + Tree().Path() + "' -type f -print0 | xargs -0 md5sum > /dev/null";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("find | md5sum failed");
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["files/s"] = benchmark::Counter(double(kFiles) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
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

std::vector<char>& Decisions() {
    static std::vector<char> d;
    return d;
}

void BM_IgnoreReject(benchmark::State& state) {
    IgnoreSetup& s = Ignores();
    StrBuf names(".z8ignore");
    size_t ignored = 0;
    for (auto _ : state) {
        Ignore ignore;
        Decisions().assign(s.absolute.size(), 0);
        ignored = 0;
        for (size_t i = 0; i < s.absolute.size(); ++i) {
            Decisions()[i] = char(ignore.Reject(View(s.absolute[i]), names));
            ignored += size_t(Decisions()[i]);
        }
    }
    state.counters["paths/s"] = benchmark::Counter(
        double(s.absolute.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["ignored"] = double(ignored);
}

// Runs the Python reference over every `step`-th path; checks its answers against Ignore's and
// returns its decisions per CPU second (0 when it could not run).
double FnmatchReference(size_t step) {
    IgnoreSetup& s = Ignores();
    std::string input = std::to_string(Rules().size()) + "\n";
    for (const std::string& r : Rules()) input += r + "\n";
    size_t count = 0;
    for (size_t i = 0; i < s.relative.size(); i += step, ++count) input += s.relative[i] + "\n";
    std::vector<std::string> lines;
    if (!RunPythonReference(Z8_SOURCE_DIR "/bench/reconcile_bench_fnmatch.py", input, count, lines))
        return 0;
    size_t differ = 0;
    for (size_t k = 0, i = 0; k < count; ++k, i += step)
        if (std::string(1, char('0' + Decisions()[i])) != lines[k + 1] && differ++ < 5)
            std::printf("differs: %s -> %d (Ignore) %s (fnmatch)\n", s.relative[i].c_str(),
                        Decisions()[i], lines[k + 1].c_str());
    std::printf("fnmatch reference: %zu paths, %zu decisions differ from Ignore's\n", count,
                differ);
    double seconds = std::atof(lines[0].c_str());
    return seconds > 0 ? double(count) / seconds : 0;
}

BENCHMARK(BM_Reconcile)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_FindMd5sum)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_IgnoreReject)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (!Decisions().empty()) {
        size_t step = 20;
        if (const char* s = std::getenv("RECONCILE_BENCH_PYTHON_STEP")) step = size_t(std::atol(s));
        if (double py = FnmatchReference(step > 0 ? step : 20); py > 0)
            std::printf("fnmatch reference: %12.0f decisions per CPU second (every %zu-th path)\n",
                        py, step);
    }
    benchmark::Shutdown();
    return 0;
}
