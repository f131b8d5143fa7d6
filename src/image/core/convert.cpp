#include "image/core/convert.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "foundation/block_pool.h"
#include "foundation/cpu_features.h"
#include "image/core/channel_layout_of.h"
#include "image/core/internal/luma_weights.h"

namespace orb {

namespace {

// Pixels converted per pass of the channel loops: small enough that a chunk of the widest pixels
// (F64, many channels) stays in the first-level cache while every target channel is filled.
constexpr size_t kChunkPixels = 256;

// Pixels per thread of a parallel conversion by a vector kernel: one to two milliseconds of work.
constexpr size_t kVectorPixelsPerThread = size_t(3) << 20;
// Pixels per thread of a parallel conversion by the plain kernels, which take some 1.5 to 4 ns a
// pixel: half a millisecond to a millisecond of work, so that smaller calls stay on one thread.
constexpr size_t kPlainPixelsPerThread = size_t(1) << 18;
// Row blocks per thread of a parallel conversion.
constexpr size_t kBlocksPerThread = 4;

template <class T>
constexpr bool kIsFloat = std::is_floating_point_v<T>;

template <class D>
constexpr D fullScale() {
    if constexpr (kIsFloat<D>) {
        return D(1);
    } else {
        return std::numeric_limits<D>::max();
    }
}

// One sample converted from S to D by the value rules of the header.
template <class S, class D>
inline D convertValue(S v) {
    if constexpr (std::is_same_v<S, D>) {
        return v;
    } else if constexpr (!kIsFloat<S> && !kIsFloat<D>) {
        constexpr int sourceBits = 8 * sizeof(S);
        constexpr int targetBits = 8 * sizeof(D);
        if constexpr (targetBits > sourceBits) {
            return static_cast<D>(static_cast<D>(v) << (targetBits - sourceBits));
        } else {
            return static_cast<D>(v >> (sourceBits - targetBits));
        }
    } else if constexpr (!kIsFloat<S>) {
        // Integer to float: the quotient is formed in double, then rounded for a float target.
        return static_cast<D>(static_cast<double>(v) /
                              static_cast<double>(std::numeric_limits<S>::max()));
    } else if constexpr (!kIsFloat<D>) {
        constexpr D maxValue = std::numeric_limits<D>::max();
        if constexpr (std::is_same_v<S, float> && sizeof(D) <= 2) {
            // Single-precision product for F32 into U8 and U16.
            if (v >= 0.0f && v <= 1.0f) {
                return static_cast<D>(v * static_cast<float>(maxValue));
            }
            return v > 1.0f ? maxValue : D(0);
        } else {
            const double w = static_cast<double>(v);
            if (w >= 0.0 && w <= 1.0) {
                return static_cast<D>(w * static_cast<double>(maxValue));
            }
            return w > 1.0 ? maxValue : D(0);  // NaN fails both tests and gives 0
        }
    } else {
        return static_cast<D>(v);
    }
}

// The intensity of a colour, brought back to the source type (truncated for integers).
template <class S>
inline S intensityOf(S r, S g, S b) {
    const double v = (static_cast<double>(r) * internal::kWeightR +
                      static_cast<double>(g) * internal::kWeightG) +
                     static_cast<double>(b) * internal::kWeightB;
    return static_cast<S>(v);
}

// Every U8 value converted to D, so that 8-bit sources need no division per sample.
template <class D>
const std::array<D, 256>& byteTable() {
    static const std::array<D, 256> table = [] {
        std::array<D, 256> t{};
        for (int v = 0; v < 256; ++v) {
            t[v] = convertValue<unsigned char, D>(static_cast<unsigned char>(v));
        }
        return t;
    }();
    return table;
}

template <class S, class D>
struct ValueConverter {
    D operator()(S v) const { return convertValue<S, D>(v); }
};

// 8-bit sources into float targets read a table instead of dividing; integer targets shift.
template <class D>
struct ValueConverter<unsigned char, D> {
    const std::array<D, 256>* table = kIsFloat<D> ? &byteTable<D>() : nullptr;
    D operator()(unsigned char v) const {
        if constexpr (kIsFloat<D>) {
            return (*table)[v];
        } else {
            return convertValue<unsigned char, D>(v);
        }
    }
};

// The intensity of a source pixel in the source type.
template <class S>
struct IntensityOf {
    S operator()(S r, S g, S b) const { return intensityOf<S>(r, g, b); }
};

// For 8-bit sources the three weighted terms come from tables: the same double products, added
// in the same order, so the result is bit-identical to the direct formula.
template <>
struct IntensityOf<unsigned char> {
    struct Tables {
        std::array<double, 256> r, g, b;
    };
    static const Tables& tables() {
        static const Tables t = [] {
            Tables m{};
            for (int v = 0; v < 256; ++v) {
                m.r[v] = static_cast<double>(v) * internal::kWeightR;
                m.g[v] = static_cast<double>(v) * internal::kWeightG;
                m.b[v] = static_cast<double>(v) * internal::kWeightB;
            }
            return m;
        }();
        return t;
    }
    const Tables& t = tables();
    unsigned char operator()(unsigned char r, unsigned char g, unsigned char b) const {
        return static_cast<unsigned char>((t.r[r] + t.g[g]) + t.b[b]);
    }
};

// Converts count samples spaced by the two strides.
template <class S, class D>
inline void copyChannel(const ValueConverter<S, D>& cv, const S* src, size_t sourceStep, D* dst,
                        size_t targetStep, size_t count) {
    if (sourceStep == 1 && targetStep == 1) {
        if constexpr (std::is_same_v<S, D>) {
            std::memcpy(dst, src, count * sizeof(S));
        } else {
#pragma omp simd
            for (size_t p = 0; p < count; ++p) {
                dst[p] = cv(src[p]);
            }
        }
        return;
    }
    for (size_t p = 0; p < count; ++p) {
        dst[p * targetStep] = cv(src[p * sourceStep]);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// PixelConverter

bool PixelConverter::init(const ChannelLayout& source, const ChannelLayout& target) {
    if (target.count < 0) {
        throw std::runtime_error("Negative channel count");
    }
    const int32_t sourceCount = source.count;
    const int32_t targetCount = target.count;

    int32_t sR = source.valid(source.R);
    int32_t sG = source.valid(source.G);
    int32_t sB = source.valid(source.B);
    int32_t sA = source.valid(source.A);
    int32_t sI = source.valid(source.I);
    int32_t tR = target.valid(target.R);
    int32_t tG = target.valid(target.G);
    int32_t tB = target.valid(target.B);
    int32_t tA = target.valid(target.A);
    int32_t tI = target.valid(target.I);
    const int32_t cs =
        target.colorSource >= 0 && target.colorSource < sourceCount ? target.colorSource : -1;
    const int32_t as =
        target.alphaSource >= 0 && target.alphaSource < sourceCount ? target.alphaSource : -1;

    // Without a full colour triple, the first channel that carries no colour or alpha role (an
    // unnamed or depth channel) stands for the intensity.
    auto intensityFallback = [](int32_t count, int32_t r, int32_t g, int32_t b, int32_t a,
                                int32_t i) {
        if (i >= 0 || (r >= 0 && g >= 0 && b >= 0)) {
            return i;
        }
        for (int32_t c = 0; c < count; ++c) {
            if (c != r && c != g && c != b && c != a) {
                return c;
            }
        }
        return int32_t(-1);
    };
    sI = intensityFallback(sourceCount, sR, sG, sB, sA, sI);
    tI = intensityFallback(targetCount, tR, tG, tB, tA, tI);

    map_.assign(static_cast<size_t>(targetCount), kZero);

    const bool sourceHasColour = sR >= 0 && sG >= 0 && sB >= 0;
    std::vector<int32_t> leftovers;
    for (int32_t s = 0; s < sourceCount; ++s) {
        const bool used =
            (s == sR && tR >= 0) || (s == sG && tG >= 0) || (s == sB && tB >= 0) ||
            (s == sA && tA >= 0) || (s == sI && tI >= 0) ||
            ((s == sR || s == sG || s == sB) && sourceHasColour && tI >= 0) ||
            (s == sI && ((tR >= 0 && sR < 0) || (tG >= 0 && sG < 0) || (tB >= 0 && sB < 0)));
        if (!used) {
            leftovers.push_back(s);
        }
    }

    auto colourCode = [&](int32_t sourceRole) {
        if (cs >= 0) {
            return cs;
        }
        if (sourceRole >= 0) {
            return sourceRole;
        }
        return sI >= 0 ? sI : kZero;
    };
    size_t nextLeftover = 0;
    for (int32_t t = 0; t < targetCount; ++t) {
        int32_t code = kZero;
        if (t == tR) {
            code = colourCode(sR);
        } else if (t == tG) {
            code = colourCode(sG);
        } else if (t == tB) {
            code = colourCode(sB);
        } else if (t == tA) {
            code = as >= 0 ? as : (sA >= 0 ? sA : kFullScale);
        } else if (t == tI) {
            code = cs >= 0 ? cs : (sourceHasColour ? kIntensity : (sI >= 0 ? sI : kZero));
        } else if (nextLeftover < leftovers.size()) {
            code = leftovers[nextLeftover++];
        }
        map_[static_cast<size_t>(t)] = code;
    }

    source_ = source;
    target_ = target;
    return true;
}

bool PixelConverter::isIdentity() const {
    if (source_.count != target_.count) {
        return false;
    }
    for (size_t i = 0; i < map_.size(); ++i) {
        if (map_[i] != static_cast<int32_t>(i)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Row kernels

namespace {

// Largest source and target channel counts with a kernel specialised on the counts.
constexpr int kMaxFixedChannels = 4;

// Pixels of at most four channels on both sides: each source pixel is converted once into a small
// array extended by zero, full scale and (when needed) the intensity, and every target channel is
// a plain pick from that array, so the loop body has no branch on the channel map.
template <class S, class D, int SC, int TC>
void convertFixed(const ValueConverter<S, D>& cv, const int32_t* pick, bool needIntensity, size_t r,
                  size_t g, size_t b, const S* src, D* dst, size_t count) {
    int32_t index[TC];
    for (int i = 0; i < TC; ++i) {
        index[i] = pick[i];
    }
    const IntensityOf<S> intensity;
    for (size_t p = 0; p < count; ++p, src += SC, dst += TC) {
        D extended[SC + 3];
        for (int j = 0; j < SC; ++j) {
            extended[j] = cv(src[j]);
        }
        extended[SC] = D(0);
        extended[SC + 1] = fullScale<D>();
        extended[SC + 2] = needIntensity ? cv(intensity(src[r], src[g], src[b])) : D(0);
        for (int i = 0; i < TC; ++i) {
            dst[i] = extended[index[i]];
        }
    }
}

template <class S, class D, int SC>
void convertFixedTarget(int targetCount, const ValueConverter<S, D>& cv, const int32_t* pick,
                        bool needIntensity, size_t r, size_t g, size_t b, const S* src, D* dst,
                        size_t count) {
    switch (targetCount) {
        case 1:
            return convertFixed<S, D, SC, 1>(cv, pick, needIntensity, r, g, b, src, dst, count);
        case 2:
            return convertFixed<S, D, SC, 2>(cv, pick, needIntensity, r, g, b, src, dst, count);
        case 3:
            return convertFixed<S, D, SC, 3>(cv, pick, needIntensity, r, g, b, src, dst, count);
        default:
            return convertFixed<S, D, SC, 4>(cv, pick, needIntensity, r, g, b, src, dst, count);
    }
}

// Any channel counts: channel by channel over chunks of pixels, so each inner loop has one fixed
// operation and the chunk stays in cache while all target channels are written.
template <class S, class D>
void convertAnyCount(const ValueConverter<S, D>& cv, const std::vector<int32_t>& map,
                     size_t sourceCount, size_t r, size_t g, size_t b, const S* src, D* dst,
                     size_t count) {
    const size_t targetCount = map.size();
    for (size_t first = 0; first < count; first += kChunkPixels) {
        const size_t n = std::min(kChunkPixels, count - first);
        const S* s = src + first * sourceCount;
        D* d = dst + first * targetCount;
        for (size_t i = 0; i < targetCount; ++i) {
            const int32_t code = map[i];
            D* out = d + i;
            if (code >= 0) {
                copyChannel(cv, s + code, sourceCount, out, targetCount, n);
            } else if (code == PixelConverter::kFullScale) {
                for (size_t p = 0; p < n; ++p) {
                    out[p * targetCount] = fullScale<D>();
                }
            } else if (code == PixelConverter::kIntensity) {
                for (size_t p = 0; p < n; ++p) {
                    const S* px = s + p * sourceCount;
                    out[p * targetCount] = cv(intensityOf<S>(px[r], px[g], px[b]));
                }
            } else {
                for (size_t p = 0; p < n; ++p) {
                    out[p * targetCount] = D(0);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Vector kernels for the common rearrangements of 8- and 16-bit pixels (RGB <-> RGBA, gray ->
// colour, reordered colour, colour -> gray). Each converts a leading part of the run and returns
// the number of pixels done; the rest goes through the general kernels above. They never touch
// memory outside the two runs and give exactly the general kernels' result.

#if defined(__x86_64__) || defined(__i386__)

// Same-type conversions whose target channels are copied source channels, zero or full scale:
// one byte shuffle per step of `pixels` pixels, the constant channels ORed in afterwards.
struct ShufflePlan {
    alignas(16) unsigned char mask[16];
    alignas(16) unsigned char fill[16];
    size_t pixels = 0;  // pixels per step; their source and target bytes fit in 16 bytes
};

// Plans the shuffle for elements of `bytes` bytes, or returns false when the map needs more than
// copies and constants.
bool planShuffle(const std::vector<int32_t>& map, size_t sourceCount, size_t bytes,
                 ShufflePlan& plan) {
    const size_t targetCount = map.size();
    if (sourceCount == 0 || targetCount == 0 || sourceCount * bytes > 16 ||
        targetCount * bytes > 16) {
        return false;
    }
    plan.pixels = std::min(16 / (sourceCount * bytes), 16 / (targetCount * bytes));
    std::memset(plan.mask, 0x80, sizeof plan.mask);
    std::memset(plan.fill, 0, sizeof plan.fill);
    for (size_t q = 0; q < plan.pixels; ++q) {
        for (size_t i = 0; i < targetCount; ++i) {
            const int32_t code = map[i];
            if (code == PixelConverter::kIntensity) {
                return false;
            }
            for (size_t e = 0; e < bytes; ++e) {
                const size_t out = (q * targetCount + i) * bytes + e;
                if (code >= 0) {
                    plan.mask[out] =
                        static_cast<unsigned char>((q * sourceCount + size_t(code)) * bytes + e);
                } else if (code == PixelConverter::kFullScale) {
                    plan.fill[out] = 0xFF;
                }
            }
        }
    }
    return true;
}

// Each step loads and stores 16 bytes although it uses only the plan's pixels; the surplus bytes
// written past them belong to later pixels of the run and are rewritten by the next step (or by
// the general kernel on the tail), so steps run only while both 16-byte blocks lie in the runs.
__attribute__((target("ssse3"))) size_t shuffleRun(const ShufflePlan& plan,
                                                   const unsigned char* src, size_t sourceBytes,
                                                   unsigned char* dst, size_t targetBytes,
                                                   size_t count) {
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.mask));
    const __m128i fill = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.fill));
    const size_t step = plan.pixels;
    const size_t sourceStep = step * sourceBytes;
    const size_t targetStep = step * targetBytes;
    const size_t sourceEnd = count * sourceBytes;
    const size_t targetEnd = count * targetBytes;
    size_t p = 0;
    size_t in = 0;
    size_t out = 0;
    while (in + 16 <= sourceEnd && out + 16 <= targetEnd) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + out),
                         _mm_or_si128(_mm_shuffle_epi8(v, mask), fill));
        p += step;
        in += sourceStep;
        out += targetStep;
    }
    return p;
}

// Colour to a single intensity channel of the same 8- or 16-bit type: the source channels are
// separated by byte shuffles, and the weighted sum is formed four pixels at a time in double
// precision with the scalar rule's products and order of additions, then truncated, so every
// result equals the scalar one.
//
// The 16-bit plan: for colour channel c (R, G, B) and source block j, the bytes of block j that
// hold channel c of the eight pixels of one step, placed at that pixel's 16-bit lane.
struct IntensityPlan {
    alignas(16) unsigned char mask[3][4][16];
};

void planIntensity(size_t sourceCount, size_t bytes, const size_t channel[3], IntensityPlan& plan) {
    const size_t pixels = 16 / bytes;  // one step reads sourceCount blocks of 16 bytes
    std::memset(plan.mask, 0x80, sizeof plan.mask);
    for (size_t c = 0; c < 3; ++c) {
        for (size_t q = 0; q < pixels; ++q) {
            for (size_t e = 0; e < bytes; ++e) {
                const size_t at = (q * sourceCount + channel[c]) * bytes + e;
                plan.mask[c][at / 16][q * bytes + e] = static_cast<unsigned char>(at % 16);
            }
        }
    }
}

__attribute__((target("avx"))) inline __m128i intensityOfFour(__m128i r, __m128i g, __m128i b) {
    const __m256d wr = _mm256_set1_pd(internal::kWeightR);
    const __m256d wg = _mm256_set1_pd(internal::kWeightG);
    const __m256d wb = _mm256_set1_pd(internal::kWeightB);
    const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(r), wr),
                                                    _mm256_mul_pd(_mm256_cvtepi32_pd(g), wg)),
                                      _mm256_mul_pd(_mm256_cvtepi32_pd(b), wb));
    return _mm256_cvttpd_epi32(sum);
}

// The colour channels of one step's 16-bit pixels, each in pixel order.
template <size_t SC>
struct ColourSeparator {
    __m128i mask[3][SC];

    __attribute__((target("avx"))) explicit ColourSeparator(const IntensityPlan& plan) {
#pragma GCC unroll 4
        for (size_t c = 0; c < 3; ++c) {
#pragma GCC unroll 4
            for (size_t j = 0; j < SC; ++j) {
                mask[c][j] = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.mask[c][j]));
            }
        }
    }

    __attribute__((target("avx"))) inline void operator()(const unsigned char* src, __m128i& r,
                                                          __m128i& g, __m128i& b) const {
        __m128i block[SC];
#pragma GCC unroll 4
        for (size_t j = 0; j < SC; ++j) {
            block[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * j));
        }
        r = _mm_shuffle_epi8(block[0], mask[0][0]);
        g = _mm_shuffle_epi8(block[0], mask[1][0]);
        b = _mm_shuffle_epi8(block[0], mask[2][0]);
#pragma GCC unroll 4
        for (size_t j = 1; j < SC; ++j) {
            r = _mm_or_si128(r, _mm_shuffle_epi8(block[j], mask[0][j]));
            g = _mm_or_si128(g, _mm_shuffle_epi8(block[j], mask[1][j]));
            b = _mm_or_si128(b, _mm_shuffle_epi8(block[j], mask[2][j]));
        }
    }
};

// Sixteen 8-bit pixels per step, in four groups of four. Each group is one 16-byte load that holds
// its pixels (at the group's offset, or the step's last 16 bytes for a group that would read past
// the step), and one shuffle per colour places the group's samples in zero-extended 32-bit lanes.
struct IntensityPlanU8 {
    alignas(16) unsigned char mask[4][3][16];
    size_t offset[4];
};

void planIntensityU8(size_t sourceCount, const size_t channel[3], IntensityPlanU8& plan) {
    std::memset(plan.mask, 0x80, sizeof plan.mask);
    for (size_t k = 0; k < 4; ++k) {
        plan.offset[k] = std::min(4 * k * sourceCount, 16 * sourceCount - 16);
        for (size_t c = 0; c < 3; ++c) {
            for (size_t q = 0; q < 4; ++q) {
                const size_t at = (4 * k + q) * sourceCount + channel[c] - plan.offset[k];
                plan.mask[k][c][4 * q] = static_cast<unsigned char>(at);
            }
        }
    }
}

template <size_t SC>
__attribute__((target("avx"))) size_t intensityRunU8(const IntensityPlanU8& plan,
                                                     const unsigned char* src, unsigned char* dst,
                                                     size_t count) {
    __m128i mask[4][3];
    for (size_t k = 0; k < 4; ++k) {
        for (size_t c = 0; c < 3; ++c) {
            mask[k][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(plan.mask[k][c]));
        }
    }
    const size_t o1 = plan.offset[1];
    const size_t o2 = plan.offset[2];
    const size_t o3 = plan.offset[3];
    size_t p = 0;
    for (; p + 16 <= count; p += 16) {
        const unsigned char* s = src + p * SC;
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + o1));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + o2));
        const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + o3));
        const __m128i q0 =
            intensityOfFour(_mm_shuffle_epi8(v0, mask[0][0]), _mm_shuffle_epi8(v0, mask[0][1]),
                            _mm_shuffle_epi8(v0, mask[0][2]));
        const __m128i q1 =
            intensityOfFour(_mm_shuffle_epi8(v1, mask[1][0]), _mm_shuffle_epi8(v1, mask[1][1]),
                            _mm_shuffle_epi8(v1, mask[1][2]));
        const __m128i q2 =
            intensityOfFour(_mm_shuffle_epi8(v2, mask[2][0]), _mm_shuffle_epi8(v2, mask[2][1]),
                            _mm_shuffle_epi8(v2, mask[2][2]));
        const __m128i q3 =
            intensityOfFour(_mm_shuffle_epi8(v3, mask[3][0]), _mm_shuffle_epi8(v3, mask[3][1]),
                            _mm_shuffle_epi8(v3, mask[3][2]));
        // Every value lies in 0..255, so the saturating packs only narrow.
        const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(q0, q1), _mm_packus_epi32(q2, q3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + p), packed);
    }
    return p;
}

