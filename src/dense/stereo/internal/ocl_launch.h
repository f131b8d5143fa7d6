#pragma once

// Launch-size arithmetic shared by the stereo kernel groups.

namespace orb::internal {

// value rounded up to a multiple of `multiple` (> 0); value >= 0.
constexpr int roundUpToMultiple(int value, int multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace orb::internal
