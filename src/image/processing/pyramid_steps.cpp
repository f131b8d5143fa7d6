#include "image/processing/pyramid_steps.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/block_pool.h"
#include "foundation/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define ORB_PYRAMID_SSE2 1
#endif

namespace orb {

namespace {

// Half of the binomial kernel's 8-bit normalisation (the weights sum to 256): rounds to nearest.
constexpr uint32_t kReduceRounding = 128;
constexpr int kReduceShift = 8;

// Output elements one thread should have before another is woken, about half a millisecond on
// one core: smaller calls run on the calling thread alone (the result is the same).
constexpr size_t kPyramidElementsPerThread = size_t(1) << 20;
// Output elements per row block of the parallel forms.
constexpr size_t kPyramidBlockElements = size_t(1) << 16;

// The threads of a parallel call writing `elements` output elements, and its rows per block.
int pyramidThreads(size_t elements, bool parallel) {
    return parallel ? internal::threadsForWork(elements, kPyramidElementsPerThread,
                                               internal::loopThreads())
                    : 1;
}

size_t rowsPerBlock(size_t rowElements) {
    return std::max<size_t>(1, kPyramidBlockElements / std::max<size_t>(1, rowElements));
}

// Horizontal (1 4 6 4 1) filter of one source row at every second column into `out`
// (dstWidth * ch values, each at most 16 * 255). Interior output pixels read their five columns
// directly; the few at the edges go through the reflecting border rule.
template <int kChannels>
void filterPyramidRow(const unsigned char* s, size_t srcWidth, size_t dstWidth, int channels,
                      uint16_t* out) {
    const size_t ch = kChannels > 0 ? size_t(kChannels) : size_t(channels);
    const int w = static_cast<int>(srcWidth);
    // Output pixels 1 … interiorEnd - 1 have all five source columns inside the row.
    const size_t interiorEnd = srcWidth >= 3 ? std::min(dstWidth, (srcWidth - 3) / 2 + 1)
                                             : size_t(std::min<size_t>(dstWidth, 1));
    auto edge = [&](size_t x) {
        const int cx = static_cast<int>(2 * x);
        size_t col[5];
        for (int i = 0; i < 5; ++i) {
            col[i] = size_t(mapBorderIndex(cx + i - 2, w, kBorderReflect101)) * ch;
        }
        for (size_t c = 0; c < ch; ++c) {
            out[x * ch + c] =
                static_cast<uint16_t>(6 * s[col[2] + c] + 4 * (s[col[1] + c] + s[col[3] + c]) +
                                      s[col[0] + c] + s[col[4] + c]);
        }
    };
    if (dstWidth > 0) {
        edge(0);
    }
    // The neighbours to the left by a signed step: an unsigned c - ch would wrap the pointer.
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(ch);
    for (size_t x = 1; x < interiorEnd; ++x) {
        uint16_t* o = out + x * ch;
        for (size_t c = 0; c < ch; ++c) {
            const unsigned char* p = s + 2 * x * ch + c;
            o[c] = static_cast<uint16_t>(6 * p[0] + 4 * (p[-step] + p[step]) + p[-2 * step] +
                                         p[2 * step]);
        }
    }
    for (size_t x = std::max<size_t>(interiorEnd, 1); x < dstWidth; ++x) {
        edge(x);
    }
}

void filterRowAny(const unsigned char* s, size_t srcWidth, size_t dstWidth, int channels,
                  uint16_t* out) {
    switch (channels) {
        case 1:
            filterPyramidRow<1>(s, srcWidth, dstWidth, channels, out);
            break;
        case 3:
            filterPyramidRow<3>(s, srcWidth, dstWidth, channels, out);
            break;
        case 4:
            filterPyramidRow<4>(s, srcWidth, dstWidth, channels, out);
            break;
        default:
            filterPyramidRow<0>(s, srcWidth, dstWidth, channels, out);
            break;
    }
}

// Vertical (1 4 6 4 1) step of five filtered rows into one output row. Every sum is below 65536,
// so 16-bit lanes with wrap-around addition and a logical shift are exact.
void combineFilteredRows(const uint16_t* const r[5], unsigned char* out, size_t n, bool useSse2) {
    size_t e = 0;
#ifdef ORB_PYRAMID_SSE2
    if (useSse2) {
        const __m128i round = _mm_set1_epi16(static_cast<short>(kReduceRounding));
        for (; e + 8 <= n; e += 8) {
            auto load = [&](int k) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[k] + e));
            };
            const __m128i centre = load(2);
            const __m128i near = _mm_add_epi16(load(1), load(3));
            const __m128i far = _mm_add_epi16(load(0), load(4));
            __m128i sum = _mm_add_epi16(_mm_slli_epi16(centre, 2), _mm_slli_epi16(centre, 1));
            sum = _mm_add_epi16(sum, _mm_slli_epi16(near, 2));
            sum = _mm_add_epi16(sum, far);
            sum = _mm_srli_epi16(_mm_add_epi16(sum, round), kReduceShift);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + e), _mm_packus_epi16(sum, sum));
        }
    }
