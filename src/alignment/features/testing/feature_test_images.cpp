/*
 * Supplies images and keypoint sets whose content a test can predict: sample photos read from
 * disk, flat images with Gaussian bumps added, homography warps, and numbered descriptors. A
 * typical synthetic image starts flat, gets bumps added in place, and is then warped, while the
 * point mapping gives the place where each bump should land. Bumps, warp and point mapping share
 * one coordinate rule, by which pixel (0, 0) has its centre at (0.5, 0.5).
 */
#include "alignment/features/testing/feature_test_images.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <new>
#include <stdexcept>
#include <vector>

#include "image/core/image.h"
#include "image/formats/image_io.h"

namespace orb::testing {

std::string opencvSamplePath(const std::string& name) {
    const char* cache = std::getenv("ORB_TESTDATA_DIR");
    // A variable that is set but empty counts as unset, so the path never starts at the file
    // system root by accident.
    const std::string root = cache != nullptr && *cache ? cache : "/var/cache/orbisculp-testdata";
    const std::string path = root + "/opencv-doc/usr/share/doc/opencv-doc/examples/data/" + name;
    // The file is tested by opening it, so one that exists but cannot be read also gives the empty
    // string.
    return std::ifstream(path).good() ? path : std::string();
}

typed_image<float> readGreyPhoto(const std::string& path) {
    const Image image = readImageFile(path, ImageFormat::None, ChannelLayout(ChannelLayout::kGray),
                                      ImageDataType::F32, 0, TagMap());
    return typed_image<float>(image);
}

typed_image<float> constantImage(size_t width, size_t height, float value) {
    typed_image<float> image(width, height, 1);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            image.data[y * image.stride + x] = value;
        }
    }
    return image;
}

void addBlob(typed_image<float>& image, double cx, double cy, double sigma, double amplitude) {
    addElongatedBlob(image, cx, cy, sigma, sigma, amplitude);
}

void addElongatedBlob(typed_image<float>& image, double cx, double cy, double sigmaX, double sigmaY,
                      double amplitude) {
    for (size_t y = 0; y < image.height; ++y) {
        for (size_t x = 0; x < image.width; ++x) {
            const double dx = x + 0.5 - cx;
            const double dy = y + 0.5 - cy;
            // Adds to what the pixel holds, so overlapping bumps sum up. Nothing is clamped, and
            // values may leave the range 0 to 1.
            image.data[y * image.stride + x] +=
                static_cast<float>(amplitude * std::exp(-dx * dx / (2 * sigmaX * sigmaX) -
                                                        dy * dy / (2 * sigmaY * sigmaY)));
        }
    }
}

void applyHomography(const double h[9], double x, double y, double& u, double& v) {
    // The third row gives the perspective divisor. It is not tested here, so the caller keeps
    // points off the line where it is zero.
    const double w = h[6] * x + h[7] * y + h[8];
    u = (h[0] * x + h[1] * y + h[2]) / w;
    v = (h[3] * x + h[4] * y + h[5]) / w;
}

typed_image<float> warpHomography(const typed_image<float>& source, const double h[9], size_t width,
                                  size_t height) {
    // Inverse of h by cofactors.
    const double det = h[0] * (h[4] * h[8] - h[5] * h[7]) - h[1] * (h[3] * h[8] - h[5] * h[6]) +
                       h[2] * (h[3] * h[7] - h[4] * h[6]);
    if (det == 0.0) {
        throw std::invalid_argument("singular homography");
    }
    // The cofactors are stored transposed, as an inverse needs: inv[1] is built from h[1] and
    // inv[3] from h[3]. Swapping the two would invert the transposed matrix.
    const double inv[9] = {(h[4] * h[8] - h[5] * h[7]) / det, (h[2] * h[7] - h[1] * h[8]) / det,
                           (h[1] * h[5] - h[2] * h[4]) / det, (h[5] * h[6] - h[3] * h[8]) / det,
                           (h[0] * h[8] - h[2] * h[6]) / det, (h[2] * h[3] - h[0] * h[5]) / det,
                           (h[3] * h[7] - h[4] * h[6]) / det, (h[1] * h[6] - h[0] * h[7]) / det,
                           (h[0] * h[4] - h[1] * h[3]) / det};
    typed_image<float> out(width, height, 1);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            double u = 0.0;
            double v = 0.0;
            // Each output pixel is looked up backwards in the source, which leaves no holes. The
            // half pixel is added before the mapping and taken off after it, turning centre
            // coordinates back into array indices.
            applyHomography(inv, x + 0.5, y + 0.5, u, v);
            u -= 0.5;
            v -= 0.5;
            float value = 0.0f;
            // The upper bounds are strict because the blend also reads column x0 + 1 and row y0 +
            // 1. With a width of 4, u stays below 3, so x0 is at most 2 and x0 + 1 at most 3. A
            // NaN from a zero divisor fails the comparisons too and leaves the pixel 0.
            if (u >= 0.0 && v >= 0.0 && u < source.width - 1.0 && v < source.height - 1.0) {
                const auto x0 = static_cast<size_t>(u);
                const auto y0 = static_cast<size_t>(v);
                const double fx = u - x0;
                const double fy = v - y0;
                const float* r0 = source.data + y0 * source.stride;
                const float* r1 = r0 + source.stride;
                value = static_cast<float>((1 - fy) * ((1 - fx) * r0[x0] + fx * r0[x0 + 1]) +
                                           fy * ((1 - fx) * r1[x0] + fx * r1[x0 + 1]));
            }
            out.data[y * out.stride + x] = value;
        }
    }
    return out;
}

KeypointSet numberedSet(const int* polarities, size_t n, size_t length) {
    KeypointSet set;
    // The descriptor length is set while the set is still empty, before the first append.
    if (!set.resize(0, length)) {
        throw std::bad_alloc();
    }
    std::vector<float> descriptor(length, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        FeaturePoint p;
        p.x = static_cast<float>(i) + 0.5f;
        p.y = 0.5f;
        p.polarity = polarities[i];
        if (length != 0) {
            descriptor[0] = static_cast<float>(i);
        }
        if (!set.append(p, descriptor.data())) {
            throw std::bad_alloc();
        }
    }
    return set;
}

}  // namespace orb::testing
