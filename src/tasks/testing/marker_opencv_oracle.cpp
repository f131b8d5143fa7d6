/*
 * Hands typed_image pixels to OpenCV in place, runs one routine per function and returns the
 * results as plain vectors or a new image. The macro ORB_HAVE_OPENCV_MARKERS selects one of two
 * sets of definitions with the same signatures, so callers link either way and ask available()
 * before the rest. Positions lose half a pixel on the way in and regain it on the way out, so both
 * sides of a comparison use one convention.
 */
#include "tasks/testing/marker_opencv_oracle.h"

#include <stdexcept>

#ifdef ORB_HAVE_OPENCV_MARKERS
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "foundation/matrix.h"
#include "image/processing/testing/opencv_lens.h"
#endif

namespace orb {
namespace marker_opencv_oracle {

#ifdef ORB_HAVE_OPENCV_MARKERS

namespace {

// The cv::Mat borrows the image's memory, so it must not outlive the image, and writing to it
// changes the image even though the parameter is const; undistort relies on that. cv::Mat takes
// rows before columns, hence height first.
cv::Mat wrap(const typed_image<unsigned char>& image) {
    return cv::Mat(static_cast<int>(image.height), static_cast<int>(image.width),
                   CV_8UC(image.channels), image.data, image.stride);
}

}  // namespace

bool available() {
    return true;
}

std::vector<vector2<double>> darkBlobCentres(const typed_image<unsigned char>& grey,
                                             double minArea) {
    cv::SimpleBlobDetector::Params params;
    params.filterByColor = true;
    params.blobColor = 0;
    params.filterByArea = true;
    params.minArea = static_cast<float>(minArea);
    // OpenCV's default upper limit is 5000 pixels, which a disc of radius 40 (about 5027) would
    // already exceed.
    params.maxArea = 1e6f;
    params.filterByCircularity = true;
    // Circularity is 4 pi area / perimeter^2: an ideal square scores 0.785 and passes, a 1:3
    // rectangle scores 0.589 and fails.
    params.minCircularity = 0.6f;
    // Convexity and inertia filters are on by default; left on, they could reject discs that a
    // tilted view flattens.
    params.filterByConvexity = false;
    params.filterByInertia = false;
    params.minThreshold = 10;
    params.maxThreshold = 200;
    const cv::Ptr<cv::SimpleBlobDetector> detector = cv::SimpleBlobDetector::create(params);
    std::vector<cv::KeyPoint> points;
    detector->detect(wrap(grey), points);
    std::vector<vector2<double>> out;
    for (const cv::KeyPoint& k : points) {
        out.push_back({k.pt.x + 0.5, k.pt.y + 0.5});
    }
    return out;
}

std::vector<vector2<double>> refineCorners(const typed_image<unsigned char>& grey,
                                           const std::vector<vector2<double>>& points,
                                           int halfWindow) {
    std::vector<cv::Point2f> corners;
    for (const vector2<double>& p : points) {
        corners.emplace_back(static_cast<float>(p.x - 0.5), static_cast<float>(p.y - 0.5));
    }
    // An empty list skips OpenCV and comes back empty. Otherwise corners are refined in place, so
    // result i belongs to points[i]. The size (-1, -1) means no dead zone in the middle of the
    // window, and a corner stops early once a step is below 0.001 pixel.
    if (!corners.empty()) {
        cv::cornerSubPix(
            wrap(grey), corners, cv::Size(halfWindow, halfWindow), cv::Size(-1, -1),
            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 40, 0.001));
    }
    std::vector<vector2<double>> out;
    for (const cv::Point2f& c : corners) {
        out.push_back({c.x + 0.5, c.y + 0.5});
    }
    return out;
}

std::vector<FlowPoint> trackPyramidLK(const typed_image<unsigned char>& a,
                                      const typed_image<unsigned char>& b,
                                      const std::vector<vector2<double>>& points,
                                      const std::vector<vector2<double>>& guesses, int halfWindow,
                                      int levels, int iterations, double epsilon) {
    std::vector<cv::Point2f> from, to;
    // guesses needs at least as many entries as points, as both are read with the same index.
    for (size_t i = 0; i < points.size(); ++i) {
        from.emplace_back(static_cast<float>(points[i].x - 0.5),
                          static_cast<float>(points[i].y - 0.5));
        to.emplace_back(static_cast<float>(guesses[i].x - 0.5),
                        static_cast<float>(guesses[i].y - 0.5));
    }
    std::vector<unsigned char> status;
    std::vector<float> error;
    // This call takes the full window side, unlike cornerSubPix, and the index of the last pyramid
    // level, so levels = 1 becomes 0 and searches full resolution only. Without the initial-flow
    // flag the guesses in `to` would be ignored and overwritten.
    cv::calcOpticalFlowPyrLK(
        wrap(a), wrap(b), from, to, status, error, cv::Size(2 * halfWindow + 1, 2 * halfWindow + 1),
        levels - 1,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, iterations, epsilon),
        cv::OPTFLOW_USE_INITIAL_FLOW);
    std::vector<FlowPoint> out;
    // Lost points stay in the list with found = false, which keeps the output aligned with the
    // input.
    for (size_t i = 0; i < to.size(); ++i) {
        out.push_back({{to[i].x + 0.5, to[i].y + 0.5}, status[i] != 0});
    }
    return out;
}

