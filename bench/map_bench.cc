// Translates 20,000 paths through a 1,000-line view (includes, excludes, overlays) with MapApi,
// next to the Python reference bench/map_bench.py (a regular expression per view line) over the
// same view and paths, CPU time of the translations alone, answers checked equal; joins two
// 1,000-line views over the second one's search structure and by plain pairing; and matches 20
// wildcards against a 4 KB path next to one wildcard. Each comparison runs in pairs that go first
// by turns.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/pythonreference.h"
#include "bench/ratioreporter.h"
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

// MapApi's translations of the first count paths; with out, the answers ("-" for none).
bench::Timing Translate(size_t count, std::vector<std::string>* out) {
    MapApi& m = ClientMap();
    const auto& paths = Paths();
    StrBuf to;
    size_t mapped = 0;
    bench::Stopwatch clock;
    for (size_t i = 0; i < count; ++i) mapped += size_t(m.Translate(View(paths[i]), to));
    bench::Timing t = clock.Stop();
    if (out) {
        out->clear();
        for (size_t i = 0; i < count; ++i)
            out->push_back(m.Translate(View(paths[i]), to) ? to.Text() : "-");
    }
    return mapped <= count ? t : bench::Timing{};
}

// The Python reference over the view and the first count paths: the CPU seconds of its
// translations (its start and the reading of its input not counted), and its answers.
bench::Timing PythonReference(size_t count, std::vector<std::string>* out) {
    static const std::string input = [count] {
        std::string in = std::to_string(ClientView().size()) + "\n";
        for (const Line& l : ClientView())
            in += std::to_string(l.type) + "\t" + l.left + "\t" + l.right + "\n";
        for (size_t i = 0; i < count; ++i) in += Paths()[i] + "\n";
        return in;
    }();
    std::vector<std::string> lines;
    if (!RunPythonReference(Z8_SOURCE_DIR "/bench/map_bench.py", input, count, lines)) return {};
    if (out) out->assign(lines.begin() + 1, lines.end());
    const double seconds = std::atof(lines[0].c_str());
    return bench::Timing{seconds, seconds};
}

void CompareTranslate(size_t count) {
    std::vector<std::string> ours, theirs;
    bench::PairedRuns runs("MapApi", "Python regex per line");
    runs.CpuOnly();
    runs.Run(
        bench::PairsOr(3), [&] { return Translate(count, &ours); },
        [&] { return PythonReference(count, &theirs); });
    size_t differ = 0;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
        if (ours[i] != theirs[i] && differ++ < 5)
            runs.Note("differs: " + Paths()[i] + " -> " + ours[i] + " (MapApi) " + theirs[i] +
                      " (Python)");
    runs.Note("checked: " + std::to_string(count) + " answers each, " + std::to_string(differ) +
              " differ" + (ours.size() == theirs.size() ? "" : "; NOT as many answers"));
    runs.Print("map, translating " + std::to_string(count) + " paths through a view of " +
               std::to_string(ClientView().size()) + " lines (" +
               std::to_string(ClientMap().Count()) + " after disambiguation)");
}

// Both views disambiguated; the second with or without its search structure on the left side.
bench::Timing Join(bool searched, int* lines) {
    MapApi first, second;
    Fill(first, ClientView());
    Fill(second, DiskView());
    first.Count();
    second.Count();
    StrBuf out;
    if (searched) second.Table().Translate(0, View("//ws/x"), out);
    bench::Stopwatch clock;
    auto joined = first.Table().Join2(1, second.Table(), 0);
    bench::Timing t = clock.Stop();
    *lines = joined->Count();
    return t;
}

void CompareJoin() {
    int ours = -1, theirs = -2;
    bench::PairedRuns runs("over the search structure", "pairing every line");
    runs.Run(
        bench::PairsOr(5), [&] { return Join(true, &ours); }, [&] { return Join(false, &theirs); });
    runs.Note("output: " + std::to_string(ours) + " and " + std::to_string(theirs) +
              " lines; checked: " + (ours == theirs ? "as many" : "NOT as many"));
    runs.Print("map, joining views of 1,000 and 1,000 lines");
}

// Twenty wildcards (the most a half holds) against a 4 KB path that matches near its end,
// next to one "..." against the same path: 1,000 matches a run.
bench::Timing LongMatch(int wildcards, bool* matched) {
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
    *matched = true;
    bench::Stopwatch clock;
    for (int i = 0; i < 1000; ++i) *matched = p.Match(View(path), r) && *matched;
    return clock.Stop();
}

void CompareLongMatch() {
    bool ours = false, theirs = false;
    bench::PairedRuns runs("20 wildcards", "one \"...\"");
    runs.Run(
        bench::PairsOr(5), [&] { return LongMatch(20, &ours); },
        [&] { return LongMatch(1, &theirs); });
    runs.Note(std::string("checked: ") +
              (ours && theirs ? "both match" : "a pattern did NOT match"));
    runs.Print("map, 1,000 matches of a pattern against a 4 KB path");
}

}  // namespace

int main() {
    bench::PrintMachine("map_bench: MapApi against a Python reference and its own plain forms");
    const char* sample = std::getenv("MAP_BENCH_PYTHON_PATHS");
    CompareTranslate(sample ? size_t(std::atol(sample)) : 20000);
    CompareJoin();
    CompareLongMatch();
    return 0;
}
