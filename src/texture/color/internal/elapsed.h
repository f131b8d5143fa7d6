#pragma once

// Wall-clock seconds of the colour correction's console lines, never negative.

#include <algorithm>
#include <chrono>

namespace orb::internal {

using ColorClock = std::chrono::steady_clock;

inline double colorSecondsSince(ColorClock::time_point start) {
    return std::max(0.0, std::chrono::duration<double>(ColorClock::now() - start).count());
}

}  // namespace orb::internal
