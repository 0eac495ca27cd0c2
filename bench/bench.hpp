#pragma once
// Shared pieces of the benchmark program.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Without a target the figures are a baseline for others.
inline void report(const std::string& name, const std::vector<double>& ms, std::optional<double> target_ms) {
    const double median = percentile(ms, 0.5);
    std::printf("%-44s median %8.3f ms  p90 %8.3f ms  min %8.3f ms  (n=%zu", name.c_str(), median, percentile(ms, 0.9),
                percentile(ms, 0), ms.size());
    if (target_ms) std::printf(", target < %.3f ms: %s", *target_ms, median < *target_ms ? "met" : "MISSED");
    std::printf(")\n");
    std::fflush(stdout);
}

// Each returns false when it could not run.
bool run_render_bench();
bool run_mcp_bench();
bool run_json_bench();
bool run_start_bench();

}  // namespace bench
