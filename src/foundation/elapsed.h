#pragma once

// Wall-clock seconds since a start, for the libraries' timing lines ("... done in <s> sec");
// never below 0.
// Threads: any thread (the steady clock is shared and monotonic).
// Fails: never; nothing here raises.

#include <algorithm>
#include <chrono>

namespace orb::internal {

using StageClock = std::chrono::steady_clock;

inline double secondsSince(StageClock::time_point start) {
    return std::max(0.0, std::chrono::duration<double>(StageClock::now() - start).count());
}

// The steady clock's reading in seconds (from an unspecified start): differences of two readings
// time a stage where a time_point is awkward to keep.
inline double stageClockSeconds() {
    return std::chrono::duration<double>(StageClock::now().time_since_epoch()).count();
}

}  // namespace orb::internal
