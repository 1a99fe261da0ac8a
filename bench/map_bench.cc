// Translates 20,000 paths through a 1,000-line view (includes, excludes, overlays) with MapApi,
// next to the Python reference bench/map_bench.py (a regular expression per view line) over the
// same view and paths, CPU time of the translations alone, answers checked equal; joins two
// 1,000-line views over the second one's search structure and by plain pairing; and matches 20
// wildcards against a 4 KB path next to one wildcard. Each comparison runs in pairs that go first
// by turns. Then resolves large views of the shapes large sites have, views whose lines all
// overlap but cost little, and joins a protections-like table with a view, at growing sizes, each
// run in a child process for its peak memory; and times how soon crafted views end with the
// error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/childprocess.h"
#include "bench/pythonreference.h"
#include "bench/ratioreporter.h"
#include "bench/scratch.h"
#include "map/mapapi.h"
#include "map/maplinetext.h"
#include "map/mapprefixorder.h"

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

// ---- large views and joins, each run in a child process ----

// Per project its own line; then the global exclusions of object files at the end.
void ProjectsView(MapApi& m, int projects, int exclusions) {
    for (int i = 0; i < projects; ++i) {
        std::string k = std::to_string(i);
        m.Insert(View("//depot/p" + k + "/..."), View("//ws/p" + k + "/..."), MapApi::Include);
    }
    for (int j = 0; j < exclusions; ++j) {
        std::string x = j ? "o" + std::to_string(j) : "o";
        m.Insert(View("//depot/.../*." + x), View("//ws/.../*." + x), MapApi::Exclude);
    }
}

// Per project an include, an overlay onto the project's directory, the exclusion of a subtree and
// of object files, and a '*' rename; three global exclusions at the end: lines lines in all.
void MixedView(MapApi& m, int lines) {
    for (int i = 0; i < (lines - 3) / 5; ++i) {
        std::string p = "p" + std::to_string(i);
        m.Insert(View("//depot/" + p + "/..."), View("//ws/" + p + "/..."), MapApi::Include);
        m.Insert(View("//depot/" + p + "-extra/..."), View("//ws/" + p + "/..."), MapApi::Overlay);
        m.Insert(View("//depot/" + p + "/test/..."), View("//ws/" + p + "/test/..."),
                 MapApi::Exclude);
        m.Insert(View("//depot/" + p + "/.../*.o"), View("//ws/" + p + "/.../*.o"),
                 MapApi::Exclude);
        m.Insert(View("//depot/" + p + "/bin/*"), View("//ws/" + p + "/tools/*"), MapApi::Include);
    }
    for (const char* x : {"tmp", "bak", "log"})
        m.Insert(View(std::string("//depot/.../*.") + x), View(std::string("//ws/.../*.") + x),
                 MapApi::Exclude);
}

// Each project mapped to itself, and the secret subtree of every tenth hidden.
void ProtectionsTable(MapApi& m, int lines) {
    for (int i = 0; i < lines; ++i) {
        if (i % 10 == 9) {
            std::string p = "//depot/p" + std::to_string(i - 1) + "/.../secret/...";
            m.Insert(View(p), View(p), MapApi::Exclude);
        } else {
            std::string p = "//depot/p" + std::to_string(i) + "/...";
            m.Insert(View(p), View(p), MapApi::Include);
        }
    }
}

// A wildcard line and an exclusion of a long run of '(' that meet in millions of ways, all
// failing, k times. Without the '*' after the '!' their tails differ and they cannot meet at all:
// that is the input the fuzzing found slow (its 24 lines, 12 pairs), which now resolves at once.
void CraftedPair(MapApi& m, int k, bool meet = true) {
    std::string n = std::to_string(k);
    MapLineText::InsertLine(
        m, View("//a/*%%1*%%2*!" + std::string(meet ? "*" : "") + "/x" + n + " //c/" + n + "/..."));
    MapLineText::InsertLine(m, View("-//a/" + std::string(38, '(') + "/x" + n + " //d/" + n));
}

