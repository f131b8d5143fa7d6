#pragma once

namespace orb::internal {

// Lengths and areas below this count as zero: a vector this short has no direction.
constexpr double kTiny = 1e-20;

}  // namespace orb::internal
