#include "image/processing/bilateral.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "foundation/block_pool.h"
#include "foundation/exceptions.h"
#include "image/processing/internal/vector_paths.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define ORB_BILATERAL_SSE 1
#endif

namespace orb {

namespace {

// Range bins per channel of the single-precision filter's range table.
constexpr int kRangeBinsPerChannel = 4096;
// Smallest value range of the table (the single-precision epsilon), so a constant image still
// gets finite weights.
constexpr float kMinimumRange = 1.1920929e-7f;

// Largest radius: twice it plus one still fits an int, so the tap loops cannot overflow. Radii
// anywhere near it fail earlier, when the padded copy cannot be allocated.
constexpr int kMaxRadius = std::numeric_limits<int>::max() / 2 - 1;
// Pixel-window products (pixels times the (2 radius + 1)² window) one thread of the float filter
// should have before another is woken: about half a millisecond on one core (some 0.4 ns each).
constexpr size_t kWorkPerThread = size_t(1) << 20;

float sanitiseSigma(float sigma) {
    return sigma > 0.0f ? sigma : 1.0f;
}

// Elements of the padded copy of a width × height image of `channels` samples per pixel with a
// border of `radius`; std::bad_alloc when the count does not fit in memory at all.
size_t paddedElements(size_t width, size_t height, int radius, size_t channels,
                      size_t elementSize) {
    const size_t border = 2 * static_cast<size_t>(radius);
    size_t w = 0, h = 0, n = 0, bytes = 0;
    if (__builtin_add_overflow(width, border, &w) || __builtin_add_overflow(height, border, &h) ||
        __builtin_mul_overflow(w, h, &n) || __builtin_mul_overflow(n, channels, &n) ||
        __builtin_mul_overflow(n, elementSize, &bytes) ||
        bytes > static_cast<size_t>(std::numeric_limits<ptrdiff_t>::max())) {
        throw std::bad_alloc();
    }
    return n;
}

// Whether the filters have work: one or three channels, both buffers and a non-empty image.
bool bilateralApplies(const void* src, const void* dst, size_t width, size_t height, int channels) {
    return (channels == 1 || channels == 3) && src != nullptr && dst != nullptr && width != 0 &&
           height != 0;
}

// The image (srcStride elements per row) with `radius` replicated pixels on every side, as rows of
// paddedRow = (width + 2 radius) * channels elements.
template <class T>
std::vector<T> replicatedCopy(const T* src, size_t srcStride, size_t width, size_t height,
                              int radius, size_t channels, size_t& paddedRow) {
    const size_t border = static_cast<size_t>(radius);
    const size_t paddedWidth = width + 2 * border;
    const size_t paddedHeight = height + 2 * border;
    paddedRow = paddedWidth * channels;
    std::vector<T> padded(paddedElements(width, height, radius, channels, sizeof(T)));
    padReplicate(src, srcStride * sizeof(T), width, height, padded.data(), paddedRow * sizeof(T),
                 paddedWidth, paddedHeight, border, border, channels * sizeof(T));
    return padded;
}

// Widens [lo, hi] to the finite values among the n samples. Minimum and maximum are exact, so
// the vector loop (single precision, then widened) finds the same bounds as the plain one.
void finiteRange(const float* row, size_t n, double& lo, double& hi) {
    size_t i = 0;
#ifdef ORB_BILATERAL_SSE
    if (filterVectorPathsEnabled() && n >= 4) {
        const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
        __m128 vlo = infinity;
        __m128 vhi = _mm_sub_ps(_mm_setzero_ps(), infinity);
        for (; i + 4 <= n; i += 4) {
            const __m128 v = _mm_loadu_ps(row + i);
            // False for NaN and ±infinity; those samples leave the bounds as they are.
            const __m128 finite = _mm_cmplt_ps(_mm_and_ps(v, absMask), infinity);
            vlo = _mm_min_ps(vlo, _mm_or_ps(_mm_and_ps(finite, v), _mm_andnot_ps(finite, vlo)));
            vhi = _mm_max_ps(vhi, _mm_or_ps(_mm_and_ps(finite, v), _mm_andnot_ps(finite, vhi)));
        }
        alignas(16) float l[4], h[4];
        _mm_store_ps(l, vlo);
        _mm_store_ps(h, vhi);
        for (int k = 0; k < 4; ++k) {
            lo = std::min(lo, double(l[k]));
            hi = std::max(hi, double(h[k]));
        }
    }
#endif
    for (; i < n; ++i) {
        const double v = row[i];
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
}

// One spatial tap: its weight and its offset (in elements) inside the padded copy.
struct SpatialTaps {
    std::vector<float> weight;
    std::vector<ptrdiff_t> offset;
};

SpatialTaps floatTaps(int radius, float sigmaSpace, size_t paddedRowElements, int channels) {
    SpatialTaps taps;
    const double coefficient = -0.5 / (double(sigmaSpace) * double(sigmaSpace));
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const double dist = std::sqrt(double(dx) * dx + double(dy) * dy);
            if (dist > radius) {
                continue;
            }
            taps.weight.push_back(static_cast<float>(std::exp(dist * dist * coefficient)));
            taps.offset.push_back(dy * static_cast<ptrdiff_t>(paddedRowElements) +
                                  dx * static_cast<ptrdiff_t>(channels));
        }
    }
    return taps;
}

#ifdef ORB_BILATERAL_SSE
// The one-channel float filter with 8-wide AVX vectors for the leading multiple of 8 pixels of a
// row; returns how many it did. The same operations per pixel and tap, in the same order, as the
// SSE loop (no fused multiply-add), so the same bits.
__attribute__((target("avx"))) size_t oneChannelAvx(const float* centre, float* out, size_t width,
                                                    const float* sw, const ptrdiff_t* ofs,
                                                    size_t count, const float* pairs, float scale,
                                                    float limit) {
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 vScale = _mm256_set1_ps(scale);
    const __m256 vLimit = _mm256_set1_ps(limit);
    alignas(32) int32_t idx[8];
    const auto pair = [&](int lane) {
        return reinterpret_cast<const __m64*>(pairs + 2 * idx[lane]);
    };
    size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const float* p = centre + x;
        const __m256 c = _mm256_loadu_ps(p);
        __m256 sum = _mm256_setzero_ps();
        __m256 wsum = _mm256_setzero_ps();
        for (size_t k = 0; k < count; ++k) {
            __m256 v = _mm256_loadu_ps(p + ofs[k]);
            __m256 a = _mm256_mul_ps(_mm256_and_ps(_mm256_sub_ps(v, c), absMask), vScale);
            const __m256 inside = _mm256_cmp_ps(a, vLimit, _CMP_LT_OQ);
            a = _mm256_and_ps(a, inside);
            const __m256i i = _mm256_cvttps_epi32(a);
            const __m256 f = _mm256_sub_ps(a, _mm256_cvtepi32_ps(i));
            _mm256_store_si256(reinterpret_cast<__m256i*>(idx), i);
            const __m128 p01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(0)), pair(1));
            const __m128 p23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(2)), pair(3));
            const __m128 p45 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(4)), pair(5));
            const __m128 p67 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(6)), pair(7));
            const __m256 lo = _mm256_insertf128_ps(_mm256_castps128_ps256(p01), p45, 1);
            const __m256 hi = _mm256_insertf128_ps(_mm256_castps128_ps256(p23), p67, 1);
            const __m256 t0 = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
            const __m256 d = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
            __m256 w = _mm256_mul_ps(_mm256_set1_ps(sw[k]), _mm256_add_ps(t0, _mm256_mul_ps(f, d)));
            w = _mm256_and_ps(w, inside);
            v = _mm256_and_ps(v, inside);
            sum = _mm256_add_ps(sum, _mm256_mul_ps(v, w));
            wsum = _mm256_add_ps(wsum, w);
        }
        _mm256_storeu_ps(out + x, _mm256_div_ps(sum, wsum));
    }
    return x;
}
#endif

