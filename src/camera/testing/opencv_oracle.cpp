/*
 * Converts the points and the camera matrix to OpenCV types, lets calib3d project them, and
 * converts the pixels back, so callers see none of OpenCV's types. Without ORB_HAVE_OPENCV the
 * same two functions are still defined, so callers link either way, but a call throws.
 */
#include "camera/testing/opencv_oracle.h"

#include <stdexcept>

#ifdef ORB_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace orb {

namespace opencv_oracle {

#ifdef ORB_HAVE_OPENCV

namespace {

std::vector<cv::Point3d> toOpenCv(const std::vector<vector3<double>>& points) {
    std::vector<cv::Point3d> out;
    for (const vector3<double>& p : points) {
        out.emplace_back(p.x, p.y, p.z);
    }
    return out;
}

std::vector<vector2<double>> fromOpenCv(const std::vector<cv::Point2d>& points) {
    std::vector<vector2<double>> out;
    for (const cv::Point2d& p : points) {
        out.emplace_back(p.x, p.y);
    }
    return out;
}

// Matx33d takes its nine values row by row; the zero in the first row means no skew.
cv::Matx33d matrix(const CameraMatrix& K) {
    return cv::Matx33d(K.fx, 0, K.cx, 0, K.fy, K.cy, 0, 0, 1);
}

}  // namespace

std::vector<vector2<double>> projectPoints(const std::vector<vector3<double>>& points,
                                           const CameraMatrix& K,
                                           const std::vector<double>& distortion) {
    std::vector<cv::Point2d> expected;
    // A zero rotation vector is the identity in Rodrigues form, so the points count as
    // camera-frame points. Result i belongs to point i.
    cv::projectPoints(toOpenCv(points), cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), matrix(K),
                      distortion, expected);
    return fromOpenCv(expected);
}

std::vector<vector2<double>> projectPointsFisheye(const std::vector<vector3<double>>& points,
                                                  const CameraMatrix& K, const double k[4]) {
    std::vector<cv::Point2d> expected;
    // Unlike cv::projectPoints, the fisheye variant takes the output before the pose. k is a plain
    // pointer here, so it must address four values.
    cv::fisheye::projectPoints(toOpenCv(points), expected, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0),
                               matrix(K), cv::Vec4d(k[0], k[1], k[2], k[3]));
    return fromOpenCv(expected);
}

#else

std::vector<vector2<double>> projectPoints(const std::vector<vector3<double>>&, const CameraMatrix&,
                                           const std::vector<double>&) {
    throw std::logic_error("OpenCV was not found at build time");
}

std::vector<vector2<double>> projectPointsFisheye(const std::vector<vector3<double>>&,
                                                  const CameraMatrix&, const double*) {
    throw std::logic_error("OpenCV was not found at build time");
}

#endif

}  // namespace opencv_oracle

}  // namespace orb