// Overlays, each carved by every newer exclusion of a directory name anywhere: lines times
// exclusions.
void OverlaysUnderExclusions(MapApi& m, int lines) {
    for (int i = 0; i < lines; ++i) {
        std::string k = std::to_string(i);
        if (i % 2)
            m.Insert(View("//d/.../" + k + "/..."), View("//w/.../" + k + "/..."), MapApi::Exclude);
        else
            m.Insert(View("//d/" + k + "/..."), View("//w/" + k + "/..."), MapApi::Overlay);
    }
}

// Projects under one folder with a long name (a 100-character name, as deep trees and generated
// names give), then one global exclusion of object files.
void LongFolderView(MapApi& m, int lines) {
    const std::string folder(100, 'f');
    for (int i = 0; i < lines - 1; ++i) {
        std::string p = folder + "/p" + std::to_string(i) + "/...";
        m.Insert(View("//depot/" + p), View("//ws/" + p), MapApi::Include);
    }
    m.Insert(View("//depot/.../*.o"), View("//ws/.../*.o"), MapApi::Exclude);
}

// Lines of a megabyte a side, each in a folder of its own: a path of 250,000 levels.
void LongLines(MapApi& m, int lines) {
    std::string deep;
    for (int i = 0; i < (1 << 20) / 4; ++i) deep += "/abc";
    for (int i = 0; i < lines; ++i) {
        const std::string k = std::to_string(i);
        m.Insert(View("//depot/l" + k + deep + "/..."), View("//ws/l" + k + deep + "/..."),
                 MapApi::Include);
    }
}

// The views whose lines all overlap though they cost almost nothing to resolve, by shape name:
// one line per file type anywhere; one per file type under src/ and an exclusion of generated
// folders; projects mapped onto the workspace's root; the whole depot into a folder per line;
// each line a level deeper than the one before; ten file types in each of many folders; overlays
// of projects onto one folder, alone or under one global exclusion.
bool FillOverlapping(MapApi& m, const std::string& shape, int lines) {
    auto add = [&m](const std::string& left, const std::string& right, int type) {
        m.Insert(View(left), View(right), type);
    };
    for (int i = 0; i < lines; ++i) {
        const std::string k = std::to_string(i);
        if (shape == "extensions") {
            add("//depot/.../*.e" + k, "//ws/.../*.e" + k, MapApi::Include);
        } else if (shape == "source-extensions") {
            if (i < lines - 1)
                add("//depot/src/.../*.e" + k, "//ws/src/.../*.e" + k, MapApi::Include);
            else
                add("//depot/src/.../generated/...", "//ws/src/.../generated/...", MapApi::Exclude);
        } else if (shape == "projects-onto-root") {
            add("//depot/p" + k + "/...", "//ws/...", MapApi::Include);
        } else if (shape == "depot-into-folders") {
            add("//depot/...", "//ws/d" + k + "/...", MapApi::Include);
        } else if (shape == "nested") {
            std::string deeper;
            for (int d = 0; d < i; ++d) deeper += "d/";
            add("//depot/" + deeper + "...", "//ws/l" + k + "/...", MapApi::Include);
        } else if (shape == "overlays-onto-one") {
            add("//depot/p" + k + "/...", "//ws/common/...", MapApi::Overlay);
        } else if (shape == "folder-types") {
            // Ten file types in each folder.
            const std::string t = std::to_string(i / 10) + "/.../*.e" + std::to_string(i % 10);
            add("//depot/f" + t, "//ws/f" + t, MapApi::Include);
        } else if (shape == "overlays-onto-one-exclusion") {
            if (i < lines - 1)
                add("//depot/p" + k + "/...", "//ws/common/...", MapApi::Overlay);
            else
                add("//depot/.../*.o", "//ws/.../*.o", MapApi::Exclude);
        } else {
            return false;
        }
    }
    return true;
}