// Eight 16-bit pixels per step.
template <size_t SC>
__attribute__((target("avx"))) size_t intensityRunU16(const IntensityPlan& plan,
                                                      const unsigned short* src,
                                                      unsigned short* dst, size_t count) {
    const ColourSeparator<SC> separate(plan);
    size_t p = 0;
    for (; p + 8 <= count; p += 8) {
        __m128i r, g, b;
        separate(reinterpret_cast<const unsigned char*>(src + p * SC), r, g, b);
        const __m128i low =
            intensityOfFour(_mm_cvtepu16_epi32(r), _mm_cvtepu16_epi32(g), _mm_cvtepu16_epi32(b));
        const __m128i high = intensityOfFour(_mm_cvtepu16_epi32(_mm_srli_si128(r, 8)),
                                             _mm_cvtepu16_epi32(_mm_srli_si128(g, 8)),
                                             _mm_cvtepu16_epi32(_mm_srli_si128(b, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + p), _mm_packus_epi32(low, high));
    }
    return p;
}

// F32 samples into U8 or U16 by the rule of convertValue, sixteen (eight) at a time: clamping to
// [0, 1] with NaN going to 0 (maxps returns its second operand when one is NaN), the same
// single-precision product, truncation through 32-bit integers. Returns the samples done.
inline size_t floatsToSmallRun(const float* src, unsigned char* dst, size_t count) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), top = _mm_set1_ps(255.0f);
    const auto four = [&](const float* p) {
        return _mm_cvttps_epi32(
            _mm_mul_ps(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(p), zero), one), top));
    };
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i lo = _mm_packs_epi32(four(src + i), four(src + i + 4));
        const __m128i hi = _mm_packs_epi32(four(src + i + 8), four(src + i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
    return i;
}

inline size_t floatsToSmallRun(const float* src, unsigned short* dst, size_t count) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), top = _mm_set1_ps(65535.0f);
    // 0 … 65535 moved down by 32768 packs with signed saturation unchanged and moves back.
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const auto four = [&](const float* p) {
        return _mm_sub_epi32(
            _mm_cvttps_epi32(_mm_mul_ps(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(p), zero), one), top)),
            half);
    };
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_xor_si128(_mm_packs_epi32(four(src + i), four(src + i + 4)), flip));
    }
    return i;
}

