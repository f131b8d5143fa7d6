/*
 * Builds octaves of progressively blurred float images and manages the aligned memory that holds
 * them. build enlarges, copies or decimates the input into plane 0 of the first octave, blurs that
 * up to sigma0, then derives each further image from the one before it. Image `levels` of a
 * finished octave, halved, becomes plane 0 of the next, so the octaves have to be filled in order.
 * buildFromBytes converts its input to packed floats and hands over to build. The sigma table is
 * computed in the constructor, while planes are allocated during build and reused by a later build
 * of the same size.
 */
#include "alignment/features/gaussian_pyramid.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/cpu_features.h"
#include "foundation/parallel_for.h"
#include "image/processing/kernels.h"
#include "image/processing/pyramid_steps.h"
#include "image/processing/separable_filter.h"

namespace orb {

namespace {

constexpr size_t kPlaneAlignment = 16;

size_t ceilDiv(size_t a, size_t b) {
    return (a + b - 1) / b;
}

}  // namespace

pyramid_octave::pyramid_octave(pyramid_octave&& other) noexcept
    : width(other.width),
      height(other.height),
      count(other.count),
      stride(other.stride),
      planes(std::move(other.planes)) {
    // The planes now belong to this object. With no planes left, the destructor of `other` frees
    // nothing, and its zeroed sizes match its empty list.
    other.width = other.height = other.count = other.stride = 0;
    other.planes.clear();
}

pyramid_octave& pyramid_octave::operator=(pyramid_octave&& other) noexcept {
    if (this != &other) {
        // The old planes are raw pointers, so they must be freed before the vector that lists them
        // is replaced.
        release();
        width = other.width;
        height = other.height;
        count = other.count;
        stride = other.stride;
        planes = std::move(other.planes);
        other.width = other.height = other.count = other.stride = 0;
        other.planes.clear();
    }
    return *this;
}

bool pyramid_octave::allocate(size_t newWidth, size_t newHeight, size_t newCount) {
    if (newWidth == width && newHeight == height && newCount == count &&
        planes.size() == newCount) {
        return true;
    }
    release();
    if (newCount == 0) {
        width = newWidth;
        height = newHeight;
        stride = (newWidth + 3) & ~size_t{3};
        return true;
    }
    // Rounds up to whole groups of four floats: a width of 10 gives 12. A width so large that the
    // addition wraps gives 0 and is refused below.
    const size_t rowStride = (newWidth + 3) & ~size_t{3};
    // Dividing instead of multiplying keeps the test itself from overflowing; once it passes, the
    // byte count below fits in size_t.
    if (rowStride == 0 || newHeight == 0 || rowStride > SIZE_MAX / sizeof(float) / newHeight) {
        return false;
    }
    const size_t bytes = rowStride * newHeight * sizeof(float);
    try {
        // Reserving first means push_back cannot throw later, when a freshly allocated plane is
        // not yet in the list and would leak.
        planes.reserve(newCount);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t i = 0; i < newCount; ++i) {
        // aligned_alloc wants a size that is a multiple of the alignment.
        void* plane = std::aligned_alloc(kPlaneAlignment, ceilDiv(bytes, kPlaneAlignment) * 16);
        if (plane == nullptr) {
            release();
            return false;
        }
        planes.push_back(static_cast<float*>(plane));
    }
    // The sizes are recorded only after every plane exists, so a failed call leaves an empty
    // record that a later call cannot mistake for a reusable one.
    width = newWidth;
    height = newHeight;
    count = newCount;
    stride = rowStride;
    return true;
}

void pyramid_octave::release() {
    for (float* plane : planes) {
        std::free(plane);
    }
    planes.clear();
    width = height = count = stride = 0;
}

size_t pyramidMemorySize(size_t width, size_t height, int firstOctave, int octaveCount,
                         int imageCount) {
    const auto images = static_cast<size_t>(imageCount > 0 ? imageCount : 0);
    size_t w = 0;
    size_t h = 0;
    if (firstOctave == 0) {
        // An empty side stays 0, because 2 * 0 - 1 would wrap to a huge size_t.
        w = width > 0 ? 2 * width - 1 : 0;
        h = height > 0 ? 2 * height - 1 : 0;
    } else {
        const auto k = static_cast<size_t>(firstOctave > 1 ? firstOctave : 1);
        w = ceilDiv(width, k);
        h = ceilDiv(height, k);
    }
    size_t total = 16 * images;
    for (int o = 0; o < octaveCount; ++o) {
        total += images * w * h * 4;
        // Halves rounding up, as build does: 199 becomes 100, and 25 becomes 13.
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return total;
}

bool gaussianBlurPlane(float* plane, size_t stride, size_t width, size_t height, double sigma,
                       int simdFlags) {
    if (!std::isfinite(sigma) || sigma < 0.0) {
        return false;
    }
    if (sigma == 0.0) {
        return true;  // no blur to add
    }
    const auto s = static_cast<float>(sigma);
    // The half width is about four sigmas: for sigma 1.6, int(7.4) = 7 samples on each side, 15
    // taps in all.
    const int taps = 2 * static_cast<int>(4.0f * s + 1.0f) + 1;
    const gaussian_kernel kernel(taps, s);
    return separableFilter(plane, stride, plane, stride, width, height, 1, kernel.taps(), taps,
                           kernel.taps(), taps, simdFlags) != 0;
}

gaussian_pyramid::gaussian_pyramid(int firstOctaveMode, int octaveCount, int images, int levelCount,
                                   double sigmaZero)
    : imageCount(static_cast<size_t>(images > 0 ? images : 0)),
      levels(static_cast<size_t>(levelCount > 0 ? levelCount : 1)),
      sigma0(sigmaZero),
      firstOctave(firstOctaveMode) {
    sigmas.resize(imageCount);
    // `levels` steps double the sigma. With 3 levels and sigma0 1.6 the table runs 1.6, 2.02,
    // 2.54, 3.2, 4.03, so image 3 has exactly the blur needed to seed the next octave.
    const double step = std::pow(2.0, 1.0 / static_cast<double>(levels));
    for (size_t i = 0; i < imageCount; ++i) {
        sigmas[i] = i == 0 ? sigma0 : sigmas[i - 1] * step;
    }
    octaves.resize(static_cast<size_t>(octaveCount > 0 ? octaveCount : 0));
}

// Expects plane 0 to hold sigma0 already. Each image is copied from its predecessor and blurred in
// place, so the loop must run upwards.
bool gaussian_pyramid::buildOctaveImages(pyramid_octave& octave, bool simd) const {
    for (size_t i = 1; i < imageCount; ++i) {
        float* dst = octave.planes[i];
        const float* src = octave.planes[i - 1];
        for (size_t r = 0; r < octave.height; ++r) {
            std::memcpy(dst + r * octave.stride, src + r * octave.stride,
                        octave.width * sizeof(float));
        }
        // Variances of successive Gaussian blurs add, so only the difference is applied: from 1.6
        // to 2.016 takes a blur of about 1.23. A NaN sigma0 arrives here as NaN and is refused by
        // gaussianBlurPlane.
        const double s = std::sqrt(sigmas[i] * sigmas[i] - sigmas[i - 1] * sigmas[i - 1]);
        if (!gaussianBlurPlane(dst, octave.stride, octave.width, octave.height, s, simd ? 1 : 0)) {
            return false;
        }
    }
    return true;
}

bool gaussian_pyramid::build(const float* pixels, size_t inputStride, size_t width, size_t height) {
    // `levels` is at least 1, so a pyramid that passes has two or more images per octave and plane
    // `levels` exists.
    if (pixels == nullptr || octaves.empty() || imageCount == 0 || width == 0 || height == 0 ||
        levels >= imageCount) {
        return false;
    }
    const bool simd = (cpuFeatures() & kCpuSse) != 0;
    size_t w = 0;
    size_t h = 0;
    if (firstOctave == 0) {
        w = 2 * width - 1;
        h = 2 * height - 1;
    } else {
        const auto k = static_cast<size_t>(firstOctave > 1 ? firstOctave : 1);
        w = ceilDiv(width, k);
        h = ceilDiv(height, k);
    }
    pyramid_octave& first = octaves[0];
    if (!first.allocate(w, h, imageCount)) {
        return false;
    }
    float* base = first.planes[0];
    if (firstOctave == 0) {
        upsampleLinear2x(pixels, inputStride, base, first.stride, width, height);
    } else if (firstOctave == 1) {
        for (size_t r = 0; r < height; ++r) {
            std::memcpy(base + r * first.stride, pixels + r * inputStride, width * sizeof(float));
        }
    } else {
        decimate32(pixels, inputStride, base, first.stride, width, height, firstOctave);
    }
    // The enlarged image carries twice the input's blur in its own pixels.
    const double carried = firstOctave == 0 ? 2.0 * inputSigma : inputSigma;
    // The missing variance for sigma0 1.6 and input blur 0.5 is 2.56 - 0.25 = 2.31, a blur of
    // about 1.52. When it is zero or negative the base image stays as it is, since a blur cannot
    // take sharpness back.
    const double initial = sigma0 * sigma0 - carried * carried;
    if (initial > 0.0 &&
        !gaussianBlurPlane(base, first.stride, w, h, std::sqrt(initial), simd ? 1 : 0)) {
        return false;
    }
    if (!buildOctaveImages(first, simd)) {
        return false;
    }
    for (size_t o = 1; o < octaves.size(); ++o) {
        const pyramid_octave& previous = octaves[o - 1];
        pyramid_octave& octave = octaves[o];
        if (!octave.allocate((previous.width + 1) / 2, (previous.height + 1) / 2, imageCount)) {
            return false;
        }
        // Image `levels` of the previous octave has sigma 2 sigma0 there, sigma0 here.
        decimate32(previous.planes[levels], previous.stride, octave.planes[0], octave.stride,
                   previous.width, previous.height, 2);
        if (!buildOctaveImages(octave, simd)) {
            return false;
        }
    }
    return true;
}

bool gaussian_pyramid::buildFromBytes(const unsigned char* pixels, size_t inputStride, size_t width,
                                      size_t height) {
    // Checked here because the conversion reads the pixels before build sees any argument.
    if (pixels == nullptr || width == 0 || height == 0) {
        return false;
    }
    std::vector<float> converted;
    try {
        converted.resize(width * height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Each row is written by one call alone, so the parallel calls share no output.
    internal::parallelForEach(height, [&](size_t r) {
        const unsigned char* src = pixels + r * inputStride;
        float* dst = converted.data() + r * width;
        for (size_t c = 0; c < width; ++c) {
            dst[c] = static_cast<float>(src[c]);
        }
    });
    // The converted rows are packed without padding, hence width also serves as the stride.
    return build(converted.data(), width, width, height);
}

}  // namespace orb
