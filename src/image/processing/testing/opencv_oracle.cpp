/*
 * Runs OpenCV's filters, distance transforms and undistortion maps on the test images, giving the
 * tests a second implementation to compare with. An input is wrapped or copied into a cv::Mat,
 * passed to one OpenCV function, and the result copied back into an image or vector that owns its
 * memory. The functions ending in Bytes convert to 8 bits first, which selects OpenCV's integer
 * code. Two build switches, for imgproc and calib3d, act independently; without a module its
 * functions still link but throw std::logic_error.
 */
#include "image/processing/testing/opencv_oracle.h"

#include <cstring>
#include <stdexcept>

#ifdef ORB_HAVE_OPENCV_IMGPROC
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef ORB_HAVE_OPENCV_CALIB3D
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "image/processing/testing/opencv_lens.h"
#endif

namespace orb {

namespace opencv_oracle {

namespace {

// Being noreturn lets the stubs below omit a return value. With both modules present nothing calls
// it, hence maybe_unused.
[[noreturn, maybe_unused]] void missing(const char* module) {
    throw std::logic_error(std::string("OpenCV ") + module + " was not found at build time");
}

}  // namespace

#ifdef ORB_HAVE_OPENCV_IMGPROC

namespace {

// A copy of the image as an OpenCV matrix of CV_32F with the image's channel count.
cv::Mat toMat(const FloatImage& image) {
    // This header only borrows the image's memory. The step is in bytes and includes the row
    // padding; the const_cast is there because the constructor takes a non-const pointer, and the
    // data is only read.
    cv::Mat header(int(image.height), int(image.width), CV_32FC(image.channels),
                   const_cast<float*>(image.data.data()), image.stride * sizeof(float));
    // The clone owns its block and packs the rows, so the padding floats are left behind and the
    // result can outlive the image.
    return header.clone();
}

// A copy of an integer-valued image (0 … 255) as an OpenCV matrix of CV_8U.
cv::Mat toMatU8(const FloatImage& image) {
    cv::Mat bytes;
    // convertTo rounds and saturates, so whole numbers in 0 … 255 pass unchanged, while 300 would
    // become 255.
    toMat(image).convertTo(bytes, CV_MAKETYPE(CV_8U, image.channels));
    return bytes;
}

// An OpenCV matrix of any depth as a float image (each sample converted to float).
FloatImage fromMat(const cv::Mat& mat) {
    cv::Mat f;
    // Also widens the signed 16-bit results of the derivative filters, keeping their sign.
    mat.convertTo(f, CV_MAKETYPE(CV_32F, mat.channels()));
    FloatImage image(size_t(f.cols), size_t(f.rows), f.channels());
    for (int y = 0; y < f.rows; ++y) {
        // The image was built without padding, so its stride is exactly one row of cols * channels
        // floats.
        std::memcpy(&image.data[size_t(y) * image.stride], f.ptr<float>(y),
                    image.stride * sizeof(float));
    }
    return image;
}

// Wraps the mask without copying, so the vector must outlive the matrix. It needs width * height
// bytes, row by row with no padding.
cv::Mat maskMat(const std::vector<unsigned char>& mask, int width, int height) {
    return cv::Mat(height, width, CV_8U, const_cast<unsigned char*>(mask.data()));
}

// Shared by the float and byte versions; the depth of the input decides which OpenCV code runs.
// OpenCV accepts one or three channels here.
FloatImage bilateral(const cv::Mat& in, int diameter, double sigmaColor, double sigmaSpace) {
    cv::Mat expected;
    cv::bilateralFilter(in, expected, diameter, sigmaColor, sigmaSpace, cv::BORDER_REPLICATE);
    return fromMat(expected);
}

}  // namespace

FloatImage bilateralFilter(const FloatImage& in, int diameter, double sigmaColor,
                           double sigmaSpace) {
    return bilateral(toMat(in), diameter, sigmaColor, sigmaSpace);
}

// Results are whole grey levels, since OpenCV rounds to bytes before they are turned back into
// floats.
FloatImage bilateralFilterBytes(const FloatImage& in, int diameter, double sigmaColor,
                                double sigmaSpace) {
    return bilateral(toMatU8(in), diameter, sigmaColor, sigmaSpace);
}

FloatImage boxSum(const FloatImage& in, int kx, int ky) {
    cv::Mat expected;
    // Depth -1 keeps the input's float type, and false switches off the division by the kernel
    // area: a constant 2 under a 3 x 3 box gives 18. The anchor (-1, -1) means the kernel centre.
    cv::boxFilter(toMat(in), expected, -1, cv::Size(kx, ky), cv::Point(-1, -1), false,
                  cv::BORDER_REPLICATE);
    return fromMat(expected);
}

FloatImage erode(const FloatImage& in, int kx, int ky) {
    const cv::Mat rect = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kx, ky));
    cv::Mat expected;
    // Takes the minimum under the full kx x ky rectangle, once; dilate below is the same with the
    // maximum.
    cv::erode(toMat(in), expected, rect, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    return fromMat(expected);
}

FloatImage dilate(const FloatImage& in, int kx, int ky) {
    const cv::Mat rect = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kx, ky));
    cv::Mat expected;
    cv::dilate(toMat(in), expected, rect, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    return fromMat(expected);
}

