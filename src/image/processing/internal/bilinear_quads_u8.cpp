#include "image/processing/internal/bilinear_quads_u8.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "image/processing/internal/warp_sampling.h"

namespace orb::internal {

#if defined(__SSE2__)

namespace {

// One axis of sampleRunWith's rule for four positions s relative to the pixel centres, as exact
// integers in double lanes, for an image whose last index is last = lastButOne + 1. The position
// is first clamped to [0, last]: a position before the first centre takes the first pixel in the
// per-pixel sampler as 0 does here (its floor is -1, clamped with weight 0, or 0 after the snap),
// and one beyond the last centre takes the last pixel as `last` does; a NaN becomes 0 (the
// caller gives such lanes zero weights). Floor and the centre snap in both directions are the
// per-pixel steps. The last pixel alone differs only in form: where the per-pixel sampler takes
// it with weight 1, this takes the pixel before it with weight 0 and the last with weight 1, so
// that every neighbourhood has two distinct columns (rows); the zero-weight product adds an exact
// zero and the weights 1 * g and 0 * g are the same numbers as g and 0.
__attribute__((target("avx"))) inline void quadAxis(__m256d s, __m256d lastButOne, __m256d last,
                                                    __m256d& fraction, __m256d& index) {
    const __m256d one = _mm256_set1_pd(1.0);
    // max returns its second operand, 0, for a NaN first operand.
    const __m256d t = _mm256_min_pd(_mm256_max_pd(s, _mm256_setzero_pd()), last);
    const __m256d base = _mm256_round_pd(t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    __m256d f = _mm256_sub_pd(t, base);
    const __m256d low = _mm256_cmp_pd(f, _mm256_set1_pd(kCentreSnap), _CMP_LT_OQ);
    const __m256d high = _mm256_cmp_pd(f, _mm256_set1_pd(1 - kCentreSnap), _CMP_GT_OQ);
    f = _mm256_andnot_pd(_mm256_or_pd(low, high), f);
    const __m256d i = _mm256_add_pd(base, _mm256_and_pd(high, one));
    // i is at most last, and f is 0 there: moving the index down by one moves the weight to 1.
    index = _mm256_min_pd(i, lastButOne);
    fraction = _mm256_add_pd(f, _mm256_sub_pd(i, index));
}

// Byte masks that take channel c of the first (a) and second (b) pixel of the two 8-byte loads in
// a register into four 32-bit lanes: (lane 0 a, lane 1 a, lane 0 b, lane 1 b).
template <int N>
__attribute__((target("avx"))) inline __m128i channelMask(int c) {
    const char z = static_cast<char>(0x80);
    return _mm_setr_epi8(static_cast<char>(c), z, z, z, static_cast<char>(8 + c), z, z, z,
                         static_cast<char>(N + c), z, z, z, static_cast<char>(8 + N + c), z, z, z);
}

// The loaded rows of four neighbourhoods (two per register, as 8-byte halves: the pixel and its
// right neighbour) and their weights.
struct QuadTaps {
    __m128i top01, top23, bottom01, bottom23;
    __m256d w00, w10, w01, w11;
};

// One channel of the four pixels, picked by `mask` (channelMask): ((w00 s00 + w10 s10) + w01 s01)
// + w11 s11 in double precision, truncated to 32-bit integers.
__attribute__((target("avx"))) inline __m128i quadChannel(const QuadTaps& q, __m128i mask) {
    const __m128i t01 = _mm_shuffle_epi8(q.top01, mask);
    const __m128i t23 = _mm_shuffle_epi8(q.top23, mask);
    const __m128i b01 = _mm_shuffle_epi8(q.bottom01, mask);
    const __m128i b23 = _mm_shuffle_epi8(q.bottom23, mask);
    const __m256d s00 = _mm256_cvtepi32_pd(_mm_unpacklo_epi64(t01, t23));
    const __m256d s10 = _mm256_cvtepi32_pd(_mm_unpackhi_epi64(t01, t23));
    const __m256d s01 = _mm256_cvtepi32_pd(_mm_unpacklo_epi64(b01, b23));
    const __m256d s11 = _mm256_cvtepi32_pd(_mm_unpackhi_epi64(b01, b23));
    __m256d v = _mm256_add_pd(_mm256_mul_pd(q.w00, s00), _mm256_mul_pd(q.w10, s10));
    v = _mm256_add_pd(v, _mm256_mul_pd(q.w01, s01));
    v = _mm256_add_pd(v, _mm256_mul_pd(q.w11, s11));
    return _mm256_cvttpd_epi32(v);
}

// Two 8-byte loads, at data + first and data + second, as the halves of one register.
__attribute__((target("avx"))) inline __m128i loadPair(const unsigned char* data, int32_t first,
                                                       int32_t second) {
    const __m128d low = _mm_castsi128_pd(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + static_cast<uint32_t>(first))));
    return _mm_castpd_si128(
        _mm_loadh_pd(low, reinterpret_cast<const double*>(data + static_cast<uint32_t>(second))));
}

// A prepared coordinate t (preparePositions) is an index or a position with its floor as index:
// the index is floor(t) and the fraction t minus it, except at the last index, which becomes the
// one before it with fraction 1 as in quadAxis.
__attribute__((target("avx"))) inline void preparedQuadAxis(__m256d t, __m256d lastButOne,
                                                            __m256d& fraction, __m256d& index) {
    index =
        _mm256_min_pd(_mm256_round_pd(t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), lastButOne);
    fraction = _mm256_sub_pd(t, index);
}

template <int N, bool Prepared>
__attribute__((target("avx"))) size_t quadsU8(const typed_image<unsigned char>& source,
                                              const double* xy, size_t count, unsigned char* out) {
    const size_t width = source.width, height = source.height, stride = source.stride;
    if (width < 2 || height < 2 || stride < width * N ||
        height - 1 > (std::numeric_limits<int32_t>::max() - 16) / stride) {
        return 0;
    }
    const size_t span = (height - 1) * stride + width * N;
    if (span > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 16)) {
        return 0;
    }
    const unsigned char* const data = source.data;
    // Each neighbourhood is read as two 8-byte loads, one per row, from its first pixel on. For
    // three channels the last two bytes lie beyond the second pixel: a load that would pass the
    // end of the data goes to the per-pixel sampler (its group of four does).
    const int64_t loadLimit = static_cast<int64_t>(span) - 8 - static_cast<int64_t>(stride);
    const __m128i limit = _mm_set1_epi32(
        static_cast<int>(std::max<int64_t>(loadLimit, std::numeric_limits<int32_t>::min())));
    const __m256d half = _mm256_set1_pd(0.5), minusHalf = _mm256_set1_pd(-0.5);
    const __m256d maxX = _mm256_set1_pd(static_cast<double>(width) - 0.5);
    const __m256d maxY = _mm256_set1_pd(static_cast<double>(height) - 0.5);
    const __m256d lastButOneX = _mm256_set1_pd(static_cast<double>(width) - 2);
    const __m256d lastButOneY = _mm256_set1_pd(static_cast<double>(height) - 2);
    const __m256d lastX = _mm256_set1_pd(static_cast<double>(width) - 1);
    const __m256d lastY = _mm256_set1_pd(static_cast<double>(height) - 1);
    const __m256d rowStep = _mm256_set1_pd(static_cast<double>(stride));
    const __m256d pixelStep = _mm256_set1_pd(static_cast<double>(N));
    const __m256d one = _mm256_set1_pd(1.0);
    const __m128i mask0 = channelMask<N>(0), mask1 = channelMask<N>(1);
    const __m128i mask2 = channelMask<N>(2), mask3 = channelMask<N>(N == 4 ? 3 : 2);
    // The lanes hold pixels 0, 2, 1, 3 of a group (the order the pairs unpack in); the results
    // are put back in pixel order when packed. Byte k of the packed result is channel k / 4 of
    // lane k % 4.
    const char z = static_cast<char>(0x80);
    const __m128i order = N == 3
                              ? _mm_setr_epi8(0, 4, 8, 2, 6, 10, 1, 5, 9, 3, 7, 11, z, z, z, z)
                              : _mm_setr_epi8(0, 4, 8, 12, 2, 6, 10, 14, 1, 5, 9, 13, 3, 7, 11, 15);
    const size_t quads = count / 4 * 4;
    alignas(16) int32_t offsets[4];
    for (size_t p = 0; p < quads; p += 4, xy += 8, out += 4 * N) {
        const __m256d first = _mm256_loadu_pd(xy), second = _mm256_loadu_pd(xy + 4);
        __m256d inside, fx, fy, ix, iy;
        if constexpr (Prepared) {
            // NaN in both coordinates where nothing is sampled: those lanes decode 0 instead.
            const __m256d tx = _mm256_unpacklo_pd(first, second);
            const __m256d ty = _mm256_unpackhi_pd(first, second);
            inside = _mm256_cmp_pd(tx, ty, _CMP_ORD_Q);
            preparedQuadAxis(_mm256_and_pd(tx, inside), lastButOneX, fx, ix);
            preparedQuadAxis(_mm256_and_pd(ty, inside), lastButOneY, fy, iy);
        } else {
            const __m256d sx = _mm256_sub_pd(_mm256_unpacklo_pd(first, second), half);
            const __m256d sy = _mm256_sub_pd(_mm256_unpackhi_pd(first, second), half);
            // Outside the footprint or not finite: sampled at the first pixel with all weights 0.
            inside = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(sx, minusHalf, _CMP_GE_OQ),
                                                 _mm256_cmp_pd(sx, maxX, _CMP_LE_OQ)),
                                   _mm256_and_pd(_mm256_cmp_pd(sy, minusHalf, _CMP_GE_OQ),
                                                 _mm256_cmp_pd(sy, maxY, _CMP_LE_OQ)));
            quadAxis(sx, lastButOneX, lastX, fx, ix);
            quadAxis(sy, lastButOneY, lastY, fy, iy);
        }
        const __m128i offset = _mm256_cvttpd_epi32(
            _mm256_add_pd(_mm256_mul_pd(iy, rowStep), _mm256_mul_pd(ix, pixelStep)));
        if (N == 3 && _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(offset, limit))) != 0) {
            sampleRunWith<N, PlainTaps, Prepared>(source, xy, 4, out);
            continue;
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(offsets), offset);
        const unsigned char* const below = data + stride;
        const __m128i top01 = loadPair(data, offsets[0], offsets[1]);
        const __m128i top23 = loadPair(data, offsets[2], offsets[3]);
        const __m128i bottom01 = loadPair(below, offsets[0], offsets[1]);
        const __m128i bottom23 = loadPair(below, offsets[2], offsets[3]);
        const __m256d gx = _mm256_sub_pd(one, fx);
        // Zero row weights give the lanes outside four zero weights.
        const __m256d gy = _mm256_and_pd(_mm256_sub_pd(one, fy), inside);
        fy = _mm256_and_pd(fy, inside);
        const __m256d w00 = _mm256_mul_pd(gx, gy), w10 = _mm256_mul_pd(fx, gy);
        const __m256d w01 = _mm256_mul_pd(gx, fy), w11 = _mm256_mul_pd(fx, fy);
        const QuadTaps taps{top01, top23, bottom01, bottom23, w00, w10, w01, w11};
        const __m128i c0 = quadChannel(taps, mask0), c1 = quadChannel(taps, mask1);
        const __m128i c2 = quadChannel(taps, mask2);
        const __m128i c3 = N == 3 ? c2 : quadChannel(taps, mask3);
        const __m128i bytes = _mm_shuffle_epi8(
            _mm_packus_epi16(_mm_packs_epi32(c0, c1), _mm_packs_epi32(c2, c3)), order);
        if (N == 3) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
            const uint32_t tail =
                static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
            std::memcpy(out + 8, &tail, 4);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        }
    }
    return quads;
}

}  // namespace

