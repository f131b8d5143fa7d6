#include "image/processing/resize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "foundation/cpu_features.h"
#include "image/processing/internal/lanes.h"
#include "image/processing/internal/resampling_limits.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define ORB_RESIZE_X86 1
#endif

namespace orb {

namespace {

// Working precision: single precision throughout, except for 32-bit unsigned elements, whose
// values above 2^24 single precision would alter.
template <class T>
struct WorkType {
    using type = float;
};
template <>
struct WorkType<unsigned int> {
    using type = double;
};

// Converts a working value to the element type: integers truncate toward zero and stay inside
// their range (a no-op for the averages and interpolations, which never leave the range of their
// inputs, but it keeps a float that rounds up to 2^32 from overflowing the cast); F32 stores the
// float, F64 widens it.
template <class T, class W>
inline T toElement(W v) {
    if constexpr (std::is_integral_v<T>) {
        constexpr W top = W(std::numeric_limits<T>::max());
        if (!(v > W(0))) {
            return T(0);
        }
        if (v >= top) {
            return std::numeric_limits<T>::max();
        }
        return static_cast<T>(v);
    } else {
        return static_cast<T>(v);
    }
}

// Reads an element as a working value; a double source is rounded to float unless the working
// type is double.
template <class W, class T>
inline W load(T v) {
    return static_cast<W>(v);
}

// ---- whole-factor path ----------------------------------------------------------------------

// Halving of 8- and 16-bit images with kChannels channels: (float)sum * 0.25f is exact, so the
// truncated mean is sum >> 2. Elements [from, count) of one output row, from a whole pixel on.
template <class T, int kChannels>
void halveRowPlain(const T* r0, const T* r1, T* out, size_t from, size_t count) {
    constexpr size_t ch = kChannels;
    const size_t width = count / ch;
#pragma omp simd
    for (size_t dx = from / ch; dx < width; ++dx) {
        for (size_t c = 0; c < ch; ++c) {
            const size_t i = 2 * dx * ch + c;
            const uint32_t sum = uint32_t(r0[i]) + r0[i + ch] + r1[i] + r1[i + ch];
            out[dx * ch + c] = static_cast<T>(sum >> 2);
        }
    }
}

#if defined(ORB_RESIZE_X86)
// The SSSE3 halving kernels: a byte shuffle puts the two horizontal partners of every element
// side by side, a multiply-add with ones sums each pair, the two rows' pair sums are added and
// shifted. Each returns the number of output elements it wrote (whole pixels from 0); the plain
// loop finishes the row. Loads and stores stay inside the row's source and output elements.

// Shuffle that pairs the horizontal partners within each 16-byte load of 8-bit elements.
__attribute__((target("ssse3"))) inline __m128i pairMaskU8(int ch) {
    switch (ch) {
        case 2:
            return _mm_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15);
        case 4:
            return _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
        default:
            return _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
}

// (a[2k] + a[2k + 1] + b[2k] + b[2k + 1]) >> 2 of the 16 bytes at a and b after the shuffle m,
// as eight 16-bit lanes (a lane whose shuffle indices are -1 gives 0).
__attribute__((target("ssse3"))) inline __m128i quarterPairsU8(const unsigned char* a,
                                                               const unsigned char* b, __m128i m) {
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i va = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), m);
    const __m128i vb = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), m);
    return _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(va, ones), _mm_maddubs_epi16(vb, ones)),
                          2);
}

__attribute__((target("ssse3"))) size_t halveRowSsse3(const unsigned char* r0,
                                                      const unsigned char* r1, unsigned char* out,
                                                      size_t count, int ch) {
    size_t e = 0;
    if (ch == 3) {
        // 8 pixels (24 elements) from 48 source bytes per row: loads at bytes 0, 12, 24 (each
        // 12 useful) and 32 (useful bytes 4 to 15), so no load passes the 48 bytes.
        const __m128i m0 = _mm_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1);
        const __m128i m1 = _mm_setr_epi8(4, 7, 5, 8, 6, 9, 10, 13, 11, 14, 12, 15, -1, -1, -1, -1);
        // Packed [A0..A5 0 0 B0..B5 0 0] to [A0..A5 B0..B5 0 0 0 0].
        const __m128i join = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
        for (; e + 24 <= count; e += 24) {
            const size_t i = 2 * e;
            const __m128i x =
                _mm_shuffle_epi8(_mm_packus_epi16(quarterPairsU8(r0 + i, r1 + i, m0),
                                                  quarterPairsU8(r0 + i + 12, r1 + i + 12, m0)),
                                 join);
            const __m128i y =
                _mm_shuffle_epi8(_mm_packus_epi16(quarterPairsU8(r0 + i + 24, r1 + i + 24, m0),
                                                  quarterPairsU8(r0 + i + 32, r1 + i + 32, m1)),
                                 join);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e),
                             _mm_or_si128(x, _mm_slli_si128(y, 12)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + e + 16), _mm_srli_si128(y, 4));
        }
        return e;
    }
    // One, two or four channels: 16 elements from 32 source bytes per row.
    const __m128i m = pairMaskU8(ch);
    for (; e + 16 <= count; e += 16) {
        const size_t i = 2 * e;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e),
                         _mm_packus_epi16(quarterPairsU8(r0 + i, r1 + i, m),
                                          quarterPairsU8(r0 + i + 16, r1 + i + 16, m)));
    }
    return e;
}

// 16-bit elements: flipping the top bit makes them signed (v - 32768), so the signed multiply-add
// with ones sums a pair exactly; the four-element sum then carries -131072, a multiple of 4, so
// the arithmetic shift gives (sum >> 2) - 32768, which packs with signed saturation unchanged and
// flips back.
__attribute__((target("ssse3"))) inline __m128i pairMaskU16(int ch) {
    switch (ch) {
        case 2:
            return _mm_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
        case 4:
            return _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
        default:
            return _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
}

// The same for the eight 16-bit elements at a and b, as four 32-bit lanes holding
// (sum >> 2) - 32768.
__attribute__((target("ssse3"))) inline __m128i quarterPairsU16(const unsigned short* a,
                                                                const unsigned short* b,
                                                                __m128i m) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i va = _mm_shuffle_epi8(
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), flip), m);
    const __m128i vb = _mm_shuffle_epi8(
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), flip), m);
    return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(va, ones), _mm_madd_epi16(vb, ones)), 2);
}