// Fills a view by shape name and size (lines).
bool FillShape(MapApi& m, const std::string& shape, int lines) {
    if (shape == "exclusions1") {
        ProjectsView(m, lines - 1, 1);
    } else if (shape == "exclusions5") {
        ProjectsView(m, lines - 5, 5);
    } else if (shape == "exclusions20") {
        ProjectsView(m, lines - 20, 20);
    } else if (shape == "exclusions24") {
        ProjectsView(m, lines - 24, 24);
    } else if (shape == "exclusions1000") {
        ProjectsView(m, lines - 1000, 1000);
    } else if (shape == "mixed") {
        MixedView(m, lines);
    } else if (shape == "crafted") {
        for (int k = 0; k < lines / 2; ++k) CraftedPair(m, k);
    } else if (shape == "crafted-apart") {
        for (int k = 0; k < lines / 2; ++k) CraftedPair(m, k, false);
    } else if (shape == "mixed-crafted") {
        // Per four lines a project's line, its object exclusion and a crafted pair.
        for (int k = 0; k < lines / 4; ++k) {
            std::string p = "//depot/p" + std::to_string(k);
            m.Insert(View(p + "/..."), View("//ws/p" + std::to_string(k) + "/..."),
                     MapApi::Include);
            m.Insert(View(p + "/.../*.o"), View("//ws/p" + std::to_string(k) + "/.../*.o"),
                     MapApi::Exclude);
            CraftedPair(m, k);
        }
    } else if (shape == "overlays") {
        OverlaysUnderExclusions(m, lines);
    } else if (shape == "long-folder") {
        LongFolderView(m, lines);
    } else if (shape == "long-lines") {
        LongLines(m, lines);
    } else if (shape == "and-lines") {
        for (int i = 0; i < lines; ++i)
            m.Insert(View("//depot/..."), View("//ws/a" + std::to_string(i) + "/..."),
                     MapApi::Andmap);
    } else {
        return FillOverlapping(m, shape, lines);
    }
    return true;
}

// A digest of a map's lines, so that two joins can be checked for the same result.
unsigned long long Digest(MapApi& m) {
    unsigned long long h = 1469598103934665603ULL;
    StrBuf line;
    for (int i = 0; i < m.Count(); ++i) {
        MapLineText::Line(m, i, line);
        for (uint32_t k = 0; k < line.Length(); ++k)
            h = (h ^ (unsigned char)line[k]) * 1099511628211ULL;
        h = (h ^ '\n') * 1099511628211ULL;
    }
    return h;
}

// This process's peak resident memory in KB (its own: the peak its parent had before the exec,
// which the rusage of a spawned child counts, is not in it).
long PeakKilobytes() {
    long kb = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) break;
        std::fclose(f);
    }
    return kb;
}

// What one operation in the child did: its time, the lines it made (or the texts it gave back),
// whether it ended with the excessive-combinations error, a digest of the lines (resolutions and
// joins) and the units of work its budget counted.
struct Done {
    bench::Timing t;
    long lines = 0;
    bool failed = false;
    unsigned long long digest = 0;
    long long units = 0;
};

// The units that building the translation search structure of a table's left side counts, on
// the budget of its own that the build takes (what the first translation through the table
// does besides its look).
long long SearchBuildUnits(const MapTable& table) {
    MapBudget build;
    MapPrefixOrder order;
    for (int k = table.Count(); k-- > 0;) {
        const MapPattern& half = table.Get(k)->half[0];
        order.Add(half.Text().Text(), uint32_t(half.FixedLen()), false);
    }
    build.Take(table.Count());
    build.TakeWork(static_cast<long long>(order.KeyBytes()));
    return order.Build(build) ? build.Used() : -1;
}

