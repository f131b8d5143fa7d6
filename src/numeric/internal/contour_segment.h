#pragma once

#include <vector>

#include "foundation/vector.h"

namespace orb {

namespace contours {

// One contour line at one level. Created with std::make_shared and handed around as a
// std::shared_ptr; code that simplifies contours makes new segments rather than changing
// existing ones.
struct Segment {
    // The contour level of the line (elevation units).
    double value = 0.0;
    // The points in order along the line. A closed contour does not repeat its first point at
    // the end.
    std::vector<vector2<double>> vertices;
    // True for a closed contour (its last point connects back to the first; stored with type
    // "polygon"), false for an open line (type "polyline").
    bool polygon = false;
};

}  // namespace contours

}  // namespace orb