FloatImage blurBytes(const FloatImage& in, int kx, int ky) {
    cv::Mat expected;
    // The mean is rounded to a byte: nine samples summing to 100 give 11.
    cv::blur(toMatU8(in), expected, cv::Size(kx, ky), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    return fromMat(expected);
}

FloatImage adaptiveThresholdMeanBytes(const FloatImage& in, int block, double offset) {
    cv::Mat expected;
    // A pixel becomes 255 when it exceeds the block mean minus offset, otherwise 0. With mean 100
    // and offset 5, 96 gives 255 and 95 gives 0. OpenCV wants one channel and an odd block larger
    // than 1.
    cv::adaptiveThreshold(toMatU8(in), expected, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY,
                          block, offset);
    return fromMat(expected);
}

FloatImage distanceTransformEuclidean(const std::vector<unsigned char>& mask, int width,
                                      int height) {
    cv::Mat expected;
    // Gives the distance from each non-zero pixel to the nearest zero one. The precise mask makes
    // it exactly Euclidean: an offset of (3, 4) gives 5.
    cv::distanceTransform(maskMat(mask, width, height), expected, cv::DIST_L2,
                          cv::DIST_MASK_PRECISE, CV_32F);
    return fromMat(expected);
}

FloatImage distanceTransformCityBlock(const std::vector<unsigned char>& mask, int width,
                                      int height) {
    cv::Mat expected;
    // Distances here are |dx| + |dy|, so an offset of (3, 4) gives 7.
    cv::distanceTransform(maskMat(mask, width, height), expected, cv::DIST_L1, 3, CV_32F);
    return fromMat(expected);
}

FloatImage sobelBytes(const FloatImage& in, int dx, int dy) {
    cv::Mat expected;
    // Signed 16-bit output is needed because an 8-bit one would clip negative derivatives to 0. A
    // first derivative reaches at most 4 * 255 = 1020 in size.
    cv::Sobel(toMatU8(in), expected, CV_16S, dx, dy, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
    return fromMat(expected);
}

FloatImage sobel(const FloatImage& in, int dx, int dy) {
    cv::Mat expected;
    // The kernel is not normalised: a horizontal ramp rising by 1 per pixel gives 8 for dx = 1,
    // from weights 1 + 2 + 1 times a difference of 2.
    cv::Sobel(toMat(in), expected, CV_32F, dx, dy, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
    return fromMat(expected);
}

FloatImage filter3x3Bytes(const FloatImage& in, const int (&k)[3][3]) {
    cv::Mat kernel(3, 3, CV_32F);
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            kernel.at<float>(j, i) = float(k[j][i]);
        }
    }
    cv::Mat expected;
    // filter2D correlates without flipping the kernel, so k[j][i] weighs the pixel at (x + i - 1,
    // y + j - 1).
    cv::filter2D(toMatU8(in), expected, CV_16S, kernel, cv::Point(-1, -1), 0.0,
                 cv::BORDER_REPLICATE);
    return fromMat(expected);
}

std::vector<unsigned char> cannyBytes(const FloatImage& in, double low, double high) {
    cv::Mat edges;
    // Uses the 3 x 3 Sobel aperture and, through the final false, |gx| + |gy| as gradient size,
    // which is the scale of both thresholds.
    cv::Canny(toMatU8(in), edges, low, high, 3, false);
    // Canny allocates the result itself, so its rows are contiguous and the range holds width *
    // height bytes, 255 on edges and 0 elsewhere.
    return std::vector<unsigned char>(edges.datastart, edges.dataend);
}

std::vector<double> gaussianKernel(int n, double sigma) {
    const cv::Mat kernel = cv::getGaussianKernel(n, sigma, CV_64F);
    // The kernel is an n x 1 column, so its rows count the weights and they lie next to each
    // other.
    return std::vector<double>(kernel.ptr<double>(), kernel.ptr<double>() + kernel.rows);
}

std::vector<float> gaussianKernelFloat(int n, double sigma) {
    // Asks for floats directly, so the rounding from double is OpenCV's own.
    const cv::Mat kernel = cv::getGaussianKernel(n, sigma, CV_32F);
    return std::vector<float>(kernel.ptr<float>(), kernel.ptr<float>() + kernel.rows);
}

FloatImage sepFilter2D(const FloatImage& in, const std::vector<float>& rk,
                       const std::vector<float>& ck) {
    cv::Mat expected;
    // rk runs along x and ck along y. The matrices made from the vectors share their memory, which
    // lasts for the call.
    cv::sepFilter2D(toMat(in), expected, CV_32F, cv::Mat(rk), cv::Mat(ck), cv::Point(-1, -1), 0.0,
                    cv::BORDER_REPLICATE);
    return fromMat(expected);
}

FloatImage gaussianBlur(const FloatImage& in, int ksize, double sigma) {
    cv::Mat expected;
    cv::GaussianBlur(toMat(in), expected, cv::Size(ksize, ksize), sigma, sigma,
                     cv::BORDER_REPLICATE);
    return fromMat(expected);
}

typed_image<unsigned char> medianBlur3(const typed_image<unsigned char>& image) {
    // The stride serves as the byte step because elements are one byte wide; pyrDown below has to
    // multiply by sizeof(float).
    const cv::Mat src(int(image.height), int(image.width), CV_8UC(image.channels), image.data,
                      image.stride);
    cv::Mat expected;
    cv::medianBlur(src, expected, 3);
    typed_image<unsigned char> out(image.width, image.height, image.channels);
    // Copies row by row because the two row strides may differ.
    for (size_t y = 0; y < out.height; ++y) {
        std::memcpy(out.row(y), expected.ptr<unsigned char>(int(y)),
                    out.width * size_t(out.channels));
    }
    return out;
}

typed_image<float> pyrDown(const typed_image<float>& image) {
    const cv::Mat src(int(image.height), int(image.width), CV_32FC(image.channels), image.data,
                      image.stride * sizeof(float));
    cv::Mat expected;
    // With default arguments the size is halved rounding up, 5 x 4 giving 3 x 2, and the border is
    // mirrored without repeating the edge pixel, unlike the replicated borders above.
    cv::pyrDown(src, expected);
    typed_image<float> out(size_t(expected.cols), size_t(expected.rows), image.channels);
    for (size_t y = 0; y < out.height; ++y) {
        std::memcpy(out.row(y), expected.ptr<float>(int(y)),
                    out.width * size_t(out.channels) * sizeof(float));
    }
    return out;
}

#else

// From here on, stubs repeat the signatures above so that callers link without imgproc. A function
// added above needs its counterpart here.
FloatImage bilateralFilter(const FloatImage&, int, double, double) {
    missing("imgproc");
}
FloatImage bilateralFilterBytes(const FloatImage&, int, double, double) {
    missing("imgproc");
}
FloatImage boxSum(const FloatImage&, int, int) {
    missing("imgproc");
}
FloatImage erode(const FloatImage&, int, int) {
    missing("imgproc");
}
FloatImage dilate(const FloatImage&, int, int) {
    missing("imgproc");
}
FloatImage blurBytes(const FloatImage&, int, int) {
    missing("imgproc");
}
FloatImage adaptiveThresholdMeanBytes(const FloatImage&, int, double) {
    missing("imgproc");
}
FloatImage distanceTransformEuclidean(const std::vector<unsigned char>&, int, int) {
    missing("imgproc");
}
FloatImage distanceTransformCityBlock(const std::vector<unsigned char>&, int, int) {
    missing("imgproc");
}
FloatImage sobelBytes(const FloatImage&, int, int) {
    missing("imgproc");
}
FloatImage sobel(const FloatImage&, int, int) {
    missing("imgproc");
}
FloatImage filter3x3Bytes(const FloatImage&, const int (&)[3][3]) {
    missing("imgproc");
}
std::vector<unsigned char> cannyBytes(const FloatImage&, double, double) {
    missing("imgproc");
}
std::vector<double> gaussianKernel(int, double) {
    missing("imgproc");
}
std::vector<float> gaussianKernelFloat(int, double) {
    missing("imgproc");
}
FloatImage sepFilter2D(const FloatImage&, const std::vector<float>&, const std::vector<float>&) {
    missing("imgproc");
}
FloatImage gaussianBlur(const FloatImage&, int, double) {
    missing("imgproc");
}
typed_image<unsigned char> medianBlur3(const typed_image<unsigned char>&) {
    missing("imgproc");
}
typed_image<float> pyrDown(const typed_image<float>&) {
    missing("imgproc");
}

#endif

#ifdef ORB_HAVE_OPENCV_CALIB3D

namespace {

// Copies the elements unchanged. A rotation has no pixel units, so it must not get the half-pixel
// shift that opencvCameraMatrix applies.
cv::Matx33d toOpenCv3(const Matrix3x3& m) {
    return {m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), m(2, 0), m(2, 1), m(2, 2)};
}

}  // namespace

