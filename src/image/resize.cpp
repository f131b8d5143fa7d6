/*
 * Resamples interleaved images of five element types to a new size. The public functions and the
 * untyped dispatch lead to small typed wrappers, which work out the target size, allocate the
 * result and call resampleArea. That function picks one of three methods: block means when both
 * target sizes divide the source, two-point linear interpolation when either side grows, and
 * area-weighted averaging otherwise. Strides are counted in elements, not bytes, and the internal
 * paths rely on resampleArea having turned away null buffers and zero sizes.
 */
#include "image/resize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace {

// Distance (in pixels) below which a partial source column or row is dropped by the area path.
constexpr double kAreaRemainderTolerance = 0.001;
// Largest integer below which every float sum of integers is exact.
constexpr double kFloatExactLimit = 16777216.0;  // 2^24

// Working precision: single precision throughout, except for 32-bit unsigned elements, whose
// values above 2^24 single precision would alter.
template <class T>
struct WorkType {
    using type = float;
};
// For example, 16777217 would become 16777216 in a float; a double holds every 32-bit value
// exactly.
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
        // Written as a negated comparison so that NaN also ends up as 0; converting NaN to an
        // integer would be undefined.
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
// truncated mean is sum >> 2; written per channel count so that the loop vectorises.
template <class T, int kChannels>
void halveIntegers(const T* src, size_t srcStride, T* dst, size_t dstStride, size_t dstWidth,
                   size_t dstHeight) {
    constexpr size_t ch = kChannels;
    for (size_t dy = 0; dy < dstHeight; ++dy) {
        // Output row dy covers source rows 2 * dy and 2 * dy + 1, so the caller must supply twice
        // dstHeight rows.
        const T* r0 = src + 2 * dy * srcStride;
        const T* r1 = r0 + srcStride;
        T* out = dst + dy * dstStride;
#pragma omp simd
        for (size_t dx = 0; dx < dstWidth; ++dx) {
            for (size_t c = 0; c < ch; ++c) {
                const size_t i = 2 * dx * ch + c;
                // Four 16-bit samples add up to at most 262140, far inside 32 bits. Samples 1, 2,
                // 3 and 5 give 11 >> 2 = 2, the truncated 2.75.
                const uint32_t sum = uint32_t(r0[i]) + r0[i + ch] + r1[i] + r1[i + ch];
                out[dx * ch + c] = static_cast<T>(sum >> 2);
            }
        }
    }
}

// 8- and 16-bit blocks whose sums stay below 2^24: integer sums equal the float running sums
// bit for bit, so they are formed in integers (which vectorise) and scaled once.
template <class T>
void wholeFactorIntegerSmall(const T* src, size_t srcStride, T* dst, size_t dstStride,
                             size_t dstWidth, size_t dstHeight, size_t fx, size_t fy,
                             int channels) {
    const size_t ch = static_cast<size_t>(channels);
    const size_t n = dstWidth * ch;
    const size_t span = n * fx;  // source elements of one row that the blocks cover
    const float scale = 1.0f / static_cast<float>(fx * fy);
    std::vector<uint32_t> acc(span);
    for (size_t dy = 0; dy < dstHeight; ++dy) {
        // Works in two stages: the fy rows of a block are first added column by column into acc,
        // then fx neighbouring columns of the same channel are merged. For a 3 x 1 block of 10, 20
        // and 31 the sum 61 times 1/3 is stored as 20.
        const T* s0 = src + dy * fy * srcStride;
        uint32_t* a = acc.data();
#pragma omp simd
        for (size_t i = 0; i < span; ++i) {
            // The first row is assigned rather than added, which clears the sums left by the
            // previous output row.
            a[i] = s0[i];
        }
        for (size_t y = 1; y < fy; ++y) {
            const T* s = s0 + y * srcStride;
#pragma omp simd
            for (size_t i = 0; i < span; ++i) {
                a[i] += s[i];
            }
        }
        T* out = dst + dy * dstStride;
        // With a factor of 1 across, the column sums already are the block sums.
        if (fx == 1) {
#pragma omp simd
            for (size_t e = 0; e < n; ++e) {
                out[e] = static_cast<T>(static_cast<float>(a[e]) * scale);
            }
        } else if (fx == 2) {
            for (size_t dx = 0; dx < dstWidth; ++dx) {
                const uint32_t* p = a + dx * 2 * ch;
                for (size_t c = 0; c < ch; ++c) {
                    out[dx * ch + c] = static_cast<T>(static_cast<float>(p[c] + p[ch + c]) * scale);
                }
            }
        } else {
            for (size_t dx = 0; dx < dstWidth; ++dx) {
                const uint32_t* p = a + dx * fx * ch;
                for (size_t c = 0; c < ch; ++c) {
                    uint32_t sum = 0;
                    for (size_t x = 0; x < fx; ++x) {
                        // Pixels are interleaved, so the next sample of channel c lies ch elements
                        // further on.
                        sum += p[x * ch + c];
                    }
                    out[dx * ch + c] = static_cast<T>(static_cast<float>(sum) * scale);
                }
            }
        }
    }
}

