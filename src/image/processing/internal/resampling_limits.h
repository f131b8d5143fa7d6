#pragma once

namespace orb::internal {

// Distance (in pixels) below which a partial source column or row is dropped by area resampling.
constexpr double kAreaRemainderTolerance = 0.001;
// Largest integer below which every float sum of integers is exact.
constexpr double kFloatExactLimit = 16777216.0;  // 2^24

}  // namespace orb::internal
