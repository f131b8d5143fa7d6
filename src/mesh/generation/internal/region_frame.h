#pragma once

// What the surface builders share about the region box they build in: its unset state and its
// rotation made orthonormal per column.

#include <cmath>
#include <stdexcept>

#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb::internal {

// A region size of exactly (0, 0, 0) means no region.
inline bool isUnsetRegion(const vector3<double>& size) {
    return size.x == 0 && size.y == 0 && size.z == 0;
}

// Fails: "Empty region" for an unset region.
inline void requireRegion(const vector3<double>& size) {
    if (isUnsetRegion(size)) {
        throw std::runtime_error("Empty region");
    }
}

// The columns of m made unit length; a zero column stays zero.
inline Matrix3x3 unitColumns(const Matrix3x3& m) {
    Matrix3x3 out = m;
    for (int c = 0; c < 3; ++c) {
        const double len = std::sqrt(m(0, c) * m(0, c) + m(1, c) * m(1, c) + m(2, c) * m(2, c));
        for (int r = 0; r < 3; ++r) {
            out(r, c) = len > 0 ? m(r, c) / len : 0.0;
        }
    }
    return out;
}

}  // namespace orb::internal
