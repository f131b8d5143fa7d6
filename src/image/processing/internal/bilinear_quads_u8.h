#pragma once

// The bilinear sampler of the warps (warp_sampling.h) for 8-bit pixels of 3 or 4 channels, four
// output pixels at a time with the pixels in the lanes of AVX registers, or eight at a time in
// AVX-512 registers. Internal to the warps.

#include <cstddef>

#include "foundation/cpu_features.h"
#include "foundation/typed_image.h"
#include "image/processing/internal/lanes.h"

namespace orb::internal {

// True when the processor has what sampleQuadsU8 needs: AVX, SSSE3 and SSE4.1 in `features`
// (cpuFeatures() bits).
inline bool quadSamplerUsable(int features) {
    const int needed = kCpuAvx | kCpuSsse3 | kCpuSse41;
    return (features & needed) == needed;
}

// True when `features` (vectorFeatures() bits, lanes.h) allows sampleOctsU8.
inline bool octSamplerUsable(int features) {
    return quadSamplerUsable(features) && (features & kAvx512) != 0;
}

// sampleBilinearRun<N> (N = 3 or 4 channels) for the first count - count % 4 of `count` positions
// ((x, y) pairs, pixel centres at half-integers), written to out (N bytes per pixel). Every
// result equals the per-pixel sampler's bit for bit: the same double-precision weights, products
// and sums in the same order, truncated as static_cast does (the zero-weight taps the per-pixel
// sampler skips add exact zeros here). Returns the number of pixels done: 0 for a source with
// fewer than 2 columns or rows or with more than 2^31 - 1 bytes between its first and last
// pixel, which the caller then samples itself. Must only be called when quadSamplerUsable.
// Threads: reentrant; reads the source and positions, writes only out.
template <int N>
size_t sampleQuadsU8(const typed_image<unsigned char>& source, const double* positions,
                     size_t count, unsigned char* out);

// sampleQuadsU8 for prepared points (preparePositions in warp_sampling.h) of a source of this
// size instead of positions: the same results as the per-pixel sampler on those points.
template <int N>
size_t samplePreparedQuadsU8(const typed_image<unsigned char>& source, const double* points,
                             size_t count, unsigned char* out);

// sampleQuadsU8 and samplePreparedQuadsU8 eight pixels at a time: the first count - count % 8
// positions or points, the same results bit for bit, the same refusals (0 returned). Must only
// be called when octSamplerUsable.
template <int N>
size_t sampleOctsU8(const typed_image<unsigned char>& source, const double* positions, size_t count,
                    unsigned char* out);
template <int N>
size_t samplePreparedOctsU8(const typed_image<unsigned char>& source, const double* points,
                            size_t count, unsigned char* out);

extern template size_t sampleQuadsU8<3>(const typed_image<unsigned char>&, const double*, size_t,
                                        unsigned char*);
extern template size_t sampleQuadsU8<4>(const typed_image<unsigned char>&, const double*, size_t,
                                        unsigned char*);

extern template size_t samplePreparedQuadsU8<3>(const typed_image<unsigned char>&, const double*,
                                                size_t, unsigned char*);
extern template size_t samplePreparedQuadsU8<4>(const typed_image<unsigned char>&, const double*,
                                                size_t, unsigned char*);

extern template size_t sampleOctsU8<3>(const typed_image<unsigned char>&, const double*, size_t,
                                       unsigned char*);
extern template size_t sampleOctsU8<4>(const typed_image<unsigned char>&, const double*, size_t,
                                       unsigned char*);
extern template size_t samplePreparedOctsU8<3>(const typed_image<unsigned char>&, const double*,
                                               size_t, unsigned char*);
extern template size_t samplePreparedOctsU8<4>(const typed_image<unsigned char>&, const double*,
                                               size_t, unsigned char*);

}  // namespace orb::internal