enum class VectorKernel { kNone, kShuffle, kIntensity };

// The vector kernel that fits the converter and the processor features, with its shuffle plan.
template <class S, class D>
VectorKernel chooseVectorKernel(const PixelConverter& converter, int features, ShufflePlan& plan) {
    if constexpr (std::is_same_v<S, D> && (sizeof(S) == 1 || sizeof(S) == 2)) {
        const std::vector<int32_t>& map = converter.channelMap();
        const size_t sourceCount = static_cast<size_t>(std::max(converter.sourceLayout().count, 0));
        if ((features & kCpuSsse3) == 0 || sourceCount == 0 || map.empty()) {
            return VectorKernel::kNone;
        }
        // The intensity appears in a map only when the source has all three colour roles.
        if (map.size() == 1 && map[0] == PixelConverter::kIntensity &&
            (sourceCount == 3 || sourceCount == 4) && (features & kCpuAvx) != 0 &&
            (features & kCpuSse41) != 0) {
            return VectorKernel::kIntensity;
        }
        if (planShuffle(map, sourceCount, sizeof(S), plan)) {
            return VectorKernel::kShuffle;
        }
    }
    (void)converter;
    (void)features;
    (void)plan;
    return VectorKernel::kNone;
}

// The number of leading pixels converted by a vector kernel (0 when none fits).
template <class S, class D>
size_t convertVectorPrefix(const PixelConverter& converter, const S* src, D* dst, size_t count,
                           size_t r, size_t g, size_t b, int features) {
    if constexpr (std::is_same_v<S, D> && (sizeof(S) == 1 || sizeof(S) == 2)) {
        if (count < 16) {
            return 0;
        }
        const size_t sourceCount = static_cast<size_t>(std::max(converter.sourceLayout().count, 0));
        ShufflePlan shuffle;
        switch (chooseVectorKernel<S, D>(converter, features, shuffle)) {
            case VectorKernel::kIntensity: {
                const size_t channel[3] = {r, g, b};
                if constexpr (sizeof(S) == 1) {
                    IntensityPlanU8 plan;
                    planIntensityU8(sourceCount, channel, plan);
                    return sourceCount == 3 ? intensityRunU8<3>(plan, src, dst, count)
                                            : intensityRunU8<4>(plan, src, dst, count);
                } else {
                    IntensityPlan plan;
                    planIntensity(sourceCount, sizeof(S), channel, plan);
                    return sourceCount == 3 ? intensityRunU16<3>(plan, src, dst, count)
                                            : intensityRunU16<4>(plan, src, dst, count);
                }
            }
            case VectorKernel::kShuffle:
                return shuffleRun(shuffle, reinterpret_cast<const unsigned char*>(src),
                                  sourceCount * sizeof(S), reinterpret_cast<unsigned char*>(dst),
                                  converter.channelMap().size() * sizeof(S), count);
            case VectorKernel::kNone:
                break;
        }
    }
    (void)converter;
    (void)src;
    (void)dst;
    (void)count;
    (void)r;
    (void)g;
    (void)b;
    (void)features;
    return 0;
}

