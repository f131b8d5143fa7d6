#pragma once

// Test support: OpenCV's matrix decompositions as independent oracles, behind plain types.
// The functions throw std::logic_error when the tests were built without OpenCV; check
// opencvAvailable() first and skip.

#include <array>

namespace orb::testing {

bool opencvAvailable();
// cv::RQDecomp3x3: m = r q, row-major.
void opencvRqDecomposition(const std::array<double, 9>& m, std::array<double, 9>& r,
                           std::array<double, 9>& q);
// cv::decomposeProjectionMatrix of a 3x4 matrix: k (scaled so that k22 = 1), the rotation and
// the camera centre.
void opencvDecomposeProjection(const std::array<double, 12>& p, std::array<double, 9>& k,
                               std::array<double, 9>& rotation, std::array<double, 3>& centre);

}  // namespace orb::testing
