/*
 * Reduces each polyline in one template, simplifyOne, which trims closing points of a ring, then
 * splits index spans on a stack and emits kept points in input order. The float functions treat
 * their input as a ring and turn results under three points into nothing; the double one passes
 * its flag through and returns the template's result as it is, which can be two points.
 */
#include "numeric/polyline_simplify.h"

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace orb {

namespace {

// Counts are handled as signed 32-bit values throughout, as the span indices are.
template <class T>
std::vector<vector2<T>> simplifyOne(const std::vector<vector2<T>>& pts, bool ring, T tolerance) {
    const auto n = static_cast<std::int32_t>(pts.size());
    if (n <= 2) {
        return {};
    }
    const T tolerance2 = tolerance * tolerance;
    std::int32_t d = n - 1;
    if (ring) {
        // d starts at n - 1 >= 2 and stops at 2 at the lowest, so pts[d] stays in range. A square
        // with its first point repeated (n = 5) drops d from 4 to 3.
        for (;;) {
            const T dx = pts[d].x - pts[0].x;
            const T dy = pts[d].y - pts[0].y;
            if (dx * dx + dy * dy > tolerance2) {
                break;
            }
            if (d == 2) {
                return {};  // dropping this closing point would leave two points
            }
            --d;
        }
    }

    std::vector<vector2<T>> out;
    out.push_back(pts[0]);
    std::vector<std::pair<std::int32_t, std::int32_t>> spans;
    spans.emplace_back(0, d);
    while (!spans.empty()) {
        const auto [f, l] = spans.back();
        spans.pop_back();
        if (l > f + 1) {
            const T dx = pts[l].x - pts[f].x;
            const T dy = pts[l].y - pts[f].y;
            std::int32_t farthest = f + 1;
            // Below every possible key, so the first interior point is taken even when all keys
            // are 0.
            T best = -1;
            for (std::int32_t i = f + 1; i < l; ++i) {
                const T c = (pts[i].y - pts[f].y) * dx - (pts[i].x - pts[f].x) * dy;
                // Squares for double, magnitudes for float: both pick the first largest.
                const T key = std::is_same_v<T, double> ? c * c : std::fabs(c);
                if (key > best) {
                    best = key;
                    farthest = i;
                }
            }
            const T c = (pts[farthest].y - pts[f].y) * dx - (pts[farthest].x - pts[f].x) * dy;
            // c is the distance from the line times the chord length, so comparing squares needs
            // neither root nor division. For (0,0), (1,1), (2,0) with tolerance 1, c = 2 and 4 > 4
            // fails, so the middle point goes. Coinciding ends make both sides 0 and the span is
            // not split.
            if (c * c > (dx * dx + dy * dy) * tolerance2) {
                spans.emplace_back(farthest, l);
                spans.emplace_back(f, farthest);  // popped first: output stays in input order
                continue;
            }
        }
        // Only the far end is written: the near end was already written by the span before, or as
        // pts[0].
        out.push_back(pts[l]);
    }
    return out;
}

}  // namespace

std::vector<std::vector<vector2<float>>> simplifyPolyline(
    const std::vector<std::vector<vector2<float>>>& polylines, float tolerance) {
    std::vector<std::vector<vector2<float>>> out;
    for (const auto& polyline : polylines) {
        auto simplified = simplifyPolylineCore(polyline, tolerance);
        if (simplified.size() >= 3) {
            out.push_back(std::move(simplified));
        }
    }
    return out;
}

std::vector<vector2<float>> simplifyPolylineCore(const std::vector<vector2<float>>& polyline,
                                                 float tolerance) {
    auto out = simplifyOne(polyline, true, tolerance);
    if (out.size() < 3) {
        out.clear();
    }
    return out;
}

std::vector<vector2<double>> simplifyPolylineDouble(const std::vector<vector2<double>>& polyline,
                                                    bool closed, double tolerance) {
    return simplifyOne(polyline, closed, tolerance);
}

}  // namespace orb
