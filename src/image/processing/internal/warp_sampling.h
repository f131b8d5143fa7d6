#pragma once

// The sampling rule, the pixel loop and the type dispatch shared by the image warps (warp.h,
// undistort.h, matrix_warp.h). Internal to those operations; callers use their public functions.

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "camera/calibration.h"
#include "foundation/block_pool.h"
#include "foundation/cpu_features.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"
#include "image/core/image.h"
#include "image/processing/camera_projection.h"
#include "image/processing/internal/bilinear_quads_u8.h"
#include "image/processing/internal/lanes.h"
#include "numeric/rotation.h"

namespace orb {

namespace internal {

// Calls run(std::integral_constant<int, N>()) with N the channel count for 1, 3 and 4 channels,
// whose samplers are specialised, and N = 0 (any count, read at run time) otherwise.
template <class Run>
inline void withChannelCount(int channels, Run&& run) {
    switch (channels) {
        case 1:
            run(std::integral_constant<int, 1>());
            break;
        case 3:
            run(std::integral_constant<int, 3>());
            break;
        case 4:
            run(std::integral_constant<int, 4>());
            break;
        default:
            run(std::integral_constant<int, 0>());
            break;
    }
}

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
// It differs from foundation/bilinear_sampler.h on purpose: zero outside the footprint, positions
// snapped within kCentreSnap of a centre, and a shape of its own per neighbourhood that the SIMD
// runs (sampleBilinearRun) reproduce bit for bit.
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

// How sampleBilinearRun combines the taps of one pixel: w0 a + w1 b, or
// ((w00 s00 + w10 s10) + w01 s01) + w11 s11, per channel in double precision, converted as
// static_cast does. `wide` says that four bytes may be read from each tap and written to out (for
// three channels a byte of the next pixel, which the caller writes later); only the 8-bit vector
// forms use it.
struct PlainTaps {
    template <int N, class T>
    static void two(size_t n, double w0, const T* a, double w1, const T* b, T* out, bool) {
        for (size_t k = 0; k < (N > 0 ? size_t(N) : n); ++k) {
            out[k] =
                static_cast<T>(w0 * static_cast<double>(a[k]) + w1 * static_cast<double>(b[k]));
        }
    }
    template <int N, class T>
    static void four(size_t n, double w00, const T* s00, double w10, const T* s10, double w01,
                     const T* s01, double w11, const T* s11, T* out, bool) {
        for (size_t k = 0; k < (N > 0 ? size_t(N) : n); ++k) {
            // The weights are convex, so the value stays within the range of the samples and the
            // conversion (truncating for integers) cannot overflow.
            out[k] = static_cast<T>(
                w00 * static_cast<double>(s00[k]) + w10 * static_cast<double>(s10[k]) +
                w01 * static_cast<double>(s01[k]) + w11 * static_cast<double>(s11[k]));
        }
    }
};

#if defined(__SSE2__)
// The N bytes of an 8-bit pixel of 3 or 4 channels in the low bytes of a register. For three
// channels the fourth byte (from the next pixel when `wide`, else 0) gives a fourth value that is
// computed along and then dropped or overwritten.
template <int N>
inline __m128i loadPixelBytesU8(const unsigned char* s, bool wide) {
    static_assert(N == 3 || N == 4);
    uint32_t v;
    if (N == 4 || wide) {
        std::memcpy(&v, s, 4);
    } else {
        // Three bytes only: the pixel may be the last of the buffer.
        v = static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
            static_cast<uint32_t>(s[2]) << 16;
    }
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

// The pixel's channels as four 32-bit integers.
template <int N>
inline __m128i loadPixelU8(const unsigned char* s, bool wide) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(loadPixelBytesU8<N>(s, wide), zero), zero);
}

// Four truncated 32-bit values in [0, 255] stored as N bytes.
template <int N>
inline void storePixelU8(__m128i values, unsigned char* out, bool wide) {
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(values, values), values);
    const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
    if (N == 4 || wide) {
        std::memcpy(out, &v, 4);
    } else {
        out[0] = static_cast<unsigned char>(v);
        out[1] = static_cast<unsigned char>(v >> 8);
        out[2] = static_cast<unsigned char>(v >> 16);
    }
}

