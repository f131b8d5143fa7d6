#pragma once

// Test support for the image filter tests: a small float image with padded rows, random
// fixtures, comparisons and a scoped switch of the SSE loops. The tests that take OpenCV's imgproc
// as their oracle (testing/opencv_oracle.h; built with ORB_HAVE_OPENCV_IMGPROC when it is
// installed) skip otherwise.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/processing/internal/vector_paths.h"

// Skips the current test when OpenCV's imgproc, its oracle, is not available.
#ifdef ORB_HAVE_OPENCV_IMGPROC
#define ORB_REQUIRE_OPENCV_IMGPROC() (void)0
#else
#define ORB_REQUIRE_OPENCV_IMGPROC() \
    GTEST_SKIP() << "OpenCV imgproc (libopencv-dev) is not installed: no oracle for this test"
#endif

namespace orb {

namespace filter_test {

// Value written into the padding between rows, to catch writes past the row end.
inline constexpr float kPadding = -12345.0f;

// width × height pixels of `channels` floats, each row followed by `pad` padding floats.
struct FloatImage {
    FloatImage() = default;
    FloatImage(size_t w, size_t h, int ch, size_t pad = 0)
        : width(w),
          height(h),
          channels(ch),
          stride(w * static_cast<size_t>(ch) + pad),
          data(stride * h, kPadding) {
        for (size_t y = 0; y < h; ++y) {
            std::fill_n(data.begin() + static_cast<long>(y * stride), w * ch, 0.0f);
        }
    }
    float& at(size_t x, size_t y, int c) { return data[y * stride + x * channels + c]; }
    float at(size_t x, size_t y, int c) const { return data[y * stride + x * channels + c]; }
    float& at(long x, long y, int c) { return at(size_t(x), size_t(y), c); }
    float at(long x, long y, int c) const { return at(size_t(x), size_t(y), c); }
    size_t width = 0, height = 0;
    int channels = 0;
    size_t stride = 0;
    std::vector<float> data;
};

// Uniform random samples in [lo, hi) with `pad` padding floats per row.
inline FloatImage randomImage(size_t w, size_t h, int ch, std::mt19937& rng, float lo, float hi,
                              size_t pad = 0) {
    FloatImage image(w, h, ch, pad);
    std::uniform_real_distribution<float> dist(lo, hi);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            for (int c = 0; c < ch; ++c) {
                image.at(x, y, c) = dist(rng);
            }
        }
    }
    return image;
}

// An 8-bit test scene as integer-valued floats: a rectangle, a disc and a soft ramp, with normal
// noise of the given deviation, channel c offset by 15 × c, clipped to 0 … 255. Edges of every
// direction, for the derivative, edge and bilateral tests.
inline FloatImage shapesImage(size_t w, size_t h, int channels, float noise, std::mt19937& rng) {
    FloatImage image(w, h, channels);
    std::normal_distribution<float> jitter(0.0f, noise);
    const double r = 0.22 * double(std::min(w, h));
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            double base = 40.0 * double(x) / double(w);
            if (y >= h / 5 && y < h / 2 && x >= w / 6 && x < w / 2) {
                base += 120.0;
            }
            const double dx = double(x) - 0.65 * double(w), dy = double(y) - 0.6 * double(h);
            if (dx * dx + dy * dy < r * r) {
                base = 200.0 + 40.0 * double(x) / double(w);
            }
            for (int c = 0; c < channels; ++c) {
                image.at(x, y, c) =
                    std::floor(std::clamp(float(base) + jitter(rng) + 15.0f * c, 0.0f, 255.0f));
            }
        }
    }
    return image;
}

// The samples of an image (rows without padding) as bytes; values must lie in 0 … 255.
inline std::vector<unsigned char> toBytes(const FloatImage& image) {
    std::vector<unsigned char> bytes;
    bytes.reserve(image.width * image.height * size_t(image.channels));
    for (size_t y = 0; y < image.height; ++y) {
        for (size_t i = 0; i < image.width * size_t(image.channels); ++i) {
            bytes.push_back(static_cast<unsigned char>(image.data[y * image.stride + i]));
        }
    }
    return bytes;
}

// Every sample within tolerance × max(1, |expected|) of the expected one (same sizes), or within
// the plain tolerance when `relative` is false.
inline void expectNear(const FloatImage& actual, const FloatImage& expected, double tolerance,
                       const std::string& what, bool relative = true) {
    ASSERT_EQ(actual.width, expected.width) << what;
    ASSERT_EQ(actual.height, expected.height) << what;
    ASSERT_EQ(actual.channels, expected.channels) << what;
    for (size_t y = 0; y < actual.height; ++y) {
        for (size_t x = 0; x < actual.width; ++x) {
            for (int c = 0; c < actual.channels; ++c) {
                const double a = actual.at(x, y, c), e = expected.at(x, y, c);
                ASSERT_LE(std::fabs(a - e),
                          relative ? tolerance * std::max(1.0, std::fabs(e)) : tolerance)
                    << what << " at (" << x << ", " << y << ", " << c << "): " << a << " vs " << e;
            }
        }
    }
}

// The padding after every row still holds kPadding.
inline void expectPaddingUntouched(const FloatImage& image, const std::string& what) {
    const size_t row = image.width * image.channels;
    for (size_t y = 0; y < image.height; ++y) {
        for (size_t i = row; i < image.stride; ++i) {
            ASSERT_EQ(image.data[y * image.stride + i], kPadding) << what << " row " << y;
        }
    }
}

// Switches the SSE loops of the filters on or off for its lifetime and back on afterwards, so a
// failing assertion cannot leave the switch off for later tests.
class VectorPathsSwitch {
  public:
    explicit VectorPathsSwitch(bool enabled) { setFilterVectorPathsEnabled(enabled); }
    ~VectorPathsSwitch() { setFilterVectorPathsEnabled(true); }
    VectorPathsSwitch(const VectorPathsSwitch&) = delete;
    VectorPathsSwitch& operator=(const VectorPathsSwitch&) = delete;
};

}  // namespace filter_test

}  // namespace orb
