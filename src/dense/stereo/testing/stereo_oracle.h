#pragma once

// OpenCV as an independent stereo oracle for the dense stereo tests, behind plain types so that
// no test includes OpenCV. Every function reports "unavailable" when the test binary was built
// without OpenCV.

#include <cstdint>
#include <string>
#include <vector>

namespace orb::stereo_oracle {

struct OracleImage {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<std::uint8_t> pixels;  // row-major, channels interleaved
};

// The path of a file of the opencv-doc example data in the test data cache ($ORB_TESTDATA_DIR,
// else /var/cache/orbisculp-testdata), e.g. "aloeL.jpg".
std::string exampleDataPath(const std::string& name);

// The aloe pair of the example data, shrunk by `factor` (area averaging; the ground truth by
// picking samples, its values still in full-size disparities). Empty images, with the reason in
// `why`, when OpenCV is not linked or the files are missing or unreadable.
struct AloePair {
    OracleImage left;
    OracleImage right;
    OracleImage truth;
};
AloePair loadAloePair(int factor, std::string& why);

// Share of the ground-truth pixels (truth value > 0, divided by truthScale) in columns [band,
// width - margin) and rows [margin, height - margin) whose disparity d lies within `tolerance` of
// the truth; a pixel without a disparity (non-finite or the largest finite float) counts as wrong.
double shareWithin(const std::vector<float>& d, const OracleImage& truth, double truthScale,
                   int band, int margin, double tolerance);

// True when OpenCV is linked into the test binary.
bool available();

// Reads an image file as grey and shrinks it by an integer factor: by area averaging, or with
// `nearest` by picking samples (for ground-truth maps). Empty when unreadable or unavailable.
OracleImage loadShrunk(const std::string& path, int factor, bool nearest);

// OpenCV's semi-global block matcher over [minDisparity, minDisparity + numDisparities)
// (numDisparities a multiple of 16) with its full 8-path mode: disparities of the left image,
// NaN where it gives none.
std::vector<float> semiGlobalDisparity(const OracleImage& left, const OracleImage& right,
                                       int minDisparity, int numDisparities, int blockSize, int p1,
                                       int p2);

}  // namespace orb::stereo_oracle