// The taps of 8-bit pixels of 3 or 4 channels, two channels per SSE2 register: the operations of
// PlainTaps in the same order, so the same values bit for bit; truncation as static_cast (the
// values lie in [0, 255]).
struct Sse2TapsU8 {
    static __m128d low(__m128i pixel) { return _mm_cvtepi32_pd(pixel); }
    static __m128d high(__m128i pixel) { return _mm_cvtepi32_pd(_mm_shuffle_epi32(pixel, 0xEE)); }
    template <int N>
    static void store(__m128d lo, __m128d hi, unsigned char* out, bool wide) {
        storePixelU8<N>(_mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi)), out, wide);
    }
    template <int N, class T>
    static void two(size_t, double w0, const T* a, double w1, const T* b, T* out, bool wide) {
        const __m128d v0 = _mm_set1_pd(w0), v1 = _mm_set1_pd(w1);
        const __m128i pa = loadPixelU8<N>(a, wide), pb = loadPixelU8<N>(b, wide);
        store<N>(_mm_add_pd(_mm_mul_pd(v0, low(pa)), _mm_mul_pd(v1, low(pb))),
                 _mm_add_pd(_mm_mul_pd(v0, high(pa)), _mm_mul_pd(v1, high(pb))), out, wide);
    }
    template <int N, class T>
    static void four(size_t, double w00, const T* s00, double w10, const T* s10, double w01,
                     const T* s01, double w11, const T* s11, T* out, bool wide) {
        const __m128d v00 = _mm_set1_pd(w00), v10 = _mm_set1_pd(w10);
        const __m128d v01 = _mm_set1_pd(w01), v11 = _mm_set1_pd(w11);
        const __m128i p00 = loadPixelU8<N>(s00, wide), p10 = loadPixelU8<N>(s10, wide);
        const __m128i p01 = loadPixelU8<N>(s01, wide), p11 = loadPixelU8<N>(s11, wide);
        __m128d lo = _mm_add_pd(_mm_mul_pd(v00, low(p00)), _mm_mul_pd(v10, low(p10)));
        lo = _mm_add_pd(lo, _mm_mul_pd(v01, low(p01)));
        lo = _mm_add_pd(lo, _mm_mul_pd(v11, low(p11)));
        __m128d hi = _mm_add_pd(_mm_mul_pd(v00, high(p00)), _mm_mul_pd(v10, high(p10)));
        hi = _mm_add_pd(hi, _mm_mul_pd(v01, high(p01)));
        hi = _mm_add_pd(hi, _mm_mul_pd(v11, high(p11)));
        store<N>(lo, hi, out, wide);
    }
};

// The same with all four channels in one AVX register (no fused multiply-add: the products are
// rounded as in the plain loop).
struct AvxTapsU8 {
    template <int N>
    __attribute__((target("avx"))) static __m256d values(const unsigned char* s, bool wide) {
        return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(loadPixelBytesU8<N>(s, wide)));
    }
    template <int N, class T>
    __attribute__((target("avx"))) static void two(size_t, double w0, const T* a, double w1,
                                                   const T* b, T* out, bool wide) {
        const __m256d sum = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(w0), values<N>(a, wide)),
                                          _mm256_mul_pd(_mm256_set1_pd(w1), values<N>(b, wide)));
        storePixelU8<N>(_mm256_cvttpd_epi32(sum), out, wide);
    }
    template <int N, class T>
    __attribute__((target("avx"))) static void four(size_t, double w00, const T* s00, double w10,
                                                    const T* s10, double w01, const T* s01,
                                                    double w11, const T* s11, T* out, bool wide) {
        __m256d sum = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(w00), values<N>(s00, wide)),
                                    _mm256_mul_pd(_mm256_set1_pd(w10), values<N>(s10, wide)));
        sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(w01), values<N>(s01, wide)));
        sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(w11), values<N>(s11, wide)));
        storePixelU8<N>(_mm256_cvttpd_epi32(sum), out, wide);
    }
};

template <class T, int N>
constexpr bool kVectorU8 = std::is_same_v<T, unsigned char> && (N == 3 || N == 4);
#else
template <class T, int N>
constexpr bool kVectorU8 = false;
#endif

