#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace orb {

// Console output as usual, plus the figures of every successful run kept by benchmark name (in the
// run's own time unit), so a benchmark's main can print the ratio of our code to its peer after
// the runs.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                const std::string name = r.benchmark_name();
                times[name] = r.GetAdjustedRealTime();
                cpuTimes[name] = r.GetAdjustedCPUTime();
                threads[name] = r.threads;
                if (r.memory_result != nullptr) {
                    // The memory pass makes at most 16 calls (Google Benchmark's rule).
                    const double calls =
                        static_cast<double>(std::min<benchmark::IterationCount>(16, r.iterations));
                    peakBytes[name] = static_cast<double>(r.memory_result->max_bytes_used);
                    bytesPerCall[name] =
                        static_cast<double>(r.memory_result->total_allocated_bytes) / calls;
                }
                for (const auto& [key, counter] : r.counters) {
                    counters[name][key] = counter.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Time of the named run, or a negative value when it did not run (filtered out).
    double time(const std::string& name) const {
        const auto it = times.find(name);
        return it == times.end() ? -1.0 : it->second;
    }

    // Prints "label: ours X, peer Y, ratio R" when both runs are known.
    void printRatio(const char* label, const std::string& ours, const std::string& peer) const {
        const double a = time(ours), b = time(peer);
        if (a >= 0 && b > 0) {
            std::printf("%s: ours %.4g, peer %.4g, ratio %.2f\n", label, a, b, a / b);
        }
    }

    std::map<std::string, double> times;     // real time per iteration
    std::map<std::string, double> cpuTimes;  // processor time of the calling thread per iteration
    std::map<std::string, int> threads;      // concurrent callers of the run
    std::map<std::string, std::map<std::string, double>> counters;  // user counters, final values
    // With a memory manager registered (fair_comparison.h): the most heap held at once during
    // the run's memory pass, and the bytes allocated per call in it.
    std::map<std::string, double> peakBytes;
    std::map<std::string, double> bytesPerCall;
};

}  // namespace orb