// Rows [y0, y1) of the one-channel filter over the padded copy, plain loop. Lookups outside the
// table (NaN or infinite differences) drop the tap.
void filterRowsOneChannel(const float* padded, size_t paddedRow, int radius, float* dst,
                          size_t dstStride, size_t width, size_t y0, size_t y1,
                          const SpatialTaps& taps, const float* table, const float* slope,
                          const float* pairs, float scale, float limit, bool vector) {
    const size_t count = taps.weight.size();
    const float* sw = taps.weight.data();
    const ptrdiff_t* ofs = taps.offset.data();
#ifdef ORB_BILATERAL_SSE
    const bool avx = filterAvxPathsEnabled();
#endif
    for (size_t y = y0; y < y1; ++y) {
        const float* centre = padded + (y + radius) * paddedRow + radius;
        float* out = dst + y * dstStride;
        size_t x = 0;
#ifdef ORB_BILATERAL_SSE
        if (vector && avx) {
            x = oneChannelAvx(centre, out, width, sw, ofs, count, pairs, scale, limit);
        }
        if (vector) {
            const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
            const __m128 vScale = _mm_set1_ps(scale);
            const __m128 vLimit = _mm_set1_ps(limit);
            alignas(16) int32_t idx[4];
            for (; x + 4 <= width; x += 4) {
                const float* p = centre + x;
                const __m128 c = _mm_loadu_ps(p);
                __m128 sum = _mm_setzero_ps();
                __m128 wsum = _mm_setzero_ps();
                for (size_t k = 0; k < count; ++k) {
                    __m128 v = _mm_loadu_ps(p + ofs[k]);
                    __m128 a = _mm_mul_ps(_mm_and_ps(_mm_sub_ps(v, c), absMask), vScale);
                    const __m128 inside = _mm_cmplt_ps(a, vLimit);
                    a = _mm_and_ps(a, inside);
                    const __m128i i = _mm_cvttps_epi32(a);
                    const __m128 f = _mm_sub_ps(a, _mm_cvtepi32_ps(i));
                    _mm_store_si128(reinterpret_cast<__m128i*>(idx), i);
                    // Entry and slope side by side: one 8-byte load per lane gives both.
                    const auto pair = [&](int lane) {
                        return reinterpret_cast<const __m64*>(pairs + 2 * idx[lane]);
                    };
                    const __m128 p01 =
                        _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(0)), pair(1));
                    const __m128 p23 =
                        _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(2)), pair(3));
                    const __m128 t0 = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
                    const __m128 d = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
                    __m128 w = _mm_mul_ps(_mm_set1_ps(sw[k]), _mm_add_ps(t0, _mm_mul_ps(f, d)));
                    w = _mm_and_ps(w, inside);
                    v = _mm_and_ps(v, inside);
                    sum = _mm_add_ps(sum, _mm_mul_ps(v, w));
                    wsum = _mm_add_ps(wsum, w);
                }
                _mm_storeu_ps(out + x, _mm_div_ps(sum, wsum));
            }
        }
