#pragma once

#include "foundation/vector.h"

namespace orb::internal {

// Vectors shorter than this normalise to zero.
constexpr double kTinyLength = 1e-20;

// v scaled to length 1, or the zero vector when v is shorter than kTinyLength.
inline vector3<double> unit(const vector3<double>& v) {
    const double n = v.norm();
    return n < kTinyLength ? vector3<double>() : v / n;
}

}  // namespace orb::internal
