/*
 * Runs OpenCV's matching, two-view pose, chessboard and calibration routines and hands the results
 * back as plain vectors and matrices, so no cv type reaches a caller. The pixel lists of
 * siftMatches fit straight into essentialPose, and the corner lists of chessboardCorners into
 * calibrateStereo; fitGrid works on 3D corners that the caller supplies. Half a pixel is added to
 * positions coming out of OpenCV and subtracted from corners going into calibration. Nothing is
 * kept between calls. ORB_HAVE_OPENCV picks these bodies or a second set with the same signatures
 * that throws.
 */
#include "alignment/sfm/testing/opencv_oracle.h"

#include <cmath>
#include <stdexcept>

#if ORB_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "image/processing/testing/opencv_imread.h"
#endif

namespace orb {

namespace opencv_oracle {

#if ORB_HAVE_OPENCV

namespace {

// The matrix must be 3 x 3 and hold doubles, since at<double> reinterprets the stored elements and
// does not convert them.
Matrix3x3 fromCv(const cv::Mat& m) {
    Matrix3x3 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r(i, j) = m.at<double>(i, j);
        }
    }
    return r;
}

// No half-pixel shift happens here, unlike in cornersForCalibration: essentialPose uses pixels
// only relative to (cx, cy), so both have to be in the same convention.
std::vector<cv::Point2d> toCv(const std::vector<vector2<double>>& points) {
    std::vector<cv::Point2d> out;
    for (const vector2<double>& p : points) {
        out.emplace_back(p.x, p.y);
    }
    return out;
}

// Corners in OpenCV's pixel convention and single precision, as calibrateCamera takes them.
std::vector<std::vector<cv::Point2f>> cornersForCalibration(
    const std::vector<std::vector<vector2<double>>>& views) {
    std::vector<std::vector<cv::Point2f>> out;
    for (const auto& corners : views) {
        out.emplace_back();
        for (const vector2<double>& c : corners) {
            out.back().emplace_back(static_cast<float>(c.x - 0.5), static_cast<float>(c.y - 0.5));
        }
    }
    return out;
}

// One focal length is enough because calibrateStereo holds fx equal to fy. The principal point
// stays in OpenCV's convention, as the corners were shifted before calibration.
CameraIntrinsics intrinsics(const cv::Mat& k, const cv::Mat& d) {
    CameraIntrinsics c;
    c.f = k.at<double>(0, 0);
    c.cx = k.at<double>(0, 2);
    c.cy = k.at<double>(1, 2);
    for (int i = 0; i < 5; ++i) {
        c.distortion[i] = d.at<double>(i);
    }
    return c;
}

}  // namespace

bool siftMatches(const std::string& pathA, const std::string& pathB, Matches& matches) {
    const cv::Mat ia = orb::testing::opencvImread(pathA, orb::testing::kImreadGrayscale);
    const cv::Mat ib = orb::testing::opencvImread(pathB, orb::testing::kImreadGrayscale);
    if (ia.empty() || ib.empty()) {
        return false;
    }
    auto sift = cv::SIFT::create();
    std::vector<cv::KeyPoint> ka, kb;
    cv::Mat da, db;
    sift->detectAndCompute(ia, cv::noArray(), ka, da);
    sift->detectAndCompute(ib, cv::noArray(), kb, db);
    cv::BFMatcher matcher(cv::NORM_L2);
    std::vector<std::vector<cv::DMatch>> knn;
    matcher.knnMatch(da, db, knn, 2);
    // Filled separately and moved out at the end, so a failed read leaves the caller's matches as
    // they were.
    Matches out;
    for (const auto& m : knn) {
        // A second neighbour is missing when the other photo has fewer than two features, and then
        // there is no ratio to test. With a runner-up at distance 250 the limit is 187.5: a best
        // match at 150 is kept, one at 200 dropped. The test runs from the first photo to the
        // second only, so several a may share one b.
        if (m.size() == 2 && m[0].distance < 0.75 * m[1].distance) {
            out.a.emplace_back(ka[m[0].queryIdx].pt.x + 0.5, ka[m[0].queryIdx].pt.y + 0.5);
            out.b.emplace_back(kb[m[0].trainIdx].pt.x + 0.5, kb[m[0].trainIdx].pt.y + 0.5);
        }
    }
    matches = std::move(out);
    return true;
}

bool essentialPose(const std::vector<vector2<double>>& a, const std::vector<vector2<double>>& b,
                   double f, double cx, double cy, EssentialPose& pose) {
    const cv::Matx33d k(f, 0, cx, 0, f, cy, 0, 0, 1);
    const std::vector<cv::Point2d> pa = toCv(a), pb = toCv(b);
    cv::Mat mask;
    const cv::Mat e = cv::findEssentialMat(pa, pb, k, cv::RANSAC, 0.9999, 1.0, mask);
    // Failure gives an empty matrix, and the five-point solver can also stack several 3 x 3
    // candidates; both are refused before pose is touched.
    if (e.rows != 3) {
        return false;
    }
    cv::Mat r, t;
    // The mask goes in holding the RANSAC inliers, and the count covers those that also pass
    // recoverPose's test for lying in front of both cameras.
    pose.inliers = cv::recoverPose(e, pa, pb, k, r, t, mask);
    pose.rotation = fromCv(r);
    pose.direction = {t.at<double>(0), t.at<double>(1), t.at<double>(2)};
    pose.direction = pose.direction / pose.direction.norm();
    return true;
}

