// RatioReporter: the console reporter of a benchmark that compares itself with a baseline run in
// the same process; it keeps each benchmark's time per iteration so that main can print ratios.
// PairedRuns: min and median of repeated runs of a measured side beside its baseline.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // The time of the benchmark of that name whatever its full name adds ("/min_time:3.000"),
    // or 0 when it did not run.
    double TimeOf(const std::string& name) const {
        for (const auto& [full, time] : times)
            if (full == name || full.rfind(name + "/", 0) == 0) return time;
        return 0;
    }
    // Prints "what: <baseline time / our time>" when both ran.
    void PrintRatio(const char* what, const std::string& baseline, const std::string& ours) const {
        double b = TimeOf(baseline), o = TimeOf(ours);
        if (b > 0 && o > 0) std::printf("%s: %.3f\n", what, b / o);
    }
    // Time per iteration by full benchmark name, in the benchmark's time unit.
    std::map<std::string, double> times;
};

// The seconds of a measured side and of its baseline, run by run, so that each ratio is taken
// from one pair of runs made one after the other.
class PairedRuns {
public:
    void Add(double measured, double baseline) {
        this->measured.push_back(measured);
        this->baseline.push_back(baseline);
        ratios.push_back(measured > 0 ? baseline / measured : 0);
    }
    // Min and median of each side (in milliseconds) and of the ratio baseline/measured (1.0:
    // as fast as the baseline).
    void Print(const char* label, const char* aim = "") const {
        if (ratios.empty()) return;
        std::printf(
            "%s: measured min %.1f median %.1f ms; baseline min %.1f median %.1f ms; "
            "ratio baseline/measured min %.2f median %.2f (%zu runs)%s\n",
            label, Min(measured) * 1e3, Median(measured) * 1e3, Min(baseline) * 1e3,
            Median(baseline) * 1e3, Min(ratios), Median(ratios), ratios.size(), aim);
    }

private:
    static double Min(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    std::vector<double> measured, baseline, ratios;
};
