// Diffing two files in the normal form with the diff engine and with the system's diff program
// (/usr/bin/diff), both run the same way: each side is a process of its own (this program runs
// itself with --engine A B for the engine), timed from outside, wall and CPU, on the same files,
// writing to /dev/null. Each side's output is written once to a file as well, checked by having
// the system's patch program rebuild B from A and it, and its size printed beside the times.
// Cases: two unrelated 5 MB files, a 1 MB file with one line changed, and 50 MB with 1% of the
// lines changed at scattered places (half replaced, a quarter inserted, a quarter removed).
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/childprocess.h"
#include "bench/ratioreporter.h"
#include "bench/scratch.h"
#include "diff/diff.h"
#include "diff/diffflags.h"
#include "support/error.h"
#include "support/filesys.h"

namespace {

std::string RandomLine(std::mt19937& rng) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz     ";
    std::string s(10 + rng() % 80, ' ');
    for (char& c : s) c = letters[rng() % (sizeof letters - 1)];
    s += '\n';
    return s;
}

std::string RandomText(unsigned seed, size_t size) {
    std::mt19937 rng(seed);
    std::string text;
    text.reserve(size + 100);
    while (text.size() < size) text += RandomLine(rng);
    return text;
}

struct Case {
    const char* label;
    std::string a, b;
    int pairs;
};

Case Unrelated() {
    return {"two unrelated 5 MB files", RandomText(1, 5u << 20), RandomText(2, 5u << 20), 5};
}

Case OneLine() {
    Case c{"a 1 MB file with one line changed", RandomText(3, 1u << 20), "", 5};
    const size_t middle = c.a.find('\n', c.a.size() / 2) + 1;
    const size_t end = c.a.find('\n', middle) + 1;
    c.b = c.a.substr(0, middle) + "this line is new\n" + c.a.substr(end);
    return c;
}

Case Scattered() {
    constexpr size_t kSize = 50u << 20;
    Case c{"50 MB with 1% of the lines changed at scattered places", "", "", 3};
    std::mt19937 rng(2024);
    c.a.reserve(kSize + 200);
    c.b.reserve(kSize + kSize / 50);
    while (c.a.size() < kSize) {
        std::string line = RandomLine(rng);
        c.a += line;
        const unsigned r = rng() % 400;  // 4 in 400 lines change: 1%
        if (r == 0 || r == 1)
            c.b += RandomLine(rng);
        else if (r == 2)
            c.b += line + RandomLine(rng);
        else if (r != 3)
            c.b += line;
    }
    return c;
}

// The child's work: the engine's normal form of A against B on standard output.
int RunEngine(const char* a, const char* b) {
    auto fa = FileSys::Create(FST_BINARY);
    auto fb = FileSys::Create(FST_BINARY);
    fa->SetPath(StrBuf(a));
    fb->SetPath(StrBuf(b));
    DiffFlags flags("");
    Error e;
    Diff d;
    d.Compare(fa.get(), fb.get(), flags, &e);
    if (e.Test()) return 2;
    d.SetOutput(stdout);
    d.WriteDiff(flags);
    return std::fflush(stdout) == 0 ? 0 : 2;
}

// Whether the system's patch program rebuilds B from A and the output in outPath.
bool Rebuilds(const std::string& outPath, const Case& c, const std::string& fileA) {
    const std::string rebuilt = bench::TempPath("diff_bench", "rebuilt");
    const bench::Timing t = bench::RunChild(
        {"/usr/bin/patch", "--normal", "--silent", "--output=" + rebuilt, fileA, outPath},
        "/dev/null");
    const bool same = t.Ok() && bench::ReadAll(rebuilt) == c.b;
    unlink(rebuilt.c_str());
    return same;
}

void RunCase(const Case& c) {
    const std::string fileA = bench::TempPath("diff_bench", "a");
    const std::string fileB = bench::TempPath("diff_bench", "b");
    if (!bench::WriteAll(fileA, c.a) || !bench::WriteAll(fileB, c.b)) {
        std::printf("%s: cannot write the input files\n", c.label);
        return;
    }
    const std::vector<std::string> engine = {bench::SelfPath(), "--engine", fileA, fileB};
    const std::vector<std::string> system = {"/usr/bin/diff", fileA, fileB};
    // diff exits with 1 when the files differ.
    auto runEngine = [&](const std::string& out) { return bench::RunChild(engine, out, 1); };
    auto runSystem = [&](const std::string& out) { return bench::RunChild(system, out, 1); };

    const std::string ours = bench::TempPath("diff_bench", "engine");
    const std::string theirs = bench::TempPath("diff_bench", "system");
    const bool oursValid = runEngine(ours).Ok() && Rebuilds(ours, c, fileA);
    const bool theirsValid = runSystem(theirs).Ok() && Rebuilds(theirs, c, fileA);
    const long long ourBytes = bench::FileBytes(ours), theirBytes = bench::FileBytes(theirs);

    bench::PairedRuns runs("engine", "/usr/bin/diff");
    runs.Run(
        bench::PairsOr(c.pairs), [&] { return runEngine("/dev/null"); },
        [&] { return runSystem("/dev/null"); });
    char sizes[160];
    std::snprintf(sizes, sizeof sizes,
                  "output: engine %lld bytes, /usr/bin/diff %lld bytes (engine / diff %.2f)",
                  ourBytes, theirBytes, theirBytes > 0 ? double(ourBytes) / theirBytes : 0.0);
    runs.Note(sizes);
    runs.Note(std::string("checked with patch: engine's output ") +
              (oursValid ? "rebuilds B" : "does NOT rebuild B") + ", /usr/bin/diff's " +
              (theirsValid ? "rebuilds B" : "does NOT rebuild B"));
    runs.Print(std::string("diff, ") + c.label + " (" + std::to_string(c.a.size()) + " / " +
               std::to_string(c.b.size()) + " bytes)");
    for (const std::string& p : {fileA, fileB, ours, theirs}) unlink(p.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && !std::strcmp(argv[1], "--engine")) return RunEngine(argv[2], argv[3]);
    bench::UseScratch("diff_bench");
    bench::PrintMachine("diff_bench: the diff engine against /usr/bin/diff, both as processes");
    RunCase(Unrelated());
    RunCase(OneLine());
    RunCase(Scattered());
    return 0;
}