// 32-bit unsigned blocks: exact 64-bit sums and an exact truncating division, so that the mean
// keeps every bit (a copy stays a copy).
void wholeFactorU32(const unsigned int* src, size_t srcStride, unsigned int* dst, size_t dstStride,
                    size_t dstWidth, size_t dstHeight, size_t fx, size_t fy, int channels) {
    const size_t ch = static_cast<size_t>(channels);
    const size_t n = dstWidth * ch;
    const size_t span = n * fx;
    // Formed in 64 bits, like the sums. A block of up to 2^32 samples cannot overflow them, as
    // each sample is below 2^32.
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
                // With fx = fy = 1 this divides by 1 and returns the sample itself.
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
    // One reciprocal in single precision serves all blocks, so the mean is sum * scale, not a
    // division.
    const float scale = 1.0f / static_cast<float>(fx * fy);
    std::vector<float> acc(n);
    for (size_t dy = 0; dy < dstHeight; ++dy) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (size_t y = 0; y < fy; ++y) {
            const T* s = src + (dy * fy + y) * srcStride;
            for (size_t dx = 0; dx < dstWidth; ++dx) {
                const T* p = s + dx * fx * ch;
                // One accumulator per output element runs through all fy rows of its block. Float
                // addition depends on order, so swapping these loops or summing per row first
                // could change the low bits.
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
            // Results carry single precision for double images too, even at a factor of 1, where
            // the sample is rounded to float and widened again.
            out[e] = toElement<T>(acc[e] * scale);
        }
    }
}

// Chooses the summing method by element type and block size. Source rows and columns beyond
// dstHeight * fy and dstWidth * fx are not read.
template <class T>
void wholeFactor(const T* src, size_t srcStride, T* dst, size_t dstStride, size_t dstWidth,
                 size_t dstHeight, size_t fx, size_t fy, int channels) {
    if constexpr (std::is_same_v<T, unsigned int>) {
        wholeFactorU32(src, srcStride, dst, dstStride, dstWidth, dstHeight, fx, fy, channels);
    } else if constexpr (std::is_integral_v<T>) {
        // Largest sum a block can reach, formed in double so that the product cannot wrap. For
        // 16-bit elements the limit allows blocks of 256 pixels (65535 * 256 = 16776960), but not
        // 257; for 8-bit elements it allows 65793.
        const double maxSum = double(fx) * double(fy) * double(std::numeric_limits<T>::max());
        if (fx == 2 && fy == 2 && channels >= 1 && channels <= 4) {
            switch (channels) {
                case 1:
                    return halveIntegers<T, 1>(src, srcStride, dst, dstStride, dstWidth, dstHeight);
                case 2:
                    return halveIntegers<T, 2>(src, srcStride, dst, dstStride, dstWidth, dstHeight);
                case 3:
                    return halveIntegers<T, 3>(src, srcStride, dst, dstStride, dstWidth, dstHeight);
                // Only 4 can arrive here, since the surrounding test admits 1 to 4 channels.
                default:
                    return halveIntegers<T, 4>(src, srcStride, dst, dstStride, dstWidth, dstHeight);
            }
        }
        if (maxSum < kFloatExactLimit) {
            wholeFactorIntegerSmall(src, srcStride, dst, dstStride, dstWidth, dstHeight, fx, fy,
                                    channels);
        } else {
            // Sums may pass 2^24 here, so float rounding is part of the result and the order of
            // additions matters.
            wholeFactorFloat(src, srcStride, dst, dstStride, dstWidth, dstHeight, fx, fy, channels);
        }
    } else {
        wholeFactorFloat(src, srcStride, dst, dstStride, dstWidth, dstHeight, fx, fy, channels);
    }
}