__attribute__((target("ssse3"))) size_t halveRowSsse3(const unsigned short* r0,
                                                      const unsigned short* r1, unsigned short* out,
                                                      size_t count, int ch) {
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    size_t e = 0;
    if (ch == 3) {
        // 4 pixels (12 elements) from 24 source elements per row: loads at elements 0, 6, 12
        // (each 6 useful) and 16 (useful elements 2 to 7).
        const __m128i m0 = _mm_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1);
        const __m128i m1 = _mm_setr_epi8(4, 5, 10, 11, 6, 7, 12, 13, 8, 9, 14, 15, -1, -1, -1, -1);
        // Packed [a0 a1 a2 - b0 b1 b2 -] to [a0 a1 a2 b0 b1 b2 0 0].
        const __m128i join = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
        for (; e + 12 <= count; e += 12) {
            const size_t i = 2 * e;
            const __m128i x = _mm_shuffle_epi8(
                _mm_xor_si128(_mm_packs_epi32(quarterPairsU16(r0 + i, r1 + i, m0),
                                              quarterPairsU16(r0 + i + 6, r1 + i + 6, m0)),
                              flip),
                join);
            const __m128i y = _mm_shuffle_epi8(
                _mm_xor_si128(_mm_packs_epi32(quarterPairsU16(r0 + i + 12, r1 + i + 12, m0),
                                              quarterPairsU16(r0 + i + 16, r1 + i + 16, m1)),
                              flip),
                join);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e),
                             _mm_or_si128(x, _mm_slli_si128(y, 12)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + e + 8), _mm_srli_si128(y, 4));
        }
        return e;
    }
    // One, two or four channels: 8 elements from 16 source elements per row.
    const __m128i m = pairMaskU16(ch);
    for (; e + 8 <= count; e += 8) {
        const size_t i = 2 * e;
        const __m128i lo = quarterPairsU16(r0 + i, r1 + i, m);
        const __m128i hi = quarterPairsU16(r0 + i + 8, r1 + i + 8, m);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e),
                         _mm_xor_si128(_mm_packs_epi32(lo, hi), flip));
    }
    return e;
}
#endif

#if defined(ORB_RESIZE_X86)
// GCC 12 takes the undefined upper lanes some AVX-512 intrinsics start from for uninitialised
// variables.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The AVX-512 halving kernels: one permutation of a 64-byte load puts the horizontal partners of
// every output element side by side (as many whole output pixels as fit: 30 or 32 bytes, 15 or
// 16 words per load), a multiply-add with ones sums each pair, the two rows' sums are added,
// shifted and narrowed: about a fifth of the SSSE3 kernels' instructions per element, which counts
// when the cores are shared. Each returns the number of output elements it wrote (whole pixels from
// 0); the plain loop finishes the row. Loads stay inside the row's source elements; a store may
// write up to two elements past those returned, always inside the row's output elements and
// rewritten by the plain loop.

// Whether the AVX-512 kernels may run: kCpuAvx in cpuMask and AVX-512 on this processor
// (internal::vectorFeatures), with VBMI as well for the byte permutation of 8-bit elements.
inline bool halvesWide(int cpuMask, bool bytes) {
    static const bool vbmi = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512vbmi") != 0;
    }();
    return (cpuMask & kCpuAvx) != 0 && (internal::vectorFeatures() & internal::kAvx512) != 0 &&
           (!bytes || vbmi);
}

// How far ahead of its loads each kernel asks for the source line (one per row and step): 2 KB
// ahead cut a single thread's time on a 24-megapixel photo by about a fifth (the hardware
// prefetcher alone keeps too few lines in flight), which is what counts when the cores are
// shared. A prefetch never faults, so it may reach past the row.
constexpr uintptr_t kHalvePrefetchBytes = 2048;

inline void prefetchAhead(const void* p) {
    _mm_prefetch(
        reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + kHalvePrefetchBytes),
        _MM_HINT_T0);
}

// Permutation indices for kLanes lanes of elements with kChannels channels: lanes 2k and 2k + 1
// get the two horizontal partners of output element k; lanes past the last whole output pixel
// read element 0.
template <int kLanes, int kChannels, class I>
struct PairTable {
    static constexpr int kOutputs = kLanes / (2 * kChannels) * kChannels;
    alignas(64) I index[kLanes] = {};
    constexpr PairTable() {
        for (int o = 0; o < kOutputs; ++o) {
            const int first = 2 * (o / kChannels) * kChannels + o % kChannels;
            index[2 * o] = static_cast<I>(first);
            index[2 * o + 1] = static_cast<I>(first + kChannels);
        }
    }
};

template <int kChannels>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) size_t halveRowAvx512(
    const unsigned char* r0, const unsigned char* r1, unsigned char* out, size_t count) {
    static constexpr PairTable<64, kChannels, unsigned char> table;
    constexpr size_t step = size_t(table.kOutputs);
    const __m512i pairs = _mm512_load_si512(table.index);
    const __m512i ones = _mm512_set1_epi8(1);
    size_t e = 0;
    for (; e + 32 <= count; e += step) {
        const size_t i = 2 * e;
        prefetchAhead(r0 + i);
        prefetchAhead(r1 + i);
        const __m512i a = _mm512_permutexvar_epi8(pairs, _mm512_loadu_si512(r0 + i));
        const __m512i b = _mm512_permutexvar_epi8(pairs, _mm512_loadu_si512(r1 + i));
        const __m512i q = _mm512_srli_epi16(
            _mm512_add_epi16(_mm512_maddubs_epi16(a, ones), _mm512_maddubs_epi16(b, ones)), 2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e), _mm512_cvtepi16_epi8(q));
    }
    return e;
}

// 16-bit elements: the sign flip of the SSSE3 kernel, so the signed multiply-add sums pairs
// exactly and the signed narrowing keeps every value.
template <int kChannels>
__attribute__((target("avx512f,avx512bw,avx512vl"))) size_t halveRowAvx512(const unsigned short* r0,
                                                                           const unsigned short* r1,
                                                                           unsigned short* out,
                                                                           size_t count) {
    static constexpr PairTable<32, kChannels, unsigned short> table;
    constexpr size_t step = size_t(table.kOutputs);
    const __m512i pairs = _mm512_load_si512(table.index);
    const __m512i ones = _mm512_set1_epi16(1);
    const __m512i flip = _mm512_set1_epi16(static_cast<short>(0x8000));
    const __m256i flipOut = _mm256_set1_epi16(static_cast<short>(0x8000));
    size_t e = 0;
    for (; e + 16 <= count; e += step) {
        const size_t i = 2 * e;
        prefetchAhead(r0 + i);
        prefetchAhead(r1 + i);
        const __m512i a =
            _mm512_permutexvar_epi16(pairs, _mm512_xor_si512(_mm512_loadu_si512(r0 + i), flip));
        const __m512i b =
            _mm512_permutexvar_epi16(pairs, _mm512_xor_si512(_mm512_loadu_si512(r1 + i), flip));
        const __m512i q = _mm512_srai_epi32(
            _mm512_add_epi32(_mm512_madd_epi16(a, ones), _mm512_madd_epi16(b, ones)), 2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e),
                            _mm256_xor_si256(_mm512_cvtsepi32_epi16(q), flipOut));
    }
    return e;
}
#pragma GCC diagnostic pop
#endif

// Kernels of the halving: the plain loop, SSSE3, AVX-512.
enum class HalveKernel { kPlain, kSsse3, kAvx512 };

template <class T, int kChannels>
void halveRowsTyped(const T* src, size_t srcStride, T* dst, size_t dstStride, size_t dstWidth,
                    size_t begin, size_t end, HalveKernel kernel) {
    const size_t count = dstWidth * kChannels;
    for (size_t dy = begin; dy < end; ++dy) {
        const T* r0 = src + 2 * dy * srcStride;
        const T* r1 = r0 + srcStride;
        T* out = dst + dy * dstStride;
        size_t done = 0;
#if defined(ORB_RESIZE_X86)
        if (kernel == HalveKernel::kAvx512) {
            done = halveRowAvx512<kChannels>(r0, r1, out, count);
        } else if (kernel == HalveKernel::kSsse3) {
            done = halveRowSsse3(r0, r1, out, count, kChannels);
        }
#else
        (void)kernel;
#endif
        halveRowPlain<T, kChannels>(r0, r1, out, done, count);
    }
}

