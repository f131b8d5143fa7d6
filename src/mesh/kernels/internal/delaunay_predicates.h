#pragma once

// Exact predicates on integer grid points for the height-grid triangulation. Coordinates must lie
// in [0, 2^30), so that every product fits its integer type.

#include <cstdint>

#include "mesh/kernels/delaunay_triangulation.h"

namespace orb::internal {

// (b - a) x (p - a): positive when p lies left of the line a -> b (positive orientation), zero on
// it.
inline std::int64_t orientation(const GridPoint& a, const GridPoint& b, const GridPoint& p) {
    return std::int64_t(b.x - a.x) * (p.y - a.y) - std::int64_t(b.y - a.y) * (p.x - a.x);
}

// Whether p lies strictly inside the circle through a, b, c (positively oriented): the sign of
// the determinant of rows (x, y, x² + y², 1) of a, b, c and p, taken relative to p. Points on the
// circle give false.
inline bool inCircle(const GridPoint& a, const GridPoint& b, const GridPoint& c,
                     const GridPoint& p) {
    using Wide = __int128;
    const std::int64_t adx = a.x - p.x, ady = a.y - p.y;
    const std::int64_t bdx = b.x - p.x, bdy = b.y - p.y;
    const std::int64_t cdx = c.x - p.x, cdy = c.y - p.y;
    const Wide alift = adx * adx + ady * ady;
    const Wide blift = bdx * bdx + bdy * bdy;
    const Wide clift = cdx * cdx + cdy * cdy;
    const Wide det = alift * (bdx * cdy - cdx * bdy) + blift * (cdx * ady - adx * cdy) +
                     clift * (adx * bdy - bdx * ady);
    return det > 0;
}

}  // namespace orb::internal