// ---- linear path ----------------------------------------------------------------------------

template <class W>
struct LinearTap {
    // The tap table has one entry per output element, not per pixel, so the horizontal pass is a
    // flat loop without a channel loop.
    size_t index;  // source element index within the row
    W weight;      // weight of the right-hand neighbour
};

// One blended source sample: S[i] + (S[i + ch] - S[i]) * w with the difference signed and exact
// for the integer types; double sources are blended in double and rounded to float.
template <class T, class W>
inline W blend(const T* s, size_t i, size_t ch, W w) {
    if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short>) {
        // Taken in int because the right neighbour may be smaller: from 200 to 100 the difference
        // is -100, which unsigned arithmetic would wrap.
        const int diff = int(s[i + ch]) - int(s[i]);
        return static_cast<float>(s[i]) + static_cast<float>(diff) * w;
    } else if constexpr (std::is_same_v<T, unsigned int>) {
        // In double the difference of two 32-bit values is exact and keeps its sign.
        const double diff = double(s[i + ch]) - double(s[i]);
        return double(s[i]) + diff * w;
    } else if constexpr (std::is_same_v<T, double>) {
        return static_cast<float>(s[i] + (s[i + ch] - s[i]) * double(w));
    } else {
        return s[i] + (s[i + ch] - s[i]) * w;
    }
}

// Elements before blendEnd mix two neighbouring pixels. From blendEnd on, the taps sit on the last
// source column, where reading index + ch would run past the pixels of the row, so the sample is
// taken alone.
template <class T, class W>
void horizontalLinear(const T* s, const std::vector<LinearTap<W>>& taps, size_t blendEnd, size_t ch,
                      W* out) {
    const size_t n = taps.size();
    for (size_t e = 0; e < blendEnd; ++e) {
        out[e] = blend<T, W>(s, taps[e].index, ch, taps[e].weight);
    }
    for (size_t e = blendEnd; e < n; ++e) {
        out[e] = load<W>(s[taps[e].index]);
    }
}

// Area-style linear weight of output position d between source positions: (d + 1) - (s + 1) * inv,
// kept only when positive and reduced to its fractional part.
template <class W>
inline W linearWeight(size_t d, size_t s, W inv) {
    // Enlarging 3 columns to 4 has inv = 4/3. Positions 0 to 3 start from source columns 0, 0, 1
    // and 2, and the first three get weights 0, 2/3 and 1/3, so the row 0, 30, 60 becomes about 0,
    // 20, 40, 60.
    W w = static_cast<W>(d + 1) - static_cast<W>(s + 1) * inv;
    if (w <= W(0)) {
        return W(0);
    }
    // As s is the truncated d * scale, (s + 1) * inv lies above d and the weight stays below 1
    // except for rounding; dropping the whole part covers that case.
    return w - std::trunc(w);
}