// The loop of sampleBilinearRun with the given way of combining the taps.
// With Prepared, positions are prepared points (preparePositions) of a source of this size rather
// than positions.
template <int N, class Taps, bool Prepared = false, class T>
[[gnu::always_inline]] inline void sampleRunWith(const typed_image<T>& source,
                                                 const double* positions, size_t count, T* out) {
    const size_t n =
        N > 0 ? static_cast<size_t>(N) : static_cast<size_t>(std::max(source.channels, 0));
    const T* const data = source.data;
    const size_t stride = source.stride;
    const bool empty = source.width == 0 || source.height == 0;
    const double maxX = static_cast<double>(source.width) - 0.5;
    const double maxY = static_cast<double>(source.height) - 0.5;
    const int64_t lastX = static_cast<int64_t>(source.width) - 1;
    const int64_t lastY = static_cast<int64_t>(source.height) - 1;
    // bilinearAxis with the image's last index passed in.
    const auto axis = [](double s, int64_t last, size_t& i0, size_t& i1, double& fraction) {
        const double base = std::floor(s);
        fraction = s - base;
        int64_t index = static_cast<int64_t>(base);
        if (fraction < kCentreSnap) {
            fraction = 0;
        } else if (fraction > 1 - kCentreSnap) {
            fraction = 0;
            ++index;
        }
        if (index < 0) {
            index = 0;
            fraction = 0;
        } else if (index >= last) {
            index = last;
            fraction = 0;
        }
        i0 = static_cast<size_t>(index);
        i1 = fraction == 0 ? i0 : i0 + 1;
    };
    // A prepared coordinate t is the index where the fraction is 0, else the position itself:
    // floor gives the index and t minus it the fraction, both as axis gives them.
    const auto preparedAxis = [](double t, size_t& i0, size_t& i1, double& fraction) {
        const double base = std::floor(t);
        fraction = t - base;
        i0 = static_cast<size_t>(base);
        i1 = fraction == 0 ? i0 : i0 + 1;
    };
    (void)preparedAxis;
    for (size_t p = 0; p < count; ++p, out += n) {
        size_t x0, x1, y0, y1;
        double fx, fy;
        if constexpr (Prepared) {
            const double tx = positions[2 * p], ty = positions[2 * p + 1];
            if (empty || !(tx >= 0 && ty >= 0)) {
                for (size_t k = 0; k < n; ++k) {
                    out[k] = T(0);
                }
                continue;
            }
            preparedAxis(tx, x0, x1, fx);
            preparedAxis(ty, y0, y1, fy);
        } else {
            const double sx = positions[2 * p] - 0.5;
            const double sy = positions[2 * p + 1] - 0.5;
            if (empty || !(sx >= -0.5 && sx <= maxX && sy >= -0.5 && sy <= maxY)) {
                for (size_t k = 0; k < n; ++k) {
                    out[k] = T(0);
                }
                continue;
            }
            axis(sx, lastX, x0, x1, fx);
            axis(sy, lastY, y0, y1, fy);
        }
        const T* s00 = data + y0 * stride + x0 * n;
        const T* s10 = data + y0 * stride + x1 * n;
        const T* s01 = data + y1 * stride + x0 * n;
        const T* s11 = data + y1 * stride + x1 * n;
        // Whole-word access: no tap lies in the source's last row and the output pixel is not the
        // run's last.
        const bool wide = static_cast<int64_t>(y1) < lastY && p + 1 < count;
        // One path per neighbourhood shape, chosen once per pixel rather than per channel.
        if (fx == 0 && fy == 0) {
            for (size_t k = 0; k < n; ++k) {
                out[k] = s00[k];
            }
        } else if (fy == 0) {
            Taps::template two<N>(n, 1 - fx, s00, fx, s10, out, wide);
        } else if (fx == 0) {
            Taps::template two<N>(n, 1 - fy, s00, fy, s01, out, wide);
        } else {
            const double w00 = (1 - fx) * (1 - fy);
            const double w10 = fx * (1 - fy);
            const double w01 = (1 - fx) * fy;
            const double w11 = fx * fy;
            Taps::template four<N>(n, w00, s00, w10, s10, w01, s01, w11, s11, out, wide);
        }
    }
}

#if defined(__SSE2__)
template <int N, bool Prepared = false>
__attribute__((target("avx"))) void sampleRunAvxU8(const typed_image<unsigned char>& source,
                                                   const double* positions, size_t count,
                                                   unsigned char* out) {
    sampleRunWith<N, AvxTapsU8, Prepared>(source, positions, count, out);
}
#endif

