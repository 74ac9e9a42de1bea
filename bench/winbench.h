#pragma once
// What the benchmarks under Wine share: their clock and the fastest of several timed runs.

#include <algorithm>
#include <chrono>

namespace winbench {

using Clock = std::chrono::steady_clock;

inline double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The fastest of runs calls of pass, in milliseconds.
template <typename Pass>
double Fastest(int runs, Pass pass) {
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        pass();
        best = std::min(best, Milliseconds(Clock::now() - start));
    }
    return best;
}

}  // namespace winbench