// A binding's own string of a long text, copied in pieces that each take their work and look
// for Ctrl-C, as the bindings make it; false once the budget ended it.
bool BindingString(const StrBuf& text, MapBudget& budget, std::string& str) {
    str.resize(text.Length());
    for (uint32_t at = 0; at < text.Length(); at += uint32_t(MapBudget::CopyPiece)) {
        const uint32_t k = std::min(uint32_t(MapBudget::CopyPiece), text.Length() - at);
        std::memcpy(str.data() + at, text.Text() + at, k);
        budget.TakeWork(MapBudget::CopyWork * k);
        if (budget.Spent() || budget.Interrupted()) return false;
    }
    return true;
}

// The texts of a map's lines as the Python and script bindings give them back (lhs, rhs and
// as_array: one string a line; repr: one text of them all), each counted on the call's budget as
// the bindings count them; the strings stand for the bindings' own. Texts given back, or -1 when
// the budget ended the list.
long ListLines(MapApi& map, const std::string& form, MapBudget& budget) {
    constexpr long long StringBytes = 64;  // a string and its slot in the list, besides its bytes
    const int n = map.Count();
    StrBuf text;
    if (form == "repr") {
        StrBuf out;
        if (!MapLineText::Inspect(map, out, budget)) return -1;
        budget.Output(StringBytes + out.Length());
        std::string str;
        return BindingString(out, budget, str) ? 1 : -1;
    }
    void (*make)(MapApi&, int, StrBuf&) = form == "lhs"   ? MapLineText::Lhs
                                          : form == "rhs" ? MapLineText::Rhs
                                                          : MapLineText::Line;
    std::vector<std::string> list(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        make(map, i, text);
        budget.Take(MapBudget::LineSteps);
        budget.Output(StringBytes + text.Length());
        budget.TakeWork(MapBudget::CopyWork * text.Length());
        if (budget.Spent() || budget.Interrupted()) return -1;
        list[size_t(i)].assign(text.Text(), text.Length());
    }
    return n;
}

// A line whose right side repeats its wildcard ten times, and a path of a megabyte through it:
// ten megabytes of output.
void RepeatedWildcard(MapApi& m, std::string& path) {
    std::string right = "//ws/";
    for (int i = 0; i < 10; ++i) right += "%%1-";
    m.Insert(View("//depot/%%1"), View(right), MapApi::Include);
    path = "//depot/" + std::string(1 << 20, 'x');
}

// One operation on a map that was read (resolved) before it, on a budget of its own:
// "copy SHAPE LINES", "reverse SHAPE LINES" (its lines alone, or "reverse-read" with the reading
// of the reversed map, as a binding's call does), "clear SHAPE LINES", "list SHAPE LINES FORM",
// "translate-all SHAPE LINES" (a path that every line maps, the search structure built before),
// "search SHAPE LINES" (the first translation, which builds the search structure), and
// "translate-long" (RepeatedWildcard).
bool RunOperation(const std::string& what, int argc, char** argv, Done& done) {
    MapApi m;
    std::string path = "//depot/p1/x.c";
    if (what == "translate-long")
        RepeatedWildcard(m, path);
    else if (argc < 5 || !FillShape(m, argv[3], std::atoi(argv[4])))
        return false;
    m.Count();
    MapBudget budget;
    StrBuf out;
    if (what == "translate-all") m.Translate(View(path), out);
    bench::Stopwatch clock;
    if (what == "copy") {
        std::unique_ptr<MapApi> copy = m.Copy(&budget);
        done.t = clock.Stop();
        done.lines = copy ? copy->Count() : 0;
        done.failed = !copy;
    } else if (what == "reverse" || what == "reverse-read") {
        std::unique_ptr<MapApi> reversed = m.Reverse(&budget);
        if (reversed && what == "reverse-read") done.failed = reversed->Failure(&budget) != nullptr;
        done.t = clock.Stop();
        done.lines = m.Count();
        done.failed = done.failed || !reversed;
    } else if (what == "clear") {
        done.lines = m.Count();
        m.Clear(&budget);
        done.t = clock.Stop();
    } else if (what == "list") {
        if (argc < 6) return false;
        done.lines = ListLines(m, argv[5], budget);
        done.t = clock.Stop();
        done.failed = done.lines < 0;
    } else if (what == "translate-all") {
        StrArray all;
        Error e;
        m.TranslateArray(View(path), all, MapDirection::LeftToRight, &e, &budget);
        done.t = clock.Stop();
        done.lines = all.Count();
        done.failed = e.Test();
    } else if (what == "translate-long") {
        // The bindings hold the text and their own string of it.
        budget.SetOutputCopies(2);
        Error e;
        done.lines = m.Translate(View(path), out, MapDirection::LeftToRight, &e, &budget);
        std::string str;
        BindingString(out, budget, str);
        done.t = clock.Stop();
        done.failed = e.Test();
    } else if (what == "search") {
        done.lines = m.Translate(View(path), out);
        done.t = clock.Stop();
        done.units = SearchBuildUnits(m.Table());
        return done.units > 0;
    } else {
        return false;
    }
    done.units = budget.Used();
    return true;
}

