// GCC 12's AVX-512 intrinsics start some results from a deliberately undefined register, which
// its uninitialised-use analysis reports at every inlined call.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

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

// The last offset from which a group sampler may read an 8-byte load of `source` (N channels),
// as int32 (at least INT32_MIN), or false when the sampler cannot take the source: fewer than 2
// columns or rows, or offsets beyond 32 bits. Each neighbourhood is read as two 8-byte loads, one
// per row, from its first pixel on; for three channels the last two bytes lie beyond the second
// pixel, so a group with a load past this limit goes to the per-pixel sampler.
template <int N>
bool groupLoadLimit(const typed_image<unsigned char>& source, int32_t& limit) {
    const size_t width = source.width, height = source.height, stride = source.stride;
    if (width < 2 || height < 2 || stride < width * N ||
        height - 1 > (std::numeric_limits<int32_t>::max() - 16) / stride) {
        return false;
    }
    const size_t span = (height - 1) * stride + width * N;
    if (span > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 16)) {
        return false;
    }
    const int64_t last = static_cast<int64_t>(span) - 8 - static_cast<int64_t>(stride);
    limit = static_cast<int32_t>(std::max<int64_t>(last, std::numeric_limits<int32_t>::min()));
    return true;
}

template <int N, bool Prepared>
__attribute__((target("avx"))) size_t quadsU8(const typed_image<unsigned char>& source,
                                              const double* xy, size_t count, unsigned char* out) {
    int32_t loadLimit;
    if (!groupLoadLimit<N>(source, loadLimit)) {
        return 0;
    }
    const size_t width = source.width, height = source.height, stride = source.stride;
    const unsigned char* const data = source.data;
    const __m128i limit = _mm_set1_epi32(loadLimit);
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

// The eight-pixel form of the four-pixel sampler above: the same steps on eight lanes of 512-bit
// registers. The values go through the same double-precision products and sums in the same order
// (the build never fuses a multiply and an add), so every result is the per-pixel sampler's bit
// for bit.
#define ORB_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512dq")))

namespace {

// quadAxis on eight positions.
ORB_AVX512 inline void octAxis(__m512d s, __m512d lastButOne, __m512d last, __m512d& fraction,
                               __m512d& index) {
    // max returns its second operand, 0, for a NaN first operand.
    const __m512d t = _mm512_min_pd(_mm512_max_pd(s, _mm512_setzero_pd()), last);
    const __m512d base = _mm512_roundscale_pd(t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512d f = _mm512_sub_pd(t, base);
    const __mmask8 low = _mm512_cmp_pd_mask(f, _mm512_set1_pd(kCentreSnap), _CMP_LT_OQ);
    const __mmask8 high = _mm512_cmp_pd_mask(f, _mm512_set1_pd(1 - kCentreSnap), _CMP_GT_OQ);
    const __m512d i = _mm512_mask_add_pd(base, high, base, _mm512_set1_pd(1.0));
    index = _mm512_min_pd(i, lastButOne);
    fraction = _mm512_add_pd(_mm512_maskz_mov_pd(static_cast<__mmask8>(~(low | high)), f),
                             _mm512_sub_pd(i, index));
}

// preparedQuadAxis on eight points.
ORB_AVX512 inline void preparedOctAxis(__m512d t, __m512d lastButOne, __m512d& fraction,
                                       __m512d& index) {
    index = _mm512_min_pd(_mm512_roundscale_pd(t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC),
                          lastButOne);
    fraction = _mm512_sub_pd(t, index);
}

// Byte mask, the same in both 128-bit halves, that takes channel c of the two pixels of each
// 8-byte load (a pixel and its right neighbour) into four 32-bit lanes:
// (first load's pixel, second load's pixel, first load's neighbour, second load's neighbour).
template <int N>
ORB_AVX512 inline __m256i channelMask8(int c) {
    const char z = static_cast<char>(0x80);
    return _mm256_broadcastsi128_si256(
        _mm_setr_epi8(static_cast<char>(c), z, z, z, static_cast<char>(8 + c), z, z, z,
                      static_cast<char>(N + c), z, z, z, static_cast<char>(8 + N + c), z, z, z));
}

// The rows of eight neighbourhoods, loaded so that the channel masks and 64-bit unpacking give the
// taps of pixels 0 to 7 in lane order: `a` holds the loads of pixels (0, 1 | 4, 5), `b` those of
// (2, 3 | 6, 7). And the weights of the eight pixels.
struct OctTaps {
    __m256i topA, topB, bottomA, bottomB;
    __m512d w00, w10, w01, w11;
};

// One channel of the eight pixels: ((w00 s00 + w10 s10) + w01 s01) + w11 s11 in double precision,
// truncated to 32-bit integers.
ORB_AVX512 inline __m256i octChannel(const OctTaps& q, __m256i mask) {
    const __m256i ta = _mm256_shuffle_epi8(q.topA, mask), tb = _mm256_shuffle_epi8(q.topB, mask);
    const __m256i ba = _mm256_shuffle_epi8(q.bottomA, mask);
    const __m256i bb = _mm256_shuffle_epi8(q.bottomB, mask);
    const __m512d s00 = _mm512_cvtepi32_pd(_mm256_unpacklo_epi64(ta, tb));
    const __m512d s10 = _mm512_cvtepi32_pd(_mm256_unpackhi_epi64(ta, tb));
    const __m512d s01 = _mm512_cvtepi32_pd(_mm256_unpacklo_epi64(ba, bb));
    const __m512d s11 = _mm512_cvtepi32_pd(_mm256_unpackhi_epi64(ba, bb));
    __m512d v = _mm512_add_pd(_mm512_mul_pd(q.w00, s00), _mm512_mul_pd(q.w10, s10));
    v = _mm512_add_pd(v, _mm512_mul_pd(q.w01, s01));
    v = _mm512_add_pd(v, _mm512_mul_pd(q.w11, s11));
    return _mm512_cvttpd_epi32(v);
}

template <int N, bool Prepared>
ORB_AVX512 size_t octsU8(const typed_image<unsigned char>& source, const double* xy, size_t count,
                         unsigned char* out) {
    int32_t loadLimit;
    if (!groupLoadLimit<N>(source, loadLimit)) {
        return 0;
    }
    const size_t width = source.width, height = source.height, stride = source.stride;
    const unsigned char* const data = source.data;
    const unsigned char* const below = data + stride;
    const __m256i limit = _mm256_set1_epi32(loadLimit);
    const __m512d half = _mm512_set1_pd(0.5), minusHalf = _mm512_set1_pd(-0.5);
    const __m512d maxX = _mm512_set1_pd(static_cast<double>(width) - 0.5);
    const __m512d maxY = _mm512_set1_pd(static_cast<double>(height) - 0.5);
    const __m512d lastButOneX = _mm512_set1_pd(static_cast<double>(width) - 2);
    const __m512d lastButOneY = _mm512_set1_pd(static_cast<double>(height) - 2);
    const __m512d lastX = _mm512_set1_pd(static_cast<double>(width) - 1);
    const __m512d lastY = _mm512_set1_pd(static_cast<double>(height) - 1);
    const __m512d rowStep = _mm512_set1_pd(static_cast<double>(stride));
    const __m512d pixelStep = _mm512_set1_pd(static_cast<double>(N));
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512i xs = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
    const __m512i ys = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
    const __m256i mask0 = channelMask8<N>(0), mask1 = channelMask8<N>(1);
    const __m256i mask2 = channelMask8<N>(2), mask3 = channelMask8<N>(N == 4 ? 3 : 2);
    // Byte k of a packed half is channel k / 4 of the half's pixel k % 4; put back in pixel order.
    const char z = static_cast<char>(0x80);
    const __m256i order = _mm256_broadcastsi128_si256(
        N == 3 ? _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, z, z, z, z)
               : _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    // The three-channel halves hold 12 bytes each: moved together into the low 24.
    const __m256i compact = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const size_t octs = count / 8 * 8;
    alignas(32) int32_t offsets[8];
    for (size_t p = 0; p < octs; p += 8, xy += 16, out += 8 * N) {
        const __m512d first = _mm512_loadu_pd(xy), second = _mm512_loadu_pd(xy + 8);
        const __m512d tx = _mm512_permutex2var_pd(first, xs, second);
        const __m512d ty = _mm512_permutex2var_pd(first, ys, second);
        __mmask8 inside;
        __m512d fx, fy, ix, iy;
        if constexpr (Prepared) {
            // NaN in both coordinates where nothing is sampled: those lanes decode 0 instead.
            inside = _mm512_cmp_pd_mask(tx, ty, _CMP_ORD_Q);
            preparedOctAxis(_mm512_maskz_mov_pd(inside, tx), lastButOneX, fx, ix);
            preparedOctAxis(_mm512_maskz_mov_pd(inside, ty), lastButOneY, fy, iy);
        } else {
            const __m512d sx = _mm512_sub_pd(tx, half);
            const __m512d sy = _mm512_sub_pd(ty, half);
            // Outside the footprint or not finite: sampled at the first pixel with all weights 0.
            inside = _mm512_cmp_pd_mask(sx, minusHalf, _CMP_GE_OQ) &
                     _mm512_cmp_pd_mask(sx, maxX, _CMP_LE_OQ) &
                     _mm512_cmp_pd_mask(sy, minusHalf, _CMP_GE_OQ) &
                     _mm512_cmp_pd_mask(sy, maxY, _CMP_LE_OQ);
            octAxis(sx, lastButOneX, lastX, fx, ix);
            octAxis(sy, lastButOneY, lastY, fy, iy);
        }
        const __m256i offset = _mm512_cvttpd_epi32(
            _mm512_add_pd(_mm512_mul_pd(iy, rowStep), _mm512_mul_pd(ix, pixelStep)));
        if (N == 3 &&
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(offset, limit))) != 0) {
            sampleRunWith<N, PlainTaps, Prepared>(source, xy, 8, out);
            continue;
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(offsets), offset);
        const int32_t* o = offsets;
        const __m256i topA =
            _mm256_setr_m128i(loadPair(data, o[0], o[1]), loadPair(data, o[4], o[5]));
        const __m256i topB =
            _mm256_setr_m128i(loadPair(data, o[2], o[3]), loadPair(data, o[6], o[7]));
        const __m256i bottomA =
            _mm256_setr_m128i(loadPair(below, o[0], o[1]), loadPair(below, o[4], o[5]));
        const __m256i bottomB =
            _mm256_setr_m128i(loadPair(below, o[2], o[3]), loadPair(below, o[6], o[7]));
        const __m512d gx = _mm512_sub_pd(one, fx);
        // Zero row weights give the lanes outside four zero weights.
        const __m512d gy = _mm512_maskz_mov_pd(inside, _mm512_sub_pd(one, fy));
        fy = _mm512_maskz_mov_pd(inside, fy);
        const OctTaps taps{topA,
                           topB,
                           bottomA,
                           bottomB,
                           _mm512_mul_pd(gx, gy),
                           _mm512_mul_pd(fx, gy),
                           _mm512_mul_pd(gx, fy),
                           _mm512_mul_pd(fx, fy)};
        const __m256i c0 = octChannel(taps, mask0), c1 = octChannel(taps, mask1);
        const __m256i c2 = octChannel(taps, mask2);
        const __m256i c3 = N == 3 ? c2 : octChannel(taps, mask3);
        const __m256i bytes = _mm256_shuffle_epi8(
            _mm256_packus_epi16(_mm256_packs_epi32(c0, c1), _mm256_packs_epi32(c2, c3)), order);
        if constexpr (N == 3) {
            // Exactly the 24 bytes of the eight pixels: nothing beyond them is written.
            const __m256i packed = _mm256_permutevar8x32_epi32(bytes, compact);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                             _mm256_extracti128_si256(packed, 1));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
        }
    }
    return octs;
}

}  // namespace