template <class T>
void halveIntegers(const T* src, size_t srcStride, T* dst, size_t dstStride, size_t dstWidth,
                   size_t begin, size_t end, int channels, int cpuMask) {
    HalveKernel kernel = (cpuMask & kCpuSsse3) != 0 ? HalveKernel::kSsse3 : HalveKernel::kPlain;
#if defined(ORB_RESIZE_X86)
    if (halvesWide(cpuMask, sizeof(T) == 1)) {
        kernel = HalveKernel::kAvx512;
    }
#endif
    switch (channels) {
        case 1:
            return halveRowsTyped<T, 1>(src, srcStride, dst, dstStride, dstWidth, begin, end,
                                        kernel);
        case 2:
            return halveRowsTyped<T, 2>(src, srcStride, dst, dstStride, dstWidth, begin, end,
                                        kernel);
        case 3:
            return halveRowsTyped<T, 3>(src, srcStride, dst, dstStride, dstWidth, begin, end,
                                        kernel);
        default:
            return halveRowsTyped<T, 4>(src, srcStride, dst, dstStride, dstWidth, begin, end,
                                        kernel);
    }
}

// 8- and 16-bit blocks whose sums stay below 2^24: integer sums equal the float running sums
// bit for bit, so they are formed in integers (which vectorise) and scaled once.

// Adds (or, for the first rows of a block, stores) the column sums of kRows source rows from r
// (stride apart) over `span` elements into a.
template <size_t kRows, bool kFirst, class T>
inline void addBlockRows(const T* r, size_t stride, size_t span, uint32_t* a) {
    const T* r1 = r + (kRows > 1 ? stride : 0);
    const T* r2 = r + (kRows > 2 ? 2 * stride : 0);
    const T* r3 = r + (kRows > 3 ? 3 * stride : 0);
#pragma omp simd
    for (size_t i = 0; i < span; ++i) {
        uint32_t v = r[i];
        if constexpr (kRows > 1) {
            v += r1[i];
        }
        if constexpr (kRows > 2) {
            v += r2[i];
        }
        if constexpr (kRows > 3) {
            v += r3[i];
        }
        if constexpr (kFirst) {
            a[i] = v;
        } else {
            a[i] += v;
        }
    }
}

// Column sums of the fy source rows from s0 (stride apart) over `span` elements into a, four rows
// per pass, so that the sums are read and written once per four rows. Integer sums: the grouping
// does not change them.
template <class T>
void sumBlockRows(const T* s0, size_t stride, size_t fy, size_t span, uint32_t* a) {
    size_t y = 0;
    for (; y + 4 <= fy; y += 4) {
        if (y == 0) {
            addBlockRows<4, true>(s0, stride, span, a);
        } else {
            addBlockRows<4, false>(s0 + y * stride, stride, span, a);
        }
    }
    const T* r = s0 + y * stride;
    switch (fy - y) {
        case 3:
            y == 0 ? addBlockRows<3, true>(r, stride, span, a)
                   : addBlockRows<3, false>(r, stride, span, a);
            break;
        case 2:
            y == 0 ? addBlockRows<2, true>(r, stride, span, a)
                   : addBlockRows<2, false>(r, stride, span, a);
            break;
        case 1:
            y == 0 ? addBlockRows<1, true>(r, stride, span, a)
                   : addBlockRows<1, false>(r, stride, span, a);
            break;
        default:
            break;
    }
}

#if defined(ORB_RESIZE_X86)
// The low four 32-bit lanes of v (each at most 65535) stored as four elements at out.
inline void storeFour(__m128i v, unsigned char* out) {
    const __m128i w = _mm_packs_epi32(v, v);
    const int32_t b = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
    std::memcpy(out, &b, sizeof b);
}
inline void storeFour(__m128i v, unsigned short* out) {
    // Signed packing after moving the range down by 32768, then back (SSE2 has no unsigned
    // 32-to-16-bit pack).
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i w = _mm_packs_epi32(_mm_sub_epi32(v, half), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                     _mm_xor_si128(w, _mm_set1_epi16(static_cast<short>(0x8000))));
}

// Block means of three- or four-channel pixels [0, pixels) from their column sums: one pixel per
// vector, the fx sums of each channel added from fx loads kChannels elements apart, then the
// scalar loop's float conversion, multiplication and truncation. A three-channel pixel's store
// writes one element into the next pixel, which the next store overwrites: the caller leaves the
// row's last pixel to the plain loop.
template <class T, size_t kChannels>
void blockMeansSse2(const uint32_t* a, size_t fx, float scale, size_t pixels, T* out) {
    const __m128 s = _mm_set1_ps(scale);
    for (size_t dx = 0; dx < pixels; ++dx) {
        const uint32_t* p = a + dx * fx * kChannels;
        __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        for (size_t x = 1; x < fx; ++x) {
            sum = _mm_add_epi32(
                sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x * kChannels)));
        }
        storeFour(_mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(sum), s)), out + dx * kChannels);
    }
}
#endif

template <class T>
void blockMeanRows(const T* src, size_t srcStride, T* dst, size_t dstStride, size_t dstWidth,
                   size_t rowBegin, size_t rowEnd, size_t fx, size_t fy, int channels, uint32_t* a,
                   int cpuMask) {
    const size_t ch = static_cast<size_t>(channels);
    const size_t n = dstWidth * ch;
    const size_t span = n * fx;  // source elements of one row that the blocks cover
    const float scale = 1.0f / static_cast<float>(fx * fy);
    // Pixels the vector loop takes: its loads read one element past a three-channel pixel's
    // sums, and its stores one element past its output, so the last pixel is left to the plain
    // loop.
    size_t vectorPixels = 0;
#if defined(ORB_RESIZE_X86)
    if ((cpuMask & kCpuSse2) != 0 && fx > 1) {
        vectorPixels = ch == 4 ? dstWidth : ch == 3 ? dstWidth - 1 : 0;
    }
#else
    (void)cpuMask;
#endif
    for (size_t dy = rowBegin; dy < rowEnd; ++dy) {
        sumBlockRows(src + dy * fy * srcStride, srcStride, fy, span, a);
        T* out = dst + dy * dstStride;
        if (fx == 1) {
#pragma omp simd
            for (size_t e = 0; e < n; ++e) {
                out[e] = static_cast<T>(static_cast<float>(a[e]) * scale);
            }
            continue;
        }
#if defined(ORB_RESIZE_X86)
        if (vectorPixels > 0) {
            if (ch == 3) {
                blockMeansSse2<T, 3>(a, fx, scale, vectorPixels, out);
            } else {
                blockMeansSse2<T, 4>(a, fx, scale, vectorPixels, out);
            }
        }
#endif
        for (size_t dx = vectorPixels; dx < dstWidth; ++dx) {
            const uint32_t* p = a + dx * fx * ch;
            for (size_t c = 0; c < ch; ++c) {
                uint32_t sum = 0;
                for (size_t x = 0; x < fx; ++x) {
                    sum += p[x * ch + c];
                }
                out[dx * ch + c] = static_cast<T>(static_cast<float>(sum) * scale);
            }
        }
    }
}