template <class S, class D>
bool hasVectorKernel(const PixelConverter& converter, int features) {
    ShufflePlan plan;
    if constexpr (std::is_same_v<S, float> &&
                  (std::is_same_v<D, unsigned char> || std::is_same_v<D, unsigned short>)) {
        // The identity layout runs floatsToSmallRun.
        if (converter.isIdentity() && (features & kCpuSse2) != 0) {
            return true;
        }
    }
    return chooseVectorKernel<S, D>(converter, features, plan) != VectorKernel::kNone;
}

#else

template <class S, class D>
size_t convertVectorPrefix(const PixelConverter&, const S*, D*, size_t, size_t, size_t, size_t,
                           int) {
    return 0;
}

template <class S, class D>
bool hasVectorKernel(const PixelConverter&, int) {
    return false;
}

#endif

}  // namespace

template <class S, class D>
void convertPixels(const PixelConverter& converter, const S* src, D* dst, size_t count) {
    convertPixels(converter, src, dst, count, cpuFeatures());
}

template <class S, class D>
void convertPixels(const PixelConverter& converter, const S* src, D* dst, size_t count,
                   int features) {
    const std::vector<int32_t>& map = converter.channelMap();
    const size_t targetCount = map.size();
    if (targetCount == 0 || count == 0) {
        return;
    }
    const ChannelLayout& sourceLayout = converter.sourceLayout();
    const int sourceCount = std::max(sourceLayout.count, 0);
    const ValueConverter<S, D> cv;

    if (converter.isIdentity()) {
        size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
        if constexpr (std::is_same_v<S, float> &&
                      (std::is_same_v<D, unsigned char> || std::is_same_v<D, unsigned short>)) {
            if ((features & kCpuSse2) != 0) {
                done = floatsToSmallRun(src, dst, count * targetCount);
            }
        }
#endif
        copyChannel(cv, src + done, 1, dst + done, 1, count * targetCount - done);
        return;
    }

    // Only read when the map asks for the intensity, which needs all three colour roles.
    const size_t r = static_cast<size_t>(std::max(sourceLayout.valid(sourceLayout.R), 0));
    const size_t g = static_cast<size_t>(std::max(sourceLayout.valid(sourceLayout.G), 0));
    const size_t b = static_cast<size_t>(std::max(sourceLayout.valid(sourceLayout.B), 0));

    const size_t done = convertVectorPrefix(converter, src, dst, count, r, g, b, features);
    if (done == count) {
        return;
    }
    src += done * static_cast<size_t>(sourceCount);
    dst += done * targetCount;
    count -= done;

    if (sourceCount >= 1 && sourceCount <= kMaxFixedChannels &&
        targetCount <= size_t(kMaxFixedChannels)) {
        // Map codes become indices into the extended source pixel.
        int32_t pick[kMaxFixedChannels];
        bool needIntensity = false;
        for (size_t i = 0; i < targetCount; ++i) {
            const int32_t code = map[i];
            if (code >= 0) {
                pick[i] = code;
            } else if (code == PixelConverter::kFullScale) {
                pick[i] = sourceCount + 1;
            } else if (code == PixelConverter::kIntensity) {
                pick[i] = sourceCount + 2;
                needIntensity = true;
            } else {
                pick[i] = sourceCount;
            }
        }
        const int tc = static_cast<int>(targetCount);
        switch (sourceCount) {
            case 1:
                return convertFixedTarget<S, D, 1>(tc, cv, pick, needIntensity, r, g, b, src, dst,
                                                   count);
            case 2:
                return convertFixedTarget<S, D, 2>(tc, cv, pick, needIntensity, r, g, b, src, dst,
                                                   count);
            case 3:
                return convertFixedTarget<S, D, 3>(tc, cv, pick, needIntensity, r, g, b, src, dst,
                                                   count);
            default:
                return convertFixedTarget<S, D, 4>(tc, cv, pick, needIntensity, r, g, b, src, dst,
                                                   count);
        }
    }
    convertAnyCount(cv, map, static_cast<size_t>(sourceCount), r, g, b, src, dst, count);
}

