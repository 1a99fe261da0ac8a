// Diffing two 50 MB text files in which 1% of the lines differ (half replaced, a quarter
// inserted, a quarter removed): the diff engine writing the normal form, next to the system's
// diff program (/usr/bin/diff) on the same files in the same run. Prints the time ratio and the
// size of the outputs: with the default cost limit (diff.slimit1) the engine stops searching
// early on files this large and writes a longer, still valid difference; a ten times wider
// limit is measured too.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratioreporter.h"
#include "diff/diff.h"
#include "diff/diffflags.h"
#include "support/error.h"
#include "support/filesys.h"
#include "support/tunables.h"

extern char** environ;

namespace {

constexpr size_t kSize = 50u << 20;

std::string PathFor(const char* name) {
    const char* dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/z8_diff_bench_" + name + "_" +
           std::to_string(getpid());
}

const std::string& FileA() {
    static const std::string path = PathFor("a");
    return path;
}
const std::string& FileB() {
    static const std::string path = PathFor("b");
    return path;
}

std::string RandomLine(std::mt19937& rng) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz     ";
    std::string s(10 + rng() % 80, ' ');
    for (char& c : s) c = letters[rng() % (sizeof letters - 1)];
    s += '\n';
    return s;
}

void MakeFiles() {
    std::mt19937 rng(2024);
    std::string a, b;
    a.reserve(kSize + 200);
    b.reserve(kSize + kSize / 50);
    while (a.size() < kSize) {
        std::string line = RandomLine(rng);
        a += line;
        unsigned r = rng() % 400;  // 4 in 400 lines change: 1%
        if (r == 0 || r == 1)
            b += RandomLine(rng);
        else if (r == 2)
            b += line + RandomLine(rng);
        else if (r != 3)
            b += line;
    }
    for (auto [path, text] : {std::pair{FileA(), &a}, std::pair{FileB(), &b}}) {
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(text->data(), 1, text->size(), f);
        fclose(f);
    }
}

// The engine's normal form of A against B into out.
bool RunEngine(FILE* out) {
    auto fa = FileSys::Create(FST_BINARY);
    auto fb = FileSys::Create(FST_BINARY);
    fa->SetPath(StrBuf(FileA().c_str()));
    fb->SetPath(StrBuf(FileB().c_str()));
    DiffFlags flags("");
    Error e;
    Diff d;
    d.Compare(fa.get(), fb.get(), flags, &e);
    if (e.Test()) return false;
    d.SetOutput(out);
    d.WriteDiff(flags);
    fflush(out);
    return true;
}

// The system's diff program with its output on the given descriptor.
bool RunSystemDiff(int outFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    const char* argv[] = {"diff", FileA().c_str(), FileB().c_str(), nullptr};
    pid_t pid;
    int rc =
        posix_spawn(&pid, "/usr/bin/diff", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

void BM_DiffEngine(benchmark::State& state) {
    FILE* out = fopen("/dev/null", "wb");
    for (auto _ : state)
        if (!RunEngine(out)) state.SkipWithError("compare failed");
    fclose(out);
}

// The same with diff.slimit1 ten times its default.
void BM_DiffEngineWideLimit(benchmark::State& state) {
    int saved = Tunables::Get(TN_DIFF_SLIMIT1);
    Tunables::SetValue(TN_DIFF_SLIMIT1, saved * 10);
    BM_DiffEngine(state);
    Tunables::SetValue(TN_DIFF_SLIMIT1, saved);
}

void BM_SystemDiff(benchmark::State& state) {
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state)
        if (!RunSystemDiff(fd)) state.SkipWithError("/usr/bin/diff failed");
    close(fd);
}

BENCHMARK(BM_DiffEngine)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_DiffEngineWideLimit)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_SystemDiff)->Unit(benchmark::kMillisecond)->MinTime(3.0);

long long FileBytes(const std::string& path) {
    struct stat sb;
    return stat(path.c_str(), &sb) ? -1 : (long long)sb.st_size;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    MakeFiles();
    std::string ours = PathFor("ours"), wide = PathFor("wide"), theirs = PathFor("system");
    FILE* o = fopen(ours.c_str(), "wb");
    RunEngine(o);
    fclose(o);
    int saved = Tunables::Get(TN_DIFF_SLIMIT1);
    Tunables::SetValue(TN_DIFF_SLIMIT1, saved * 10);
    o = fopen(wide.c_str(), "wb");
    RunEngine(o);
    fclose(o);
    Tunables::SetValue(TN_DIFF_SLIMIT1, saved);
    int fd = open(theirs.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    RunSystemDiff(fd);
    close(fd);
    std::printf(
        "normal-form output: engine %lld bytes (wide limit %lld), /usr/bin/diff %lld bytes\n",
        FileBytes(ours), FileBytes(wide), FileBytes(theirs));

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"BM_DiffEngine", "BM_DiffEngineWideLimit"})
        if (double t = reporter.TimeOf(name))
            std::printf("/usr/bin/diff time / %s time: %.3f (1.0 or more: at least as fast)\n",
                        name, reporter.TimeOf("BM_SystemDiff") / t);
    for (const std::string& p : {FileA(), FileB(), ours, wide, theirs}) unlink(p.c_str());
    benchmark::Shutdown();
    return 0;
}
