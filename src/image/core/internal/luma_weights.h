#pragma once

namespace orb::internal {

// Weights of the intensity derived from colour (ITU-R BT.709 luma), applied in this order.
constexpr double kWeightR = 0.212671;
constexpr double kWeightG = 0.71516;
constexpr double kWeightB = 0.072169;

}  // namespace orb::internal
