#pragma once

// OpenCV (calib3d) as the independent oracle of the lens models, behind plain types: its headers
// are compiled once, in opencv_oracle.cpp. The test program defines ORB_HAVE_OPENCV when OpenCV
// was found; without it these functions throw std::logic_error, and the tests that need them skip
// with a message instead of calling them.

#include <vector>

#include "foundation/vector.h"

namespace orb {

namespace opencv_oracle {

// OpenCV's pinhole camera matrix [fx 0 cx; 0 fy cy; 0 0 1], in pixels.
struct CameraMatrix {
    double fx = 0, fy = 0, cx = 0, cy = 0;
};

// cv::projectPoints of camera-frame points with the identity pose; distortion in OpenCV's order
// (k1, k2, p1, p2[, k3 ...]).
std::vector<vector2<double>> projectPoints(const std::vector<vector3<double>>& points,
                                           const CameraMatrix& K,
                                           const std::vector<double>& distortion);

// cv::fisheye::projectPoints of camera-frame points with the identity pose: the equidistant
// projection with the angle polynomial k1 ... k4.
std::vector<vector2<double>> projectPointsFisheye(const std::vector<vector3<double>>& points,
                                                  const CameraMatrix& K, const double k[4]);

}  // namespace opencv_oracle

}  // namespace orb
