// Writing and reading back 256 MiB through FileIOBinary and through a text file in LF mode, next
// to plain write(2)/read(2) of the same bytes in 64 KiB pieces, in one run; prints each file
// class's wall and CPU time relative to the plain calls (aim for binary: 0.9 or more).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/error.h"
#include "support/filesys.h"

namespace {

constexpr size_t kTotal = 256u << 20;
constexpr size_t kPiece = 64u << 10;

const std::vector<char>& Data() {
    static const std::vector<char> data = [] {
        std::vector<char> v(kPiece);
        uint32_t x = 2463534242u;
        for (auto& c : v) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = (char)('a' + x % 26);
            if (x % 61 == 0) c = '\n';
        }
        return v;
    }();
    return data;
}

std::string PathFor(const char* name) {
    const char* dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/z8_fileio_bench_" + name + "_" +
           std::to_string(getpid());
}

void BM_PlainWriteRead(benchmark::State& state) {
    std::string path = PathFor("plain");
    std::vector<char> in(kPiece);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (size_t done = 0; done < kTotal; done += kPiece)
            if (write(fd, Data().data(), kPiece) != (ssize_t)kPiece) state.SkipWithError("write");
        close(fd);
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        size_t got = 0;
        ssize_t n;
        while ((n = read(fd, in.data(), kPiece)) > 0) got += (size_t)n;
        close(fd);
        if (got != kTotal) state.SkipWithError("read");
    }
    unlink(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * (int64_t)kTotal);
}

void RunFile(benchmark::State& state, FileSysType type, const char* name) {
    std::string path = PathFor(name);
    std::vector<char> in(kPiece);
    auto f = FileSys::Create(type);
    f->SetPath(StrBuf(path.c_str()));
    for (auto _ : state) {
        Error e;
        f->Open(FOM_WRITE, &e);
        for (size_t done = 0; done < kTotal && !e.Test(); done += kPiece)
            f->Write(Data().data(), (int)kPiece, &e);
        f->Close(&e);
        f->Open(FOM_READ, &e);
        size_t got = 0;
        int n;
        while ((n = f->Read(in.data(), (int)kPiece, &e)) > 0) got += (size_t)n;
        f->Close(&e);
        if (e.Test() || got != kTotal) state.SkipWithError("file object");
    }
    f->Unlink(nullptr);
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * (int64_t)kTotal);
}

void BM_FileIOBinary(benchmark::State& state) {
    RunFile(state, FST_BINARY, "binary");
}
void BM_FileIOBufferLF(benchmark::State& state) {
    RunFile(state, FST_TEXT | FST_L_LF, "text");
}

BENCHMARK(BM_PlainWriteRead)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_FileIOBinary)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_FileIOBufferLF)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Keeps the time per iteration of each run so that main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.iterations > 0) {
                perIteration[run.run_name.function_name] = run.GetAdjustedRealTime();
                cpuPerIteration[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perIteration, cpuPerIteration;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Data();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.perIteration;
    auto& cpu = reporter.cpuPerIteration;
    if (t.count("BM_PlainWriteRead")) {
        for (const char* name : {"BM_FileIOBinary", "BM_FileIOBufferLF"})
            if (t.count(name) && cpu[name] > 0)
                std::printf("%s relative to write(2)/read(2): wall %.3f, CPU %.3f\n", name,
                            t["BM_PlainWriteRead"] / t[name], cpu["BM_PlainWriteRead"] / cpu[name]);
    }
    benchmark::Shutdown();
    return 0;
}
