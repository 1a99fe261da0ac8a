// RatioReporter: the console reporter of a benchmark that compares itself with a baseline run in
// the same process; it keeps each benchmark's time per iteration so that main can print ratios.
#pragma once

#include <benchmark/benchmark.h>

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
    // Time per iteration by full benchmark name, in the benchmark's time unit.
    std::map<std::string, double> times;
};
