// How our benchmarks time: a steady clock, and the median of the rounds as the reported figure
// (a median shrugs off the rounds a busy neighbour slows, as a fastest-of would not, and stays
// honest about the usual speed). Shared by bench/ and the tool's bench command.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace xelo::timing {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace xelo::timing
