/*
 * Wraps two OpenCV matrix decompositions so that callers deal in plain arrays. ORB_HAVE_OPENCV
 * selects one of two sets of the same three functions, so callers compile and link either way.
 */
#include "formats/cameras/testing/opencv_decompositions.h"

#include <stdexcept>

#if ORB_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace orb::testing {

#if ORB_HAVE_OPENCV

bool opencvAvailable() {
    return true;
}

void opencvRqDecomposition(const std::array<double, 9>& m, std::array<double, 9>& r,
                           std::array<double, 9>& q) {
    // The Mat is a view of the caller's array, not a copy. Its constructor wants a mutable
    // pointer, hence the cast; the array serves as input alone.
    cv::Mat in(3, 3, CV_64F, const_cast<double*>(m.data()));
    cv::Mat rm, qm;
    cv::RQDecomp3x3(in, rm, qm);
    for (int i = 0; i < 9; ++i) {
        // Row-major index: i = 5 is row 1, column 2.
        r[static_cast<std::size_t>(i)] = rm.at<double>(i / 3, i % 3);
        q[static_cast<std::size_t>(i)] = qm.at<double>(i / 3, i % 3);
    }
}

void opencvDecomposeProjection(const std::array<double, 12>& p, std::array<double, 9>& k,
                               std::array<double, 9>& rotation, std::array<double, 3>& centre) {
    cv::Mat in(3, 4, CV_64F, const_cast<double*>(p.data()));
    cv::Mat km, rm, tm;
    cv::decomposeProjectionMatrix(in, km, rm, tm);
    // A projection matrix is defined up to a factor, so k is divided by its last element; the
    // rotation needs no such step.
    const double scale = km.at<double>(2, 2);
    for (int i = 0; i < 9; ++i) {
        k[static_cast<std::size_t>(i)] = km.at<double>(i / 3, i % 3) / scale;
        rotation[static_cast<std::size_t>(i)] = rm.at<double>(i / 3, i % 3);
    }
    for (int i = 0; i < 3; ++i) {
        // The centre comes back in homogeneous form: (2, 4, 6, 2) means (1, 2, 3). A fourth
        // component of 0, a camera at infinity, has no finite centre.
        centre[static_cast<std::size_t>(i)] = tm.at<double>(i, 0) / tm.at<double>(3, 0);
    }
}

#else

bool opencvAvailable() {
    return false;
}

void opencvRqDecomposition(const std::array<double, 9>&, std::array<double, 9>&,
                           std::array<double, 9>&) {
    throw std::logic_error("built without OpenCV");
}

void opencvDecomposeProjection(const std::array<double, 12>&, std::array<double, 9>&,
                               std::array<double, 9>&, std::array<double, 3>&) {
    throw std::logic_error("built without OpenCV");
}

#endif

}  // namespace orb::testing
