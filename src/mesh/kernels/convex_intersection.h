#pragma once

// Whether the convex hulls of two finite 3D point sets intersect, by the Gilbert-Johnson-Keerthi
// iteration on their Minkowski difference (at most 1000 iterations). The dense-cloud builder asks
// it whether two cameras' view frusta overlap and whether a frustum meets the region's box.
//
// Only the hulls matter: points may come in any order and repeat. Arithmetic is in doubles
// without tolerances, so hulls that only touch (share a face, an edge or a point) may be reported
// either way.
//
// Threads: pure functions of their arguments; any number of threads may call them at once.

#include <vector>

#include "foundation/vector.h"

namespace orb {

// True when the hulls of the two sets are found to intersect; false when they are separated, when
// 1000 iterations pass without a decision, or when either set is empty (an empty hull meets
// nothing).
[[nodiscard]] bool convexSetsIntersect(const std::vector<vector3<double>>& first,
                                       const std::vector<vector3<double>>& second);

// The point of the set with the largest dot product with v; of equal ones the earlier. The zero
// vector for an empty set.
vector3<double> supportPoint(const std::vector<vector3<double>>& set, const vector3<double>& v);

}  // namespace orb
