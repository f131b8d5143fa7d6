#pragma once

// This system's camera matrices and frame lenses in OpenCV's conventions, for the peer oracles.
// Include only from a testing/*.cpp that already includes OpenCV's core header.

#include <opencv2/core.hpp>

#include "camera/calibration.h"
#include "foundation/matrix.h"

namespace orb::testing {

// A camera matrix in OpenCV's convention (pixel centres on integers) from one in ours.
inline cv::Matx33d opencvCameraMatrix(const Matrix3x3& k) {
    return {k(0, 0), k(0, 1), k(0, 2) - 0.5, k(1, 0), k(1, 1), k(1, 2) - 0.5, 0, 0, 1};
}

// A frame lens's coefficients in OpenCV's order k1 k2 q1 q2 k3 k4 k5 k6 t1 t2 t3 t4 (k4 to k6
// form the rational model's denominator, unused here). This system's p1 weighs 3x^2 + y^2,
// which is OpenCV's p2.
inline cv::Mat opencvFrameDistortion(const Calibration& c) {
    return (cv::Mat_<double>(1, 12) << c.k1, c.k2, c.p2, c.p1, c.k3, 0, 0, 0, c.s1, 0, c.s2, 0);
}

}  // namespace orb::testing