#else
        (void)vector;
#endif
        for (; x < width; ++x) {
            const float* p = centre + x;
            const float c = *p;
            float sum = 0.0f, wsum = 0.0f;
            for (size_t k = 0; k < count; ++k) {
                const float v = p[ofs[k]];
                float a = std::fabs(v - c) * scale;
                if (!(a < limit)) {
                    continue;
                }
                const int i = static_cast<int>(a);
                a -= static_cast<float>(i);
                const float w = sw[k] * (table[i] + a * slope[i]);
                sum += v * w;
                wsum += w;
            }
            out[x] = sum / wsum;
        }
    }
}

void filterRowsThreeChannels(const float* padded, size_t paddedRow, int radius, float* dst,
                             size_t dstStride, size_t width, size_t y0, size_t y1,
                             const SpatialTaps& taps, const float* table, const float* slope,
                             float scale, float limit) {
    const size_t count = taps.weight.size();
    for (size_t y = y0; y < y1; ++y) {
        const float* centre = padded + (y + radius) * paddedRow + 3 * static_cast<size_t>(radius);
        float* out = dst + y * dstStride;
        for (size_t x = 0; x < width; ++x) {
            const float* p = centre + 3 * x;
            const float c0 = p[0], c1 = p[1], c2 = p[2];
            float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, wsum = 0.0f;
            for (size_t k = 0; k < count; ++k) {
                const float* q = p + taps.offset[k];
                const double diff =
                    double(std::fabs(q[0] - c0)) + std::fabs(q[1] - c1) + std::fabs(q[2] - c2);
                float a = static_cast<float>(diff * scale);
                if (!(a < limit)) {
                    continue;
                }
                const int i = static_cast<int>(a);
                a -= static_cast<float>(i);
                const float w = taps.weight[k] * (table[i] + a * slope[i]);
                s0 += q[0] * w;
                s1 += q[1] * w;
                s2 += q[2] * w;
                wsum += w;
            }
            const float inv = 1.0f / wsum;
            out[3 * x] = s0 * inv;
            out[3 * x + 1] = s1 * inv;
            out[3 * x + 2] = s2 * inv;
        }
    }
}

