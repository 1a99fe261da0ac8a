// Converts 16 MiB of mixed text from UTF-8 to UTF-16 and to Shift-JIS with CharSetCvt and with
// iconv(3) in the same run, and prints how the two compare.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratioreporter.h"
#include "support/charsetcvt.h"

namespace {

// English, Japanese (kana, kanji, half-width katakana, full-width forms) and line ends: every
// character exists in code page 932, so both targets convert the whole text.
std::string MixedText() {
    static const char* const lines[] = {
        "The quick brown fox jumps over the lazy dog; 0123456789 (ASCII line).\n",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3"
        "\x83\x88"
        "\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\xA8\xE3\x81\xB2\xE3"
        "\x82\x89"
        "\xE3\x81\x8C\xE3\x81\xAA\xE3\x80\x81\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A\xE3"
        "\x80\x82\n",
        "src/main.cc: \xE5\xA4\x89\xE6\x9B\xB4\xE3\x81\x97\xE3\x81\x9F (rev #42) "
        "\xEF\xBD\xB6\xEF\xBE\x80"
        "\xEF\xBD\xB6\xEF\xBE\x85 \xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3 \xE2\x80\xBB done\n",
        "    return value; // "
        "\xE6\x88\xBB\xE3\x82\x8A\xE5\x80\xA4\xE3\x82\x92\xE8\xBF\x94\xE3\x81\x99\n",
    };
    std::string text;
    const size_t size = 16u << 20;
    for (size_t i = 0; text.size() < size; ++i) text += lines[i % 4];
    // Cut at a line end so that no character is split.
    text.resize(text.rfind('\n', size) + 1);
    return text;
}

const std::string& Text() {
    static const std::string text = MixedText();
    return text;
}

void Z8(benchmark::State& state, int to) {
    const std::string& in = Text();
    auto cvt = CharSetCvt::Create(1, to);
    size_t n = 0;
    for (auto _ : state) {
        const char* out = cvt->FastCvt(in.data(), in.size(), &n);
        if (!out) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

void Iconv(benchmark::State& state, const char* to) {
    const std::string& in = Text();
    iconv_t cd = iconv_open(to, "UTF-8");
    std::vector<char> out(2 * in.size() + 2);
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* ip = const_cast<char*>(in.data());
        size_t il = in.size();
        char* op = out.data();
        size_t ol = out.size();
        if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 || il) state.SkipWithError("iconv failed");
        benchmark::DoNotOptimize(op);
    }
    iconv_close(cd);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

BENCHMARK_CAPTURE(Z8, Utf8ToUtf16, 13)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Iconv, Utf8ToUtf16, "UTF-16LE")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Z8, Utf8ToShiftJis, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Iconv, Utf8ToShiftJis, "CP932")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%zu bytes of mixed UTF-8 text\n", Text().size());
    for (const char* what : {"Utf8ToUtf16", "Utf8ToShiftJis"}) {
        auto z8 = reporter.times.find(std::string("Z8/") + what);
        auto ic = reporter.times.find(std::string("Iconv/") + what);
        if (z8 == reporter.times.end() || ic == reporter.times.end() || z8->second <= 0) continue;
        std::printf("%-15s CharSetCvt %8.2f ms   iconv %8.2f ms   iconv/CharSetCvt = %.2fx\n", what,
                    z8->second, ic->second, ic->second / z8->second);
    }
    benchmark::Shutdown();
    return 0;
}
