// MD5 of a 256 MiB buffer through Md5Digest against OpenSSL's EVP interface called directly,
// in one run; prints the throughput of Md5Digest relative to the direct calls (aim: 0.95 or more).
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "support/md5digest.h"

namespace {

constexpr uint32_t kBufferSize = 256u << 20;
// Fed in pieces the size the file layer moves, as a transfer does.
constexpr uint32_t kPiece = 64u << 10;

const std::vector<char>& Buffer() {
    static const std::vector<char> data = [] {
        std::vector<char> v(kBufferSize);
        uint32_t x = 2463534242u;
        for (auto& c : v) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = (char)x;
        }
        return v;
    }();
    return data;
}

void BM_Md5Digest(benchmark::State& state) {
    const auto& data = Buffer();
    StrBuf hex;
    for (auto _ : state) {
        Md5Digest md5;
        for (uint32_t off = 0; off < kBufferSize; off += kPiece)
            md5.Update(data.data() + off, kPiece);
        benchmark::DoNotOptimize(md5.FinalHex(&hex));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBufferSize);
}

void BM_EvpDirect(benchmark::State& state) {
    const auto& data = Buffer();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    for (auto _ : state) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
        for (uint32_t off = 0; off < kBufferSize; off += kPiece)
            EVP_DigestUpdate(ctx, data.data() + off, kPiece);
        EVP_DigestFinal_ex(ctx, md, &n);
        EVP_MD_CTX_free(ctx);
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBufferSize);
}

BENCHMARK(BM_EvpDirect)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Md5Digest)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps the time per iteration of each run so that main can print the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.iterations > 0)
                perIteration[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perIteration;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Buffer();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto evp = reporter.perIteration.find("BM_EvpDirect");
    auto ours = reporter.perIteration.find("BM_Md5Digest");
    if (evp != reporter.perIteration.end() && ours != reporter.perIteration.end())
        std::printf("Md5Digest throughput relative to EVP direct: %.3f\n",
                    evp->second / ours->second);
    benchmark::Shutdown();
    return 0;
}
