/*
 * Resizes and warps 8-bit interleaved images. The three exact-size functions share resizeWith,
 * which checks the source, allocates the result and runs the chosen kernel. resizeToFitBicubic
 * does its own filtering instead: axisTaps works out the source window and weights for each axis,
 * a horizontal pass fills a float buffer, and a vertical pass rounds that into the result.
 * warpAffine writes into an image the caller owns and forwards to a kernel with int parameters
 * after checking ranges.
 */
#include "image/processing/image_resize_wrappers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "image/processing/resample_kernels.h"
#include "image/processing/resize.h"
#include "image/processing/subpixel.h"

namespace orb {

namespace {

using ResizeKernel = void (*)(const unsigned char*, uint64_t, uint64_t, uint64_t, unsigned char*,
                              uint64_t, uint64_t, uint64_t, int);

// Runs one kernel from the source into a new image of the requested size. Only the source is
// checked: a target side of 0 still reaches the kernel, so any kernel passed here has to accept an
// empty target.
typed_image<unsigned char> resizeWith(ResizeKernel kernel, const typed_image<unsigned char>& source,
                                      size_t width, size_t height) {
    if (source.data == nullptr || source.channels <= 0 || source.width == 0 || source.height == 0) {
        return {};
    }
    // The allocating constructor checks the byte count (std::bad_alloc beyond 64 bits).
    typed_image<unsigned char> result(width, height, source.channels);
    // The source stride is passed on, so a view whose rows are wider than its pixels works; the
    // result uses its own stride.
    kernel(source.data, source.stride, source.width, source.height, result.data, result.stride,
           width, height, source.channels);
    return result;
}

bool fitsInt(size_t v) {
    return v <= size_t(INT_MAX);
}

// Cubic convolution kernel with a = -0.5 (Keys), support [-2, 2].
double cubicKernel(double x) {
    // The value is 1 at 0 and 0 at 1 and 2, so a sample lying exactly on a centre is reproduced.
    // Between 1 and 2 it is negative, for example -0.0625 at 1.5, which lets a weighted sum leave
    // 0 to 255.
    constexpr double a = -0.5;
    x = std::fabs(x);
    if (x < 1) {
        return ((a + 2) * x - (a + 3)) * x * x + 1;
    }
    if (x < 2) {
        return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
    }
    return 0;
}

// The taps of one axis reduced from `from` to `to` samples: output i reads `count` source
// samples from first[i], weighted by weights[i * span ...], the weights of each output summing
// to 1.
struct AxisTaps {
    // Row length of the weights table; slots past an output's count stay 0 and are not read.
    std::size_t span = 0;
    std::vector<std::size_t> first;
    std::vector<std::size_t> count;
    std::vector<float> weights;
};

// Needs `to` above 0, since it divides by it. Reducing 512 to 64 gives scale 8, support 16 and
// span 33; output 2 has its centre at 20 and reads samples 4 to 35. Output 0 has its centre at 4,
// so its window is cut to samples 0 to 19.
AxisTaps axisTaps(std::size_t from, std::size_t to) {
    const double scale = double(from) / double(to);
    // Never below 1, so the kernel keeps its full width when nothing is reduced. At scale 1 the
    // distances are whole numbers, the weights are one 1 and zeros, and the axis is copied
    // exactly.
    const double stretch = std::max(scale, 1.0);
    const double support = 2 * stretch;
    AxisTaps taps;
    taps.span = std::size_t(std::ceil(support)) * 2 + 1;
    taps.first.resize(to);
    taps.count.resize(to);
    taps.weights.assign(to * taps.span, 0.0f);
    std::vector<double> w(taps.span);
    for (std::size_t i = 0; i < to; ++i) {
        const double centre = (double(i) + 0.5) * scale;
        const auto lo = std::size_t(std::max(0.0, std::floor(centre - support)));
        const auto hi = std::min(from, std::size_t(std::ceil(centre + support)));
        // The cap keeps the taps inside this output's row of the weights table.
        const std::size_t n = std::min(hi - lo, taps.span);
        double sum = 0;
        for (std::size_t k = 0; k < n; ++k) {
            w[k] = cubicKernel((double(lo + k) + 0.5 - centre) / stretch);
            sum += w[k];
        }
        taps.first[i] = lo;
        taps.count[i] = n;
        for (std::size_t k = 0; k < n; ++k) {
            // Dividing by the sum keeps flat areas at their value, also at the borders where part
            // of the window is missing.
            taps.weights[i * taps.span + k] = float(w[k] / sum);
        }
    }
    return taps;
}

// Clamping follows rounding and is needed because the negative weights can overshoot: -3.2 gives 0
// and 258.7 gives 255.
unsigned char roundedByte(float v) {
    return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

typed_image<unsigned char> resizeNearest(const typed_image<unsigned char>& source, size_t width,
                                         size_t height) {
    return resizeWith(resizeNearestKernel, source, width, height);
}

typed_image<unsigned char> resizeBilinear(const typed_image<unsigned char>& source, size_t width,
                                          size_t height) {
    return resizeWith(resizeBilinearKernel, source, width, height);
}

typed_image<unsigned char> resizeBicubic(const typed_image<unsigned char>& source, size_t width,
                                         size_t height) {
    return resizeWith(resizeBicubicKernel, source, width, height);
}

typed_image<unsigned char> resizeToFitBicubic(const typed_image<unsigned char>& source,
                                              size_t maxWidth, size_t maxHeight) {
    if (source.data == nullptr || source.channels <= 0 || source.width == 0 || source.height == 0 ||
        maxWidth == 0 || maxHeight == 0) {
        return {};
    }
    size_t width = 0, height = 0;
    fittedSize(source.width, source.height, maxWidth, maxHeight, width, height);
    typed_image<unsigned char> result(width, height, source.channels);
    copyChannelRoles(source, result);
    // Must come before axisTaps, which divides by the target size.
    if (width == 0 || height == 0) {
        return result;
    }
    const auto ch = std::size_t(source.channels);
    const AxisTaps across = axisTaps(source.width, width);
    const AxisTaps down = axisTaps(source.height, height);
    // Horizontal pass over every source row, then the vertical pass into the result.
    std::vector<float> rows(source.height * width * ch);
    for (std::size_t y = 0; y < source.height; ++y) {
        const unsigned char* in = source.data + y * source.stride;
        float* out = rows.data() + y * width * ch;
        for (std::size_t x = 0; x < width; ++x) {
            const float* w = across.weights.data() + x * across.span;
            const unsigned char* at = in + across.first[x] * ch;
            for (std::size_t c = 0; c < ch; ++c) {
                float v = 0;
                for (std::size_t k = 0; k < across.count[x]; ++k) {
                    v += w[k] * float(at[k * ch + c]);
                }
                out[x * ch + c] = v;
            }
        }
    }
    for (std::size_t y = 0; y < height; ++y) {
        const float* w = down.weights.data() + y * down.span;
        unsigned char* out = result.data + y * result.stride;
        for (std::size_t i = 0; i < width * ch; ++i) {
            float v = 0;
            for (std::size_t k = 0; k < down.count[y]; ++k) {
                // The same row weights apply to each sample, so pixels and channels are walked as
                // one flat run of width x ch values.
                v += w[k] * rows[(down.first[y] + k) * width * ch + i];
            }
            out[i] = roundedByte(v);
        }
    }
    return result;
}

void warpAffine(typed_image<unsigned char>* destination, const typed_image<unsigned char>* source,
                const double transform[6]) {
    // A refused call leaves the destination as it was and reports nothing, so the caller cannot
    // tell it from a warp that hit no pixel.
    if (destination == nullptr || source == nullptr || transform == nullptr ||
        destination->data == nullptr || source->data == nullptr ||
        destination->channels != source->channels) {
        return;
    }
    // The casts below would change any value above INT_MAX, so the sizes and strides are checked
    // first.
    if (!fitsInt(source->width) || !fitsInt(source->height) || !fitsInt(source->stride) ||
        !fitsInt(destination->width) || !fitsInt(destination->height) ||
        !fitsInt(destination->stride)) {
        return;
    }
    warpAffineBilinearU8(source->data, int(source->stride), int(source->width), int(source->height),
                         destination->data, int(destination->stride), int(destination->width),
                         int(destination->height), source->channels, transform);
}

}  // namespace orb
