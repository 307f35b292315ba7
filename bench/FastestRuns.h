#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

// Console output plus the fastest repetition of every benchmark, for the ratios: the
// minimum is the time least disturbed by other work on the machine. Times are in the
// benchmarks' unit.
class CFastestRunsReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.aggregate_name == "min") m_times[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    double Time(const std::string& name) const {
        auto it = m_times.find(name);
        return it == m_times.end() ? 0.0 : it->second;
    }
    double Ratio(const std::string& slow, const std::string& fast) const {
        return Time(fast) > 0 ? Time(slow) / Time(fast) : 0.0;
    }

private:
    std::map<std::string, double> m_times;
};

inline double FastestOf(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

// Seven repetitions in the given unit, reported by their fastest.
#define FASTEST_OF_SEVEN_IN(function, unit)                                                                  \
    BENCHMARK(function)->Unit(unit)->Repetitions(7)->ComputeStatistics("min", FastestOf)->DisplayAggregatesOnly()

// Seven repetitions in milliseconds, reported by their fastest.
#define FASTEST_OF_SEVEN(function) FASTEST_OF_SEVEN_IN(function, benchmark::kMillisecond)

// Seven repetitions in microseconds, reported by their fastest.
#define FASTEST_OF_SEVEN_US(function) FASTEST_OF_SEVEN_IN(function, benchmark::kMicrosecond)

// Runs the benchmarks named on the command line through the reporter; false when an
// argument is not understood.
inline bool RunFastestRuns(int argc, char** argv, CFastestRunsReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}