typed_image<unsigned char> undistort(const typed_image<unsigned char>& photo, const Calibration& c,
                                     const double* target) {
    // The calibration stores the principal point as an offset from the image centre: width 4000
    // with cx 12 gives 2012. b1 stretches the x focal length and b2 is the skew.
    Matrix3x3 photoCamera;
    photoCamera(0, 0) = c.f + c.b1;
    photoCamera(0, 1) = c.b2;
    photoCamera(0, 2) = c.width / 2.0 + c.cx;
    photoCamera(1, 1) = c.f;
    photoCamera(1, 2) = c.height / 2.0 + c.cy;
    photoCamera(2, 2) = 1;
    Matrix3x3 targetCamera;
    for (int i = 0; i < 9; ++i) {
        targetCamera(i / 3, i % 3) = target[i];
    }
    const cv::Matx33d k = testing::opencvCameraMatrix(photoCamera);
    const cv::Mat distortion = testing::opencvFrameDistortion(c);
    const cv::Matx33d t = testing::opencvCameraMatrix(targetCamera);
    typed_image<unsigned char> out(photo.width, photo.height, 1);
    // dst already has the size and type cv::undistort asks for, so OpenCV keeps the buffer and
    // fills `out` directly. A photo with more channels would make it allocate another buffer and
    // leave `out` unwritten.
    cv::Mat dst = wrap(out);
    cv::undistort(wrap(photo), dst, k, distortion, t);
    return out;
}

#else

namespace {

// The noreturn attribute lets the functions below end in this call without returning a value.
[[noreturn]] void missing() {
    throw std::logic_error("OpenCV is not installed");
}

}  // namespace

bool available() {
    return false;
}
std::vector<vector2<double>> darkBlobCentres(const typed_image<unsigned char>&, double) {
    missing();
}
std::vector<vector2<double>> refineCorners(const typed_image<unsigned char>&,
                                           const std::vector<vector2<double>>&, int) {
    missing();
}
std::vector<FlowPoint> trackPyramidLK(const typed_image<unsigned char>&,
                                      const typed_image<unsigned char>&,
                                      const std::vector<vector2<double>>&,
                                      const std::vector<vector2<double>>&, int, int, int, double) {
    missing();
}
typed_image<unsigned char> undistort(const typed_image<unsigned char>&, const Calibration&,
                                     const double*) {
    missing();
}

#endif

}  // namespace marker_opencv_oracle
}  // namespace orb