// sampleBilinear over a run of pixels, with the source's sizes read once and the channel count
// fixed at compile time (N = 1, 3 or 4; N = 0 takes it from the source), so that the per-channel
// loops unroll. positions holds count (x, y) pairs; out receives count pixels. Every step and
// every operation on the values is that of sampleBilinear, so the results are the same bit for
// bit. 8-bit pixels of 3 or 4 channels are combined in vector registers: eight pixels at a time
// (sampleOctsU8) when `features` (vectorFeatures() bits) has kAvx512, four at a time
// (sampleQuadsU8) when it has AVX, SSSE3 and SSE4.1, the rest one by one with AVX when it has
// AVX, SSE2 otherwise.
// With Prepared, positions holds prepared points (preparePositions) for a source of this size.
template <int N, bool Prepared = false, class T>
void sampleBilinearRun(const typed_image<T>& source, const double* positions, size_t count, T* out,
                       int features) {
    if constexpr (kVectorU8<T, N>) {
        if ((features & kCpuAvx) != 0) {
            // Eight or four pixels per step where the processor allows, the last few one by one.
            size_t done = 0;
            if (octSamplerUsable(features)) {
                done = Prepared ? samplePreparedOctsU8<N>(source, positions, count, out)
                                : sampleOctsU8<N>(source, positions, count, out);
            }
            if (quadSamplerUsable(features)) {
                const double* at = positions + 2 * done;
                unsigned char* to = out + N * done;
                done += Prepared ? samplePreparedQuadsU8<N>(source, at, count - done, to)
                                 : sampleQuadsU8<N>(source, at, count - done, to);
            }
            sampleRunAvxU8<N, Prepared>(source, positions + 2 * done, count - done, out + N * done);
        } else {
            sampleRunWith<N, Sse2TapsU8, Prepared>(source, positions, count, out);
        }
    } else {
        (void)features;
        sampleRunWith<N, PlainTaps, Prepared>(source, positions, count, out);
    }
}

// Rewrites `count` positions ((x, y) pairs, pixel centres at half-integers) of samples of a
// width x height source into prepared points, which the sampler decodes with less work and
// into the same taps and weights: per axis, with s the position relative to the pixel centres
// and bilinearAxis giving (index, fraction), the prepared coordinate is index + fraction, i.e.
// the index where the fraction is 0 (centre snap, clamps) and s itself otherwise (exactly:
// s - floor(s) is exact for s >= 0); both coordinates NaN where nothing is sampled. The points
// hold for a source of this size only. in and out may be the same array.
inline void preparePositions(const double* in, size_t count, size_t width, size_t height,
                             double* out) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const double maxX = static_cast<double>(width) - 0.5;
    const double maxY = static_cast<double>(height) - 0.5;
    for (size_t p = 0; p < count; ++p) {
        const double sx = in[2 * p] - 0.5;
        const double sy = in[2 * p + 1] - 0.5;
        if (width == 0 || height == 0 || !(sx >= -0.5 && sx <= maxX && sy >= -0.5 && sy <= maxY)) {
            out[2 * p] = out[2 * p + 1] = nan;
            continue;
        }
        size_t x0, x1, y0, y1;
        double fx, fy;
        bilinearAxis(sx, width, x0, x1, fx);
        bilinearAxis(sy, height, y0, y1, fy);
        out[2 * p] = static_cast<double>(x0) + fx;
        out[2 * p + 1] = static_cast<double>(y0) + fy;
    }
}

// Pixels per run of positions computed and then sampled together: the positions of a run stay in
// the first-level cache.
constexpr size_t kRunLength = 256;

// Fills every pixel of `output` with the bilinear sample of `source` (as sampleBilinear) at the
// position that positions(row, column, count, xy) writes for the `count` pixels from `column` on
// in row `row`, as (x, y) pairs into xy[0 .. 2 count); a non-finite coordinate gives 0 in every
// channel. Rows as forEachRow; the sampler is chosen once by the channel count.
template <class T, class Positions>
void sampleAtPositions(const typed_image<T>& source, typed_image<T>& output, bool parallel,
                       const Positions& positions);