template <class T>
void wholeFactorIntegerSmall(const T* src, size_t srcStride, T* dst, size_t dstStride,
                             size_t dstWidth, size_t dstHeight, size_t fx, size_t fy, int channels,
                             int cpuMask) {
    std::vector<uint32_t> acc(dstWidth * fx * static_cast<size_t>(channels));
    blockMeanRows(src, srcStride, dst, dstStride, dstWidth, 0, dstHeight, fx, fy, channels,
                  acc.data(), cpuMask);
}

// 32-bit unsigned blocks: exact 64-bit sums and an exact truncating division, so that the mean
// keeps every bit (a copy stays a copy).
void wholeFactorU32(const unsigned int* src, size_t srcStride, unsigned int* dst, size_t dstStride,
                    size_t dstWidth, size_t dstHeight, size_t fx, size_t fy, int channels) {
    const size_t ch = static_cast<size_t>(channels);
    const size_t n = dstWidth * ch;
    const size_t span = n * fx;
    const uint64_t area = static_cast<uint64_t>(fx) * fy;
    std::vector<uint64_t> acc(span);
    for (size_t dy = 0; dy < dstHeight; ++dy) {
        std::fill(acc.begin(), acc.end(), 0);
        for (size_t y = 0; y < fy; ++y) {
            const unsigned int* s = src + (dy * fy + y) * srcStride;
            for (size_t i = 0; i < span; ++i) {
                acc[i] += s[i];
            }
        }
        unsigned int* out = dst + dy * dstStride;
        for (size_t dx = 0; dx < dstWidth; ++dx) {
            for (size_t c = 0; c < ch; ++c) {
                uint64_t sum = 0;
                for (size_t x = 0; x < fx; ++x) {
                    sum += acc[(dx * fx + x) * ch + c];
                }
                out[dx * ch + c] = static_cast<unsigned int>(sum / area);
            }
        }
    }
}

// Float running sums in block order (rows outer, columns inner), then one multiplication by
// 1 / area. Used for float and double elements and for integer blocks too large for exact sums.
template <class T>
void wholeFactorFloat(const T* src, size_t srcStride, T* dst, size_t dstStride, size_t dstWidth,
                      size_t dstHeight, size_t fx, size_t fy, int channels) {
    const size_t ch = static_cast<size_t>(channels);
    const size_t n = dstWidth * ch;
    const float scale = 1.0f / static_cast<float>(fx * fy);
    std::vector<float> acc(n);
    for (size_t dy = 0; dy < dstHeight; ++dy) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (size_t y = 0; y < fy; ++y) {
            const T* s = src + (dy * fy + y) * srcStride;
            for (size_t dx = 0; dx < dstWidth; ++dx) {
                const T* p = s + dx * fx * ch;
                float* a = acc.data() + dx * ch;
                for (size_t x = 0; x < fx; ++x) {
                    for (size_t c = 0; c < ch; ++c) {
                        if constexpr (std::is_same_v<T, double>) {
                            // Each partial sum is formed from the double sample and rounded.
                            a[c] = static_cast<float>(static_cast<double>(a[c]) + p[x * ch + c]);
                        } else {
                            a[c] += static_cast<float>(p[x * ch + c]);
                        }
                    }
                }
            }
        }
        T* out = dst + dy * dstStride;
        for (size_t e = 0; e < n; ++e) {
            out[e] = toElement<T>(acc[e] * scale);
        }
    }
}

template <class T>
void wholeFactor(const T* src, size_t srcStride, T* dst, size_t dstStride, size_t dstWidth,
                 size_t dstHeight, size_t fx, size_t fy, int channels, int cpuMask) {
    if constexpr (std::is_same_v<T, unsigned int>) {
        wholeFactorU32(src, srcStride, dst, dstStride, dstWidth, dstHeight, fx, fy, channels);
    } else if constexpr (std::is_integral_v<T>) {
        const double maxSum = double(fx) * double(fy) * double(std::numeric_limits<T>::max());
        if (fx == 2 && fy == 2 && channels >= 1 && channels <= 4) {
            return halveIntegers(src, srcStride, dst, dstStride, dstWidth, 0, dstHeight, channels,
                                 cpuMask);
        }
        if (maxSum < internal::kFloatExactLimit) {
            wholeFactorIntegerSmall(src, srcStride, dst, dstStride, dstWidth, dstHeight, fx, fy,
                                    channels, cpuMask);
        } else {
            wholeFactorFloat(src, srcStride, dst, dstStride, dstWidth, dstHeight, fx, fy, channels);
        }
    } else {
        wholeFactorFloat(src, srcStride, dst, dstStride, dstWidth, dstHeight, fx, fy, channels);
    }
}

// ---- linear path ----------------------------------------------------------------------------

template <class W>
struct LinearTap {
    size_t index;  // source element index within the row
    W weight;      // weight of the right-hand neighbour
};

// One blended source sample: S[i] + (S[i + ch] - S[i]) * w with the difference signed and exact
// for the integer types; double sources are blended in double and rounded to float.
template <class T, class W>
inline W blend(const T* s, size_t i, size_t ch, W w) {
    if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short>) {
        const int diff = int(s[i + ch]) - int(s[i]);
        return static_cast<float>(s[i]) + static_cast<float>(diff) * w;
    } else if constexpr (std::is_same_v<T, unsigned int>) {
        const double diff = double(s[i + ch]) - double(s[i]);
        return double(s[i]) + diff * w;
    } else if constexpr (std::is_same_v<T, double>) {
        return static_cast<float>(s[i] + (s[i + ch] - s[i]) * double(w));
    } else {
        return s[i] + (s[i + ch] - s[i]) * w;
    }
}

template <class T, class W>
void horizontalLinear(const T* s, const std::vector<LinearTap<W>>& taps, size_t from,
                      size_t blendEnd, size_t ch, W* out) {
    const size_t n = taps.size();
    for (size_t e = from; e < blendEnd; ++e) {
        out[e] = blend<T, W>(s, taps[e].index, ch, taps[e].weight);
    }
    for (size_t e = std::max(from, blendEnd); e < n; ++e) {
        out[e] = load<W>(s[taps[e].index]);
    }
}

#if defined(ORB_RESIZE_X86)
// The pixel at p and its right-hand neighbour (three or four channels, 8- or 16-bit elements) as
// floats, from one load of eight elements: a = S[0 .. 3], b = S[ch .. ch + 3].
inline void loadNeighbours(const unsigned char* p, size_t ch, __m128& a, __m128& b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    a = _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero));
    b = _mm_cvtepi32_ps(ch == 4 ? _mm_unpackhi_epi16(v, zero)
                                : _mm_unpacklo_epi16(_mm_srli_si128(v, 6), zero));
}
inline void loadNeighbours(const unsigned short* p, size_t ch, __m128& a, __m128& b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    a = _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero));
    b = _mm_cvtepi32_ps(ch == 4 ? _mm_unpackhi_epi16(v, zero)
                                : _mm_unpacklo_epi16(_mm_srli_si128(v, 6), zero));
}

