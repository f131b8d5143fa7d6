/*
 * Converts the callers' interleaved vectors and plain arrays to OpenCV types, runs calib3d on them
 * and copies the double results back in row-major order. ORB_HAVE_OPENCV selects which pair of
 * definitions is compiled; both pairs have the same signatures, so callers compile and link either
 * way.
 */
#include "numeric/testing/opencv_oracle.h"

#include <algorithm>
#include <stdexcept>

#ifdef ORB_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#endif

namespace orb {

namespace opencv_oracle {

#ifdef ORB_HAVE_OPENCV

namespace {

std::vector<cv::Point2d> points(const std::vector<double>& xy) {
    std::vector<cv::Point2d> out;
    // Testing i + 1 keeps the read of the y value in range; a trailing x without a y is dropped.
    for (std::size_t i = 0; i + 1 < xy.size(); i += 2) {
        out.emplace_back(xy[i], xy[i + 1]);
    }
    return out;
}

}  // namespace

std::vector<double> findHomography(const std::vector<double>& source,
                                   const std::vector<double>& target) {
    const cv::Mat oracle = cv::findHomography(points(source), points(target), 0);
    // A failed fit comes back as an empty matrix, which has 0 rows, so at<double> must not be
    // reached.
    if (oracle.rows != 3) {
        return {};
    }
    std::vector<double> out;
    for (int k = 0; k < 9; ++k) {
        out.push_back(oracle.at<double>(k / 3, k % 3));
    }
    return out;
}

RelativePose recoverPose(const double E[9], const std::vector<double>& points1,
                         const std::vector<double>& points2) {
    cv::Mat Rcv, tcv;
    double e[9];
    // cv::Mat wraps external memory through a non-const pointer and does not copy it, so E is
    // copied first and e has to outlive Ecv.
    std::copy(E, E + 9, e);
    const cv::Mat Ecv(3, 3, CV_64F, e);
    cv::recoverPose(Ecv, points(points1), points(points2), cv::Mat::eye(3, 3, CV_64F), Rcv, tcv);
    RelativePose pose;
    for (int k = 0; k < 9; ++k) {
        pose.rotation[k] = Rcv.at<double>(k / 3, k % 3);
    }
    for (int k = 0; k < 3; ++k) {
        pose.translation[k] = tcv.at<double>(k);
    }
    return pose;
}

#else

std::vector<double> findHomography(const std::vector<double>&, const std::vector<double>&) {
    throw std::logic_error("OpenCV was not found at build time");
}

RelativePose recoverPose(const double*, const std::vector<double>&, const std::vector<double>&) {
    throw std::logic_error("OpenCV was not found at build time");
}

#endif

}  // namespace opencv_oracle

}  // namespace orb
