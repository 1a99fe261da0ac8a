// A three-way merge of 10 MB files with 1.5% of their lines changed (each change by one side):
// the client's merge receiving the chunk stream the server sends for it (writing base, theirs
// and the result, digests, counts, the automatic decision), next to the system's three-way merge
// program (/usr/bin/diff3 -m) on the same three files in the same run. The server computes the
// chunks; the client's share of a merge is this stream.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratioreporter.h"
#include "client/clientmerge.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/filesys.h"

extern char** environ;

namespace {

constexpr size_t kSize = 10u << 20;
constexpr size_t kChunk = 64u << 10;

struct Chunk {
    std::string bits;
    std::string data;
};

std::string PathFor(const char* name) {
    const char* dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/z8_merge_bench_" + name + "_" +
           std::to_string(getpid());
}

std::vector<Chunk>& Chunks() {
    static std::vector<Chunk> chunks;
    return chunks;
}

std::string RandomLine(std::mt19937& rng) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz     ";
    std::string s(10 + rng() % 80, ' ');
    for (char& c : s) c = letters[rng() % (sizeof letters - 1)];
    return s + "\n";
}

void Put(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// The three files and the chunk stream that merges them: common runs (bits 15) in pieces of
// up to 64 KiB, their change (5: base and yours, 10: theirs and merged), your change (3, 12).
void MakeFiles() {
    std::mt19937 rng(99);
    std::string base, theirs, yours, common;
    auto add = [&](const char* bits, const std::string& data) {
        if (!common.empty()) {
            Chunks().push_back({"15", common});
            common.clear();
        }
        Chunks().push_back({bits, data});
    };
    while (base.size() < kSize) {
        std::string line = RandomLine(rng);
        base += line;
        unsigned r = rng() % 200;
        if (r == 0 || r == 1) {
            std::string t = RandomLine(rng);
            theirs += t;
            yours += line;
            add("5", line);
            add("10", t);
        } else if (r == 2) {
            std::string y = RandomLine(rng);
            theirs += line;
            yours += y;
            add("3", line);
            add("12", y);
        } else {
            theirs += line;
            yours += line;
            common += line;
            if (common.size() >= kChunk) {
                Chunks().push_back({"15", common});
                common.clear();
            }
        }
    }
    if (!common.empty()) Chunks().push_back({"15", common});
    Put(PathFor("base"), base);
    Put(PathFor("theirs"), theirs);
    Put(PathFor("yours"), yours);
}

void BM_ClientMerge3(benchmark::State& state) {
    ClientUserNULL ui;
    std::string yours = PathFor("yours");
    for (auto _ : state) {
        auto m = ClientMerge::Create(&ui, FST_TEXT, FST_TEXT, FST_TEXT, FST_TEXT, 1);
        StrBuf b("base"), t("theirs"), y("yours");
        m->SetNames(&b, &t, &y);
        Error e;
        m->Open(StrBuf(yours.c_str()), &e, nullptr, 0);
        for (const Chunk& c : Chunks()) {
            StrPtr bits(c.bits.data(), uint32_t(c.bits.size()));
            m->Write(StrPtr(c.data.data(), uint32_t(c.data.size())), &bits, &e);
        }
        m->Close(&e);
        if (e.Test() || m->AutoResolve(CMF_AUTO) != CMS_MERGED) state.SkipWithError("merge");
    }
}

void BM_SystemDiff3(benchmark::State& state) {
    int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::string yours = PathFor("yours"), base = PathFor("base"), theirs = PathFor("theirs");
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        const char* argv[] = {"diff3", "-m", yours.c_str(), base.c_str(), theirs.c_str(), nullptr};
        pid_t pid;
        int rc = posix_spawn(&pid, "/usr/bin/diff3", &actions, nullptr, const_cast<char**>(argv),
                             environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (!rc) waitpid(pid, &status, 0);
        if (rc || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
            state.SkipWithError("/usr/bin/diff3 failed");
    }
    close(out);
}

BENCHMARK(BM_ClientMerge3)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_SystemDiff3)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    MakeFiles();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (double t = reporter.TimeOf("BM_ClientMerge3"))
        std::printf("/usr/bin/diff3 -m time / client merge time: %.3f\n",
                    reporter.TimeOf("BM_SystemDiff3") / t);
    for (const char* name : {"base", "theirs", "yours"}) unlink(PathFor(name).c_str());
    benchmark::Shutdown();
    return 0;
}
