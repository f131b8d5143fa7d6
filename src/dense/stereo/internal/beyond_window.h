#pragma once

// The direct window sum of the stereo matcher's beyond-range judgement, exposed to its tests: the
// judgement compares it with box-aggregated census costs, which must give the same value.

#include <cstdint>

namespace orb {
class StereoCostCensus;
}

namespace orb::internal {

// The box aggregation's value for left pixel (x, y) of a W x H pair at disparity d, summed
// directly: the census costs capped at kBeyondCostCap over the kBeyondWindow square, rows and
// columns past the image replicated, a partner outside the right image at the cap.
std::uint32_t windowCensusCost(const StereoCostCensus& census, std::int64_t W, std::int64_t H,
                               std::int64_t x, std::int64_t y, std::int64_t d);

}  // namespace orb::internal