// Interpolates between two columns and two rows. It runs when at least one side grows, so the
// other side may be shrinking, and there too only two neighbours are read per output position.
template <class T>
void linearPath(const T* src, size_t srcStride, size_t srcWidth, size_t srcHeight, T* dst,
                size_t dstStride, size_t dstWidth, size_t dstHeight, int channels) {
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
        // Truncation gives the left source column. The caller guarantees srcWidth >= 1, so
        // srcWidth - 1 below cannot wrap.
        size_t sx = static_cast<size_t>(static_cast<W>(dx) * scaleX);
        W w = linearWeight(dx, sx, invX);
        if (sx >= srcWidth - 1) {
            sx = srcWidth - 1;
            w = W(0);
            // Records the first output column that lands on the last source column. Source columns
            // do not decrease with dx, so all later ones land there too, and a single limit can
            // split the row into a blended and a copied part.
            if (xLimit == dstWidth) {
                xLimit = dx;
            }
        }
        for (size_t c = 0; c < ch; ++c) {
            taps[dx * ch + c] = {sx * ch + c, w};
        }
    }
    const size_t blendEnd = xLimit * ch;

    // Cache of two horizontally filtered source rows, the upper in rowA and the lower in rowB.
    // heldA and heldB must match the contents at all times, as they decide whether a row is
    // filtered again.
    std::vector<W> rowA(n), rowB(n);
    const size_t kNone = std::numeric_limits<size_t>::max();
    size_t heldA = kNone, heldB = kNone;  // source rows whose passes rowA and rowB hold
    for (size_t dy = 0; dy < dstHeight; ++dy) {
        size_t sy = static_cast<size_t>(static_cast<W>(dy) * scaleY);
        sy = std::min(sy, srcHeight - 1);  // float rounding must never reach past the last row
        const W wy = linearWeight(dy, sy, invY);
        // Without a vertical weight, or on the last source row, the lower row is the upper one
        // itself, so no row past the end is read.
        const size_t sy2 = (wy > W(0) && sy < srcHeight - 1) ? sy + 1 : sy;

        if (sy != heldA || sy2 != heldB) {
            // Moving down one source row turns the old lower row into the new upper one, so a swap
            // saves a pass. Going from 3 rows to 4, the pairs are (0,0), (0,1), (1,2) and (2,2),
            // and each source row is filtered just once.
            if (sy == heldB && heldB != kNone) {
                rowA.swap(rowB);
                heldA = heldB;
            } else if (sy != heldA) {
                horizontalLinear<T, W>(src + sy * srcStride, taps, blendEnd, ch, rowA.data());
                heldA = sy;
            }
            if (sy2 == sy) {
                // rowB is filled even though this output row does not use it: heldB is about to
                // name this source row, and a later swap relies on its contents.
                std::copy(rowA.begin(), rowA.end(), rowB.begin());
            } else {
                horizontalLinear<T, W>(src + sy2 * srcStride, taps, blendEnd, ch, rowB.data());
            }
            heldB = sy2;
        }

        T* out = dst + dy * dstStride;
        const W* a = rowA.data();
        const W* b = rowB.data();
        // Equal rows need no blending, so the upper row is converted directly.
        if (sy2 == sy) {
            for (size_t e = 0; e < n; ++e) {
                out[e] = toElement<T>(a[e]);
            }
        } else {
            for (size_t e = 0; e < n; ++e) {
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

// A positive kChannels fixes the inner loop count at compile time; 0 means that the count is taken
// from channels at run time. Results are added to acc, so the caller must clear it between source
// rows.
template <class T, class W, int kChannels>
inline void accumulateRow(const T* s, const std::vector<AreaTap<W>>& taps, int channels, W* acc) {
    const int ch = kChannels > 0 ? kChannels : channels;
    for (const AreaTap<W>& t : taps) {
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

// Averages the source area under each output pixel, counting partly covered columns and rows by
// their share. Neither side grows here, so an output pixel spans at least one source pixel each
// way, and the row loop can rely on a source row finishing at most one output row.
template <class T>
void areaPath(const T* src, size_t srcStride, size_t srcWidth, size_t srcHeight, T* dst,
              size_t dstStride, size_t dstWidth, size_t dstHeight, int channels) {
    using W = typename WorkType<T>::type;
    const size_t ch = static_cast<size_t>(channels);
    const size_t n = dstWidth * ch;
    // Geometry in the working precision: single for every type but 32-bit unsigned.
    const W scaleX = static_cast<W>(srcWidth) / static_cast<W>(dstWidth);
    const W scaleY = static_cast<W>(srcHeight) / static_cast<W>(dstHeight);
    // Reciprocal of the source area under one output pixel. It is folded into the column weights,
    // so the vertical stage multiplies by row shares only.
    const W scale = W(1) / (scaleX * scaleY);

    std::vector<AreaTap<W>> taps;
    taps.reserve(2 * srcWidth + 2);
    for (size_t dx = 0; dx < dstWidth; ++dx) {
        // Output column dx covers the source interval from a to b. For 5 columns to 2 the scale is
        // 2.5: column 0 takes source columns 0, 1 and half of 2, and column 1 takes the other half
        // of 2, then 3 and 4.
        const W a = static_cast<W>(dx) * scaleX;
        const W b = a + scaleX;
        const size_t first = static_cast<size_t>(a + W(1));
        const size_t last = static_cast<size_t>(b);
        // The column containing a contributes first - a. When a is a whole number this is 1, so
        // that column counts in full here and the loop below starts after it.
        if (static_cast<W>(first) > a && first - 1 < srcWidth) {
            taps.push_back({(first - 1) * ch, dx * ch, (static_cast<W>(first) - a) * scale});
        }
        for (size_t s = first; s < last && s < srcWidth; ++s) {
            taps.push_back({s * ch, dx * ch, scale});
        }
        // Rounding can leave b a sliver above a whole number; the tolerance keeps that from adding
        // a meaningless tap, and the bound on last keeps the read inside the row.
        if (static_cast<double>(b) - static_cast<double>(last) > kAreaRemainderTolerance &&
            last < srcWidth) {
            taps.push_back({last * ch, dx * ch, (b - static_cast<W>(last)) * scale});
        }
    }

    // acc holds the current source row after the horizontal stage; carry holds what earlier source
    // rows have given to the output row still open.
    std::vector<W> acc(n, W(0)), carry(n, W(0));
    size_t dy = 0;
    for (size_t sy = 0; sy < srcHeight && dy < dstHeight; ++sy) {
        const T* s = src + sy * srcStride;
        // The common channel counts get their own fixed-length inner loop; the others use the
        // run-time count.
        switch (channels) {
            case 1:
                accumulateRow<T, W, 1>(s, taps, channels, acc.data());
                break;
            case 2:
                accumulateRow<T, W, 2>(s, taps, channels, acc.data());
                break;
            case 3:
                accumulateRow<T, W, 3>(s, taps, channels, acc.data());
                break;
            default:
                accumulateRow<T, W, 0>(s, taps, channels, acc.data());
                break;
        }
        // Bottom edge of output row dy, measured in source rows.
        const W limit = static_cast<W>(dy + 1) * scaleY;
        // The output row is complete once this source row reaches that edge. The last source row
        // closes it regardless, because a limit rounded slightly above srcHeight would otherwise
        // leave the final output row unwritten.
        if (static_cast<W>(sy + 1) >= limit || sy == srcHeight - 1) {
            // Share of this source row that lies below the edge and belongs to the next output
            // row. For 5 rows to 2 the first edge is 2.5: source row 2 ends at 3, so beta is 0.5
            // and half goes to each side.
            const W beta = static_cast<W>(sy + 1) - limit;
            T* out = dst + dy * dstStride;
            // A negative beta can occur only on the last source row, and a tiny one is treated as
            // rounding; either way the whole row is used and nothing is carried over.
            if (beta < W(0) || std::fabs(static_cast<double>(beta)) < kAreaRemainderTolerance) {
                for (size_t e = 0; e < n; ++e) {
                    out[e] = toElement<T>(W(carry[e] + acc[e]));
                }
                std::fill(carry.begin(), carry.end(), W(0));
            } else {
                const W keep = W(1) - beta;
                for (size_t e = 0; e < n; ++e) {
                    out[e] = toElement<T>(W(acc[e] * keep + carry[e]));
                    // This must follow the output line above, which still needs the old carry; the
                    // new value opens the next output row.
                    carry[e] = acc[e] * beta;
                }
            }
            std::fill(acc.begin(), acc.end(), W(0));
            ++dy;
        } else {
            for (size_t e = 0; e < n; ++e) {
                // The source row lies entirely inside the open output row, so it is added at full
                // weight.
                carry[e] += acc[e];
            }
            std::fill(acc.begin(), acc.end(), W(0));
        }
    }
}

// ---- typed wrappers -------------------------------------------------------------------------

template <class T>
typed_image<T> resizeTyped(const typed_image<T>& image, size_t width, size_t height) {
    // Missing pixels or a zero size on either side give an empty image, not an error.
    if (image.data == nullptr || image.width == 0 || image.height == 0 || width == 0 ||
        height == 0) {
        return {};
    }
    typed_image<T> result(width, height, image.channels);
    resampleArea<T>(image.data, image.stride, image.width, image.height, result.data, result.stride,
                    width, height, image.channels);
    // The result is a newly made image, so the channel roles have to be passed on separately.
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
    // A very thin image can fit to nothing: 1000 x 1 in a 100 x 100 box becomes 0 x 0, and
    // resampleArea then returns without writing.
    fittedSize(image.width, image.height, maxWidth, maxHeight, w, h);
    typed_image<T> result(w, h, image.channels);
    resampleArea<T>(image.data, image.stride, image.width, image.height, result.data, result.stride,
                    w, h, image.channels);
    copyChannelRoles(image, result);
    return result;
}

// Only whole blocks count, so leftover columns on the right and rows at the bottom are dropped: 10
// x 7 with factor 3 uses 9 x 6 pixels and gives 3 x 2. An image smaller than one block gives an
// empty result.
template <class T>
typed_image<T> downscaleTyped(const typed_image<T>& image, int factor) {
    // factor <= 0 is tested before the casts, as a negative value would turn into a huge size_t.
    if (image.data == nullptr || factor <= 0 || image.width < size_t(factor) ||
        image.height < size_t(factor)) {
        return {};
    }
    const size_t f = static_cast<size_t>(factor);
    const size_t w = image.width / f;
    const size_t h = image.height / f;
    typed_image<T> result(w, h, image.channels);
    // The cropped size is an exact multiple of the result, so this call takes the block-mean path.
    resampleArea<T>(image.data, image.stride, w * f, h * f, result.data, result.stride, w, h,
                    image.channels);
    copyChannelRoles(image, result);
    return result;
}

// Calls op with the typed form of the image and wraps its result as an Image again. The operation
// has to accept all five element types; any other data type gives an empty image.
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

// Writes into a buffer supplied by the caller and does nothing for null pointers, zero sizes or a
// channel count below 1. Output rows are written while later source rows are still to be read, so
// the two buffers must not overlap.
template <class T>
void resampleArea(const T* src, size_t srcStride, size_t srcWidth, size_t srcHeight, T* dst,
                  size_t dstStride, size_t dstWidth, size_t dstHeight, int channels) {
    if (src == nullptr || dst == nullptr || channels <= 0 || srcWidth == 0 || srcHeight == 0 ||
        dstWidth == 0 || dstHeight == 0) {
        return;
    }
    // Equal sizes count as a factor of 1. An enlarged side cannot pass, because the remainder is
    // then the source size itself, which is not zero.
    if (srcWidth % dstWidth == 0 && srcHeight % dstHeight == 0) {
        wholeFactor(src, srcStride, dst, dstStride, dstWidth, dstHeight, srcWidth / dstWidth,
                    srcHeight / dstHeight, channels);
    } else if (srcHeight < dstHeight || srcWidth < dstWidth) {
        // One growing side is enough: 100 x 50 to 50 x 60 is interpolated on both axes.
        linearPath(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight,
                   channels);
    } else {
        // Reached only when neither side grows and at least one factor is not whole.
        areaPath(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight,
                 channels);
    }
}

// The template body is in this source, so the element types that other sources may use are
// instantiated here.
template void resampleArea<unsigned char>(const unsigned char*, size_t, size_t, size_t,
                                          unsigned char*, size_t, size_t, size_t, int);
template void resampleArea<unsigned short>(const unsigned short*, size_t, size_t, size_t,
                                           unsigned short*, size_t, size_t, size_t, int);
template void resampleArea<unsigned int>(const unsigned int*, size_t, size_t, size_t, unsigned int*,
                                         size_t, size_t, size_t, int);
template void resampleArea<float>(const float*, size_t, size_t, size_t, float*, size_t, size_t,
                                  size_t, int);
template void resampleArea<double>(const double*, size_t, size_t, size_t, double*, size_t, size_t,
                                   size_t, int);

// Finds the largest size, up to integer truncation, that keeps the aspect ratio inside the box
// without enlarging. A zero input gives 0 x 0.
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
    // Compares BH / H with BW / W without dividing. If the height is the tighter limit, the width
    // is derived from it first: 300 x 400 in a 200 x 200 box gives w = 60000 / 400 = 150 and h =
    // 400 * 150 / 300 = 200.
    if (BH * W < BW * H) {
        w = std::min(W, BH * W / H);
        // Computed from the truncated width, so it can end below the box height: 3 x 7 in a 5 x 5
        // box gives w = 15 / 7 = 2 and h = 14 / 3 = 4.
        h = H * w / W;
    } else {
        // The minimum with H is what prevents enlarging when the box is larger than the image.
        h = std::min(H, BW * H / W);
        w = W * h / H;
    }
    fitWidth = static_cast<size_t>(std::min(w, BW));
    fitHeight = static_cast<size_t>(std::min(h, BH));
}

// The typed entry points from here on only select the element type; sizes and empty input are
// handled in the shared templates.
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

// The generic lambda is compiled once for each element type that dispatch knows, and the result
// keeps the element type of the input.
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
