#pragma once

#include <numbers>

namespace orb::internal {

constexpr double kDegree = std::numbers::pi / 180;

// The flattening of an ellipsoid stored either as the flattening itself or as its inverse
// (values above 1).
inline double flatteningOf(double stored) {
    return stored > 1 ? 1 / stored : stored;
}

}  // namespace orb::internal
