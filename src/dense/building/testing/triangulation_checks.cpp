/*
 * Judges a triangulation from its vertex and triangle arrays alone. triangulationFault walks the
 * triangles and stops at the first structural fault; emptyCircleViolations and doubledArea then
 * measure the geometry. These two use vertex indices unchecked, and the in-circle sign flips for a
 * clockwise triangle, so their results mean something only once triangulationFault has returned an
 * empty string.
 */
#include "dense/building/testing/triangulation_checks.h"

#include <cmath>
#include <sstream>

#include "numeric/orientation.h"

namespace orb::testing {

std::string triangulationFault(const GroundTriangulation& tri) {
    const auto& tris = tri.triangles();
    const auto& verts = tri.vertices();
    const auto n = static_cast<std::int64_t>(verts.size());
    for (std::size_t t = 0; t < tris.size(); ++t) {
        const GroundTriangle& g = tris[t];
        std::ostringstream where;
        where << "triangle " << t << ": ";
        // Must precede the vertex lookups below, which would otherwise read outside the array.
        for (int i = 0; i < 3; ++i) {
            if (g.v[i] < 0 || g.v[i] >= n) {
                return where.str() + "vertex index out of range";
            }
        }
        const auto& a = verts[static_cast<std::size_t>(g.v[0])];
        const auto& b = verts[static_cast<std::size_t>(g.v[1])];
        const auto& c = verts[static_cast<std::size_t>(g.v[2])];
        // Only x and y matter here, not the height. A zero orientation, meaning three collinear or
        // coinciding vertices, is a fault too.
        if (orientation2d(vector2<float>{a.x, a.y}, vector2<float>{b.x, b.y},
                          vector2<float>{c.x, c.y}) >= 0) {
            return where.str() + "not counter-clockwise";
        }
        for (int i = 0; i < 3; ++i) {
            const GroundTriangle::Link l = g.adjacent[i];
            // A negative triangle index marks a hull edge, which has no neighbour to compare with;
            // its edge index must then be exactly -1.
            if (l.triangle < 0) {
                if (l.edge != -1) {
                    return where.str() + "hull edge with an edge index";
                }
                continue;
            }
            if (static_cast<std::size_t>(l.triangle) >= tris.size() || l.edge < 0 || l.edge > 2) {
                return where.str() + "link out of range";
            }
            const GroundTriangle& o = tris[static_cast<std::size_t>(l.triangle)];
            if (o.adjacent[l.edge].triangle != static_cast<std::int32_t>(t) ||
                o.adjacent[l.edge].edge != i) {
                return where.str() + "link not mirrored";
            }
            // Edge i runs from v[i] to v[(i + 1) % 3], and the neighbour must run it backwards: if
            // edge 0 here goes from vertex 4 to 7, the linked edge there goes from 7 to 4.
            if (o.v[l.edge] != g.v[(i + 1) % 3] || o.v[(l.edge + 1) % 3] != g.v[i]) {
                return where.str() + "neighbour does not share the edge";
            }
        }
    }
    return {};
}

int exactInCircle(const vector3<float>& a, const vector3<float>& b, const vector3<float>& c,
                  const vector3<float>& p) {
    // A loose double filter first (a thousand times Shewchuk's bound), exact arithmetic otherwise.
    {
        const double ax = double(a.x) - p.x, ay = double(a.y) - p.y;
        const double bx = double(b.x) - p.x, by = double(b.y) - p.y;
        const double cx = double(c.x) - p.x, cy = double(c.y) - p.y;
        const double al = ax * ax + ay * ay, bl = bx * bx + by * by, cl = cx * cx + cy * cy;
        const double det =
            al * (bx * cy - cx * by) + bl * (cx * ay - ax * cy) + cl * (ax * by - bx * ay);
        // The same sum as det with absolute values, so it scales with the rounding error det can
        // carry. When det is small against it, as for nearly cocircular points, the sign is left
        // to the exact path.
        const double perm = (std::fabs(bx * cy) + std::fabs(cx * by)) * al +
                            (std::fabs(cx * ay) + std::fabs(ax * cy)) * bl +
                            (std::fabs(ax * by) + std::fabs(bx * ay)) * cl;
        if (std::fabs(det) > 1e-12 * perm) {
            return det > 0 ? 1 : -1;
        }
    }
    // The 4x4 lifted determinant expanded along the lifted column, on absolute coordinates.
    auto r = [](float v) { return toRational(v); };
    auto crossR = [&](const vector3<float>& u, const vector3<float>& v, const vector3<float>& w) {
        return (r(v.x) - r(u.x)) * (r(w.y) - r(u.y)) - (r(v.y) - r(u.y)) * (r(w.x) - r(u.x));
    };
    auto lift = [&](const vector3<float>& u) { return r(u.x) * r(u.x) + r(u.y) * r(u.y); };
    // For a (0,0), b (1,0), c (0,1) and p (1,1), all on one circle, the terms are 0 + 1 + 1 - 2 =
    // 0. Moving p to (0.5,0.5) gives 0 + 0.5 + 0.5 - 0.5 = 0.5, so the result is +1.
    const ExactRational det = lift(a) * crossR(b, c, p) - lift(b) * crossR(a, c, p) +
                              lift(c) * crossR(a, b, p) - lift(p) * crossR(a, b, c);
    return det > 0 ? 1 : (det < 0 ? -1 : 0);
}

std::uint64_t emptyCircleViolations(const GroundTriangulation& tri) {
    std::uint64_t bad = 0;
    const auto& verts = tri.vertices();
    for (const GroundTriangle& g : tri.triangles()) {
        const auto& a = verts[static_cast<std::size_t>(g.v[0])];
        const auto& b = verts[static_cast<std::size_t>(g.v[1])];
        const auto& c = verts[static_cast<std::size_t>(g.v[2])];
        // The triangle's own corners are not skipped: their determinant is exactly 0, as for any
        // other vertex on the circle, so they do not count.
        for (const auto& p : verts) {
            if (exactInCircle(a, b, c, p) > 0) {
                ++bad;
            }
        }
    }
    return bad;
}

double doubledArea(const GroundTriangulation& tri) {
    double sum = 0.0;
    const auto& verts = tri.vertices();
    for (const GroundTriangle& g : tri.triangles()) {
        sum += GroundTriangulation::cross(verts[static_cast<std::size_t>(g.v[0])],
                                          verts[static_cast<std::size_t>(g.v[1])],
                                          verts[static_cast<std::size_t>(g.v[2])]);
    }
    return sum;
}

}  // namespace orb::testing
