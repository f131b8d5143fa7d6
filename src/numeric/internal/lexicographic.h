#pragma once

#include "foundation/vector.h"

namespace orb::internal {

// Orders points by x, then by y: the sweep order of the contour scanlines.
inline bool lexLess(const vector2<double>& a, const vector2<double>& b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
}

}  // namespace orb::internal