#define ORB_INSTANTIATE_KERNEL(S, D)                                                \
    template void convertPixels<S, D>(const PixelConverter&, const S*, D*, size_t); \
    template void convertPixels<S, D>(const PixelConverter&, const S*, D*, size_t, int);
#define ORB_INSTANTIATE_KERNELS_FROM(S)       \
    ORB_INSTANTIATE_KERNEL(S, unsigned char)  \
    ORB_INSTANTIATE_KERNEL(S, unsigned short) \
    ORB_INSTANTIATE_KERNEL(S, unsigned int)   \
    ORB_INSTANTIATE_KERNEL(S, float)          \
    ORB_INSTANTIATE_KERNEL(S, double)
ORB_INSTANTIATE_KERNELS_FROM(unsigned char)
ORB_INSTANTIATE_KERNELS_FROM(unsigned short)
ORB_INSTANTIATE_KERNELS_FROM(unsigned int)
ORB_INSTANTIATE_KERNELS_FROM(float)
ORB_INSTANTIATE_KERNELS_FROM(double)
#undef ORB_INSTANTIATE_KERNELS_FROM
#undef ORB_INSTANTIATE_KERNEL

namespace {

[[noreturn]] void throwNoKernel(ImageDataType type) {
    throw std::invalid_argument("No pixel conversion for data type " +
                                std::to_string(static_cast<int32_t>(type)));
}

template <class S>
void convertRunFrom(const PixelConverter& converter, const S* src, ImageDataType targetType,
                    void* dst, size_t count) {
    switch (targetType) {
        case ImageDataType::U8:
            return convertPixels(converter, src, static_cast<unsigned char*>(dst), count);
        case ImageDataType::U16:
            return convertPixels(converter, src, static_cast<unsigned short*>(dst), count);
        case ImageDataType::U32:
            return convertPixels(converter, src, static_cast<unsigned int*>(dst), count);
        case ImageDataType::F32:
            return convertPixels(converter, src, static_cast<float*>(dst), count);
        case ImageDataType::F64:
            return convertPixels(converter, src, static_cast<double*>(dst), count);
        default:
            throwNoKernel(targetType);
    }
}

}  // namespace

