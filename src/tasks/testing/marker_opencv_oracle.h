#pragma once

// OpenCV (imgproc, features2d, video, calib3d) as the independent oracle of the marker detectors,
// the tracking search and the undistortion of photos, behind plain types: its headers are
// compiled once, in marker_opencv_oracle.cpp. Without OpenCV (ORB_HAVE_OPENCV_MARKERS undefined)
// available() is false and every other function throws std::logic_error.
//
// Positions are in this system's pixel convention (origin at the top-left corner of the image,
// pixel centres at + 0.5); the oracle shifts by half a pixel to and from OpenCV's (pixel centres
// on integers).

#include <vector>

#include "camera/calibration.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {
namespace marker_opencv_oracle {

bool available();

// Centres of the dark blobs of at least minArea pixels that cv::SimpleBlobDetector finds (colour
// and circularity filters on, thresholds 10 to 200).
std::vector<vector2<double>> darkBlobCentres(const typed_image<unsigned char>& grey,
                                             double minArea);

// cv::cornerSubPix of the given positions with a (2 halfWindow + 1)^2 window, up to 40 steps.
std::vector<vector2<double>> refineCorners(const typed_image<unsigned char>& grey,
                                           const std::vector<vector2<double>>& points,
                                           int halfWindow);

// One point of cv::calcOpticalFlowPyrLK: its position in the second image and whether OpenCV
// kept it.
struct FlowPoint {
    vector2<double> position;
    bool found = false;
};

// cv::calcOpticalFlowPyrLK from a to b with initial guesses (OPTFLOW_USE_INITIAL_FLOW), a
// (2 halfWindow + 1)^2 window, levels - 1 reductions, and the given iteration count and epsilon.
std::vector<FlowPoint> trackPyramidLK(const typed_image<unsigned char>& a,
                                      const typed_image<unsigned char>& b,
                                      const std::vector<vector2<double>>& points,
                                      const std::vector<vector2<double>>& guesses, int halfWindow,
                                      int levels, int iterations, double epsilon);

// cv::undistort of a one-channel photo of a frame calibration (k1 … k3, p1, p2, s1, s2) onto the
// pinhole camera matrix `target` (row-major, this system's pixel convention).
typed_image<unsigned char> undistort(const typed_image<unsigned char>& photo,
                                     const Calibration& calibration, const double* target);

}  // namespace marker_opencv_oracle
}  // namespace orb
