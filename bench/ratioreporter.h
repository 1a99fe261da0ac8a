// What every benchmark prints, the same way: the machine it ran on (processors and load), and for
// each comparison of a measured side with its baseline both sides' min and median, the min and
// median of the ratio baseline/measured taken pair by pair, and what was checked of the outputs.
// PairedRuns runs the two sides one after the other, alternating which goes first, so that a
// change of load on the shared machine falls on both.
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The wall and CPU seconds of one run of a side; a negative wall time marks a failed run, a
// negative CPU time one whose CPU time was not measured.
struct Timing {
    double wall = -1;
    double cpu = -1;
    bool Ok() const { return wall >= 0; }
};

// The CPU seconds this process has used so far (all its threads).
inline double ProcessCpu() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Times a block of work: Stop() gives the wall and CPU seconds since the start.
class Stopwatch {
public:
    Stopwatch() : cpu(ProcessCpu()), start(std::chrono::steady_clock::now()) {}
    Timing Stop() const {
        Timing t;
        t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        t.cpu = ProcessCpu() - cpu;
        return t;
    }

private:
    double cpu;
    std::chrono::steady_clock::time_point start;
};

// The first line of a benchmark's output: what it is and the machine's state as it starts.
inline void PrintMachine(const char* name) {
    char load[128] = "?";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(load, sizeof load, f)) std::snprintf(load, sizeof load, "?");
        std::fclose(f);
    }
    std::string text = load;
    // The three averages only, not the run queue and the last process.
    size_t cut = 0;
    for (int fields = 0; fields < 3 && cut != std::string::npos; fields++)
        cut = text.find(' ', cut ? cut + 1 : 0);
    if (cut != std::string::npos) text.resize(cut);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::printf("== %s: nproc %ld, load average %s\n", name, sysconf(_SC_NPROCESSORS_ONLN),
                text.c_str());
    std::fflush(stdout);
}

// Seconds as a short text in a unit that fits them.
inline std::string FormatSeconds(double s) {
    char text[32];
    if (s < 1e-3)
        std::snprintf(text, sizeof text, "%.2f us", s * 1e6);
    else if (s < 1)
        std::snprintf(text, sizeof text, "%.2f ms", s * 1e3);
    else
        std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

// A ratio with two significant digits at least, however small.
inline std::string FormatRatio(double r) {
    char text[32];
    std::snprintf(text, sizeof text, r >= 0.1 || r == 0 ? "%.2f" : "%.2g", r);
    return text;
}

inline double Min(std::vector<double> v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}
inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The runs of a measured side beside its baseline, pair by pair.
class PairedRuns {
public:
    explicit PairedRuns(std::string measuredName = "measured",
                        std::string baselineName = "baseline")
        : names{std::move(measuredName), std::move(baselineName)} {}

    // One pair of wall times, in seconds.
    void Add(double measured, double baseline) { Add(Timing{measured, -1}, Timing{baseline, -1}); }
    // One pair of runs; their CPU times are kept when both have one.
    void Add(Timing measured, Timing baseline) {
        if (cpuOnly) {
            wall.Add(measured.cpu, baseline.cpu);
            return;
        }
        wall.Add(measured.wall, baseline.wall);
        if (measured.cpu >= 0 && baseline.cpu >= 0) cpu.Add(measured.cpu, baseline.cpu);
    }

    // Compares CPU times alone: for a side whose wall time means little (a child process that
    // reports the CPU time of its work without its start).
    void CpuOnly() { cpuOnly = true; }

    // Runs pairs of the two sides (each a callable giving a Timing), the measured side first in
    // even pairs and the baseline first in odd ones. Stops at the first failed run and returns
    // false.
    template <class Measured, class Baseline>
    bool Run(int pairs, Measured measured, Baseline baseline) {
        for (int i = 0; i < pairs; i++) {
            Timing m, b;
            if (i % 2 == 0) {
                m = measured();
                if (m.Ok()) b = baseline();
            } else {
                b = baseline();
                if (b.Ok()) m = measured();
            }
            if (!m.Ok() || !b.Ok()) {
                failed = true;
                return false;
            }
            Add(m, b);
        }
        return true;
    }

    // A line printed under the figures: what the outputs were and how they were checked.
    void Note(std::string line) { notes.push_back(std::move(line)); }

    // Prints the label, then for wall (and CPU) time both sides' min and median and the ratio
    // baseline/measured (above 1: the measured side is faster), then the notes. aim is added to
    // the ratio's line.
    void Print(const std::string& label, const std::string& aim = "") const {
        std::printf("%s (%zu pairs, alternating; ratio = %s / %s%s)\n", label.c_str(),
                    wall.ratios.size(), names.second.c_str(), names.first.c_str(),
                    failed ? "; a run failed" : "");
        wall.Print(cpuOnly ? "cpu " : "wall", names, aim);
        cpu.Print("cpu ", names, "");
        for (const std::string& n : notes) std::printf("  %s\n", n.c_str());
        std::fflush(stdout);
    }

    size_t Pairs() const { return wall.ratios.size(); }
    double MedianRatio() const { return Median(wall.ratios); }
    // The median wall seconds of each side.
    double MedianMeasured() const { return Median(wall.measured); }
    double MedianBaseline() const { return Median(wall.baseline); }

private:
    struct Series {
        std::vector<double> measured, baseline, ratios;
        void Add(double m, double b) {
            measured.push_back(m);
            baseline.push_back(b);
            ratios.push_back(m > 0 ? b / m : 0);
        }
        void Print(const char* what, const std::pair<std::string, std::string>& names,
                   const std::string& aim) const {
            if (ratios.empty()) return;
            std::printf(
                "  %s: %s min %s, median %s | %s min %s, median %s | ratio min %s, "
                "median %s%s\n",
                what, names.first.c_str(), FormatSeconds(Min(measured)).c_str(),
                FormatSeconds(Median(measured)).c_str(), names.second.c_str(),
                FormatSeconds(Min(baseline)).c_str(), FormatSeconds(Median(baseline)).c_str(),
                FormatRatio(Min(ratios)).c_str(), FormatRatio(Median(ratios)).c_str(), aim.c_str());
        }
    };

    std::pair<std::string, std::string> names;
    Series wall, cpu;
    std::vector<std::string> notes;
    bool failed = false;
    bool cpuOnly = false;
};

// The number of pairs a benchmark runs: BENCH_PAIRS from the environment when it is at least 3,
// else the benchmark's own count.
inline int PairsOr(int count) {
    if (const char* v = std::getenv("BENCH_PAIRS")) {
        const int n = std::atoi(v);
        if (n >= 3) return n;
    }
    return count;
}

}  // namespace bench