#ifdef ORB_BILATERAL_SSE
// The one-channel 8-bit filter, 8 pixels at a time, for the leading multiple of 8 of a row;
// returns how many pixels it did. Per pixel the same single-precision operations in the same
// order as the plain loop: w = spatial × range weight, sum += v × w, wsum += w, then
// (int)(sum / wsum + 0.5).
size_t filterRowU8Sse(const unsigned char* centre, unsigned char* out, size_t width,
                      const ptrdiff_t* ofs, size_t count, const float* tapWeights) {
    const __m128i zero = _mm_setzero_si128();
    const __m128 half = _mm_set1_ps(0.5f);
    size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const unsigned char* p = centre + x;
        const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        __m128 sumLo = _mm_setzero_ps(), sumHi = _mm_setzero_ps();
        __m128 wsumLo = _mm_setzero_ps(), wsumHi = _mm_setzero_ps();
        for (size_t k = 0; k < count; ++k) {
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + ofs[k]));
            // |v - c| of the bytes, then the range weights by table lookup.
            const uint64_t d = static_cast<uint64_t>(
                _mm_cvtsi128_si64(_mm_or_si128(_mm_subs_epu8(v, c), _mm_subs_epu8(c, v))));
            const float* weight = tapWeights + k * 256;
            const __m128 wLo = _mm_setr_ps(weight[d & 0xff], weight[(d >> 8) & 0xff],
                                           weight[(d >> 16) & 0xff], weight[(d >> 24) & 0xff]);
            const __m128 wHi = _mm_setr_ps(weight[(d >> 32) & 0xff], weight[(d >> 40) & 0xff],
                                           weight[(d >> 48) & 0xff], weight[d >> 56]);
            const __m128i v16 = _mm_unpacklo_epi8(v, zero);
            const __m128 vLo = _mm_cvtepi32_ps(_mm_unpacklo_epi16(v16, zero));
            const __m128 vHi = _mm_cvtepi32_ps(_mm_unpackhi_epi16(v16, zero));
            sumLo = _mm_add_ps(sumLo, _mm_mul_ps(vLo, wLo));
            sumHi = _mm_add_ps(sumHi, _mm_mul_ps(vHi, wHi));
            wsumLo = _mm_add_ps(wsumLo, wLo);
            wsumHi = _mm_add_ps(wsumHi, wHi);
        }
        const __m128i lo = _mm_cvttps_epi32(_mm_add_ps(_mm_div_ps(sumLo, wsumLo), half));
        const __m128i hi = _mm_cvttps_epi32(_mm_add_ps(_mm_div_ps(sumHi, wsumHi), half));
        // Results lie in 0 … 255, so the saturating packs change nothing.
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(lo, hi), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), packed);
    }
    return x;
}
#endif

}  // namespace

