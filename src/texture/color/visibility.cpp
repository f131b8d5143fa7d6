#include "texture/color/internal/visibility.h"

#include <cstdint>

namespace orb::internal {

bool seenInDepth(const Calibration& calibration, const typed_image<float>& depth,
                 const vector3<double>& q, vector2<double>& pixel) {
    // Not just the frame and fisheye types: a spherical camera's depth render also leaves out
    // every face behind it, so a point there would be compared with unrelated depths.
    if (!(q.z > 0)) {
        return false;
    }
    const vector2<double> p = calibration.project(q);
    const double w = static_cast<double>(depth.width);
    const double h = static_cast<double>(depth.height);
    // Also refuses a not-a-number position.
    if (!(p.x >= 0 && p.y >= 0 && p.x <= w && p.y <= h)) {
        return false;
    }
    const auto c = static_cast<std::uint64_t>(p.x);
    const auto r = static_cast<std::uint64_t>(p.y);
    if (c + 1 >= depth.width || r + 1 >= depth.height) {
        return false;
    }
    const float* row0 = depth.data + r * depth.stride + c * depth.channels;
    const float* row1 = row0 + depth.stride;
    const double d00 = row0[0], d10 = row0[depth.channels], d01 = row1[0],
                 d11 = row1[depth.channels];
    if (d00 == 0 || d10 == 0 || d01 == 0 || d11 == 0) {
        return false;
    }
    const double fu = p.x - static_cast<double>(c);
    const double fv = p.y - static_cast<double>(r);
    const double surface =
        d00 * (1 - fu) * (1 - fv) + d10 * fu * (1 - fv) + d01 * (1 - fu) * fv + d11 * fu * fv;
    if (q.z * 0.9999 > surface) {
        return false;
    }
    pixel = p;
    return true;
}

}  // namespace orb::internal
