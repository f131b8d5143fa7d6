#pragma once

// The timing lines of the matching stages: wall-clock seconds since a start, never negative.

#include <algorithm>
#include <chrono>

namespace orb::internal {

using StageClock = std::chrono::steady_clock;

inline double secondsSince(StageClock::time_point start) {
    return std::max(0.0, std::chrono::duration<double>(StageClock::now() - start).count());
}

}  // namespace orb::internal