int bilateralRadius(float sigmaSpace, int diameter) {
    sigmaSpace = sanitiseSigma(sigmaSpace);
    if (diameter != 0) {
        return std::clamp(diameter / 2, 1, kMaxRadius);
    }
    // In double, and compared before the conversion: a huge σ must not overflow the int.
    const double radius = double(sigmaSpace) * 1.5 + 0.5;
    return radius >= kMaxRadius ? kMaxRadius : std::max(static_cast<int>(radius), 1);
}

void padReplicate(const void* src, size_t srcStrideBytes, size_t width, size_t height, void* dst,
                  size_t dstStrideBytes, size_t dstWidth, size_t dstHeight, size_t top, size_t left,
                  size_t bytesPerPixel) {
    if (src == nullptr || dst == nullptr || width == 0 || height == 0 || bytesPerPixel == 0) {
        return;
    }
    const auto* s = static_cast<const unsigned char*>(src);
    auto* d = static_cast<unsigned char*>(dst);
    const size_t bpp = bytesPerPixel;
    const size_t begin = std::min(left, dstWidth);
    const size_t end = std::min(left + width, dstWidth);
    for (size_t j = 0; j < dstHeight; ++j) {
        const size_t sy = j < top ? 0 : std::min(j - top, height - 1);
        const unsigned char* srow = s + sy * srcStrideBytes;
        unsigned char* drow = d + j * dstStrideBytes;
        if (drow + begin * bpp != srow && end > begin) {
            std::memmove(drow + begin * bpp, srow, (end - begin) * bpp);
        }
        const unsigned char* first = srow;
        const unsigned char* last = srow + (width - 1) * bpp;
        for (size_t x = 0; x < begin; ++x) {
            std::memcpy(drow + x * bpp, first, bpp);
        }
        for (size_t x = end; x < dstWidth; ++x) {
            std::memcpy(drow + x * bpp, last, bpp);
        }
    }
}

