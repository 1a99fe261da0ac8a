// Translates 1,000,000 paths through a 1,000-line view (includes, excludes, overlays) with
// MapApi, next to the Python reference bench/map_bench.py over the same view in the same run;
// joins two 1,000-line views over the second one's search structure and by plain pairing; and
// matches 20 wildcards against a 4 KB path next to one wildcard.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/pythonreference.h"
#include "map/mapapi.h"

namespace {

struct Line {
    int type;  // MapApi::Type
    std::string left, right;
};

StrPtr View(const std::string& s) {
    return StrPtr(s.data(), uint32_t(s.size()));
}

// The depot-to-workspace view: a catch-all line, 600 project lines of three shapes, 250
// exclusions and 149 overlays, in a mixed order so that later lines carve earlier ones.
const std::vector<Line>& ClientView() {
    static const std::vector<Line> view = [] {
        std::mt19937 rng(1);
        std::vector<Line> lines;
        for (int i = 0; i < 600; ++i) {
            std::string p = "proj" + std::to_string(i);
            switch (i % 3) {
                case 0:
                    lines.push_back({0, "//depot/" + p + "/...", "//ws/" + p + "/..."});
                    break;
                case 1:
                    lines.push_back(
                        {0, "//depot/" + p + "/src/.../*.c", "//ws/" + p + "/c/.../*.c"});
                    break;
                default:
                    lines.push_back({0, "//depot/" + p + "/%%1/...", "//ws/" + p + "/mod-%%1/..."});
                    break;
            }
        }
        for (int k = 0; k < 250; ++k) {
            std::string p = "proj" + std::to_string((7 * k) % 600);
            if (k % 2)
                lines.push_back({1, "//depot/" + p + "/build/...", "//ws/" + p + "/build/..."});
            else
                lines.push_back({1, "//depot/" + p + "/.../*.tmp", "//ws/" + p + "/.../*.tmp"});
        }
        for (int k = 0; k < 149; ++k)
            lines.push_back({2, "//depot/shared/v" + std::to_string(k) + "/...",
                             "//ws/proj" + std::to_string(4 * k) + "/shared/..."});
        std::shuffle(lines.begin(), lines.end(), rng);
        lines.insert(lines.begin(), {0, "//depot/...", "//ws/misc/..."});
        return lines;
    }();
    return view;
}

// The workspace-to-disk view joined with the client view.
const std::vector<Line>& DiskView() {
    static const std::vector<Line> view = [] {
        std::vector<Line> lines;
        for (int i = 0; i < 800; ++i) {
            std::string p = "proj" + std::to_string(i);
            lines.push_back({0, "//ws/" + p + "/...", "/home/u/" + p + "/..."});
        }
        for (int k = 0; k < 200; ++k) {
            std::string p = "proj" + std::to_string(3 * k);
            lines.push_back({1, "//ws/" + p + "/c/.../*.c", "/home/u/" + p + "/c/.../*.c"});
        }
        return lines;
    }();
    return view;
}

const std::vector<std::string>& Paths() {
    static const std::vector<std::string> paths = [] {
        const char* dirs[] = {"src/a", "src/b/c", "build", "lib", "docs/x/y", "src"};
        const char* files[] = {"x.c", "y.h", "z.tmp", "main.c", "README"};
        std::mt19937 rng(2);
        std::vector<std::string> out;
        out.reserve(1000000);
        for (int i = 0; i < 1000000; ++i) {
            unsigned r = rng() % 100;
            std::string f = files[rng() % 5];
            if (r < 70)
                out.push_back("//depot/proj" + std::to_string(rng() % 650) + "/" + dirs[rng() % 6] +
                              "/" + f);
            else if (r < 85)
                out.push_back("//depot/shared/v" + std::to_string(rng() % 160) + "/inc/" + f);
            else if (r < 95)
                out.push_back("//depot/other" + std::to_string(rng() % 50) + "/" + f);
            else
                out.push_back("//elsewhere/" + f);
        }
        return out;
    }();
    return paths;
}

void Fill(MapApi& m, const std::vector<Line>& lines) {
    for (const Line& l : lines) m.Insert(View(l.left), View(l.right), l.type);
}

MapApi& ClientMap() {
    static MapApi m;
    static bool filled = false;
    if (!filled) {
        Fill(m, ClientView());
        m.Count();  // disambiguate once, outside the timings
        filled = true;
    }
    return m;
}

void Translate(benchmark::State& state) {
    MapApi& m = ClientMap();
    const auto& paths = Paths();
    StrBuf out;
    size_t mapped = 0;
    for (auto _ : state) {
        mapped = 0;
        for (const std::string& p : paths) mapped += size_t(m.Translate(View(p), out));
        benchmark::DoNotOptimize(out.Text());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * paths.size()));
    state.counters["mapped"] = double(mapped);
    state.counters["lines"] = m.Count();
}
BENCHMARK(Translate)->Unit(benchmark::kMillisecond)->MinTime(3);

