/*
 * Smooths images with an edge-preserving filter: each output pixel is a weighted mean over a disc
 * of neighbours, and a neighbour counts less the farther away it lies and the more its value
 * differs. Both the float and the 8-bit entry point first clean their parameters, derive a radius
 * and make a copy with replicated borders, so the tap loops need no bounds tests. Neighbours are
 * then reached through precomputed offsets, which are valid only for the row length of that copy.
 * The float path finds the value range first, interpolates its range weights from a table and
 * splits the rows among OpenMP threads; the 8-bit path looks up exact weights by integer
 * difference on the calling thread.
 */
#include "image/bilateral.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "image/vector_paths.h"

#if defined(__SSE2__)
#include <emmintrin.h>
// The four-pixel path needs nothing beyond SSE2; without it the one-channel filter is compiled as
// the scalar loop alone.
#define ORB_BILATERAL_SSE 1
#endif

namespace {

// Range bins per channel of the single-precision filter's range table.
constexpr int kRangeBinsPerChannel = 4096;
// Smallest value range of the table (the single-precision epsilon), so a constant image still
// gets finite weights.
constexpr float kMinimumRange = 1.1920929e-7f;

// Largest radius: twice it plus one still fits an int, so the tap loops cannot overflow. Radii
// anywhere near it fail earlier, when the padded copy cannot be allocated.
constexpr int kMaxRadius = std::numeric_limits<int>::max() / 2 - 1;

float sanitiseSigma(float sigma) { return sigma > 0.0f ? sigma : 1.0f; }

// Elements of the padded copy of a width × height image of `channels` samples per pixel with a
// border of `radius`; std::bad_alloc when the count does not fit in memory at all.
size_t paddedElements(size_t width, size_t height, int radius, size_t channels,
                      size_t elementSize) {
    // Widened before doubling, so the multiplication is done in size_t and not in int.
    const size_t border = 2 * static_cast<size_t>(radius);
    size_t w = 0, h = 0, n = 0, bytes = 0;
    // The chain stops at the first step that overflows. The last test caps the byte count at the
    // ptrdiff_t maximum, because the taps address the copy with signed offsets.
    if (__builtin_add_overflow(width, border, &w) || __builtin_add_overflow(height, border, &h) ||
        __builtin_mul_overflow(w, h, &n) || __builtin_mul_overflow(n, channels, &n) ||
        __builtin_mul_overflow(n, elementSize, &bytes) ||
        bytes > static_cast<size_t>(std::numeric_limits<ptrdiff_t>::max())) {
        throw std::bad_alloc();
    }
    return n;
}

// Whether the filters have work: one or three channels, both buffers and a non-empty image.
bool bilateralApplies(const void* src, const void* dst, size_t width, size_t height,
                      int channels) {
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
    // The size check runs here, before any memory is touched. If the unsigned sums above wrapped,
    // this throws and their values are never used.
    std::vector<T> padded(paddedElements(width, height, radius, channels, sizeof(T)));
    // Strides are counted in elements by the callers but in bytes by padReplicate, hence the
    // sizeof factors.
    padReplicate(src, srcStride * sizeof(T), width, height, padded.data(), paddedRow * sizeof(T),
                 paddedWidth, paddedHeight, border, border, channels * sizeof(T));
    return padded;
}

// One spatial tap: its weight and its offset (in elements) inside the padded copy.
struct SpatialTaps {
    // Parallel arrays: entry k of both describes the same tap, so they must grow together.
    std::vector<float> weight;
    std::vector<ptrdiff_t> offset;
};

// Lists the taps of a disc, row by row from the top. With radius 1 the four corners lie at
// distance 1.41 and are left out, which leaves five taps; the centre has weight exp(0) = 1. For a
// padded row of 30 elements and 3 channels, the tap dy = -1, dx = 2 has offset -30 + 6 = -24.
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

// Rows [y0, y1) of the one-channel filter over the padded copy, plain loop. Lookups outside the
// table (NaN or infinite differences) drop the tap.
void filterRowsOneChannel(const float* padded, size_t paddedRow, int radius, float* dst,
                          size_t dstStride, size_t width, size_t y0, size_t y1,
                          const SpatialTaps& taps, const float* table, const float* slope,
                          float scale, float limit, bool vector) {
    const size_t count = taps.weight.size();
    const float* sw = taps.weight.data();
    const ptrdiff_t* ofs = taps.offset.data();
    for (size_t y = y0; y < y1; ++y) {
        // Skips the border rows above and the border pixels on the left, so x = 0 is the first
        // real pixel and each tap offset stays inside the copy.
        const float* centre = padded + (y + radius) * paddedRow + radius;
        float* out = dst + y * dstStride;
        size_t x = 0;
#ifdef ORB_BILATERAL_SSE
        if (vector) {
            // Clearing the sign bit gives the absolute value of each lane.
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
                    // An ordered comparison is false for NaN, so lanes with NaN or infinite
                    // differences get an all-zero mask.
                    const __m128 inside = _mm_cmplt_ps(a, vLimit);
                    // Must precede the conversion to integers: masked lanes become 0 and read
                    // table entry 0 instead of an index outside the table.
                    a = _mm_and_ps(a, inside);
                    const __m128i i = _mm_cvttps_epi32(a);
                    const __m128 f = _mm_sub_ps(a, _mm_cvtepi32_ps(i));
                    // SSE2 has no gather instruction, so the four indices go through memory and
                    // the table entries are fetched one at a time.
                    _mm_store_si128(reinterpret_cast<__m128i*>(idx), i);
                    const __m128 t0 =
                        _mm_setr_ps(table[idx[0]], table[idx[1]], table[idx[2]], table[idx[3]]);
                    const __m128 d =
                        _mm_setr_ps(slope[idx[0]], slope[idx[1]], slope[idx[2]], slope[idx[3]]);
                    __m128 w = _mm_mul_ps(_mm_set1_ps(sw[k]), _mm_add_ps(t0, _mm_mul_ps(f, d)));
                    w = _mm_and_ps(w, inside);
                    // Zeroing the weight is not enough: NaN or infinity times 0 is NaN and would
                    // spoil the whole sum, so the value is masked as well.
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
        // Finishes what the vector loop left: for width 10 it handles pixels 8 and 9. Without the
        // vector path it starts at 0 and does the whole row.
        for (; x < width; ++x) {
            const float* p = centre + x;
            const float c = *p;
            float sum = 0.0f, wsum = 0.0f;
            for (size_t k = 0; k < count; ++k) {
                const float v = p[ofs[k]];
                float a = std::fabs(v - c) * scale;
                // Written as a negated "less than" so that a NaN difference is dropped too; a >=
                // limit would let it through to the index conversion.
                if (!(a < limit)) {
                    continue;
                }
                // Linear interpolation between bins: a = 2.25 gives i = 2 and a remainder of 0.25,
                // so the range weight is table[2] + 0.25 * slope[2], a quarter of the way to
                // table[3].
                const int i = static_cast<int>(a);
                a -= static_cast<float>(i);
                const float w = sw[k] * (table[i] + a * slope[i]);
                sum += v * w;
                wsum += w;
            }
            // When the centre itself is NaN or infinite, every tap was dropped and 0 / 0 makes the
            // output NaN.
            out[x] = sum / wsum;
        }
    }
}

// Three interleaved channels share one weight per tap, looked up by the sum of their absolute
// differences. The channels are thus averaged over the same neighbours in the same proportions,
// and an edge in one of them holds back all three.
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
                // A NaN or infinite difference in one channel carries into the sum, so the test
                // below drops the tap for all channels.
                const double diff = double(std::fabs(q[0] - c0)) + std::fabs(q[1] - c1) +
                                    std::fabs(q[2] - c2);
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

// Places the image at (left, top) of the destination and fills the rest with the nearest edge
// pixel. It works on whole pixels of bytesPerPixel bytes, so it serves any element type and
// channel count.
void padReplicate(const void* src, size_t srcStrideBytes, size_t width, size_t height, void* dst,
                  size_t dstStrideBytes, size_t dstWidth, size_t dstHeight, size_t top,
                  size_t left, size_t bytesPerPixel) {
    if (src == nullptr || dst == nullptr || width == 0 || height == 0 || bytesPerPixel == 0) {
        return;
    }
    const auto* s = static_cast<const unsigned char*>(src);
    auto* d = static_cast<unsigned char*>(dst);
    const size_t bpp = bytesPerPixel;
    // Clipped to the destination: columns [begin, end) take image pixels, those before and after
    // take the border. If left reaches dstWidth, both are equal and the row is all border.
    const size_t begin = std::min(left, dstWidth);
    const size_t end = std::min(left + width, dstWidth);
    for (size_t j = 0; j < dstHeight; ++j) {
        // With top = 2 and height = 3, destination rows 0 to 6 read source rows 0, 0, 0, 1, 2, 2,
        // 2.
        const size_t sy = j < top ? 0 : std::min(j - top, height - 1);
        const unsigned char* srow = s + sy * srcStrideBytes;
        unsigned char* drow = d + j * dstStrideBytes;
        // A row that already lies in its place is not copied, and memmove allows source and
        // destination ranges to overlap.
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

// The source is last read when the padded copy is made, before the first write to dst, so both may
// be the same buffer. Arguments that bilateralApplies rejects leave dst untouched.
void bilateralFilter(const float* src, size_t srcStride, float* dst, size_t dstStride,
                     size_t width, size_t height, float sigmaColor, float sigmaSpace,
                     int channels, int diameter) {
    if (!bilateralApplies(src, dst, width, height, channels)) {
        return;
    }
    sigmaColor = sanitiseSigma(sigmaColor);
    sigmaSpace = sanitiseSigma(sigmaSpace);
    const int radius = bilateralRadius(sigmaSpace, diameter);
    const size_t ch = static_cast<size_t>(channels);

    // Value range over the finite samples: a NaN or infinite sample would make it meaningless.
    double lo = std::numeric_limits<double>::infinity();
    // Starting inverted lets the first finite sample set both ends.
    double hi = -lo;
    for (size_t y = 0; y < height; ++y) {
        const float* row = src + y * srcStride;
        for (size_t i = 0; i < width * ch; ++i) {
            const double v = row[i];
            if (std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    }
    // Still inverted means that no sample was finite; an empty range at 0 keeps the table
    // computable.
    if (lo > hi) {
        lo = hi = 0.0;
    }

    size_t paddedRow = 0;
    const std::vector<float> padded =
        replicatedCopy(src, srcStride, width, height, radius, ch, paddedRow);

    // Must follow the copy, which sets paddedRow.
    const SpatialTaps taps = floatTaps(radius, sigmaSpace, paddedRow, channels);

    // The three-channel difference is a sum that can reach three times the value range, so bins
    // and range both grow with the channel count and a bin keeps its width. For samples from 0 to
    // 1 the scale is 4096 either way, and a difference of 0.5 falls on bin 2048.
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
    // The weights fall with distance, so once one has underflowed to 0 the rest stay at their
    // initial 0 and exp is no longer called. Starting at 1 makes sure entry 0 is computed.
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
    // Lookups use entries i and i + 1 with i = ⌊α⌋, so α must stay below bins + 1.
    const float limit = static_cast<float>(bins + 1);
    // Read once before the threads start, so all rows take the same path.
    const bool vector = filterVectorPathsEnabled();

    // Small images stay on the calling thread: starting the team would cost more than the work.
    constexpr size_t kMinParallelPixels = 4096;
#pragma omp parallel if (width * height >= kMinParallelPixels)
    {
        // Each thread takes a block of rows, rounded up: 10 rows on 4 threads give 0–3, 3–6, 6–9
        // and 9–10, ends excluded. The clamps leave surplus threads an empty range. No locking is
        // needed, since the copy and tables are only read and no two threads write the same output
        // row. The buffers are allocated before the region because an exception must not leave it.
        const size_t threads = static_cast<size_t>(omp_get_num_threads());
        const size_t t = static_cast<size_t>(omp_get_thread_num());
        const size_t block = (height + threads - 1) / threads;
        const size_t y0 = std::min(height, t * block);
        const size_t y1 = std::min(height, y0 + block);
        if (channels == 1) {
            filterRowsOneChannel(padded.data(), paddedRow, radius, dst, dstStride, width, y0, y1,
                                 taps, table.data(), slope.data(), scale, limit, vector);
        } else {
            filterRowsThreeChannels(padded.data(), paddedRow, radius, dst, dstStride, width, y0,
                                    y1, taps, table.data(), slope.data(), scale, limit);
        }
    }
}

// Integer differences allow an exact weight table, with no value range to find and no
// interpolation. As in the float filter, dst is first written after the source has been copied.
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
    // The largest index is 255 per channel, so 765 for three channels, within the 768 entries.
    std::vector<float> rangeWeight(ch * 256);
    for (size_t i = 0; i < rangeWeight.size(); ++i) {
        rangeWeight[i] = static_cast<float>(std::exp(double(i) * double(i) * colorCoefficient));
    }
    std::vector<float> sw;
    std::vector<ptrdiff_t> ofs;
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const int d2 = dx * dx + dy * dy;
            // Compares squared integers, so points exactly on the circle are kept without any
            // rounding of a root.
            if (d2 > radius * radius) {
                continue;
            }
            sw.push_back(static_cast<float>(std::exp(d2 * spaceCoefficient)));
            ofs.push_back(dy * static_cast<ptrdiff_t>(paddedRow) + dx * channels);
        }
    }
    for (size_t y = 0; y < height; ++y) {
        const unsigned char* centre = padded.data() + (y + radius) * paddedRow + radius * ch;
        unsigned char* out = dst + y * dstStride;
        for (size_t x = 0; x < width; ++x) {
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
                // Adding 0.5 before truncating rounds to nearest: 99.6 becomes 100. A weighted
                // mean of bytes stays within 0 to 255, so the narrowing does not wrap, and the
                // centre tap's weight of 1 keeps wsum above zero.
                out[x] = static_cast<unsigned char>(static_cast<int>(sum / wsum + 0.5f));
            } else {
                const int c0 = p[0], c1 = p[1], c2 = p[2];
                float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, wsum = 0.0f;
                for (size_t k = 0; k < sw.size(); ++k) {
                    const unsigned char* q = p + ofs[k];
                    // For the pixels (13, 18, 30) and (10, 20, 30) this is 3 + 2 + 0 = 5, and
                    // rangeWeight[5] then applies to all three channels.
                    const int diff = std::abs(q[0] - c0) + std::abs(q[1] - c1) + std::abs(q[2] - c2);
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