void convertPixelRun(const PixelConverter& converter, ImageDataType sourceType, const void* src,
                     ImageDataType targetType, void* dst, size_t count) {
    if (!hasTypedImage(targetType)) {
        throwNoKernel(targetType);
    }
    switch (sourceType) {
        case ImageDataType::U8:
            return convertRunFrom(converter, static_cast<const unsigned char*>(src), targetType,
                                  dst, count);
        case ImageDataType::U16:
            return convertRunFrom(converter, static_cast<const unsigned short*>(src), targetType,
                                  dst, count);
        case ImageDataType::U32:
            return convertRunFrom(converter, static_cast<const unsigned int*>(src), targetType, dst,
                                  count);
        case ImageDataType::F32:
            return convertRunFrom(converter, static_cast<const float*>(src), targetType, dst,
                                  count);
        case ImageDataType::F64:
            return convertRunFrom(converter, static_cast<const double*>(src), targetType, dst,
                                  count);
        default:
            throwNoKernel(sourceType);
    }
}

// ---------------------------------------------------------------------------------------------
// Image conversion

template <class S, class D>
typed_image<D> convertTypedImage(const typed_image<S>& source, const ChannelLayout& layout,
                                 bool parallel) {
    typed_image<D> result;
    if (source.data == nullptr) {
        return result;
    }
    PixelConverter converter;
    if (!converter.init(channelLayoutOf(source), layout)) {
        return result;
    }
    result.resize(source.width, source.height, layout.count);

    const size_t width = source.width;
    const size_t height = source.height;
    const int features = cpuFeatures();
    // A packed source (the result always is) is one run of pixels, so a block of rows is
    // converted by one call, without a kernel tail at every row end.
    const bool packed = source.stride == width * static_cast<size_t>(std::max(source.channels, 0));
    auto convertRows = [&](size_t begin, size_t end) {
        if (begin >= end) {
            return;
        }
        if (packed) {
            convertPixels(converter, source.row(begin), result.row(begin), (end - begin) * width,
                          features);
            return;
        }
        for (size_t y = begin; y < end; ++y) {
            convertPixels(converter, source.row(y), result.row(y), width, features);
        }
    };
    // The vector kernels run near memory speed, so a few threads saturate the memory and more
    // only add the cost of waking them, which on a busy machine (a thread waiting for a core) can
    // exceed the whole conversion: a thread per kVectorPixelsPerThread pixels, and one per
    // kPlainPixelsPerThread for the plain kernels, bound by arithmetic. The rows go to the block
    // pool, whose idle threads sleep instead of spinning, in kBlocksPerThread blocks per thread so
    // that a thread without a core holds up no more than its share. Every pixel is converted
    // alone, so the result does not depend on the split.
    int threads = 1;
    if (parallel) {
        const size_t perThread = hasVectorKernel<S, D>(converter, features) ? kVectorPixelsPerThread
                                                                            : kPlainPixelsPerThread;
        threads = internal::threadsForWork(width * height, perThread, internal::loopThreads());
    }
    const size_t blocks =
        std::max<size_t>(1, std::min(height, static_cast<size_t>(threads) * kBlocksPerThread));
    const size_t blockRows = (height + blocks - 1) / blocks;
    internal::runRowBlocks(height, blockRows, threads,
                           [&](size_t begin, size_t end, int) { convertRows(begin, end); });

    if (result.channels == layout.count) {
        result.setChannelLayout(layout);
    }
    return result;
}