// Both views disambiguated; the second with or without its search structure on the left side.
void Join(benchmark::State& state, bool searched) {
    MapApi first, second;
    Fill(first, ClientView());
    Fill(second, DiskView());
    first.Count();
    second.Count();
    StrBuf out;
    if (searched) second.Table().Translate(0, View("//ws/x"), out);
    size_t lines = 0;
    for (auto _ : state) {
        auto joined = first.Table().Join2(1, second.Table(), 0);
        lines = size_t(joined->Count());
    }
    state.counters["lines"] = double(lines);
}
BENCHMARK_CAPTURE(Join, Searched, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Join, Plain, false)->Unit(benchmark::kMillisecond);

// Twenty wildcards (the most a half holds) against a 4 KB path that matches near its end,
// next to one "..." against the same path.
void LongMatch(benchmark::State& state, int wildcards) {
    std::string text;
    if (wildcards == 20) {
        for (int i = 0; i < 9; ++i) text += "...a";
        text += "...b";
        for (int i = 0; i < 10; ++i) text += "*a";
    } else {
        text = "...a";
    }
    MapPattern p;
    p.Set(View(text));
    std::string path(4096, 'a');
    path[4000] = 'b';
    MapMatchRanges r;
    for (auto _ : state) {
        if (!p.Match(View(path), r)) state.SkipWithError("no match");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * path.size()));
}
BENCHMARK_CAPTURE(LongMatch, Wild20, 20)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LongMatch, Wild1, 1)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // The time of the benchmark whose name starts with `name`, or 0.
    double Time(const std::string& name) const {
        auto it = times.lower_bound(name);
        return it != times.end() && it->first.compare(0, name.size(), name) == 0 ? it->second : 0;
    }
    std::map<std::string, double> times;
};

// Runs the Python reference over the view and the first `count` paths; checks its answers
// against MapApi's and returns its translations per CPU second (0 when it could not run). The
// figures compare CPU times, which a loaded machine disturbs less than elapsed times.
double PythonReference(size_t count) {
    std::string input = std::to_string(ClientView().size()) + "\n";
    for (const Line& l : ClientView())
        input += std::to_string(l.type) + "\t" + l.left + "\t" + l.right + "\n";
    for (size_t i = 0; i < count; ++i) input += Paths()[i] + "\n";
    std::vector<std::string> lines;
    if (!RunPythonReference(Z8_SOURCE_DIR "/bench/map_bench.py", input, count, lines)) return 0;
    MapApi& m = ClientMap();
    size_t differ = 0;
    StrBuf out;
    for (size_t i = 0; i < count; ++i) {
        std::string mine = m.Translate(View(Paths()[i]), out) ? out.Text() : "-";
        if (mine != lines[i + 1] && differ++ < 5)
            std::printf("differs: %s -> %s (MapApi) %s (Python)\n", Paths()[i].c_str(),
                        mine.c_str(), lines[i + 1].c_str());
    }
    std::printf("Python reference: %zu paths, %zu answers differ from MapApi's\n", count, differ);
    double seconds = std::atof(lines[0].c_str());
    return seconds > 0 ? double(count) / seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const char* sample = std::getenv("MAP_BENCH_PYTHON_PATHS");
    size_t count = sample ? size_t(std::atol(sample)) : 20000;
    std::printf("\nview: %zu lines (%d after disambiguation); %zu paths\n", ClientView().size(),
                ClientMap().Count(), Paths().size());
    if (double t = reporter.Time("Translate"); t > 0) {
        double rate = double(Paths().size()) / (t / 1000.0);
        std::printf("MapApi::Translate:           %12.0f translations/s\n", rate);
        if (double py = PythonReference(count); py > 0)
            std::printf(
                "Python reference (%zu paths): %12.0f translations/s   MapApi/Python = %.1fx\n",
                count, py, rate / py);
    }
    double searched = reporter.Time("Join/Searched"), plain = reporter.Time("Join/Plain");
    if (searched > 0 && plain > 0)
        std::printf(
            "join of 1,000 and 1,000 lines: %.1f ms over the search structure, %.1f ms "
            "pairing every line (%.1fx)\n",
            searched, plain, plain / searched);
    double w20 = reporter.Time("LongMatch/Wild20"), w1 = reporter.Time("LongMatch/Wild1");
    if (w20 > 0 && w1 > 0)
        std::printf("4 KB path: 20 wildcards %.1f us, one \"...\" %.3f us\n", w20, w1);
    benchmark::Shutdown();
    return 0;
}
