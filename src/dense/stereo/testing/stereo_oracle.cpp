#include "dense/stereo/testing/stereo_oracle.h"

#include <cmath>
#include <cstdlib>

#ifdef ORB_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace orb::stereo_oracle {

std::string exampleDataPath(const std::string& name) {
    const char* cache = std::getenv("ORB_TESTDATA_DIR");
    const std::string root = cache != nullptr && *cache ? cache : "/var/cache/orbisculp-testdata";
    return root + "/opencv-doc/usr/share/doc/opencv-doc/examples/data/" + name;
}

#ifdef ORB_HAVE_OPENCV

bool available() {
    return true;
}

OracleImage loadShrunk(const std::string& path, int factor, bool nearest) {
    const cv::Mat full = cv::imread(path, cv::IMREAD_GRAYSCALE);
    if (full.empty() || factor < 1) {
        return {};
    }
    cv::Mat small;
    cv::resize(full, small, cv::Size(full.cols / factor, full.rows / factor), 0, 0,
               nearest ? cv::INTER_NEAREST : cv::INTER_AREA);
    OracleImage out{small.cols, small.rows, 1, {}};
    out.pixels.assign(small.datastart, small.dataend);
    return out;
}

std::vector<float> semiGlobalDisparity(const OracleImage& left, const OracleImage& right,
                                       int minDisparity, int numDisparities, int blockSize, int p1,
                                       int p2) {
    const cv::Mat l(left.height, left.width, CV_8UC1,
                    const_cast<std::uint8_t*>(left.pixels.data()));
    const cv::Mat r(right.height, right.width, CV_8UC1,
                    const_cast<std::uint8_t*>(right.pixels.data()));
    auto sgbm = cv::StereoSGBM::create(minDisparity, numDisparities, blockSize, p1, p2, 1, 0, 10, 0,
                                       0, cv::StereoSGBM::MODE_HH);
    cv::Mat fixed;
    sgbm->compute(l, r, fixed);
    std::vector<float> out(static_cast<size_t>(left.width) * left.height);
    for (int y = 0; y < fixed.rows; ++y) {
        for (int x = 0; x < fixed.cols; ++x) {
            const short v = fixed.at<short>(y, x);
            out[static_cast<size_t>(y) * left.width + x] =
                v < minDisparity * 16 ? NAN : static_cast<float>(v) / 16.0f;
        }
    }
    return out;
}

#else

bool available() {
    return false;
}

OracleImage loadShrunk(const std::string&, int, bool) {
    return {};
}

std::vector<float> semiGlobalDisparity(const OracleImage&, const OracleImage&, int, int, int, int,
                                       int) {
    return {};
}

#endif

}  // namespace orb::stereo_oracle