// The blended pixels [0, pixels) of a row of three or four channels, one pixel per vector:
// S[i] + (S[i + ch] - S[i]) * w with the difference formed exactly in float, as blend does.
// Each vector store writes four floats, one past a three-channel pixel (the next pixel, or the
// row's spare element, overwrites it). The caller keeps every eight-element load inside the row.
template <class T, size_t kChannels>
void horizontalLinearSse2(const T* s, const size_t* pixelSrc, const float* pixelWeight,
                          size_t pixels, float* out) {
    for (size_t dx = 0; dx < pixels; ++dx) {
        __m128 a, b;
        loadNeighbours(s + pixelSrc[dx], kChannels, a, b);
        const __m128 r = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(pixelWeight[dx])));
        _mm_storeu_ps(out + dx * kChannels, r);
    }
}

// toElement of four floats: below 0 (or NaN) gives 0, from the type's maximum on the maximum,
// otherwise truncation; as 32-bit integers.
inline __m128i toElementsSse2(__m128 v, __m128 top) {
    return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), top));
}

// (b - a) * wy + a of the four floats at e, or a alone when b is null.
inline __m128 verticalBlend(const float* a, const float* b, __m128 wy, size_t e) {
    const __m128 va = _mm_loadu_ps(a + e);
    if (b == nullptr) {
        return va;
    }
    return _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(b + e), va), wy), va);
}

// out[e] = toElement<T>((b[e] - a[e]) * wy + a[e]), or toElement<T>(a[e]) when b is null, for e
// from 0 to count rounded down to a whole step; returns the elements done.
inline size_t verticalLinearSse2(const float* a, const float* b, float wy, size_t count,
                                 unsigned char* out) {
    const __m128 top = _mm_set1_ps(255.0f);
    const __m128 w = _mm_set1_ps(wy);
    size_t e = 0;
    for (; e + 16 <= count; e += 16) {
        const __m128i v0 = toElementsSse2(verticalBlend(a, b, w, e), top);
        const __m128i v1 = toElementsSse2(verticalBlend(a, b, w, e + 4), top);
        const __m128i v2 = toElementsSse2(verticalBlend(a, b, w, e + 8), top);
        const __m128i v3 = toElementsSse2(verticalBlend(a, b, w, e + 12), top);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e),
                         _mm_packus_epi16(_mm_packs_epi32(v0, v1), _mm_packs_epi32(v2, v3)));
    }
    return e;
}

inline size_t verticalLinearSse2(const float* a, const float* b, float wy, size_t count,
                                 unsigned short* out) {
    const __m128 top = _mm_set1_ps(65535.0f);
    const __m128 w = _mm_set1_ps(wy);
    // 0 … 65535 shifted by -32768 packs with signed saturation unchanged and flips back.
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    size_t e = 0;
    for (; e + 8 <= count; e += 8) {
        const __m128i v0 = _mm_sub_epi32(toElementsSse2(verticalBlend(a, b, w, e), top), half);
        const __m128i v1 = _mm_sub_epi32(toElementsSse2(verticalBlend(a, b, w, e + 4), top), half);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e),
                         _mm_xor_si128(_mm_packs_epi32(v0, v1), flip));
    }
    return e;
}

// The same eight floats at a time in AVX registers: per element the operations of
// verticalLinearSse2 (no fused multiply-add), so the same results bit for bit.
__attribute__((target("avx"))) inline __m256 verticalBlendAvx(const float* a, const float* b,
                                                              __m256 wy, size_t e) {
    const __m256 va = _mm256_loadu_ps(a + e);
    if (b == nullptr) {
        return va;
    }
    return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(b + e), va), wy), va);
}

__attribute__((target("avx"))) inline __m256i toElementsAvx(__m256 v, __m256 top) {
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), top));
}

__attribute__((target("avx"))) size_t verticalLinearAvx(const float* a, const float* b, float wy,
                                                        size_t count, unsigned char* out) {
    const __m256 top = _mm256_set1_ps(255.0f);
    const __m256 w = _mm256_set1_ps(wy);
    size_t e = 0;
    for (; e + 16 <= count; e += 16) {
        const __m256i v0 = toElementsAvx(verticalBlendAvx(a, b, w, e), top);
        const __m256i v1 = toElementsAvx(verticalBlendAvx(a, b, w, e + 8), top);
        const __m128i lo =
            _mm_packs_epi32(_mm256_castsi256_si128(v0), _mm256_extractf128_si256(v0, 1));
        const __m128i hi =
            _mm_packs_epi32(_mm256_castsi256_si128(v1), _mm256_extractf128_si256(v1, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e), _mm_packus_epi16(lo, hi));
    }
    return e;
}

__attribute__((target("avx"))) size_t verticalLinearAvx(const float* a, const float* b, float wy,
                                                        size_t count, unsigned short* out) {
    const __m256 top = _mm256_set1_ps(65535.0f);
    const __m256 w = _mm256_set1_ps(wy);
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    size_t e = 0;
    for (; e + 8 <= count; e += 8) {
        const __m256i v = toElementsAvx(verticalBlendAvx(a, b, w, e), top);
        const __m128i v0 = _mm_sub_epi32(_mm256_castsi256_si128(v), half);
        const __m128i v1 = _mm_sub_epi32(_mm256_extractf128_si256(v, 1), half);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e),
                         _mm_xor_si128(_mm_packs_epi32(v0, v1), flip));
    }
    return e;
}
#endif

// Area-style linear weight of output position d between source positions: (d + 1) - (s + 1) * inv,
// kept only when positive and reduced to its fractional part.
template <class W>
inline W linearWeight(size_t d, size_t s, W inv) {
    W w = static_cast<W>(d + 1) - static_cast<W>(s + 1) * inv;
    if (w <= W(0)) {
        return W(0);
    }
    return w - std::trunc(w);
}

