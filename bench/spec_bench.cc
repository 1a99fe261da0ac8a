// Parses and formats a client form with a 10,000-line view through the module's parse_spec and
// format_spec (run by a Python child, when the module is built) and through SpecDef over a
// SpecDataTable, next to a plain Python line-splitting parser and formatter of the same text in
// the same run, and prints the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratioreporter.h"
#include "spec/specbuiltins.h"
#include "spec/specdatatable.h"
#include "spec/specdef.h"
#include "support/error.h"
#include "support/strbuftree.h"

namespace {

constexpr int kViewLines = 10000;

const char* ClientDefinition() {
    for (size_t i = 0; i < SpecBuiltinCount; ++i)
        if (std::string(SpecBuiltins[i].type) == "client") return SpecBuiltins[i].definition;
    std::abort();
}

std::string MakeForm() {
    std::string t =
        "# A Quarlane Client Specification.\n#\n#  Client:      The client name.\n\n"
        "Client:\tbench-ws\n\nUpdate:\t2024/09/17 10:11:12\n\nAccess:\t2024/09/17 10:11:12\n\n"
        "Owner:\tbench\n\nHost:\tbuildhost\n\nDescription:\n\tCreated by bench.\n\tSecond line.\n\n"
        "Root:\t/home/bench/ws\n\n"
        "Options:\tnoallwrite noclobber nocompress unlocked nomodtime normdir noaltsync\n\n"
        "SubmitOptions:\tsubmitunchanged\n\nLineEnd:\tlocal\n\nView:\n";
    for (int i = 0; i < kViewLines; ++i)
        t += "\t//depot/project" + std::to_string(i % 97) + "/dir" + std::to_string(i) +
             "/... //bench-ws/dir" + std::to_string(i) + "/...\n";
    return t;
}

const std::string& Form() {
    static const std::string form = MakeForm();
    return form;
}

void Z8Parse(benchmark::State& state) {
    Error e;
    SpecDef def(ClientDefinition(), &e);
    StrPtr text(Form().data(), uint32_t(Form().size()));
    for (auto _ : state) {
        StrBufTree d;
        SpecDataTable t(&d);
        def.Parse(text, &t, &e, false);
        if (e.Test()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d.GetVarCount());
    }
}

void Z8Format(benchmark::State& state) {
    Error e;
    SpecDef def(ClientDefinition(), &e);
    StrBufTree d;
    SpecDataTable t(&d);
    def.Parse(StrPtr(Form().data(), uint32_t(Form().size())), &t, &e, false);
    StrBuf out;
    for (auto _ : state) {
        def.Format(&t, &out);
        benchmark::DoNotOptimize(out.Text());
    }
}

// Filling the dictionary alone, as a parse of the form does (one name per view line), next to a
// std::map of vectors filled with the same names and values.
std::vector<std::pair<std::string, std::string>> ViewPairs() {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < kViewLines; ++i)
        pairs.emplace_back("View" + std::to_string(i), "//depot/project" + std::to_string(i % 97) +
                                                           "/dir" + std::to_string(i) + "/...");
    return pairs;
}

void TreeFill(benchmark::State& state) {
    const auto pairs = ViewPairs();
    for (auto _ : state) {
        StrBufTree d;
        for (const auto& [n, v] : pairs)
            d.SetVar(StrPtr(n.data(), uint32_t(n.size())), StrPtr(v.data(), uint32_t(v.size())));
        benchmark::DoNotOptimize(d.GetVarCount());
    }
}

void MapFill(benchmark::State& state) {
    const auto pairs = ViewPairs();
    for (auto _ : state) {
        std::map<std::string, std::vector<std::string>> d;
        for (const auto& [n, v] : pairs) d[n].push_back(v);
        benchmark::DoNotOptimize(d.size());
    }
}

// What a caller does per form: decode the definition, parse the text into a dictionary, write
// it again (into a buffer that stays warm, as the module's is).
void Z8ParseFormat(benchmark::State& state) {
    StrPtr text(Form().data(), uint32_t(Form().size()));
    StrBuf out;
    for (auto _ : state) {
        Error e;
        SpecDef def(ClientDefinition(), &e);
        StrBufTree d;
        SpecDataTable t(&d);
        def.Parse(text, &t, &e, false);
        def.Format(&t, &out);
        if (e.Test() || out.Length() < text.Length() / 2) state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(out.Text());
    }
}

// Times measured by a Python interpreter over the same text, one per iteration.
void Python(benchmark::State& state, const char* mode) {
    char path[] = "/tmp/spec_bench_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, Form().data(), Form().size()) != ssize_t(Form().size())) {
        state.SkipWithError("cannot write the form text");
        return;
    }
    close(fd);
    const char* python = std::getenv("PYTHON");
    std::string cmd = std::string(python && *python ? python : "/usr/bin/python3") + " '" +
                      Z8_SOURCE_DIR "/bench/spec_bench_baseline.py' " + mode + " " + path + " " +
                      std::to_string(state.max_iterations);
    FILE* child = popen(cmd.c_str(), "r");
    std::vector<double> times;
    char line[256];
    std::string skip;
    while (child && std::fgets(line, sizeof line, child)) {
        if (!std::strncmp(line, "skip ", 5))
            skip = line + 5;
        else
            times.push_back(std::strtod(line, nullptr));
    }
    if (child) pclose(child);
    unlink(path);
    if (times.size() != size_t(state.max_iterations)) {
        state.SkipWithError(skip.empty() ? "the Python side failed" : skip.c_str());
        return;
    }
    size_t i = 0;
    for (auto _ : state) state.SetIterationTime(times[i++]);
}

BENCHMARK(TreeFill)->Unit(benchmark::kMillisecond);
BENCHMARK(MapFill)->Unit(benchmark::kMillisecond);
BENCHMARK(Z8Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(Z8Format)->Unit(benchmark::kMillisecond);
BENCHMARK(Z8ParseFormat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Python, ParseFormat, "plain")
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Python, BindingParseFormat, "binding")
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nclient form of %d view lines, %zu bytes\n", kViewLines, Form().size());
    auto get = [&](const char* name) {
        auto it = reporter.times.find(name);
        return it == reporter.times.end() ? 0.0 : it->second;
    };
    double fill = get("TreeFill"), mapFill = get("MapFill");
    if (fill > 0 && mapFill > 0)
        std::printf("StrBufTree filled with %d names %.2f ms, std::map %.2f ms: ratio %.2f\n",
                    kViewLines, fill, mapFill, mapFill / fill);
    double z8 = get("Z8ParseFormat");
    double plain = get("Python/ParseFormat/iterations:30/manual_time");
    double binding = get("Python/BindingParseFormat/iterations:30/manual_time");
    if (binding > 0 && plain > 0)
        std::printf(
            "Python parse_spec+format_spec %.2f ms, plain Python parser %.2f ms: "
            "%.1fx faster\n",
            binding, plain, plain / binding);
    if (z8 > 0 && plain > 0)
        std::printf("SpecDef into a StrBufTree %.2f ms: plain Python / SpecDef = %.1fx\n", z8,
                    plain / z8);
    benchmark::Shutdown();
    return 0;
}
