/*
 * Wraps the caller's float buffers as OpenCV matrices without copying, samples them with cv::remap
 * and copies the result into a typed_image. The build picks one of two versions of the same
 * functions, so callers ask available() before remapping.
 */
#include "ortho/testing/opencv_remap_oracle.h"

#include <algorithm>
#include <stdexcept>

#ifdef ORB_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace orb::opencv_remap_oracle {

#ifdef ORB_HAVE_OPENCV

bool available() {
    return true;
}

typed_image<float> remapBilinear(const typed_image<float>& source, const std::vector<float>& mapX,
                                 const std::vector<float>& mapY, int width, int height) {
    // OpenCV takes the row step in bytes, while stride counts floats. The const_cast only
    // satisfies the constructor; remap reads the source.
    const cv::Mat src(static_cast<int>(source.height), static_cast<int>(source.width),
                      CV_32FC(source.channels), const_cast<float*>(source.data),
                      source.stride * sizeof(float));
    // The matrix does not check the vector's length, so each map must hold width * height values.
    const cv::Mat mx(height, width, CV_32F, const_cast<float*>(mapX.data()));
    const cv::Mat my(height, width, CV_32F, const_cast<float*>(mapY.data()));
    cv::Mat dst;
    cv::remap(src, dst, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    typed_image<float> out(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                           source.channels);
    for (int r = 0; r < height; ++r) {
        const float* row = dst.ptr<float>(r);
        // A row holds interleaved channels: 4 pixels of 3 channels are 12 floats.
        std::copy(row, row + static_cast<std::size_t>(width) * source.channels,
                  out.row(static_cast<std::size_t>(r)));
    }
    return out;
}

#else

bool available() {
    return false;
}

typed_image<float> remapBilinear(const typed_image<float>&, const std::vector<float>&,
                                 const std::vector<float>&, int, int) {
    throw std::logic_error("OpenCV was not found at build time");
}

#endif

}  // namespace orb::opencv_remap_oracle