// In the child: "view SHAPE LINES" resolves a view, "join PROTECTIONS VIEW [translate]" joins a
// protections table with a mixed view (after a translation on the view when asked), each on a
// budget of its own; any other first word is an operation of RunOperation. Prints the seconds of
// the operation alone, the lines of the result, 1 when it ended with the excessive-combinations
// error (for a join: came out empty with it), a digest of the lines, the peak memory, the CPU
// seconds of the operation and the units its budget counted.
int RunCaseHere(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string what = argv[2];
    Done done;
    MapApi m, view;
    if (what == "view" && argc >= 5) {
        if (!FillShape(m, argv[3], std::atoi(argv[4]))) return 2;
        MapBudget budget;
        bench::Stopwatch clock;
        done.failed = m.Failure(&budget) != nullptr;
        done.t = clock.Stop();
        done.units = budget.Used();
        done.lines = m.Count();
        done.digest = Digest(m);
    } else if (what == "join" && argc >= 5) {
        ProtectionsTable(m, std::atoi(argv[3]));
        MixedView(view, std::atoi(argv[4]));
        m.Count();
        view.Count();
        StrBuf out;
        if (argc > 5) view.Translate(View("//depot/p1/x"), out);
        MapBudget budget;
        bench::Stopwatch clock;
        std::unique_ptr<MapApi> joined =
            m.Join(MapDirection::LeftToRight, view, MapDirection::LeftToRight, &budget);
        done.t = clock.Stop();
        done.units = budget.Used();
        done.failed = joined->Table().EmptyReason() != nullptr;
        done.lines = joined->Count();
        done.digest = Digest(*joined);
    } else if (!RunOperation(what, argc, argv, done)) {
        return 2;
    }
    std::printf("%.6f %ld %d %llu %ld %.6f %lld\n", done.t.wall, done.lines, done.failed ? 1 : 0,
                done.digest, PeakKilobytes(), done.t.cpu, done.units);
    return 0;
}

struct CaseRun {
    bool ok = false;
    double seconds = 0;  // the operation alone
    long lines = 0;
    bool failed = false;  // ended with the excessive-combinations error
    unsigned long long digest = 0;
    double peakMb = 0;    // the child's peak resident memory
    double cpu = 0;       // the operation's CPU seconds
    long long units = 0;  // the units of work its budget counted
};

