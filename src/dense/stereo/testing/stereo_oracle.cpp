/*
 * Loads reference images, scores disparity maps against ground truth and runs OpenCV's matcher for
 * comparison. The scoring and path code is built in either case, while the functions that need
 * OpenCV have a second set of bodies returning false or empty results. loadAloePair asks
 * available() first, so a build without OpenCV is reported differently from missing files.
 */
#include "dense/stereo/testing/stereo_oracle.h"

#include <cmath>
#include <cstdlib>

#include <limits>

#ifdef ORB_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "image/processing/testing/opencv_imread.h"
#endif

namespace orb::stereo_oracle {

// Both d and truth are indexed with truth.width, so the map must have the truth's size. With
// truthScale 4, a truth value of 120 means disparity 30, and 30.5 passes at tolerance 1.
double shareWithin(const std::vector<float>& d, const OracleImage& truth, double truthScale,
                   int band, int margin, double tolerance) {
    int good = 0;
    int counted = 0;
    for (int y = margin; y < truth.height - margin; ++y) {
        for (int x = band; x < truth.width - margin; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * truth.width + x;
            const int t = truth.pixels[i];
            // Zero marks a pixel without ground truth, which counts neither for nor against the
            // map.
            if (t == 0) {
                continue;
            }
            ++counted;
            const float v = d[i];
            good += std::isfinite(v) && v != std::numeric_limits<float>::max() &&
                            std::abs(v - t / truthScale) <= tolerance
                        ? 1
                        : 0;
        }
    }
    // Without any counted pixel the share is 0, so an empty comparison cannot pass as a good one.
    return counted > 0 ? static_cast<double>(good) / counted : 0.0;
}

AloePair loadAloePair(int factor, std::string& why) {
    if (!available()) {
        why = "OpenCV is not linked into this test binary";
        return {};
    }
    const std::string leftPath = exampleDataPath("aloeL.jpg");
    AloePair pair;
    pair.left = loadShrunk(leftPath, factor, false);
    pair.right = loadShrunk(exampleDataPath("aloeR.jpg"), factor, false);
    pair.truth = loadShrunk(exampleDataPath("aloeGT.png"), factor, true);
    // The zero-width test is needed because three images that failed to load would agree in size.
    if (pair.left.width == 0 || pair.right.width != pair.left.width ||
        pair.truth.width != pair.left.width || pair.right.height != pair.left.height ||
        pair.truth.height != pair.left.height) {
        why = "aloe pair missing or unreadable (" + leftPath + "): run scripts/setup --tests";
        return {};
    }
    return pair;
}

std::string exampleDataPath(const std::string& name) {
    const char* cache = std::getenv("ORB_TESTDATA_DIR");
    // A variable that is set but empty is treated like an unset one.
    const std::string root = cache != nullptr && *cache ? cache : "/var/cache/orbisculp-testdata";
    return root + "/opencv-doc/usr/share/doc/opencv-doc/examples/data/" + name;
}

#ifdef ORB_HAVE_OPENCV

bool available() {
    return true;
}

OracleImage loadShrunk(const std::string& path, int factor, bool nearest) {
    const cv::Mat full = orb::testing::opencvImread(path, orb::testing::kImreadGrayscale);
    if (full.empty() || factor < 1) {
        return {};
    }
    cv::Mat small;
    // Integer division drops the remainder, so 1282 columns at factor 3 become 427. Nearest
    // sampling keeps truth values unmixed, whereas averaging would blend zeros and neighbouring
    // disparities into false values.
    cv::resize(full, small, cv::Size(full.cols / factor, full.rows / factor), 0, 0,
               nearest ? cv::INTER_NEAREST : cv::INTER_AREA);
    OracleImage out{small.cols, small.rows, 1, {}};
    // Copying the whole data range works because resize allocates this matrix itself, leaving no
    // padding between rows.
    out.pixels.assign(small.datastart, small.dataend);
    return out;
}

std::vector<float> semiGlobalDisparity(const OracleImage& left, const OracleImage& right,
                                       int minDisparity, int numDisparities, int blockSize, int p1,
                                       int p2) {
    // The matrix only wraps the caller's pixels, which must outlive it. The const_cast is needed
    // by the constructor; compute takes the images as inputs.
    const cv::Mat l(left.height, left.width, CV_8UC1,
                    const_cast<std::uint8_t*>(left.pixels.data()));
    const cv::Mat r(right.height, right.width, CV_8UC1,
                    const_cast<std::uint8_t*>(right.pixels.data()));
    // The trailing arguments allow a left-right difference of 1, ask for a 10 percent uniqueness
    // margin and turn speckle filtering off.
    auto sgbm = cv::StereoSGBM::create(minDisparity, numDisparities, blockSize, p1, p2, 1, 0, 10, 0,
                                       0, cv::StereoSGBM::MODE_HH);
    cv::Mat fixed;
    sgbm->compute(l, r, fixed);
    std::vector<float> out(static_cast<size_t>(left.width) * left.height);
    for (int y = 0; y < fixed.rows; ++y) {
        for (int x = 0; x < fixed.cols; ++x) {
            const short v = fixed.at<short>(y, x);
            // OpenCV returns disparities in sixteenths and marks rejected pixels with a value
            // below the minimum. With minDisparity 0, 100 becomes 6.25 and -16 becomes NaN.
            out[static_cast<size_t>(y) * left.width + x] =
                v < minDisparity * 16 ? NAN : static_cast<float>(v) / 16.0f;
        }
    }
    return out;
}

#else

// These bodies keep the same signatures, so tests link without OpenCV and can skip on this answer.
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
