#pragma once

#include "foundation/vector.h"

namespace orb::internal {

// A single-precision vector in double precision (exact).
inline vector3<double> widen(const vector3<float>& v) {
    return {v.x, v.y, v.z};
}

}  // namespace orb::internal
