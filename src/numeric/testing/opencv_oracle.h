#pragma once

// OpenCV (calib3d) as the independent oracle of numeric's two-view and planar estimators, behind
// plain types: its headers are compiled once, in opencv_oracle.cpp. The test program defines
// ORB_HAVE_OPENCV when OpenCV was found; without it these functions throw std::logic_error, and
// the tests that need them skip with a message instead of calling them.

#include <vector>

namespace orb {

namespace opencv_oracle {

// cv::findHomography(source, target, 0): the plain least-squares fit over all pairs (x, y
// interleaved, as many in both) as a row-major 3 x 3 matrix; empty when OpenCV finds none.
std::vector<double> findHomography(const std::vector<double>& source,
                                   const std::vector<double>& target);

// cv::recoverPose of the essential matrix E (row-major 3 x 3) on pairs of normalised image
// points (x, y interleaved) with the identity camera: the rotation (row-major) and the unit
// translation of the second camera.
struct RelativePose {
    double rotation[9] = {};
    double translation[3] = {};
};
RelativePose recoverPose(const double E[9], const std::vector<double>& points1,
                         const std::vector<double>& points2);

}  // namespace opencv_oracle

}  // namespace orb
