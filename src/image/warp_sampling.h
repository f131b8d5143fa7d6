#pragma once

// The sampling rule, the pixel loop and the type dispatch shared by the image warps (warp.h, undistort.h,
// matrix_warp.h). Internal to those operations; callers use their public functions.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "camera/calibration.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"
#include "image/camera_projection.h"
#include "image/image.h"
#include "numeric/rotation.h"

namespace warp_detail {

// A sample position closer than this (in pixels) to a pixel centre is taken as that centre, so
// that the rounding noise of projecting and unprojecting an identity view cannot pull an integer
// sample one level down or bring in a neighbour of zero weight. It moves any value by at most
// 1e-9 of the local difference between neighbours.
constexpr double kCentreSnap = 1e-9;

// One axis of the bilinear neighbourhood: the two source indices (clamped to [0, size - 1]) and
// the weight of the second. `s` is the position relative to the pixel centres and lies in
// [-0.5, size - 0.5].
inline void bilinearAxis(double s, size_t size, size_t& i0, size_t& i1, double& fraction) {
    const double base = std::floor(s);
    fraction = s - base;
    int64_t index = static_cast<int64_t>(base);
    if (fraction < kCentreSnap) {
        fraction = 0;
    } else if (fraction > 1 - kCentreSnap) {
        fraction = 0;
        ++index;
    }
    const int64_t last = static_cast<int64_t>(size) - 1;
    if (index < 0) {
        // Within the half pixel before the first centre: the first pixel's value.
        index = 0;
        fraction = 0;
    } else if (index >= last) {
        // On or beyond the last centre, within the image: the last pixel's value.
        index = last;
        fraction = 0;
    }
    i0 = static_cast<size_t>(index);
    i1 = fraction == 0 ? i0 : i0 + 1;
}

// Bilinear sample of `source` at the pixel position p (pixel centres at half-integers), written to
// out[0 .. channels). Every position inside the image's footprint [0, width] x [0, height] is
// sampled; the half pixel between the outermost centres and the image edge takes the edge pixel's
// value, so an identity warp keeps every row and column. Outside the footprint, at a non-finite
// position or for a source of zero width or height every channel is 0. Values are combined in
// double precision; taps of zero weight are not read (a NaN neighbour of weight 0 does not spread);
// integer results are truncated toward zero, float results rounded to single precision.
template <class T>
void sampleBilinear(const typed_image<T>& source, const vector2<double>& p, T* out) {
    const int channels = source.channels;
    const double sx = p.x - 0.5;
    const double sy = p.y - 0.5;
    const double w = static_cast<double>(source.width);
    const double h = static_cast<double>(source.height);
    if (source.width == 0 || source.height == 0 ||
        !(sx >= -0.5 && sx <= w - 0.5 && sy >= -0.5 && sy <= h - 0.5)) {
        std::fill(out, out + std::max(channels, 0), T(0));
        return;
    }
    size_t x0, x1, y0, y1;
    double fx, fy;
    bilinearAxis(sx, source.width, x0, x1, fx);
    bilinearAxis(sy, source.height, y0, y1, fy);
    const size_t n = static_cast<size_t>(channels);
    const T* s00 = source.data + y0 * source.stride + x0 * n;
    const T* s10 = source.data + y0 * source.stride + x1 * n;
    const T* s01 = source.data + y1 * source.stride + x0 * n;
    const T* s11 = source.data + y1 * source.stride + x1 * n;
    // One path per neighbourhood shape, chosen once per pixel rather than per channel.
    if (fx == 0 && fy == 0) {
        for (size_t k = 0; k < n; ++k) {
            out[k] = s00[k];
        }
    } else if (fy == 0) {
        const double w0 = 1 - fx;
        for (size_t k = 0; k < n; ++k) {
            out[k] =
                static_cast<T>(w0 * static_cast<double>(s00[k]) + fx * static_cast<double>(s10[k]));
        }
    } else if (fx == 0) {
        const double w0 = 1 - fy;
        for (size_t k = 0; k < n; ++k) {
            out[k] =
                static_cast<T>(w0 * static_cast<double>(s00[k]) + fy * static_cast<double>(s01[k]));
        }
    } else {
        const double w00 = (1 - fx) * (1 - fy);
        const double w10 = fx * (1 - fy);
        const double w01 = (1 - fx) * fy;
        const double w11 = fx * fy;
        for (size_t k = 0; k < n; ++k) {
            // The weights are convex, so the value stays within the range of the samples and the
            // conversion (truncating for integers) cannot overflow.
            out[k] = static_cast<T>(
                w00 * static_cast<double>(s00[k]) + w10 * static_cast<double>(s10[k]) +
                w01 * static_cast<double>(s01[k]) + w11 * static_cast<double>(s11[k]));
        }
    }
}

// Runs body(row) for every row in [0, rows). In parallel, the rows are split into one contiguous
// block of ceil(rows / threads) rows per thread of one OpenMP region, the calling thread taking
// part; otherwise in row order on the calling thread. The body must not throw.
template <class Body>
void forEachRow(size_t rows, bool parallel, const Body& body) {
    if (!parallel || rows < 2) {
        for (size_t row = 0; row < rows; ++row) {
            body(row);
        }
        return;
    }
#pragma omp parallel
    {
        const size_t threads = static_cast<size_t>(omp_get_num_threads());
        const size_t block = (rows + threads - 1) / threads;
        const size_t begin = std::min(rows, block * static_cast<size_t>(omp_get_thread_num()));
        const size_t end = std::min(rows, begin + block);
        for (size_t row = begin; row < end; ++row) {
            body(row);
        }
    }
}

// Writes 0 to out[0 .. channels).
template <class T>
void fillZero(T* out, int channels) {
    std::fill(out, out + std::max(channels, 0), T(0));
}

// Runs pixel(position, out) for every pixel of `output`, position being the pixel's centre
// (column + 0.5, row + 0.5) and out its first channel; rows as forEachRow.
template <class T, class Pixel>
void forEachPixel(typed_image<T>& output, bool parallel, const Pixel& pixel) {
    const int channels = output.channels;
    forEachRow(output.height, parallel, [&](size_t i) {
        T* out = output.row(i);
        for (size_t j = 0; j < output.width; ++j, out += channels) {
            pixel(vector2<double>(static_cast<double>(j) + 0.5, static_cast<double>(i) + 0.5), out);
        }
    });
}

// The inverse of m, or the zero matrix when m is singular: every position it maps becomes 0/0 and
// samples nothing.
inline Matrix3x3 inverseOrZero(const Matrix3x3& m) {
    Matrix3x3 result;
    if (!invert(m, result)) {
        result = Matrix3x3();
    }
    return result;
}

// Fills every pixel of `output`, in parallel, with the bilinear sample of `source` at the sensor
// position of the ideal pixel map * (x, y, 1) (homogeneous, pixel centres at half-integers);
// `lens` is the calibration prepared by idealToSensorLens.
template <class T>
void sampleIdealThroughMap(const typed_image<T>& source, const Matrix3x3& map,
                           const Calibration& lens, typed_image<T>& output) {
    forEachPixel(output, true, [&](const vector2<double>& position, T* pixel) {
        const vector3<double> h = map * vector3<double>(position.x, position.y, 1);
        const vector2<double> ideal(h.x / h.z, h.y / h.z);
        sampleBilinear(source, sensorPositionOfIdealPixel(lens, ideal), pixel);
    });
}

// Calls warp(typed) with the source viewed as a typed image of its element type (8, 16 and 32-bit
// unsigned, float, double) and returns its result as an Image; an empty Image for other types.
template <class Warp>
Image warpAnyType(const Image& source, const Warp& warp) {
    switch (source.dataType) {
        case ImageDataType::U8:
            return Image(warp(typed_image<unsigned char>(source)));
        case ImageDataType::U16:
            return Image(warp(typed_image<unsigned short>(source)));
        case ImageDataType::U32:
            return Image(warp(typed_image<unsigned int>(source)));
        case ImageDataType::F32:
            return Image(warp(typed_image<float>(source)));
        case ImageDataType::F64:
            return Image(warp(typed_image<double>(source)));
        default:
            return {};
    }
}

}  // namespace warp_detail
