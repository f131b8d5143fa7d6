/*
 * Blends four pixels of a float or 8-bit image into float32 channels. The overloads taking u and v
 * end in blend, which works out the taps for one position and passes them to blendTaps. The
 * overloads taking a BilinearLookup go straight to blendTaps when the image has the lookup's size
 * and otherwise fall back to u and v. Both routes run the same arithmetic, which is why their
 * results agree bit for bit. The caller provides room for n floats.
 */
#include "mesh/kernels/bilinear_samplers.h"

#include <algorithm>
#include <cmath>

namespace orb {
namespace {

// The taps of foundation's sampler at pixel position (u width, v height): the pixels around
// (u width - 0.5, v height - 0.5), edge pixels outside, pixel 0 for a NaN position.
BilinearLookup lookupAt(std::size_t width, std::size_t height, double u, double v) {
    BilinearLookup at;
    at.u = u;
    at.v = v;
    at.width = width;
    at.height = height;
    // Without pixels the taps stay at their defaults; blendTaps tests the size before it reads
    // them.
    if (width != 0 && height != 0) {
        // With width 4, u = 0.25 lands at 1.0, halfway between the centres of columns 0 and 1 (0.5
        // and 1.5).
        at.taps = bilinearTaps(u * static_cast<double>(width), v * static_cast<double>(height),
                               width, height);
    }
    return at;
}

template <class T>
void blendTaps(const T* data, std::size_t stride, std::int32_t channels, float* out,
               const BilinearLookup& at, std::int32_t n, bool bytes) {
    if (data == nullptr || at.width == 0 || at.height == 0) {
        // A negative n would put the end before out, so it counts as 0.
        std::fill(out, out + std::max(0, n), 0.f);
        return;
    }
    const BilinearTaps& taps = at.taps;
    const double fx = taps.fx;
    const double fy = taps.fy;
    // A negative count cast to size_t would wrap to a huge offset.
    const auto ch = static_cast<std::size_t>(std::max(0, channels));
    const T* p00 = data + taps.r0 * stride + taps.c0 * ch;
    const T* p10 = data + taps.r0 * stride + taps.c1 * ch;
    const T* p01 = data + taps.r1 * stride + taps.c0 * ch;
    const T* p11 = data + taps.r1 * stride + taps.c1 * ch;
    for (std::int32_t i = 0; i < n; ++i) {
        // Reading on past the last channel would return the next pixel's values.
        if (i >= channels) {
            out[i] = 0.f;
            continue;
        }
        // The four weights add up to 1: with fx = 0.5 and fy = 0, pixels 0 and 40 give 20.
        const double value = double(p00[i]) * (1 - fx) * (1 - fy) + double(p10[i]) * fx * (1 - fy) +
                             double(p01[i]) * (1 - fx) * fy + double(p11[i]) * fx * fy;
        // The cast comes before the division, so a full byte is 255.f / 255.f, exactly 1.
        out[i] = bytes ? static_cast<float>(value) / 255.f : static_cast<float>(value);
    }
}

template <class T>
void blend(const T* data, std::size_t width, std::size_t height, std::size_t stride,
           std::int32_t channels, float* out, double u, double v, std::int32_t n, bool bytes) {
    if (data == nullptr || width == 0 || height == 0) {
        std::fill(out, out + std::max(0, n), 0.f);
        return;
    }
    blendTaps(data, stride, channels, out, lookupAt(width, height, u, v), n, bytes);
}

}  // namespace

void sampleBilinear(const float* data, std::size_t width, std::size_t height, std::size_t stride,
                    std::int32_t channels, float* out, double u, double v, std::int32_t n) {
    blend(data, width, height, stride, channels, out, u, v, n, false);
}

void sampleBilinear8u(const std::uint8_t* data, std::size_t width, std::size_t height,
                      std::size_t stride, std::int32_t channels, float* out, double u, double v,
                      std::int32_t n) {
    blend(data, width, height, stride, channels, out, u, v, n, true);
}

void sampleImageBilinear(const typed_image<float>& image, float* out, std::int32_t n, double u,
                         double v) {
    sampleBilinear(image.data, image.width, image.height, image.stride, image.channels, out, u, v,
                   n);
}

void sampleImageBilinear8u(const typed_image<unsigned char>& image, float* out, std::int32_t n,
                           double u, double v) {
    sampleBilinear8u(image.data, image.width, image.height, image.stride, image.channels, out, u, v,
                     n);
}

BilinearLookup bilinearLookup(std::size_t width, std::size_t height, double u, double v) {
    return lookupAt(width, height, u, v);
}

void sampleImageBilinear(const typed_image<float>& image, float* out, std::int32_t n,
                         const BilinearLookup& at) {
    // Taps are pixel indices for one size and could point outside a smaller image. Stride and
    // channels may differ, as they come from the image.
    if (image.width != at.width || image.height != at.height) {
        sampleImageBilinear(image, out, n, at.u, at.v);
        return;
    }
    blendTaps(image.data, image.stride, image.channels, out, at, n, false);
}

void sampleImageBilinear8u(const typed_image<unsigned char>& image, float* out, std::int32_t n,
                           const BilinearLookup& at) {
    if (image.width != at.width || image.height != at.height) {
        sampleImageBilinear8u(image, out, n, at.u, at.v);
        return;
    }
    blendTaps(image.data, image.stride, image.channels, out, at, n, true);
}

}  // namespace orb
