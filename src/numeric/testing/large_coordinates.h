#pragma once

// Where survey coordinates put a small site: a UTM easting and northing, and the Earth's centre
// seen from mid-latitudes (geocentric), with the site sizes the georeferencing tests run through,
// half a metre to five kilometres, so a site can be a millionth of its coordinates' size; and a
// site of four points on one line there, paired with a plane, for the collinearity thresholds.
// Header-only, used by tests alone.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "foundation/vector.h"
#include "numeric/similarity_transform.h"

namespace orb {
namespace testing {

struct LargeOrigin {
    const char* name;
    vector3<double> at;
};

inline const LargeOrigin kLargeOrigins[] = {
    {"UTM", {500000, 5000000, 200}},
    {"geocentric", {4202000.5, 171000.25, 4778000.75}},
};

inline constexpr double kSiteSizes[] = {0.5, 5, 50, 500, 5000};

// Four points of a site `size` long on one line at `origin` (along d, horizontal), moved off it
// by ±offLine times the resolution of the line's coordinates (along n, horizontal, square to d),
// paired with a plane: the trapezoid of the same steps along and across in a chunk's own frame.
// The off-line spread is then 4 offLine² against the floor of 12 squared resolutions
// (similarity_transform.h): offLine's threshold is sqrt(3).
struct LineAndPlane {
    std::vector<double> line, plane;
    double resolution = 0;  // kSimilarityResolutionUlps units of rounding of the line's points

    LineAndPlane(const vector3<double>& origin, double size, double offLine) {
        const double along[4] = {-1.5, -0.5, 0.5, 1.5};
        const double across[4] = {1, -1, -1, 1};
        const double d[3] = {0.6, 0.8, 0};
        const double n[3] = {-0.8, 0.6, 0};
        const double o[3] = {origin.x, origin.y, origin.z};
        double largest = 0;
        for (int i = 0; i < 4; ++i) {
            plane.insert(plane.end(), {along[i], across[i], 0});
            for (int c = 0; c < 3; ++c) {
                line.push_back(o[c] + size / 3 * along[i] * d[c]);
                largest = std::max(largest, std::fabs(line.back()));
            }
        }
        resolution = kSimilarityResolutionUlps * std::numeric_limits<double>::epsilon() * largest;
        for (int i = 0; i < 4; ++i) {
            for (int c = 0; c < 3; ++c) {
                line[3 * i + c] += offLine * resolution * across[i] * n[c];
            }
        }
    }
};

}  // namespace testing
}  // namespace orb