template <class T>
void linearPath(const T* src, size_t srcStride, size_t srcWidth, size_t srcHeight, T* dst,
                size_t dstStride, size_t dstWidth, size_t dstHeight, int channels, int cpuMask) {
    using W = typename WorkType<T>::type;
    const size_t ch = static_cast<size_t>(channels);
    const size_t n = dstWidth * ch;
    // Geometry in the working precision: single for every type but 32-bit unsigned.
    const W scaleX = static_cast<W>(srcWidth) / static_cast<W>(dstWidth);
    const W invX = static_cast<W>(dstWidth) / static_cast<W>(srcWidth);
    const W scaleY = static_cast<W>(srcHeight) / static_cast<W>(dstHeight);
    const W invY = static_cast<W>(dstHeight) / static_cast<W>(srcHeight);

    std::vector<LinearTap<W>> taps(n);
    size_t xLimit = dstWidth;
    for (size_t dx = 0; dx < dstWidth; ++dx) {
        size_t sx = static_cast<size_t>(static_cast<W>(dx) * scaleX);
        W w = linearWeight(dx, sx, invX);
        if (sx >= srcWidth - 1) {
            sx = srcWidth - 1;
            w = W(0);
            if (xLimit == dstWidth) {
                xLimit = dx;
            }
        }
        for (size_t c = 0; c < ch; ++c) {
            taps[dx * ch + c] = {sx * ch + c, w};
        }
    }
    const size_t blendEnd = xLimit * ch;

    // The vector passes (8- and 16-bit elements): the horizontal one for three and four channels
    // over the leading blended pixels whose eight-element loads from S[i] stay in the row, the
    // vertical one over every row.
    constexpr bool kVectorType =
        std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short>;
    bool vector = false, avx = false;
    size_t vectorPixels = 0;
    std::vector<size_t> pixelSrc;
    std::vector<float> pixelWeight;
#if defined(ORB_RESIZE_X86)
    if constexpr (kVectorType) {
        vector = (cpuMask & kCpuSse2) != 0;
        avx = vector && (cpuMask & kCpuAvx) != 0;
        if (vector && (ch == 3 || ch == 4)) {
            pixelSrc.resize(xLimit);
            pixelWeight.resize(xLimit);
            while (vectorPixels < xLimit && taps[vectorPixels * ch].index + 8 <= srcWidth * ch) {
                pixelSrc[vectorPixels] = taps[vectorPixels * ch].index;
                pixelWeight[vectorPixels] = taps[vectorPixels * ch].weight;
                ++vectorPixels;
            }
        }
    }
#else
    (void)cpuMask;
#endif
    (void)kVectorType;
    (void)avx;
    auto horizontal = [&](const T* s, W* out) {
        size_t from = 0;
#if defined(ORB_RESIZE_X86)
        if constexpr (kVectorType) {
            if (vectorPixels > 0) {
                if (ch == 3) {
                    horizontalLinearSse2<T, 3>(s, pixelSrc.data(), pixelWeight.data(), vectorPixels,
                                               out);
                } else {
                    horizontalLinearSse2<T, 4>(s, pixelSrc.data(), pixelWeight.data(), vectorPixels,
                                               out);
                }
                from = vectorPixels * ch;
            }
        }
#endif
        horizontalLinear<T, W>(s, taps, from, blendEnd, ch, out);
    };

    // One spare element past the row for the four-float stores of three-channel pixels.
    std::vector<W> rowA(n + 1), rowB(n + 1);
    const size_t kNone = std::numeric_limits<size_t>::max();
    size_t heldA = kNone, heldB = kNone;  // source rows whose passes rowA and rowB hold
    for (size_t dy = 0; dy < dstHeight; ++dy) {
        size_t sy = static_cast<size_t>(static_cast<W>(dy) * scaleY);
        sy = std::min(sy, srcHeight - 1);  // float rounding must never reach past the last row
        const W wy = linearWeight(dy, sy, invY);
        const size_t sy2 = (wy > W(0) && sy < srcHeight - 1) ? sy + 1 : sy;

        // rowA must hold the pass of row sy and, when the row blends, rowB that of sy2; a pass
        // already held in either buffer is reused (a row that does not blend reads rowA only).
        if (sy != heldA) {
            if (sy == heldB) {
                rowA.swap(rowB);
                std::swap(heldA, heldB);
            } else {
                horizontal(src + sy * srcStride, rowA.data());
                heldA = sy;
            }
        }
        if (sy2 != sy && sy2 != heldB) {
            horizontal(src + sy2 * srcStride, rowB.data());
            heldB = sy2;
        }

        T* out = dst + dy * dstStride;
        const W* a = rowA.data();
        const W* b = rowB.data();
        size_t done = 0;
#if defined(ORB_RESIZE_X86)
        if constexpr (kVectorType) {
            if (avx) {
                done = verticalLinearAvx(a, sy2 == sy ? nullptr : b, wy, n, out);
            } else if (vector) {
                done = verticalLinearSse2(a, sy2 == sy ? nullptr : b, wy, n, out);
            }
        }
#endif
        if (sy2 == sy) {
            for (size_t e = done; e < n; ++e) {
                out[e] = toElement<T>(a[e]);
            }
        } else {
            for (size_t e = done; e < n; ++e) {
                out[e] = toElement<T>(W((b[e] - a[e]) * wy + a[e]));
            }
        }
    }
}

// ---- area path ------------------------------------------------------------------------------

template <class W>
struct AreaTap {
    size_t src;  // source element index of channel 0
    size_t dst;  // destination element index of channel 0
    W weight;    // share of the source column in the destination column, times 1 / area
};

template <class T, class W, int kChannels>
inline void accumulateRow(const T* s, const std::vector<AreaTap<W>>& taps, size_t from,
                          int channels, W* acc) {
    const int ch = kChannels > 0 ? kChannels : channels;
    for (size_t k = from; k < taps.size(); ++k) {
        const AreaTap<W>& t = taps[k];
        const T* p = s + t.src;
        W* a = acc + t.dst;
        const W w = t.weight;
        for (int c = 0; c < ch; ++c) {
            if constexpr (std::is_same_v<W, double>) {
                a[c] += static_cast<double>(p[c]) * w;
            } else {
                a[c] += static_cast<float>(p[c]) * w;
            }
        }
    }
}

#if defined(ORB_RESIZE_X86)
// The four elements at p as floats (8- and 16-bit elements).
inline __m128 loadFourFloats(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    const __m128i zero = _mm_setzero_si128();
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero));
}
inline __m128 loadFourFloats(const unsigned short* p) {
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                              _mm_setzero_si128()));
}

// Taps [0, count) of a three- or four-channel row whose acc is all zero, one pixel per vector:
// each destination pixel's sums are formed in a register from +0 in tap order, exactly as
// accumulateRow adds them to the zeroed acc, and stored once. tapBegin[dx] is the first tap of
// destination pixel dx. For three channels the fourth lane is cleared and the four-float store
// puts +0 into the next pixel's first sum (still zero) or the spare element. The caller keeps
// every four-element load inside the row.
template <class T, int kChannels>
void accumulateRowSse2(const T* s, const AreaTap<float>* taps, const size_t* tapBegin,
                       size_t pixels, size_t count, float* acc) {
    const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, kChannels == 4 ? -1 : 0));
    for (size_t dx = 0; dx < pixels && tapBegin[dx] < count; ++dx) {
        const size_t end = std::min(tapBegin[dx + 1], count);
        __m128 r = _mm_setzero_ps();
        for (size_t k = tapBegin[dx]; k < end; ++k) {
            const __m128 v = _mm_and_ps(loadFourFloats(s + taps[k].src), keep);
            r = _mm_add_ps(r, _mm_mul_ps(v, _mm_set1_ps(taps[k].weight)));
        }
        _mm_storeu_ps(acc + dx * kChannels, r);
    }
}
#endif

