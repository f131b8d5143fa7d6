#pragma once

// The bilinear sampler of interleaved pixel buffers, with its edge rule and its rounding rule
// named, so that every caller that must give the same bytes on the same photo (the DEM and the
// mesh orthorectifiers) uses one piece of code rather than a copy that drifts.
//
// Conventions: positions are in pixels of the buffer, pixel (c, r) covering [c, c + 1) x
// [r, r + 1), its centre at (c + 0.5, r + 0.5). A sample at (x, y) blends the four pixels whose
// centres enclose it. The blend is taken in double precision as two linear steps along x and one
// along y (top + fy (bottom - top)), so that four equal pixels give their value exactly and a
// position on a centre gives that pixel exactly; the result is then stored by the rounding rule.
// Element (c, r, k) lies at data[r * stride + c * channels + k], stride counting elements.
//
// Other bilinear lookups in the tree follow other rules on purpose and say so where they stand:
// mesh/kernels/bilinear_samplers.h (normalised positions, float32 results for shading),
// image/processing's warps (zero outside the footprint, snapping near centres, SIMD runs), and
// raster export's bilinearCell (sample centres at whole numbers, no sample past the last pair).
//
// Threads: pure functions. Fails: nothing is reported; a buffer without pixels gives zeros.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "foundation/typed_image.h"

namespace orb {

// What a position near or beyond the edge reads.
enum class BilinearEdge {
    // The taps are clamped to the image: the outer half pixel and every position outside repeat
    // the edge pixels; any position (a NaN reads pixel 0) gives a sample.
    clampToEdge,
    // As clampToEdge inside the footprint [0, width] x [0, height]; outside it (or at a NaN)
    // every channel is 0 and the sample reports false.
    zeroOutside,
};

// How the double blend becomes an element. Floating types always take the blend rounded once to
// their own precision; the rules differ for integer types only.
enum class BilinearRounding {
    // Cut toward zero, clamped to the type's range (a NaN gives 0).
    truncate,
    // Rounded to the nearest integer (halves away from zero), clamped to the type's range.
    nearest,
    // Rounded to single precision first, then cut toward zero and clamped: the rule of samplers
    // that blend into float32 (a 32-bit value above 2^24 or a double loses its low bits).
    singleThenTruncate,
};

// The four taps of a sample: columns c0, c1, rows r0, r1 (equal where clamped) and the weights
// fx, fy of the second column and row.
struct BilinearTaps {
    std::size_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    double fx = 0, fy = 0;
};

// The taps of the sample at pixel position (x, y) of a width x height image (both at least 1),
// clamped to the image as BilinearEdge::clampToEdge says.
inline BilinearTaps bilinearTaps(double x, double y, std::size_t width, std::size_t height) {
    // Outside [-1, size] every tap is an edge pixel, so clamping there changes nothing and keeps
    // the floor convertible; a NaN reads pixel 0.
    const auto axis = [](double p, std::size_t size, std::size_t& i0, std::size_t& i1, double& f) {
        const double s = std::isnan(p) ? 0.0 : std::clamp(p - 0.5, -1.0, double(size));
        const double base = std::floor(s);
        f = s - base;
        const auto last = static_cast<std::int64_t>(size) - 1;
        const auto i = static_cast<std::int64_t>(base);
        i0 = static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, last));
        i1 = static_cast<std::size_t>(std::clamp<std::int64_t>(i + 1, 0, last));
    };
    BilinearTaps t;
    axis(x, width, t.c0, t.c1, t.fx);
    axis(y, height, t.r0, t.r1, t.fy);
    return t;
}

// The blend of four values with the weights of `t` (see the conventions).
inline double blendBilinear(double v00, double v10, double v01, double v11, double fx, double fy) {
    const double top = v00 + fx * (v10 - v00);
    const double bottom = v01 + fx * (v11 - v01);
    return top + fy * (bottom - top);
}

// A blend stored as T by the rounding rule.
template <class T>
T storeBilinear(double value, BilinearRounding rounding) {
    if constexpr (std::is_integral_v<T>) {
        if (rounding == BilinearRounding::singleThenTruncate) {
            value = static_cast<double>(static_cast<float>(value));
        } else if (rounding == BilinearRounding::nearest) {
            value = std::round(value);
        }
        constexpr double low = static_cast<double>(std::numeric_limits<T>::lowest());
        constexpr double high = static_cast<double>(std::numeric_limits<T>::max());
        if (std::isnan(value) || value <= low) {
            return std::isnan(value) ? T(0) : std::numeric_limits<T>::lowest();
        }
        return value >= high ? std::numeric_limits<T>::max() : static_cast<T>(value);
    } else {
        if (rounding == BilinearRounding::singleThenTruncate) {
            return static_cast<T>(static_cast<float>(value));
        }
        return static_cast<T>(value);
    }
}

// A sampler: the two rules and the sampling itself.
struct BilinearSampler {
    BilinearEdge edge = BilinearEdge::clampToEdge;           // what positions near the edge read
    BilinearRounding rounding = BilinearRounding::truncate;  // how integers store the blend

    // Writes n elements to `out`: for k below `channels` the sample of channel k at pixel
    // position (x, y), 0 beyond. False (and zeros) for a buffer without pixels, and outside the
    // footprint under zeroOutside.
    template <class T>
    bool sample(const T* data, std::size_t width, std::size_t height, std::size_t stride,
                int channels, double x, double y, T* out, int n) const {
        const bool outside = edge == BilinearEdge::zeroOutside &&
                             !(x >= 0 && x <= double(width) && y >= 0 && y <= double(height));
        if (data == nullptr || width == 0 || height == 0 || outside) {
            std::fill(out, out + std::max(0, n), T(0));
            return false;
        }
        sampleTaps(data, stride, channels, bilinearTaps(x, y, width, height), out, n);
        return true;
    }
    template <class T>
    bool sample(const typed_image<T>& image, double x, double y, T* out, int n) const {
        return sample(image.data, image.width, image.height, image.stride, image.channels, x, y,
                      out, n);
    }

    // The same with the taps already chosen (a caller that checks them against a mask first).
    template <class T>
    void sampleTaps(const T* data, std::size_t stride, int channels, const BilinearTaps& t, T* out,
                    int n) const {
        const std::size_t ch = static_cast<std::size_t>(std::max(0, channels));
        const T* p00 = data + t.r0 * stride + t.c0 * ch;
        const T* p10 = data + t.r0 * stride + t.c1 * ch;
        const T* p01 = data + t.r1 * stride + t.c0 * ch;
        const T* p11 = data + t.r1 * stride + t.c1 * ch;
        for (int k = 0; k < n; ++k) {
            if (k >= channels) {
                out[k] = T(0);
                continue;
            }
            const double value = blendBilinear(double(p00[k]), double(p10[k]), double(p01[k]),
                                               double(p11[k]), t.fx, t.fy);
            out[k] = storeBilinear<T>(value, rounding);
        }
    }
};

}  // namespace orb