std::vector<vector2<double>> chessboardCorners(const std::string& path) {
    const cv::Mat image = orb::testing::opencvImread(path, orb::testing::kImreadGrayscale);
    std::vector<cv::Point2f> corners;
    if (image.empty() ||
        !cv::findChessboardCorners(image, cv::Size(9, 6), corners,
                                   cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
        return {};
    }
    cv::cornerSubPix(image, corners, cv::Size(11, 11), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
    std::vector<vector2<double>> out;
    for (const auto& c : corners) {
        out.emplace_back(c.x + 0.5, c.y + 0.5);
    }
    return out;
}

GridFit fitGrid(const std::vector<vector3<double>>& corners) {
    std::vector<cv::Vec3d> g, x;
    cv::Vec3d gm, xm;
    for (std::size_t k = 0; k < corners.size(); ++k) {
        // Row-by-row order fixes the grid position: corner 10 is at column 1, row 1.
        g.emplace_back(static_cast<double>(k % 9), static_cast<double>(k / 9), 0.0);
        x.emplace_back(corners[k].x, corners[k].y, corners[k].z);
        gm += g.back() / static_cast<double>(corners.size());
        xm += x.back() / static_cast<double>(corners.size());
    }
    cv::Matx33d h = cv::Matx33d::zeros();
    double gg = 0;
    for (std::size_t k = 0; k < g.size(); ++k) {
        const cv::Vec3d u = g[k] - gm;
        const cv::Vec3d v = x[k] - xm;
        h += v * u.t();
        gg += u.dot(u);
    }
    cv::SVD svd(cv::Mat(h), cv::SVD::FULL_UV);
    cv::Matx33d u(svd.u), vt(svd.vt);
    cv::Matx33d d = cv::Matx33d::eye();
    // Keeps r a proper rotation. The grid is flat, so the smallest singular value is zero up to
    // rounding and flipping its axis costs no accuracy.
    d(2, 2) = cv::determinant(u * vt) < 0 ? -1 : 1;
    const cv::Matx33d r = u * d * vt;
    GridFit fit;
    // For all 54 corners gg is 360 + 157.5 = 517.5; an exact board with 0.03 spacing has singular
    // values 10.8, 4.725 and 0, giving 15.525 / 517.5 = 0.03.
    fit.scale = (svd.w.at<double>(0) + svd.w.at<double>(1) + d(2, 2) * svd.w.at<double>(2)) / gg;
    double sum = 0;
    for (std::size_t k = 0; k < g.size(); ++k) {
        const cv::Vec3d e = x[k] - xm - fit.scale * (r * (g[k] - gm));
        sum += e.dot(e);
    }
    // Dividing by the scale turns the corners' units into squares: an RMS of 0.0003 at scale 0.03
    // is 0.01.
    fit.residual = std::sqrt(sum / static_cast<double>(g.size())) / fit.scale;
    return fit;
}

StereoRig calibrateStereo(const std::vector<std::vector<vector2<double>>>& left,
                          const std::vector<std::vector<vector2<double>>>& right, double square,
                          int width, int height) {
    std::vector<cv::Point3f> grid;
    for (int k = 0; k < 54; ++k) {
        grid.emplace_back(static_cast<float>(square) * static_cast<float>(k % 9),
                          static_cast<float>(square) * static_cast<float>(k / 9), 0.0f);
    }
    // Every view shares the same board points, so left and right need equally many views of 54
    // corners each.
    const std::vector<std::vector<cv::Point3f>> object(left.size(), grid);
    const auto l = cornersForCalibration(left), q = cornersForCalibration(right);
    const cv::Size size(width, height);
    // With a fixed aspect ratio, calibrateCamera takes fx / fy from the matrix passed in; the
    // identity makes it 1.
    cv::Mat kl = cv::Mat::eye(3, 3, CV_64F), kr = cv::Mat::eye(3, 3, CV_64F), dl, dr;
    std::vector<cv::Mat> rv, tv;
    cv::calibrateCamera(object, l, size, kl, dl, rv, tv, cv::CALIB_FIX_ASPECT_RATIO);
    cv::calibrateCamera(object, q, size, kr, dr, rv, tv, cv::CALIB_FIX_ASPECT_RATIO);
    cv::Mat rotation, translation, e, f;
    cv::stereoCalibrate(object, l, q, kl, dl, kr, dr, size, rotation, translation, e, f,
                        cv::CALIB_FIX_INTRINSIC);
    StereoRig rig;
    rig.left = intrinsics(kl, dl);
    rig.right = intrinsics(kr, dr);
    rig.rotation = fromCv(rotation);
    rig.translation = {translation.at<double>(0), translation.at<double>(1),
                       translation.at<double>(2)};
    return rig;
}

#else

namespace {

// Being noreturn lets the value-returning functions below end without a return statement.
[[noreturn]] void missing() {
    throw std::logic_error("OpenCV was not found at build time");
}

}  // namespace

bool siftMatches(const std::string&, const std::string&, Matches&) {
    missing();
}
bool essentialPose(const std::vector<vector2<double>>&, const std::vector<vector2<double>>&, double,
                   double, double, EssentialPose&) {
    missing();
}
std::vector<vector2<double>> chessboardCorners(const std::string&) {
    missing();
}
GridFit fitGrid(const std::vector<vector3<double>>&) {
    missing();
}
StereoRig calibrateStereo(const std::vector<std::vector<vector2<double>>>&,
                          const std::vector<std::vector<vector2<double>>>&, double, int, int) {
    missing();
}

#endif

}  // namespace opencv_oracle

}  // namespace orb