// Gives, for each output pixel, the photo position it reads from, x in channel 0 and y in channel
// 1. Both cameras move to OpenCV's pixel convention first, a principal point of 320 becoming
// 319.5, and the stored positions stay in that convention.
typed_image<float> undistortRectifyMap(const Calibration& c, const Matrix3x3& photoCamera,
                                       const Matrix3x3& rotation, const Matrix3x3& outputCamera,
                                       std::size_t width, std::size_t height) {
    const cv::Matx33d k = testing::opencvCameraMatrix(photoCamera);
    const cv::Size size(static_cast<int>(width), static_cast<int>(height));
    cv::Mat mapX, mapY;
    if (c.type == Calibration::frame) {
        const cv::Mat d = testing::opencvFrameDistortion(c);
        cv::initUndistortRectifyMap(k, d, toOpenCv3(rotation),
                                    testing::opencvCameraMatrix(outputCamera), size, CV_32FC1, mapX,
                                    mapY);
    } else {
        // Any type other than frame lands here. The fisheye model takes exactly four radial
        // coefficients, so the tangential ones are not passed.
        const cv::Vec4d d(c.k1, c.k2, c.k3, c.k4);
        cv::fisheye::initUndistortRectifyMap(k, d, toOpenCv3(rotation),
                                             testing::opencvCameraMatrix(outputCamera), size,
                                             CV_32FC1, mapX, mapY);
    }
    typed_image<float> map(width, height, 2);
    for (size_t i = 0; i < height; ++i) {
        for (size_t j = 0; j < width; ++j) {
            // OpenCV indexes by row then column, typed_image by x then y, hence the swapped i and
            // j.
            map.at(j, i, 0) = mapX.at<float>(static_cast<int>(i), static_cast<int>(j));
            map.at(j, i, 1) = mapY.at<float>(static_cast<int>(i), static_cast<int>(j));
        }
    }
    return map;
}

#else

// Depends on calib3d alone, so it can throw while the filters above work, and the other way round.
typed_image<float> undistortRectifyMap(const Calibration&, const Matrix3x3&, const Matrix3x3&,
                                       const Matrix3x3&, std::size_t, std::size_t) {
    missing("calib3d");
}

#endif

}  // namespace opencv_oracle

}  // namespace orb