#else
    (void)useSse2;
#endif
    for (; e < n; ++e) {
        const uint32_t v = 6u * r[2][e] + 4u * (uint32_t(r[1][e]) + r[3][e]) + r[0][e] + r[4][e];
        out[e] = static_cast<unsigned char>((v + kReduceRounding) >> kReduceShift);
    }
}

void upsampleEvenRow(const float* in, float* out, size_t width) {
    for (size_t j = 0; j + 1 < width; ++j) {
        out[2 * j] = in[j];
        out[2 * j + 1] = (in[j] + in[j + 1]) * 0.5f;
    }
    out[2 * width - 2] = in[width - 1];
}

void upsampleOddRow(const float* above, const float* below, float* out, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        out[k] = (above[k] + below[k]) * 0.5f;
    }
}

template <class E>
void decimateRows(const E* src, size_t srcStride, E* dst, size_t dstStride, size_t outWidth,
                  size_t begin, size_t end, size_t f) {
    for (size_t y = begin; y < end; ++y) {
        const E* s = src + y * f * srcStride;
        E* d = dst + y * dstStride;
        for (size_t x = 0; x < outWidth; ++x) {
            d[x] = s[x * f];
        }
    }
}

template <class E>
void decimateAny(const E* src, size_t srcStride, E* dst, size_t dstStride, size_t width,
                 size_t height, int factor, bool parallel) {
    if (src == nullptr || dst == nullptr || factor <= 0 || width == 0 || height == 0) {
        return;
    }
    const size_t f = static_cast<size_t>(factor);
    const size_t outWidth = (width + f - 1) / f;
    const size_t outHeight = (height + f - 1) / f;
    // On the library's pool (one thread per share of work); every row is copied alone, so the
    // result does not depend on the split.
    const int threads = pyramidThreads(outWidth * outHeight, parallel);
    internal::runRowBlocks(outHeight, threads > 1 ? rowsPerBlock(outWidth) : outHeight, threads,
                           [&](size_t begin, size_t end, int) {
                               decimateRows(src, srcStride, dst, dstStride, outWidth, begin, end,
                                            f);
                           });
}

void upsampleAny(const float* src, size_t srcStride, float* dst, size_t dstStride, size_t width,
                 size_t height, bool parallel) {
    if (src == nullptr || dst == nullptr || width == 0 || height == 0) {
        return;
    }
    const size_t outWidth = 2 * width - 1;
    // On the library's pool (one thread per share of work): the even rows, then, once they are
    // all written, the odd rows between them. Every row is computed alone, so the result does
    // not depend on the split.
    const int threads = pyramidThreads(outWidth * (2 * height - 1), parallel);
    const size_t per = threads > 1 ? rowsPerBlock(2 * outWidth) : height;
    internal::runRowBlocks(height, per, threads, [&](size_t begin, size_t end, int) {
        for (size_t i = begin; i < end; ++i) {
            upsampleEvenRow(src + i * srcStride, dst + 2 * i * dstStride, width);
        }
    });
    internal::runRowBlocks(height - 1, per, threads, [&](size_t begin, size_t end, int) {
        for (size_t i = begin; i < end; ++i) {
            upsampleOddRow(dst + 2 * i * dstStride, dst + (2 * i + 2) * dstStride,
                           dst + (2 * i + 1) * dstStride, outWidth);
        }
    });
}

}  // namespace

int mapBorderIndex(int p, int n, int borderType) {
    if (p >= 0 && p < n) {
        return p;
    }
    if (borderType == kBorderConstant) {
        return -1;
    }
    if (n <= 0) {
        return 0;
    }
    // Periodic forms of the repeated reflections, so that far-away indices cost no loop.
    const int64_t q = p;
    const int64_t len = n;
    switch (borderType) {
        case kBorderReplicate:
            return p < 0 ? 0 : n - 1;
        case kBorderReflect: {
            const int64_t period = 2 * len;
            int64_t r = ((q % period) + period) % period;
            return static_cast<int>(r < len ? r : period - 1 - r);
        }
        case kBorderReflect101: {
            if (n == 1) {
                return 0;
            }
            const int64_t period = 2 * len - 2;
            int64_t r = ((q % period) + period) % period;
            return static_cast<int>(r < len ? r : period - r);
        }
        case kBorderWrap:
            return static_cast<int>(((q % len) + len) % len);
        default:
            return 0;
    }
}