template <int N>
size_t sampleOctsU8(const typed_image<unsigned char>& source, const double* positions, size_t count,
                    unsigned char* out) {
    static_assert(N == 3 || N == 4);
    return octsU8<N, false>(source, positions, count, out);
}

template <int N>
size_t samplePreparedOctsU8(const typed_image<unsigned char>& source, const double* points,
                            size_t count, unsigned char* out) {
    static_assert(N == 3 || N == 4);
    return octsU8<N, true>(source, points, count, out);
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

template <int N>
size_t sampleOctsU8(const typed_image<unsigned char>&, const double*, size_t, unsigned char*) {
    return 0;
}

template <int N>
size_t samplePreparedOctsU8(const typed_image<unsigned char>&, const double*, size_t,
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

template size_t sampleOctsU8<3>(const typed_image<unsigned char>&, const double*, size_t,
                                unsigned char*);
template size_t sampleOctsU8<4>(const typed_image<unsigned char>&, const double*, size_t,
                                unsigned char*);

template size_t samplePreparedOctsU8<3>(const typed_image<unsigned char>&, const double*, size_t,
                                        unsigned char*);
template size_t samplePreparedOctsU8<4>(const typed_image<unsigned char>&, const double*, size_t,
                                        unsigned char*);

}  // namespace orb::internal