#define ORB_DEFINE_TYPED_CONVERTERS(SN, ST, DN, DT)                                   \
    template typed_image<DT> convertTypedImage<ST, DT>(const typed_image<ST>&,        \
                                                       const ChannelLayout&, bool);   \
    typed_image<DT> convertImage##SN##To##DN(const typed_image<ST>& source,           \
                                             const ChannelLayout& layout) {           \
        return convertTypedImage<ST, DT>(source, layout, false);                      \
    }                                                                                 \
    typed_image<DT> convertImage##SN##To##DN##Parallel(const typed_image<ST>& source, \
                                                       const ChannelLayout& layout) { \
        return convertTypedImage<ST, DT>(source, layout, true);                       \
    }
#define ORB_DEFINE_TYPED_CONVERTERS_FROM(SN, ST)             \
    ORB_DEFINE_TYPED_CONVERTERS(SN, ST, U8, unsigned char)   \
    ORB_DEFINE_TYPED_CONVERTERS(SN, ST, U16, unsigned short) \
    ORB_DEFINE_TYPED_CONVERTERS(SN, ST, U32, unsigned int)   \
    ORB_DEFINE_TYPED_CONVERTERS(SN, ST, F32, float)          \
    ORB_DEFINE_TYPED_CONVERTERS(SN, ST, F64, double)
