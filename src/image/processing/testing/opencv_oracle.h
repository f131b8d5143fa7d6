#pragma once

// OpenCV (imgproc, calib3d) as the independent oracle of the image filters and warps, behind
// plain types: its headers cost seconds of every file that includes them, so they are compiled
// once, in opencv_oracle.cpp. The test program defines ORB_HAVE_OPENCV_IMGPROC and
// ORB_HAVE_OPENCV_CALIB3D when those modules were found; without them these functions throw
// std::logic_error, and the tests that need them skip with a message instead of calling them.
//
// Every filter uses BORDER_REPLICATE. A "Bytes" form hands OpenCV the integer-valued image
// (0 … 255) as 8-bit samples; every image result comes back with its samples converted to float.

#include <cstddef>
#include <vector>

#include "camera/calibration.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"
#include "image/processing/testing/filter_test_support.h"

namespace orb {

namespace opencv_oracle {

using filter_test::FloatImage;

// cv::bilateralFilter over float samples and over 8-bit ones.
FloatImage bilateralFilter(const FloatImage& in, int diameter, double sigmaColor,
                           double sigmaSpace);
FloatImage bilateralFilterBytes(const FloatImage& in, int diameter, double sigmaColor,
                                double sigmaSpace);

// Over a kx × ky rectangle: cv::boxFilter without normalisation (the window sum), cv::erode and
// cv::dilate (minimum and maximum), and cv::blur of 8-bit samples (the rounded mean).
FloatImage boxSum(const FloatImage& in, int kx, int ky);
FloatImage erode(const FloatImage& in, int kx, int ky);
FloatImage dilate(const FloatImage& in, int kx, int ky);
FloatImage blurBytes(const FloatImage& in, int kx, int ky);

// cv::adaptiveThreshold(ADAPTIVE_THRESH_MEAN_C, THRESH_BINARY) of 8-bit samples: 255 where a
// sample exceeds the mean of its block × block window minus offset.
FloatImage adaptiveThresholdMeanBytes(const FloatImage& in, int block, double offset);

// cv::distanceTransform of a width × height mask (0 = feature, row-major bytes) to CV_32F:
// DIST_L2 with DIST_MASK_PRECISE (the exact Euclidean distance) and DIST_L1 (city block).
FloatImage distanceTransformEuclidean(const std::vector<unsigned char>& mask, int width,
                                      int height);
FloatImage distanceTransformCityBlock(const std::vector<unsigned char>& mask, int width,
                                      int height);

// cv::Sobel (ksize 3) of 8-bit samples to CV_16S, and of float samples to CV_32F.
FloatImage sobelBytes(const FloatImage& in, int dx, int dy);
FloatImage sobel(const FloatImage& in, int dx, int dy);
// cv::filter2D of 8-bit samples to CV_16S with the 3 × 3 kernel k[row][column].
FloatImage filter3x3Bytes(const FloatImage& in, const int (&k)[3][3]);
// cv::Canny(image, low, high, apertureSize 3, L2gradient false) of 8-bit samples: the edge map,
// row-major bytes.
std::vector<unsigned char> cannyBytes(const FloatImage& in, double low, double high);

// cv::getGaussianKernel(n, sigma) in double and in single precision.
std::vector<double> gaussianKernel(int n, double sigma);
std::vector<float> gaussianKernelFloat(int n, double sigma);

// cv::sepFilter2D to CV_32F with row kernel rk and column kernel ck; cv::GaussianBlur with a
// ksize × ksize window and sigma in both directions.
FloatImage sepFilter2D(const FloatImage& in, const std::vector<float>& rk,
                       const std::vector<float>& ck);
FloatImage gaussianBlur(const FloatImage& in, int ksize, double sigma);

// cv::medianBlur with a 3 × 3 window of an 8-bit image of 1, 3 or 4 channels (any stride).
typed_image<unsigned char> medianBlur3(const typed_image<unsigned char>& image);

// cv::pyrDown of a float image of 1 to 4 channels (any stride).
typed_image<float> pyrDown(const typed_image<float>& image);

// OpenCV's map from output pixels to photo positions, in single precision as OpenCV keeps it
// (channel 0 the column, 1 the row; pixel centres on integers): cv::initUndistortRectifyMap for
// a frame lens (k1 … k3, p1, p2, s1, s2) or cv::fisheye::initUndistortRectifyMap for a fisheye
// lens (k1 … k4). The camera matrices are ours (pixel centres at 0.5); the rectifying rotation
// is applied inverted to the output rays, as OpenCV does.
typed_image<float> undistortRectifyMap(const Calibration& lens, const Matrix3x3& photoCamera,
                                       const Matrix3x3& rotation, const Matrix3x3& outputCamera,
                                       std::size_t width, std::size_t height);

}  // namespace opencv_oracle

}  // namespace orb