template <class T>
void areaPath(const T* src, size_t srcStride, size_t srcWidth, size_t srcHeight, T* dst,
              size_t dstStride, size_t dstWidth, size_t dstHeight, int channels, int cpuMask) {
    using W = typename WorkType<T>::type;
    const size_t ch = static_cast<size_t>(channels);
    const size_t n = dstWidth * ch;
    // Geometry in the working precision: single for every type but 32-bit unsigned.
    const W scaleX = static_cast<W>(srcWidth) / static_cast<W>(dstWidth);
    const W scaleY = static_cast<W>(srcHeight) / static_cast<W>(dstHeight);
    const W scale = W(1) / (scaleX * scaleY);

    std::vector<AreaTap<W>> taps;
    taps.reserve(2 * srcWidth + 2);
    for (size_t dx = 0; dx < dstWidth; ++dx) {
        const W a = static_cast<W>(dx) * scaleX;
        const W b = a + scaleX;
        const size_t first = static_cast<size_t>(a + W(1));
        const size_t last = static_cast<size_t>(b);
        if (static_cast<W>(first) > a && first - 1 < srcWidth) {
            taps.push_back({(first - 1) * ch, dx * ch, (static_cast<W>(first) - a) * scale});
        }
        for (size_t s = first; s < last && s < srcWidth; ++s) {
            taps.push_back({s * ch, dx * ch, scale});
        }
        if (static_cast<double>(b) - static_cast<double>(last) >
                internal::kAreaRemainderTolerance &&
            last < srcWidth) {
            taps.push_back({last * ch, dx * ch, (b - static_cast<W>(last)) * scale});
        }
    }

    // The vector accumulation (8- and 16-bit elements, three or four channels) covers the leading
    // taps whose four-element loads stay in the row; the plain loop the rest.
    size_t vectorTaps = 0;
    std::vector<size_t> tapBegin;
#if defined(ORB_RESIZE_X86)
    if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short>) {
        if ((cpuMask & kCpuSse2) != 0 && (ch == 3 || ch == 4)) {
            while (vectorTaps < taps.size() && taps[vectorTaps].src + 4 <= srcWidth * ch) {
                ++vectorTaps;
            }
            tapBegin.assign(dstWidth + 1, taps.size());
            for (size_t k = taps.size(); k-- > 0;) {
                tapBegin[taps[k].dst / ch] = k;
            }
            for (size_t dx = dstWidth;
                 dx-- > 0;) {  // pixels without taps start where the next does
                tapBegin[dx] = std::min(tapBegin[dx], tapBegin[dx + 1]);
            }
        }
    }
#else
    (void)cpuMask;
#endif

    // One spare element past the row for the four-float updates of three-channel pixels.
    std::vector<W> acc(n + 1, W(0)), carry(n, W(0));
    size_t dy = 0;
    for (size_t sy = 0; sy < srcHeight && dy < dstHeight; ++sy) {
        const T* s = src + sy * srcStride;
#if defined(ORB_RESIZE_X86)
        if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short>) {
            if (vectorTaps > 0) {
                if (ch == 3) {
                    accumulateRowSse2<T, 3>(s, taps.data(), tapBegin.data(), dstWidth, vectorTaps,
                                            acc.data());
                } else {
                    accumulateRowSse2<T, 4>(s, taps.data(), tapBegin.data(), dstWidth, vectorTaps,
                                            acc.data());
                }
            }
        }
#endif
        switch (channels) {
            case 1:
                accumulateRow<T, W, 1>(s, taps, vectorTaps, channels, acc.data());
                break;
            case 2:
                accumulateRow<T, W, 2>(s, taps, vectorTaps, channels, acc.data());
                break;
            case 3:
                accumulateRow<T, W, 3>(s, taps, vectorTaps, channels, acc.data());
                break;
            default:
                accumulateRow<T, W, 0>(s, taps, vectorTaps, channels, acc.data());
                break;
        }
        const W limit = static_cast<W>(dy + 1) * scaleY;
        if (static_cast<W>(sy + 1) >= limit || sy == srcHeight - 1) {
            const W beta = static_cast<W>(sy + 1) - limit;
            T* out = dst + dy * dstStride;
            if (beta < W(0) ||
                std::fabs(static_cast<double>(beta)) < internal::kAreaRemainderTolerance) {
                for (size_t e = 0; e < n; ++e) {
                    out[e] = toElement<T>(W(carry[e] + acc[e]));
                }
                std::fill(carry.begin(), carry.end(), W(0));
            } else {
                const W keep = W(1) - beta;
                for (size_t e = 0; e < n; ++e) {
                    out[e] = toElement<T>(W(acc[e] * keep + carry[e]));
                    carry[e] = acc[e] * beta;
                }
            }
            std::fill(acc.begin(), acc.end(), W(0));
            ++dy;
        } else {
            for (size_t e = 0; e < n; ++e) {
                carry[e] += acc[e];
            }
            std::fill(acc.begin(), acc.end(), W(0));
        }
    }
}

// ---- typed wrappers -------------------------------------------------------------------------

template <class T>
typed_image<T> resizeTyped(const typed_image<T>& image, size_t width, size_t height) {
    if (image.data == nullptr || image.width == 0 || image.height == 0 || width == 0 ||
        height == 0) {
        return {};
    }
    typed_image<T> result(width, height, image.channels);
    resampleArea<T>(image.data, image.stride, image.width, image.height, result.data, result.stride,
                    width, height, image.channels);
    copyChannelRoles(image, result);
    return result;
}

template <class T>
typed_image<T> resizeToFitTyped(const typed_image<T>& image, size_t maxWidth, size_t maxHeight) {
    if (image.data == nullptr || image.width == 0 || image.height == 0 || maxWidth == 0 ||
        maxHeight == 0) {
        return {};
    }
    size_t w = 0, h = 0;
    fittedSize(image.width, image.height, maxWidth, maxHeight, w, h);
    typed_image<T> result(w, h, image.channels);
    resampleArea<T>(image.data, image.stride, image.width, image.height, result.data, result.stride,
                    w, h, image.channels);
    copyChannelRoles(image, result);
    return result;
}

template <class T>
typed_image<T> downscaleTyped(const typed_image<T>& image, int factor) {
    if (image.data == nullptr || factor <= 0 || image.width < size_t(factor) ||
        image.height < size_t(factor)) {
        return {};
    }
    const size_t f = static_cast<size_t>(factor);
    const size_t w = image.width / f;
    const size_t h = image.height / f;
    typed_image<T> result(w, h, image.channels);
    resampleArea<T>(image.data, image.stride, w * f, h * f, result.data, result.stride, w, h,
                    image.channels);
    copyChannelRoles(image, result);
    return result;
}

template <class Op>
Image dispatch(const Image& image, const Op& op) {
    if (image.data == nullptr) {
        return {};
    }
    switch (image.dataType) {
        case ImageDataType::U8:
            return Image(op(typed_image<unsigned char>(image)));
        case ImageDataType::U16:
            return Image(op(typed_image<unsigned short>(image)));
        case ImageDataType::U32:
            return Image(op(typed_image<unsigned int>(image)));
        case ImageDataType::F32:
            return Image(op(typed_image<float>(image)));
        case ImageDataType::F64:
            return Image(op(typed_image<double>(image)));
        default:
            return {};
    }
}

}  // namespace

template <class T>
void resampleArea(const T* src, size_t srcStride, size_t srcWidth, size_t srcHeight, T* dst,
                  size_t dstStride, size_t dstWidth, size_t dstHeight, int channels, int cpuMask) {
    if (src == nullptr || dst == nullptr || channels <= 0 || srcWidth == 0 || srcHeight == 0 ||
        dstWidth == 0 || dstHeight == 0) {
        return;
    }
    if (srcWidth % dstWidth == 0 && srcHeight % dstHeight == 0) {
        wholeFactor(src, srcStride, dst, dstStride, dstWidth, dstHeight, srcWidth / dstWidth,
                    srcHeight / dstHeight, channels, cpuMask);
    } else if (srcHeight < dstHeight || srcWidth < dstWidth) {
        linearPath(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight,
                   channels, cpuMask);
    } else {
        areaPath(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, channels,
                 cpuMask);
    }
}