// Runs this program again as a child with the case's arguments.
CaseRun RunCase(const std::vector<std::string>& args) {
    CaseRun run;
    std::vector<std::string> argv = {bench::SelfPath(), "--case"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string outPath = bench::TempPath("map", "case");
    if (bench::RunChild(argv, outPath).Ok()) {
        int failed = 0;
        long peak = 0;
        run.ok = std::sscanf(bench::ReadAll(outPath).c_str(), "%lf %ld %d %llu %ld %lf %lld",
                             &run.seconds, &run.lines, &failed, &run.digest, &peak, &run.cpu,
                             &run.units) == 7 &&
                 peak > 0;
        run.failed = failed != 0;
        run.peakMb = double(peak) / 1024;
    }
    unlink(outPath.c_str());
    return run;
}

// What the runs of a case gave: the median time and peak memory, and the last run.
struct CaseResult {
    double seconds = 0;
    double peakMb = 0;
    CaseRun last;
};

// Runs a case `runs` times and prints its line: the result, and the time and peak memory (min
// and median). A run that failed, or runs that gave different lines, are said so.
CaseResult ReportCase(const std::string& label, const std::vector<std::string>& args, int runs,
                      const std::string& aim) {
    std::vector<double> seconds, memory;
    CaseResult result;
    bool agree = true;
    for (int i = 0; i < runs; ++i) {
        CaseRun r = RunCase(args);
        if (!r.ok) {
            std::printf("  %s: a run FAILED\n", label.c_str());
            return CaseResult{};
        }
        if (i && (r.digest != result.last.digest || r.lines != result.last.lines)) agree = false;
        result.last = r;
        seconds.push_back(r.seconds);
        memory.push_back(r.peakMb);
    }
    result.seconds = bench::Median(seconds);
    result.peakMb = bench::Median(memory);
    const CaseRun& last = result.last;
    std::string what = last.failed && !last.lines ? "the excessive-combinations error"
                                                  : std::to_string(last.lines) + " lines";
    if (!agree) what += " (the runs gave DIFFERENT lines)";
    std::printf("  %s: %s; time min %s, median %s; peak memory min %.0f MB, median %.0f MB%s\n",
                label.c_str(), what.c_str(), bench::FormatSeconds(bench::Min(seconds)).c_str(),
                bench::FormatSeconds(result.seconds).c_str(), bench::Min(memory), result.peakMb,
                aim.c_str());
    std::fflush(stdout);
    return result;
}

std::string Thousands(long n) {
    std::string s = std::to_string(n);
    for (int at = int(s.size()) - 3; at > 0; at -= 3) s.insert(size_t(at), ",");
    return s;
}

// The CPU that a unit of counted work takes, for the costliest shape known of each kind of work
// a map call does, beside a resolution of 50,000 projects under 20 exclusions: the bounds count
// units, so a kind whose unit costs much more than the reference's would run past the seconds
// they stand for. Each is the CPU of the operation alone over the units its own budget counted.
void CompareCostPerUnit(int runs) {
    std::printf(
        "map, CPU per unit of counted work (min of %d runs; aim: none above 1.5 x the "
        "reference)\n",
        runs);
    struct Shape {
        const char* label;
        std::vector<std::string> args;
    };
    const Shape shapes[] = {
        {"reference: 50,020 lines, projects and 20 global exclusions",
         {"view", "exclusions20", "50020"}},
        {"join searches: 2,000 lines, 1,000 crafted pairs", {"view", "crafted", "2000"}},
        {"join searches among lines: 2,000 mixed crafted lines", {"view", "mixed-crafted", "2000"}},
        {"lines made: 11,000 lines, projects under 1,000 exclusions",
         {"view", "exclusions1000", "11000"}},
        {"long lines: 50,000 projects under a 100-character folder",
         {"view", "long-folder", "50000"}},
        {"compiling: 200,000 file types, //depot/.../*.eN", {"view", "extensions", "200000"}},
        {"compiling: 200,000 lines, 10 file types in each of 20,000 folders",
         {"view", "folder-types", "200000"}},
        {"compiling: 8 lines of a megabyte a side", {"view", "long-lines", "8"}},
        {"a join: 2,000 protections with 5,000 view lines", {"join", "2000", "5000"}},
        {"a copy of a read view: 50,020 lines, projects and 20 global exclusions",
         {"copy", "exclusions20", "50020"}},
        {"reverse of a read view: 50,005 lines, projects and 5 global exclusions",
         {"reverse", "exclusions5", "50005"}},
        {"reverse and its reading: 50,001 lines, projects and 1 global exclusion",
         {"reverse-read", "exclusions1", "50001"}},
        {"a long translation: a megabyte through a wildcard repeated 10 times", {"translate-long"}},
        {"every translation: a path through 200,000 and-lines",
         {"translate-all", "and-lines", "200000"}},
        {"as_array of 2,050,020 lines", {"list", "exclusions20", "50020", "as_array"}},
        {"lhs of 2,050,020 lines", {"list", "exclusions20", "50020", "lhs"}},
        {"rhs of 2,050,020 lines", {"list", "exclusions20", "50020", "rhs"}},
        {"repr of 2,050,020 lines", {"list", "exclusions20", "50020", "repr"}},
        {"clear of 2,050,020 lines", {"clear", "exclusions20", "50020"}},
        {"the search structure: the first translation through 2,050,020 lines",
         {"search", "exclusions20", "50020"}},
    };
    double reference = 0;
    for (const Shape& shape : shapes) {
        double best = -1;
        long long units = 0;
        for (int i = 0; i < runs; ++i) {
            const CaseRun r = RunCase(shape.args);
            if (!r.ok || r.units <= 0) continue;
            const double perUnit = r.cpu / double(r.units);
            if (best < 0 || perUnit < best) best = perUnit;
            units = r.units;
        }
        if (best < 0) {
            std::printf("  %s: a run FAILED\n", shape.label);
            continue;
        }
        if (reference == 0) reference = best;
        const double ratio = best / reference;
        std::printf("  %s: %lld units, %.3f ns a unit, x%.2f the reference%s\n", shape.label, units,
                    best * 1e9, ratio, ratio > 1.5 ? " (ABOVE the aim)" : "");
        std::fflush(stdout);
    }
}

void CompareLargeViews() {
    const int runs = bench::PairsOr(3);
    std::printf(
        "map, resolving large views (%d runs of each in a child process: the time of the "
        "resolution alone and the child's peak memory)\n",
        runs);
    struct Shape {
        const char* name;
        const char* label;
        std::vector<int> sizes;
    };
    const Shape shapes[] = {
        {"exclusions1", "projects and 1 global exclusion", {12500, 25000, 50000}},
        {"exclusions5", "projects and 5 global exclusions", {3750, 7500, 15000}},
        {"exclusions24", "projects and 24 global exclusions", {750, 1500, 3000}},
        {"mixed", "mixed view", {5000, 10000, 20000}},
        {"long-folder",
         "projects under a 100-character folder and 1 global exclusion",
         {25000, 50000}},
    };
    for (const Shape& shape : shapes) {
        CaseResult before;
        for (int n : shape.sizes) {
            CaseResult now = ReportCase(
                Thousands(n) + " lines, " + shape.label, {"view", shape.name, std::to_string(n)},
                runs, n == shape.sizes.back() ? " (aim: under 2 s and 500 MB)" : "");
            if (before.seconds > 0 && now.seconds > 0)
                std::printf("    twice the lines: time x%.2f, memory x%.2f\n",
                            now.seconds / before.seconds, now.peakMb / before.peakMb);
            before = now;
        }
    }
    ReportCase("35,001 lines, projects and 1 global exclusion", {"view", "exclusions1", "35001"},
               runs, " (aim: under 2 s)");
    for (int n : {1000, 2000})
        ReportCase(Thousands(n) + " lines, overlays each under the newer exclusions",
                   {"view", "overlays", std::to_string(n)}, runs, "");

    std::printf("map, resolving views whose lines overlap but cost little\n");
    struct Overlapping {
        const char* name;
        const char* label;
        std::vector<int> sizes;
        const char* aim = " (aim: resolved, well under 1 s)";
    };
    const Overlapping overlapping[] = {
        {"extensions", "one per file type, //depot/.../*.eN //ws/.../*.eN", {34, 120, 400}},
        {"source-extensions", "one per file type under src/ and 1 exclusion", {34, 120, 400}},
        {"projects-onto-root", "//depot/pN/... //ws/...", {34, 120, 400}},
        {"depot-into-folders", "//depot/... //ws/dN/...", {34, 120, 400}},
        {"nested",
         "each a level deeper",
         {34, 120, 400},
         " (aim: resolved; its lines and their lengths grow with the depth)"},
        {"overlays-onto-one", "overlays +//depot/pN/... //ws/common/...", {2000, 5000}},
        {"overlays-onto-one-exclusion", "overlays onto one folder and 1 global exclusion", {20001}},
    };
    for (const Overlapping& shape : overlapping) {
        CaseResult before;
        int beforeLines = 0;
        for (int n : shape.sizes) {
            CaseResult now = ReportCase(Thousands(n) + " lines, " + shape.label,
                                        {"view", shape.name, std::to_string(n)}, runs, shape.aim);
            if (before.seconds > 0 && now.seconds > 0)
                std::printf("    x%.1f the lines: time x%.2f, memory x%.2f\n",
                            double(n) / beforeLines, now.seconds / before.seconds,
                            now.peakMb / before.peakMb);
            before = now;
            beforeLines = n;
        }
    }

    std::printf("map, crafted views: how soon they end\n");
    ReportCase("24 lines, the slow input of the fuzzing (12 pairs that cannot meet)",
               {"view", "crafted-apart", "24"}, runs, " (aim: resolved, under 1 s)");
    // Each crafted pair stays within its own allowance, so a dozen of them resolve; a thousand
    // add up to the work ceiling of a resolution (about seven seconds of CPU on an idle machine)
    // and end there with the error, as does a view whose resolution would make too many lines.
    ReportCase("24 lines, 12 crafted pairs", {"view", "crafted", "24"}, runs,
               " (aim: resolved, each pair within its allowance, under 1 s)");
    ReportCase("2,000 lines, 1,000 crafted pairs", {"view", "crafted", "2000"}, runs,
               " (aim: the error at the work ceiling, under 10 s)");
    ReportCase("2,000 mixed lines, crafted pairs among project lines and exclusions",
               {"view", "mixed-crafted", "2000"}, runs,
               " (aim: the error at the work ceiling, under 10 s)");
    ReportCase("11,000 lines, projects under 1,000 global exclusions (20 million lines resolved)",
               {"view", "exclusions1000", "11000"}, runs,
               " (aim: the error at a ceiling, under 10 s and 1.5 GB)");

    CompareCostPerUnit(runs);

    std::printf("map, joining a protections table with a mixed view (the join alone)\n");
    for (int p : {500, 1000, 2000}) {
        const std::string first = std::to_string(p), second = std::to_string(p * 5 / 2);
        const std::string size = Thousands(p) + " x " + Thousands(p * 5 / 2);
        CaseResult plain =
            ReportCase(size + ", no translation first", {"join", first, second}, runs, "");
        CaseResult searched = ReportCase(size + ", after a translation on the view",
                                         {"join", first, second, "translate"}, runs, "");
        const bool same = plain.last.ok && searched.last.ok &&
                          plain.last.digest == searched.last.digest &&
                          plain.last.lines == searched.last.lines;
        std::printf("    checked: %s\n", same ? "the same lines either way" : "NOT the same lines");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--case") return RunCaseHere(argc, argv);
    bench::UseScratch("map_bench");
    if (argc > 1 && std::string(argv[1]) == "--cost-per-unit") {
        bench::PrintMachine("map_bench: CPU per unit of counted map work");
        CompareCostPerUnit(bench::PairsOr(3));
        return 0;
    }
    bench::PrintMachine("map_bench: MapApi against a Python reference and its own plain forms");
    const char* sample = std::getenv("MAP_BENCH_PYTHON_PATHS");
    CompareTranslate(sample ? size_t(std::atol(sample)) : 20000);
    CompareJoin();
    CompareLongMatch();
    CompareLargeViews();
    return 0;
}