ORB_DEFINE_TYPED_CONVERTERS_FROM(U8, unsigned char)
ORB_DEFINE_TYPED_CONVERTERS_FROM(U16, unsigned short)
ORB_DEFINE_TYPED_CONVERTERS_FROM(U32, unsigned int)
ORB_DEFINE_TYPED_CONVERTERS_FROM(F32, float)
ORB_DEFINE_TYPED_CONVERTERS_FROM(F64, double)
#undef ORB_DEFINE_TYPED_CONVERTERS_FROM
#undef ORB_DEFINE_TYPED_CONVERTERS

namespace {

template <class S>
Image convertFrom(const Image& source, const ChannelLayout& layout, ImageDataType type,
                  bool parallel) {
    const typed_image<S> view(source);
    switch (type) {
        case ImageDataType::U8:
            return Image(convertTypedImage<S, unsigned char>(view, layout, parallel));
        case ImageDataType::U16:
            return Image(convertTypedImage<S, unsigned short>(view, layout, parallel));
        case ImageDataType::U32:
            return Image(convertTypedImage<S, unsigned int>(view, layout, parallel));
        case ImageDataType::F32:
            return Image(convertTypedImage<S, float>(view, layout, parallel));
        case ImageDataType::F64:
            return Image(convertTypedImage<S, double>(view, layout, parallel));
        default:
            return Image();
    }
}

Image convertDispatch(const Image& source, const ChannelLayout& layout, ImageDataType type,
                      bool parallel) {
    if (source.data == nullptr || !hasTypedImage(type)) {
        return Image();
    }
    switch (source.dataType) {
        case ImageDataType::U8:
            return convertFrom<unsigned char>(source, layout, type, parallel);
        case ImageDataType::U16:
            return convertFrom<unsigned short>(source, layout, type, parallel);
        case ImageDataType::U32:
            return convertFrom<unsigned int>(source, layout, type, parallel);
        case ImageDataType::F32:
            return convertFrom<float>(source, layout, type, parallel);
        case ImageDataType::F64:
            return convertFrom<double>(source, layout, type, parallel);
        default:
            return Image();
    }
}

}  // namespace

Image convertImage(const Image& source, const ChannelLayout& layout, ImageDataType type) {
    return convertDispatch(source, layout, type, false);
}

Image convertImageParallel(const Image& source, const ChannelLayout& layout, ImageDataType type) {
    return convertDispatch(source, layout, type, true);
}

}  // namespace orb