template <int N>
size_t sampleQuadsU8(const typed_image<unsigned char>& source, const double* positions,
                     size_t count, unsigned char* out) {
    static_assert(N == 3 || N == 4);
    return quadsU8<N, false>(source, positions, count, out);
}

template <int N>
size_t samplePreparedQuadsU8(const typed_image<unsigned char>& source, const double* points,
                             size_t count, unsigned char* out) {
    static_assert(N == 3 || N == 4);
    return quadsU8<N, true>(source, points, count, out);
}

#else

template <int N>
size_t sampleQuadsU8(const typed_image<unsigned char>&, const double*, size_t, unsigned char*) {
    return 0;
}

template <int N>
size_t samplePreparedQuadsU8(const typed_image<unsigned char>&, const double*, size_t,
                             unsigned char*) {
    return 0;
}

#endif

template size_t sampleQuadsU8<3>(const typed_image<unsigned char>&, const double*, size_t,
                                 unsigned char*);
template size_t sampleQuadsU8<4>(const typed_image<unsigned char>&, const double*, size_t,
                                 unsigned char*);

template size_t samplePreparedQuadsU8<3>(const typed_image<unsigned char>&, const double*, size_t,
                                         unsigned char*);
template size_t samplePreparedQuadsU8<4>(const typed_image<unsigned char>&, const double*, size_t,
                                         unsigned char*);

}  // namespace orb::internal