// Runs body(row) for every row in [0, rows). In parallel, blocks of kRowsPerTask consecutive rows
// go to the threads of the library's block pool (up to the OpenMP thread limit, the calling
// thread taking part) as they become free, and the call returns when every row is done, without
// waiting for a thread that the machine has not yet given a core (an OpenMP team waits for all
// its members at the end of the region, and on a loaded machine that wait outlasted the work);
// otherwise in row order on the calling thread. Each row is computed on its own, so the result
// does not depend on the split. The body must not throw.
constexpr size_t kRowsPerTask = 4;

template <class Body>
void forEachRow(size_t rows, bool parallel, const Body& body) {
    if (!parallel || rows < 2) {
        for (size_t row = 0; row < rows; ++row) {
            body(row);
        }
        return;
    }
    const size_t blocks = (rows + kRowsPerTask - 1) / kRowsPerTask;
    runBlocks(blocks, internal::loopThreads(), [&](size_t block, int) {
        const size_t end = std::min(rows, (block + 1) * kRowsPerTask);
        for (size_t row = block * kRowsPerTask; row < end; ++row) {
            body(row);
        }
    });
}

// Writes 0 to out[0 .. channels).
template <class T>
void fillZero(T* out, int channels) {
    std::fill(out, out + std::max(channels, 0), T(0));
}