template <class T>
void halveRowsExact(const T* src, size_t srcStride, T* dst, size_t dstStride, size_t dstWidth,
                    size_t rowBegin, size_t rowEnd, int channels, int cpuMask) {
    if (src == nullptr || dst == nullptr || channels < 1 || channels > 4 || rowBegin >= rowEnd) {
        return;
    }
    halveIntegers(src, srcStride, dst, dstStride, dstWidth, rowBegin, rowEnd, channels, cpuMask);
}

template <class T>
void blockMeanRowsExact(const T* src, size_t srcStride, T* dst, size_t dstStride, size_t dstWidth,
                        size_t rowBegin, size_t rowEnd, size_t fx, size_t fy, int channels,
                        uint32_t* scratch, int cpuMask) {
    if (src == nullptr || dst == nullptr || scratch == nullptr || channels < 1 || fx == 0 ||
        fy == 0 || dstWidth == 0 || rowBegin >= rowEnd ||
        double(fx) * double(fy) * double(std::numeric_limits<T>::max()) >=
            internal::kFloatExactLimit) {
        return;
    }
    blockMeanRows(src, srcStride, dst, dstStride, dstWidth, rowBegin, rowEnd, fx, fy, channels,
                  scratch, cpuMask);
}

template void blockMeanRowsExact<unsigned char>(const unsigned char*, size_t, unsigned char*,
                                                size_t, size_t, size_t, size_t, size_t, size_t, int,
                                                uint32_t*, int);
template void blockMeanRowsExact<unsigned short>(const unsigned short*, size_t, unsigned short*,
                                                 size_t, size_t, size_t, size_t, size_t, size_t,
                                                 int, uint32_t*, int);

template void halveRowsExact<unsigned char>(const unsigned char*, size_t, unsigned char*, size_t,
                                            size_t, size_t, size_t, int, int);
template void halveRowsExact<unsigned short>(const unsigned short*, size_t, unsigned short*, size_t,
                                             size_t, size_t, size_t, int, int);

template <class T>
void resampleArea(const T* src, size_t srcStride, size_t srcWidth, size_t srcHeight, T* dst,
                  size_t dstStride, size_t dstWidth, size_t dstHeight, int channels) {
    resampleArea<T>(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight,
                    channels, cpuFeatures());
}

#define ORB_INSTANTIATE_RESAMPLE_AREA(T)                                                        \
    template void resampleArea<T>(const T*, size_t, size_t, size_t, T*, size_t, size_t, size_t, \
                                  int);                                                         \
    template void resampleArea<T>(const T*, size_t, size_t, size_t, T*, size_t, size_t, size_t, \
                                  int, int);
ORB_INSTANTIATE_RESAMPLE_AREA(unsigned char)
ORB_INSTANTIATE_RESAMPLE_AREA(unsigned short)
ORB_INSTANTIATE_RESAMPLE_AREA(unsigned int)
ORB_INSTANTIATE_RESAMPLE_AREA(float)
ORB_INSTANTIATE_RESAMPLE_AREA(double)
#undef ORB_INSTANTIATE_RESAMPLE_AREA

void fittedSize(size_t width, size_t height, size_t boxWidth, size_t boxHeight, size_t& fitWidth,
                size_t& fitHeight) {
    fitWidth = 0;
    fitHeight = 0;
    if (width == 0 || height == 0 || boxWidth == 0 || boxHeight == 0) {
        return;
    }
    // Products in 64 bits as the callers' sizes are; images are far below 2^32 per side.
    uint64_t w, h;
    const uint64_t W = width, H = height, BW = boxWidth, BH = boxHeight;
    if (BH * W < BW * H) {
        w = std::min(W, BH * W / H);
        h = H * w / W;
    } else {
        h = std::min(H, BW * H / W);
        w = W * h / H;
    }
    fitWidth = static_cast<size_t>(std::min(w, BW));
    fitHeight = static_cast<size_t>(std::min(h, BH));
}

typed_image<unsigned char> resizeU8(const typed_image<unsigned char>& image, size_t width,
                                    size_t height) {
    return resizeTyped(image, width, height);
}
typed_image<unsigned short> resizeU16(const typed_image<unsigned short>& image, size_t width,
                                      size_t height) {
    return resizeTyped(image, width, height);
}
typed_image<unsigned int> resizeU32(const typed_image<unsigned int>& image, size_t width,
                                    size_t height) {
    return resizeTyped(image, width, height);
}
typed_image<float> resizeF32(const typed_image<float>& image, size_t width, size_t height) {
    return resizeTyped(image, width, height);
}
typed_image<double> resizeF64(const typed_image<double>& image, size_t width, size_t height) {
    return resizeTyped(image, width, height);
}

typed_image<unsigned char> resizeToFitU8(const typed_image<unsigned char>& image, size_t maxWidth,
                                         size_t maxHeight) {
    return resizeToFitTyped(image, maxWidth, maxHeight);
}
typed_image<unsigned short> resizeToFitU16(const typed_image<unsigned short>& image,
                                           size_t maxWidth, size_t maxHeight) {
    return resizeToFitTyped(image, maxWidth, maxHeight);
}
typed_image<unsigned int> resizeToFitU32(const typed_image<unsigned int>& image, size_t maxWidth,
                                         size_t maxHeight) {
    return resizeToFitTyped(image, maxWidth, maxHeight);
}
typed_image<float> resizeToFitF32(const typed_image<float>& image, size_t maxWidth,
                                  size_t maxHeight) {
    return resizeToFitTyped(image, maxWidth, maxHeight);
}
typed_image<double> resizeToFitF64(const typed_image<double>& image, size_t maxWidth,
                                   size_t maxHeight) {
    return resizeToFitTyped(image, maxWidth, maxHeight);
}

typed_image<unsigned char> downscaleByFactor(const typed_image<unsigned char>& image, int factor) {
    return downscaleTyped(image, factor);
}
typed_image<unsigned short> downscaleByFactorU16(const typed_image<unsigned short>& image,
                                                 int factor) {
    return downscaleTyped(image, factor);
}
typed_image<unsigned int> downscaleByFactorU32(const typed_image<unsigned int>& image, int factor) {
    return downscaleTyped(image, factor);
}
typed_image<float> downscaleByFactorFloat(const typed_image<float>& image, int factor) {
    return downscaleTyped(image, factor);
}
typed_image<double> downscaleByFactorDouble(const typed_image<double>& image, int factor) {
    return downscaleTyped(image, factor);
}

Image resizeImage(const Image& image, size_t width, size_t height) {
    return dispatch(image, [&](const auto& typed) { return resizeTyped(typed, width, height); });
}

Image resizeImageToFit(const Image& image, size_t maxWidth, size_t maxHeight) {
    return dispatch(
        image, [&](const auto& typed) { return resizeToFitTyped(typed, maxWidth, maxHeight); });
}

Image downscaleImage(const Image& image, int factor) {
    return dispatch(image, [&](const auto& typed) { return downscaleTyped(typed, factor); });
}

}  // namespace orb