bool pyramidReduceU8(const unsigned char* src, size_t srcStride, size_t srcWidth, size_t srcHeight,
                     unsigned char* dst, size_t dstStride, size_t dstWidth, size_t dstHeight,
                     int channels, int cpuMask) {
    if (src == nullptr || dst == nullptr || channels <= 0 || srcWidth == 0 || srcHeight == 0 ||
        dstWidth == 0 || dstHeight == 0 || dstWidth > (srcWidth + 1) / 2 ||
        dstHeight > (srcHeight + 1) / 2 || srcWidth > size_t(INT32_MAX) / 2 ||
        srcHeight > size_t(INT32_MAX) / 2) {
        return false;
    }
    const size_t n = dstWidth * size_t(channels);
    // Five filtered rows, each keyed by the source row it holds (-1 = none).
    std::vector<uint16_t> ring(5 * n);
    std::array<int, 5> held = {-1, -1, -1, -1, -1};
    const bool useSse2 = (cpuMask & kCpuSse2) != 0;
    const int h = static_cast<int>(srcHeight);
    for (size_t y = 0; y < dstHeight; ++y) {
        int rows[5];
        for (int j = 0; j < 5; ++j) {
            rows[j] = mapBorderIndex(int(2 * y) + j - 2, h, kBorderReflect101);
        }
        const uint16_t* r[5];
        for (int j = 0; j < 5; ++j) {
            int slot = -1;
            for (int k = 0; k < 5; ++k) {
                if (held[k] == rows[j]) {
                    slot = k;
                }
            }
            if (slot < 0) {
                // A slot whose row this output row does not need.
                for (int k = 0; k < 5 && slot < 0; ++k) {
                    if (std::find(rows, rows + 5, held[k]) == rows + 5) {
                        slot = k;
                    }
                }
                filterRowAny(src + size_t(rows[j]) * srcStride, srcWidth, dstWidth, channels,
                             ring.data() + size_t(slot) * n);
                held[slot] = rows[j];
            }
            r[j] = ring.data() + size_t(slot) * n;
        }
        combineFilteredRows(r, dst + y * dstStride, n, useSse2);
    }
    return true;
}

bool pyramidReduceU8(const unsigned char* src, size_t srcStride, size_t srcWidth, size_t srcHeight,
                     unsigned char* dst, size_t dstStride, size_t dstWidth, size_t dstHeight,
                     int channels) {
    return pyramidReduceU8(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight,
                           channels, cpuFeatures());
}

void upsampleLinear2x(const float* src, size_t srcStride, float* dst, size_t dstStride,
                      size_t width, size_t height) {
    upsampleAny(src, srcStride, dst, dstStride, width, height, true);
}

void upsampleLinear2xSerial(const float* src, size_t srcStride, float* dst, size_t dstStride,
                            size_t width, size_t height) {
    upsampleAny(src, srcStride, dst, dstStride, width, height, false);
}

void decimate32(const void* src, size_t srcStride, void* dst, size_t dstStride, size_t width,
                size_t height, int factor) {
    decimateAny(static_cast<const uint32_t*>(src), srcStride, static_cast<uint32_t*>(dst),
                dstStride, width, height, factor, true);
}

void decimate8(const unsigned char* src, size_t srcStride, unsigned char* dst, size_t dstStride,
               size_t width, size_t height, int factor) {
    decimateAny(src, srcStride, dst, dstStride, width, height, factor, true);
}

void decimate32Serial(const void* src, size_t srcStride, void* dst, size_t dstStride, size_t width,
                      size_t height, int factor) {
    decimateAny(static_cast<const uint32_t*>(src), srcStride, static_cast<uint32_t*>(dst),
                dstStride, width, height, factor, false);
}

void decimate8Serial(const unsigned char* src, size_t srcStride, unsigned char* dst,
                     size_t dstStride, size_t width, size_t height, int factor) {
    decimateAny(src, srcStride, dst, dstStride, width, height, factor, false);
}

int multiplyImages(const float* a, size_t strideA, const float* b, size_t strideB, float* out,
                   size_t strideOut, size_t width, size_t height) {
    for (size_t y = 0; y < height; ++y) {
        const float* pa = a + y * strideA;
        const float* pb = b + y * strideB;
        float* po = out + y * strideOut;
        for (size_t x = 0; x < width; ++x) {
            po[x] = pa[x] * pb[x];
        }
    }
    return 1;
}

}  // namespace orb
