#pragma once

// OpenCV (features2d, calib3d, imgcodecs) as the independent oracle of the real-photo alignment
// tests, behind plain types: its headers cost seconds of every file that includes them, so they
// are compiled once, in opencv_oracle.cpp. The test program defines ORB_HAVE_OPENCV when OpenCV
// was found; without it these functions throw std::logic_error, and the tests that need them skip
// with a message instead of calling them.
//
// Pixel positions are in this system's convention (pixel centres at 0.5); the oracle converts to
// and from OpenCV's (centres on integers). Camera matrices are OpenCV's.

#include <string>
#include <vector>

#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

namespace opencv_oracle {

// Matched pixels of two photos: a[i] in the first matches b[i] in the second.
struct Matches {
    std::vector<vector2<double>> a, b;
};

// Both photos read as grey by cv::imread, SIFT features (cv::SIFT) matched by brute force (L2)
// with the ratio test at 0.75. False, with `matches` unchanged, when a photo cannot be read.
bool siftMatches(const std::string& pathA, const std::string& pathB, Matches& matches);

// The relative pose x_2 = rotation x_1 + direction (unit length) of two views from matched pixels
// with the pinhole camera matrix [f 0 cx; 0 f cy; 0 0 1]: cv::findEssentialMat (RANSAC,
// confidence 0.9999, threshold one pixel), then cv::recoverPose, which also counts the inliers.
// False when no essential matrix is found.
struct EssentialPose {
    Matrix3x3 rotation;
    vector3<double> direction;
    int inliers = 0;
};
bool essentialPose(const std::vector<vector2<double>>& a, const std::vector<vector2<double>>& b,
                   double f, double cx, double cy, EssentialPose& pose);

// Corners of a 9 x 6 chessboard, row by row (cv::findChessboardCorners with adaptive threshold and
// normalised image, refined by cv::cornerSubPix); empty when the photo cannot be read or the board
// is not found.
std::vector<vector2<double>> chessboardCorners(const std::string& path);

// A similarity fitted (by cv::SVD of the cross-covariance) to the ideal 9 x 6 grid of unit
// squares, the corners row by row: the scale (units per square) and the RMS residual in squares.
struct GridFit {
    double scale = 0;
    double residual = 0;
};
GridFit fitGrid(const std::vector<vector3<double>>& corners);

// One camera as cv::calibrateCamera finds it: the camera matrix terms and the distortion in
// OpenCV's order (k1, k2, p1, p2, k3).
struct CameraIntrinsics {
    double f = 0, cx = 0, cy = 0;
    double distortion[5] = {};
};

// A two-camera rig calibrated from the corners of a 9 x 6 board of squares of `square` metres
// seen in stereo pairs (left[i] and right[i], 54 corners each): each camera by
// cv::calibrateCamera (square pixels), then the pose of the right camera against the left by
// cv::stereoCalibrate with those intrinsics, x_right = rotation x_left + translation (metres).
struct StereoRig {
    CameraIntrinsics left, right;
    Matrix3x3 rotation;
    vector3<double> translation;
};
StereoRig calibrateStereo(const std::vector<std::vector<vector2<double>>>& left,
                          const std::vector<std::vector<vector2<double>>>& right, double square,
                          int width, int height);

}  // namespace opencv_oracle

}  // namespace orb