void bilateralFilter(const float* src, size_t srcStride, float* dst, size_t dstStride, size_t width,
                     size_t height, float sigmaColor, float sigmaSpace, int channels,
                     int diameter) {
    if (!bilateralApplies(src, dst, width, height, channels)) {
        return;
    }
    sigmaColor = sanitiseSigma(sigmaColor);
    sigmaSpace = sanitiseSigma(sigmaSpace);
    const int radius = bilateralRadius(sigmaSpace, diameter);
    const size_t ch = static_cast<size_t>(channels);

    // Value range over the finite samples: a NaN or infinite sample would make it meaningless.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (size_t y = 0; y < height; ++y) {
        finiteRange(src + y * srcStride, width * ch, lo, hi);
    }
    if (lo > hi) {
        lo = hi = 0.0;
    }

    // A destination apart from the source lets every row block pad its own rows (on its thread,
    // while the cache holds them); in place, the whole padded copy is made first.
    const auto address = [](const float* p) { return reinterpret_cast<uintptr_t>(p); };
    const bool shared = address(dst) < address(src + (height - 1) * srcStride + width * ch) &&
                        address(src) < address(dst + (height - 1) * dstStride + width * ch);
    size_t paddedRow = 0;
    const std::vector<float> padded =
        shared ? replicatedCopy(src, srcStride, width, height, radius, ch, paddedRow)
               : std::vector<float>();
    const size_t border = static_cast<size_t>(radius);
    paddedRow = (width + 2 * border) * ch;
    // Throws std::bad_alloc here, before any row is filtered, when a block's padded rows cannot fit
    // at all.
    paddedElements(width, height, radius, ch, sizeof(float));

    const SpatialTaps taps = floatTaps(radius, sigmaSpace, paddedRow, channels);

    const int bins = channels * kRangeBinsPerChannel;
    float range = static_cast<float>((hi - lo) * channels);
    if (range < kMinimumRange) {
        range = kMinimumRange;
    }
    const float scale = static_cast<float>(bins) / range;
    const double colorCoefficient = -0.5 / (double(sigmaColor) * double(sigmaColor));
    // table[i] and slope[i] = table[i + 1] - table[i]; one spare entry so that the last slope
    // is defined.
    std::vector<float> table(static_cast<size_t>(bins) + 3, 0.0f);
    float previous = 1.0f;
    for (int i = 0; i < bins + 2; ++i) {
        if (previous > 0.0f) {
            const double v = i / double(scale);
            table[static_cast<size_t>(i)] = static_cast<float>(std::exp(v * v * colorCoefficient));
        }
        previous = table[static_cast<size_t>(i)];
    }
    std::vector<float> slope(table.size(), 0.0f);
    for (size_t i = 0; i + 1 < table.size(); ++i) {
        slope[i] = table[i + 1] - table[i];
    }
    // The same two tables interleaved, for the vector loop.
    std::vector<float> pairs(2 * table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        pairs[2 * i] = table[i];
        pairs[2 * i + 1] = slope[i];
    }
    // Lookups use entries i and i + 1 with i = ⌊α⌋, so α must stay below bins + 1.
    const float limit = static_cast<float>(bins + 1);
    const bool vector = filterVectorPathsEnabled();

    // On the library's pool, one thread per share of work (small images stay on the calling
    // thread), rows in blocks, several per thread, taken by whichever thread is free so that a
    // thread held up elsewhere delays little. Every row is filtered alone, so the result does not
    // depend on the split.
    constexpr size_t kBlocksPerThread = 8;
    const size_t side = 2 * border + 1;
    size_t work = 0;
    if (__builtin_mul_overflow(width * height, side * side, &work)) {
        work = SIZE_MAX;
    }
    const int threads = internal::threadsForWork(work, kWorkPerThread, internal::loopThreads());
    const size_t wantedBlocks =
        threads > 1 ? std::min(height, size_t(threads) * kBlocksPerThread) : 1;
    const size_t blockRows = (height + wantedBlocks - 1) / wantedBlocks;
    // Every slot's padded rows are allocated before anything is written, so that a failure
    // leaves the destination untouched.
    const size_t localElements = shared ? 0 : (blockRows + 2 * border) * paddedRow;
    size_t allElements = 0;
    if (__builtin_mul_overflow(localElements, size_t(threads), &allElements)) {
        throw std::bad_alloc();
    }
    std::vector<float> locals(allElements);
    ExceptionHolder failure;
    internal::runRowBlocks(height, blockRows, threads, [&](size_t y0, size_t y1, int slot) {
        float* const local = locals.data() + size_t(slot) * localElements;
        runCapturing(failure, [&] {
            const float* rows = padded.data();
            size_t first = y0;
            if (!shared) {
                // Source rows y0 - radius … y1 + radius - 1, clamped, with padded columns.
                const size_t s0 = y0 > border ? y0 - border : 0;
                const size_t s1 = std::min(height, y1 + border);
                padReplicate(src + s0 * srcStride, srcStride * sizeof(float), width, s1 - s0, local,
                             paddedRow * sizeof(float), width + 2 * border, y1 - y0 + 2 * border,
                             border - (y0 - s0), border, ch * sizeof(float));
                rows = local;
                first = 0;
            }
            // The row functions index the destination by their row numbers.
            float* out = dst + (y0 - first) * dstStride;
            if (channels == 1) {
                filterRowsOneChannel(rows, paddedRow, radius, out, dstStride, width, first,
                                     first + (y1 - y0), taps, table.data(), slope.data(),
                                     pairs.data(), scale, limit, vector);
            } else {
                filterRowsThreeChannels(rows, paddedRow, radius, out, dstStride, width, first,
                                        first + (y1 - y0), taps, table.data(), slope.data(), scale,
                                        limit);
            }
        });
    });
    rethrowCaptured(failure);
}

