#pragma once

// Wall-clock seconds since a start, for the meshers' timing lines; never below 0.

#include <algorithm>
#include <chrono>

namespace orb::internal {

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    return std::max(0.0, d.count());
}

}  // namespace orb::internal