template <class T, class Positions>
void sampleAtPositions(const typed_image<T>& source, typed_image<T>& output, bool parallel,
                       const Positions& positions) {
    const auto run = [&](auto channelCount) {
        constexpr int N = decltype(channelCount)::value;
        const size_t n = static_cast<size_t>(std::max(output.channels, 0));
        const int features = vectorFeatures();
        forEachRow(output.height, parallel, [&](size_t i) {
            double xy[2 * kRunLength];
            T* out = output.row(i);
            for (size_t j = 0; j < output.width; j += kRunLength) {
                const size_t count = std::min(kRunLength, output.width - j);
                positions(i, j, count, xy);
                sampleBilinearRun<N>(source, xy, count, out + j * n, features);
            }
        });
    };
    withChannelCount(source.channels, run);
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

// The constants of the sensor positions of a map row for a frame lens with Brown terms only.
struct BrownMapRow {
    double m[9];
    double centreU, centreV, f, focal, skew;
    double k1, k2, k3, k4, p1, p2, p3, p4, s1, s2, radiusLimit;
};

// The sensor positions of the pixels from column `column + c` on of the row at height y, L at a
// time: lane by lane the operations of the map product, normalisedOffset, distortBrown (the
// radius limit as a mask) and Calibration::project in the same order. Returns the first pixel
// not done.
// Affine says that the map's last row is (0, 0, 1): its third coordinate is then exactly 1 and
// the division by it, which changes nothing, is left out. RowConstant says as well that the
// map's (1, 0) element is 0: the ideal y, and with it the normalised e, is then the same along
// the row (0 x is a zero of the element's sign for every x > 0) and is worked out once per row
// with the same operations.
template <int L, bool Affine, bool RowConstant>
[[gnu::always_inline]] inline size_t brownMapLanes(const BrownMapRow& r, double y, size_t column,
                                                   size_t c, size_t count, double* xy) {
    static_assert(Affine || !RowConstant);
    using V = typename Lanes<L>::V;
    using M = typename Lanes<L>::M;
    // Local copies: the stores to xy could otherwise change them for the compiler.
    const double m0 = r.m[0], m2 = r.m[2], m3 = r.m[3], m5 = r.m[5], m6 = r.m[6], m8 = r.m[8];
    const double m1y = r.m[1] * y, m4y = r.m[4] * y, m7y = r.m[7] * y;
    const double centreU = r.centreU, centreV = r.centreV, f = r.f, focal = r.focal;
    const double skew = r.skew, limit = r.radiusLimit;
    const double k1 = r.k1, k2 = r.k2, k3 = r.k3, k4 = r.k4, p1 = r.p1, p2 = r.p2, p3 = r.p3;
    const double p4 = r.p4, s1 = r.s1, s2 = r.s2, twoP1 = 2 * r.p1, twoP2 = 2 * r.p2;
    // normalisedOffset's e = (ideal y - centre v) / f.
    V rowE = V{};
    if constexpr (RowConstant) {
        rowE = V{} + ((m3 * 0.5 + m4y) + m5 - centreV) / f;
    }
    // The pixel columns as doubles, stepped by L: exact integers below 2^53.
    V columns = laneSequence<L>(static_cast<double>(column + c));
    for (; c + L <= count; c += L, columns += L) {
        const V x = columns + 0.5;
        const V hx = m0 * x + m1y + m2;
        V idealX = hx, e = rowE;
        if constexpr (!RowConstant) {
            const V hy = m3 * x + m4y + m5;
            V idealY = hy;
            if constexpr (!Affine) {
                const V hz = m6 * x + m7y + m8;
                idealX = hx / hz;
                idealY = hy / hz;
            }
            e = (idealY - centreV) / f;
        }
        const V a = (idealX - centreU - skew * e) / focal;
        // distortBrown
        const V aa = a * a, ee = e * e;
        V t = aa + ee;
        const M clamped = t > limit;
        V sigma = V{} + 1.0;
        // The division only where a lane is beyond the limit.
        if (anyLane<L>(clamped)) {
            sigma = selectLanes<L>(clamped, limit / t, sigma);
            t = selectLanes<L>(clamped, V{} + limit, t);
        }
        V K = k4 * t + k3;
        K = K * t + k2;
        K = K * t * t + k1 * t;
        const V P = (1.0 + p3 * t + p4 * t * t) * sigma;
        const V tangentX = p1 * (3.0 * a * a + ee) + twoP2 * a * e;
        const V tangentY = p2 * (aa + 3.0 * e * e) + twoP1 * a * e;
        const V px = a + a * K + tangentX * P + s1 * t;
        const V py = e + e * K + tangentY * P + s2 * t;
        // Calibration::project
        storeInterleaved<L>(centreU + (focal * px + skew * py), centreV + f * py, xy + 2 * c);
    }
    return c;
}

#if defined(__SSE2__)
template <bool Affine, bool RowConstant>
__attribute__((target("avx"))) inline size_t brownMapQuads(const BrownMapRow& r, double y,
                                                           size_t column, size_t c, size_t count,
                                                           double* xy) {
    return brownMapLanes<4, Affine, RowConstant>(r, y, column, c, count, xy);
}

template <bool Affine, bool RowConstant>
__attribute__((target("avx2,avx512f,avx512dq,avx512vl"))) inline size_t brownMapOcts(
    const BrownMapRow& r, double y, size_t column, size_t c, size_t count, double* xy) {
    return brownMapLanes<8, Affine, RowConstant>(r, y, column, c, count, xy);
}
#endif

// The positions function of sampleAtPositions for undistortion: the sensor position of the ideal
// pixel map * (x, y, 1) (homogeneous, pixel centres at half-integers); `lens` is the calibration
// prepared by idealToSensorLens. `features` (vectorFeatures() bits) says which vector forms may be
// used. The function keeps copies of map and lens.
inline auto idealMapPositions(const Matrix3x3& map, const Calibration& lens, int features) {
    // sensorPositionOfIdealPixel inlined for the types without a lens and the frame type with
    // Brown terms only (what idealToSensorLens makes of a frame calibration), with the operations
    // of normalisedOffset and Calibration::project in the same order; other types call it.
    const bool noLens =
        lens.type == Calibration::ideal || lens.type > Calibration::equisolid_fisheye;
    const bool brown =
        lens.type == Calibration::frame && lens.hasDistortion && !lens.hasResidualCorrection;
    const double centreU = 0.5 * static_cast<double>(lens.width) + lens.cx;
    const double centreV = 0.5 * static_cast<double>(lens.height) + lens.cy;
    const double focal = lens.f + lens.b1;
    BrownMapRow row;
    std::copy(map.m, map.m + 9, row.m);
    row.centreU = centreU;
    row.centreV = centreV;
    row.f = lens.f;
    row.focal = focal;
    row.skew = lens.b2;
    row.k1 = lens.k1;
    row.k2 = lens.k2;
    row.k3 = lens.k3;
    row.k4 = lens.k4;
    row.p1 = lens.p1;
    row.p2 = lens.p2;
    row.p3 = lens.p3;
    row.p4 = lens.p4;
    row.s1 = lens.s1;
    row.s2 = lens.s2;
    row.radiusLimit = lens.radiusLimit;
    const bool quads = brown && (features & kCpuAvx) != 0;
    const bool octs = brown && (features & kAvx512) != 0;
    const bool affine = map.m[6] == 0 && map.m[7] == 0 && map.m[8] == 1;
    const bool rowConstant = affine && map.m[3] == 0;
    (void)quads;
    (void)octs;
    (void)affine;
    (void)rowConstant;
    return [map, lens, noLens, brown, centreU, centreV, focal, row, quads, octs, affine,
            rowConstant](size_t i, size_t j, size_t count, double* xy) {
        const double* m = map.m;
        const double y = static_cast<double>(i) + 0.5;
        const double m1y = m[1] * y, m4y = m[4] * y, m7y = m[7] * y;
        size_t c = 0;
#if defined(__SSE2__)
        if (octs) {
            c = !affine       ? brownMapOcts<false, false>(row, y, j, c, count, xy)
                : rowConstant ? brownMapOcts<true, true>(row, y, j, c, count, xy)
                              : brownMapOcts<true, false>(row, y, j, c, count, xy);
        }
        if (quads) {
            c = !affine       ? brownMapQuads<false, false>(row, y, j, c, count, xy)
                : rowConstant ? brownMapQuads<true, true>(row, y, j, c, count, xy)
                              : brownMapQuads<true, false>(row, y, j, c, count, xy);
        }
#endif
        for (; c < count; ++c) {
            const double x = static_cast<double>(j + c) + 0.5;
            // map * (x, y, 1)
            const double hx = m[0] * x + m1y + m[2];
            const double hy = m[3] * x + m4y + m[5];
            const double hz = m[6] * x + m7y + m[8];
            const vector2<double> ideal(hx / hz, hy / hz);
            vector2<double> sensor;
            if (noLens) {
                sensor = ideal;
            } else if (brown) {
                const double e = (ideal.y - centreV) / lens.f;
                const double a = (ideal.x - centreU - lens.b2 * e) / focal;
                // The direction (a, e, 1) projects with the factor 1 / 1 = 1.
                const vector2<double> p = distortBrown(lens, vector2<double>(a, e));
                sensor = vector2<double>(centreU + (focal * p.x + lens.b2 * p.y),
                                         centreV + lens.f * p.y);
            } else {
                sensor = sensorPositionOfIdealPixel(lens, ideal);
            }
            xy[2 * c] = sensor.x;
            xy[2 * c + 1] = sensor.y;
        }
    };
}

// Fills every pixel of `output`, in parallel, with the bilinear sample of `source` at the sensor
// position of the ideal pixel map * (x, y, 1) (idealMapPositions).
template <class T>
void sampleIdealThroughMap(const typed_image<T>& source, const Matrix3x3& map,
                           const Calibration& lens, typed_image<T>& output,
                           int features = vectorFeatures()) {
    sampleAtPositions(source, output, true, idealMapPositions(map, lens, features));
}

// Fills every pixel of `output`, in parallel, with the bilinear sample of `source` at positions
// stored row after row, an (x, y) pair per pixel (output.width * output.height pairs): the same
// sampler, so the same values, as sampleAtPositions with a function that computes them. With
// Prepared, xy holds the prepared points (preparePositions) of those positions for a source of
// this size, with the same result.
template <bool Prepared = false, class T>
void sampleAtStoredPositions(const typed_image<T>& source, typed_image<T>& output,
                             const double* xy) {
    const auto run = [&](auto channelCount) {
        constexpr int N = decltype(channelCount)::value;
        const size_t n = static_cast<size_t>(std::max(output.channels, 0));
        const int features = vectorFeatures();
        forEachRow(output.height, true, [&](size_t i) {
            const double* rowXy = xy + 2 * i * output.width;
            T* out = output.row(i);
            for (size_t j = 0; j < output.width; j += kRunLength) {
                const size_t count = std::min(kRunLength, output.width - j);
                sampleBilinearRun<N, Prepared>(source, rowXy + 2 * j, count, out + j * n, features);
            }
        });
    };
    withChannelCount(source.channels, run);
}

// The photo positions (x, y pairs, NaN where the pixel gets no data) that the warp of warp.h
// samples for `count` pixels of row `row` of the new view from column `column` on, with the
// vector forms that `features` (cpuFeatures() bits) allows; rotation carries the new camera's
// directions into the photo camera's frame. Exposed so that the forms can be checked against
// each other.
void warpRowPositions(const Calibration& calib1, const Calibration& calib0,
                      const Matrix3x3& rotation, size_t row, size_t column, size_t count,
                      double* xy, int features);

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

}  // namespace internal

}  // namespace orb
