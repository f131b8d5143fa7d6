/*
 * Finds the nearest point of a segment by projecting onto its line, and the nearest segment of a
 * polyline by running that over each segment in order.
 */
#include "foundation/polyline_distance.h"

#include <cstddef>
#include <limits>

namespace orb {

double pointToSegmentDistance(const vector2<double>& p, const vector2<double>& a,
                              const vector2<double>& b) {
    const vector2<double> ab = b - a;
    const double lengthSquared = ab.norm2();
    // Equal ends would make the division below 0/0, and a NaN t would slip past both range tests.
    if (lengthSquared == 0) {
        return (p - a).norm();
    }
    // Position of the perpendicular's foot along ab: for p (13, -4) and ab from (0, 0) to (10, 0),
    // t is 1.3, so b is nearest, at distance 5.
    const double t = ab.dot(p - a) / lengthSquared;
    if (t < 0) {
        return (p - a).norm();
    }
    if (t > 1) {
        return (p - b).norm();
    }
    return (p - (a + ab * t)).norm();
}

double distanceToPolyline(const std::vector<vector2<double>>& polyline, const vector2<double>& p,
                          int& segmentIndex, bool closed) {
    segmentIndex = -1;
    const std::size_t n = polyline.size();
    if (n == 0) {
        return std::numeric_limits<double>::max();
    }
    if (n == 1) {
        return (p - polyline[0]).norm();
    }
    double best = std::numeric_limits<double>::max();
    const std::size_t segments = closed ? n : n - 1;
    for (std::size_t k = 0; k < segments; ++k) {
        // The modulo wraps only when closed: with n = 3, k = 2 joins vertex 2 to vertex 0.
        const double d = pointToSegmentDistance(p, polyline[k], polyline[(k + 1) % n]);
        if (d < best) {
            best = d;
            segmentIndex = static_cast<int>(k);
        }
    }
    return best;
}

double distanceToPolylineNoIndex(const std::vector<vector2<double>>& polyline,
                                 const vector2<double>& p, bool closed) {
    int ignored;
    return distanceToPolyline(polyline, p, ignored, closed);
}

}  // namespace orb