void bilateralFilterU8(const unsigned char* src, size_t srcStride, unsigned char* dst,
                       size_t dstStride, size_t width, size_t height, float sigmaColor,
                       float sigmaSpace, int channels, int diameter) {
    if (!bilateralApplies(src, dst, width, height, channels)) {
        return;
    }
    sigmaColor = sanitiseSigma(sigmaColor);
    sigmaSpace = sanitiseSigma(sigmaSpace);
    const int radius = bilateralRadius(sigmaSpace, diameter);
    const size_t ch = static_cast<size_t>(channels);
    size_t paddedRow = 0;
    const std::vector<unsigned char> padded =
        replicatedCopy(src, srcStride, width, height, radius, ch, paddedRow);

    const double colorCoefficient = -0.5 / (double(sigmaColor) * double(sigmaColor));
    const double spaceCoefficient = -0.5 / (double(sigmaSpace) * double(sigmaSpace));
    std::vector<float> rangeWeight(ch * 256);
    for (size_t i = 0; i < rangeWeight.size(); ++i) {
        rangeWeight[i] = static_cast<float>(std::exp(double(i) * double(i) * colorCoefficient));
    }
    std::vector<float> sw;
    std::vector<ptrdiff_t> ofs;
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const int d2 = dx * dx + dy * dy;
            if (d2 > radius * radius) {
                continue;
            }
            sw.push_back(static_cast<float>(std::exp(d2 * spaceCoefficient)));
            ofs.push_back(dy * static_cast<ptrdiff_t>(paddedRow) + dx * channels);
        }
    }
    const bool vector = channels == 1 && filterVectorPathsEnabled();
    // For the vector loop: spatial × range weight of every tap and difference, the products
    // the plain loop forms one by one.
    std::vector<float> tapWeights(vector ? sw.size() * 256 : 0);
    for (size_t k = 0; k < sw.size() && vector; ++k) {
        for (size_t d = 0; d < 256; ++d) {
            tapWeights[k * 256 + d] = sw[k] * rangeWeight[d];
        }
    }
    for (size_t y = 0; y < height; ++y) {
        const unsigned char* centre = padded.data() + (y + radius) * paddedRow + radius * ch;
        unsigned char* out = dst + y * dstStride;
        size_t x = 0;
#ifdef ORB_BILATERAL_SSE
        if (vector) {
            x = filterRowU8Sse(centre, out, width, ofs.data(), sw.size(), tapWeights.data());
        }
#else
        (void)vector;
#endif
        for (; x < width; ++x) {
            const unsigned char* p = centre + x * ch;
            if (channels == 1) {
                const int c = p[0];
                float sum = 0.0f, wsum = 0.0f;
                for (size_t k = 0; k < sw.size(); ++k) {
                    const int v = p[ofs[k]];
                    const float w = sw[k] * rangeWeight[static_cast<size_t>(std::abs(v - c))];
                    sum += static_cast<float>(v) * w;
                    wsum += w;
                }
                out[x] = static_cast<unsigned char>(static_cast<int>(sum / wsum + 0.5f));
            } else {
                const int c0 = p[0], c1 = p[1], c2 = p[2];
                float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, wsum = 0.0f;
                for (size_t k = 0; k < sw.size(); ++k) {
                    const unsigned char* q = p + ofs[k];
                    const int diff =
                        std::abs(q[0] - c0) + std::abs(q[1] - c1) + std::abs(q[2] - c2);
                    const float w = sw[k] * rangeWeight[static_cast<size_t>(diff)];
                    s0 += static_cast<float>(q[0]) * w;
                    s1 += static_cast<float>(q[1]) * w;
                    s2 += static_cast<float>(q[2]) * w;
                    wsum += w;
                }
                const float inv = 1.0f / wsum;
                out[3 * x] = static_cast<unsigned char>(static_cast<int>(s0 * inv + 0.5f));
                out[3 * x + 1] = static_cast<unsigned char>(static_cast<int>(s1 * inv + 0.5f));
                out[3 * x + 2] = static_cast<unsigned char>(static_cast<int>(s2 * inv + 0.5f));
            }
        }
    }
}

}  // namespace orb
