#pragma once

// Checks of a ground triangulation for tests: structure (orientation, neighbour links) and the
// empty-circumcircle property, judged in exact arithmetic independently of the code under test.

#include <cstdint>
#include <string>

#include "dense/building/ground_triangulation.h"

namespace orb::testing {

// Empty when every triangle is counter-clockwise with positive area, and every neighbour link is
// mirrored by the neighbour and joins the same two vertices in opposite directions; otherwise a
// description of the first fault.
std::string triangulationFault(const GroundTriangulation& tri);

// Exact incircle determinant sign of p against the counter-clockwise a, b, c: +1 strictly inside.
int exactInCircle(const vector3<float>& a, const vector3<float>& b, const vector3<float>& c,
                  const vector3<float>& p);

// Number of (triangle, vertex) pairs where a vertex of the triangulation lies strictly inside a
// triangle's circumcircle (brute force over all pairs: for small sets).
std::uint64_t emptyCircleViolations(const GroundTriangulation& tri);

// Twice the summed area of all triangles, in double.
double doubledArea(const GroundTriangulation& tri);

}  // namespace orb::testing
