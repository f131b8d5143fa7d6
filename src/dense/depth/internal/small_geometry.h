#pragma once

// Small vector helpers that the depth-map geometry shares.

#include "foundation/vector.h"

namespace orb::internal {

// v / |v|, or the zero vector when |v| is below 1e-20.
inline vector3<double> unitOrZero(const vector3<double>& v) {
    const double n = v.norm();
    return n < 1e-20 ? vector3<double>() : v / n;
}

inline vector3<double> toDouble(const vector3<float>& p) {
    return {p.x, p.y, p.z};
}

}  // namespace orb::internal
