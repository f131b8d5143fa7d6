/*
 * Resamples images by nearest-neighbour, bilinear, bicubic and area methods, for 8-bit samples
 * and, in some cases, for 32-bit pixels or floats. Most kernels first work out which source
 * columns feed each output column, then reuse that table for every row; the 8-bit bilinear and
 * bicubic ones compute positions as they go and need no scratch memory. The float bicubic kernel
 * reads its weights from a shared table that is filled once on first use. Area resizing picks one
 * of three routines by size ratio, and resizeToFitAreaU8 wraps it for whole images. Strides count
 * elements of the pointer type, and the kernels expect source and destination not to overlap.
 */
#include "image/processing/resample_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "image/processing/internal/clamp_index.h"
#include "image/processing/internal/resampling_limits.h"
#include "image/processing/resize.h"

namespace orb {

namespace {

// One entry more than the number of steps, so that both k and kCubicTableSteps - k are valid
// indices over the full range 0 to kCubicTableSteps.
constexpr int kTableEntries = kCubicTableSteps + 1;
// Fixed-point unit of the enlarging area blend (10 bits) and the rounding of its final shift.
constexpr int kBlendUnit = 1024;
// The horizontal and the vertical blend each scale by 1024, hence 20 bits to remove, and 0x80000
// is half of that unit. The largest sum, 255 * 1024 * 1024 plus the rounding, is about 268 million
// and fits in int32_t.
constexpr int kBlendShift = 20;
constexpr int32_t kBlendRounding = 0x80000;
// Cubic convolution parameter of the 8-bit bicubic kernel.
constexpr double kBicubicA = -0.5;

// The tables have static storage and are filled under their once flags. Read them through
// cubicWeightTable() and cubicWeightTableF(), which make sure of the filling first.
CubicWeight<double> g_tableD[kTableEntries];
CubicWeight<float> g_tableF[kTableEntries];
std::once_flag g_onceD;
std::once_flag g_onceF;

// Stores cubic convolution weights for distance t (near) and t + 1 (far), with parameter -0.75,
// unlike the -0.5 of the 8-bit kernel, so the two bicubic resizers give different results. At t =
// 0 the weights are 1 and 0; at t = 0.5 they are 0.59375 and -0.09375, and the four taps add up to
// 1.
template <class R>
void fillTable(CubicWeight<R>* table) {
    for (int k = 0; k < kTableEntries; ++k) {
        const R t = R(k) / R(kCubicTableSteps);
        const R s = t + R(1);
        table[k].nearWeight = (R(1.25) * t - R(2.25)) * t * t + R(1);
        table[k].farWeight = ((R(-0.75) * s + R(3.75)) * s - R(6)) * s + R(3);
    }
}

// Scratch vector that reports failure instead of throwing.
template <class V>
bool tryResize(V& v, size_t n) {
    try {
        v.resize(n);
        return true;
    } catch (const std::bad_alloc&) {
        // Kernels allocate scratch through this helper before they write any output, so a failure
        // leaves the destination untouched.
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

inline unsigned char clampByte(double v) {
    // Truncate toward zero, then clamp.
    if (!(v > 0.0)) {
        return 0;
    }
    if (v >= 255.0) {
        return 255;
    }
    return static_cast<unsigned char>(v);
}

// Rounds halves up, so 2.5 becomes 3, and maps NaN and negative values to 0 before the cast.
inline unsigned char roundByte(float v) {
    const float r = v + 0.5f;
    if (!(r > 0.0f)) {
        return 0;
    }
    if (r >= 255.0f) {
        return 255;
    }
    return static_cast<unsigned char>(r);
}

// Centre-aligned source position of destination index i.
inline double centrePosition(uint64_t i, uint64_t srcSize, uint64_t dstSize) {
    // Halving 4 samples puts output 0 at 0.5 * 4 / 2 - 0.5 = 0.5, midway between samples 0 and 1.
    // Doubling 2 samples puts it at -0.25, so callers must use floor and clamp their taps.
    return (double(i) + 0.5) * double(srcSize) / double(dstSize) - 0.5;
}

// Bicubic weights (a = -0.5) of the taps at -1, 0, +1, +2 for fraction t.
inline void bicubicWeights(double t, double w[4]) {
    const double s = t + 1.0;
    const double u = 1.0 - t;
    const double a = kBicubicA;
    w[0] = ((a * s - 5.0 * a) * s + 8.0 * a) * s - 4.0 * a;
    w[1] = ((a + 2.0) * t - (a + 3.0)) * t * t + 1.0;
    w[2] = ((a + 2.0) * u - (a + 3.0)) * u * u + 1.0;
    // Taking the last weight as the remainder makes the four add up to 1, apart from rounding, so
    // flat areas keep their level. For t = 0.5 the weights are -0.0625, 0.5625, 0.5625 and
    // -0.0625.
    w[3] = 1.0 - w[0] - w[1] - w[2];
}

// ---- area resampling of 8-bit samples ----

bool areaEnlarge(const unsigned char* src, uint64_t srcStride, uint64_t srcWidth,
                 uint64_t srcHeight, unsigned char* dst, uint64_t dstStride, uint64_t dstWidth,
                 uint64_t dstHeight, size_t ch) {
    // Each output sample blends at most two columns and two rows. This also holds for an axis that
    // shrinks while the other grows: it is not averaged over its full span. Enlarging 100, 200 to
    // three samples gives 100, 150, 200.
    const float scaleX = float(srcWidth) / float(dstWidth);
    const float invX = float(dstWidth) / float(srcWidth);
    const float scaleY = float(srcHeight) / float(dstHeight);
    const float invY = float(dstHeight) / float(srcHeight);
    const size_t n = dstWidth * ch;
    struct Column {
        size_t offset;
        int32_t alpha;
    };
    std::vector<Column> columns;
    std::vector<int32_t> rowA, rowB;
    if (!tryResize(columns, n) || !tryResize(rowA, n) || !tryResize(rowB, n)) {
        return false;
    }
    auto fraction = [](uint64_t d, uint64_t s, float inv) {
        // Measures how far output cell d reaches past the end of source cell s, in output pixels;
        // zero or less means it lies wholly inside s. For 2 to 3 samples, cell 1 gives 2 - 1 * 1.5
        // = 0.5, an even blend.
        float f = float(d + 1) - float(s + 1) * inv;
        return f <= 0.0f ? 0.0f : f - std::trunc(f);
    };
    uint64_t xmax = dstWidth;
    for (uint64_t x = 0; x < dstWidth; ++x) {
        uint64_t sx = uint64_t(float(x) * scaleX);
        float fx = fraction(x, sx, invX);
        // The last source column has no right neighbour, so its weight is dropped. The source
        // column never decreases with x, so from xmax on every output column uses this last one.
        if (sx >= srcWidth - 1) {
            sx = srcWidth - 1;
            fx = 0.0f;
            if (xmax == dstWidth) {
                xmax = x;
            }
        }
        const int32_t alpha = int32_t(fx * kBlendUnit + 0.5f);
        for (size_t c = 0; c < ch; ++c) {
            columns[x * ch + c] = {sx * ch + c, alpha};
        }
    }
    const size_t blendEnd = xmax * ch;
    // Produces one horizontally blended row scaled by 1024. The loop is split at blendEnd because
    // reading s[o + ch] for the last column would run past the row.
    auto blendRow = [&](const unsigned char* s, int32_t* out) {
        for (size_t i = 0; i < blendEnd; ++i) {
            const size_t o = columns[i].offset;
            out[i] = int32_t(s[o]) * kBlendUnit +
                     (int32_t(s[o + ch]) - int32_t(s[o])) * columns[i].alpha;
        }
        for (size_t i = blendEnd; i < n; ++i) {
            out[i] = int32_t(s[columns[i].offset]) << 10;
        }
    };
    constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
    // Remember which source rows rowA and rowB hold, so that neighbouring output rows share the
    // horizontal work. kNone can't be equal to a row index here.
    uint64_t heldA = kNone, heldB = kNone;
    for (uint64_t y = 0; y < dstHeight; ++y) {
        uint64_t sy = std::min<uint64_t>(uint64_t(float(y) * scaleY), srcHeight - 1);
        const float fy = fraction(y, sy, invY);
        const int32_t wy = int32_t(fy * kBlendUnit + 0.5f);
        // The second row is used only if it has weight and exists; otherwise both names refer to
        // the same row and the vertical blend is skipped.
        const uint64_t sy2 = (wy > 0 && sy < srcHeight - 1) ? sy + 1 : sy;
        if (sy != heldA || sy2 != heldB) {
            if (sy == heldB) {
                // Moving down by one row makes the old lower row the new upper one. What the swap
                // leaves in rowB is stale, but it is always refilled just below.
                rowA.swap(rowB);
                heldA = heldB;
            } else if (sy != heldA) {
                blendRow(src + sy * srcStride, rowA.data());
                heldA = sy;
            }
            if (sy2 == sy) {
                // Keeps rowB in step with heldB, since a later output row may swap it into place
                // as its upper row.
                std::copy(rowA.begin(), rowA.end(), rowB.begin());
            } else {
                blendRow(src + sy2 * srcStride, rowB.data());
            }
            heldB = sy2;
        }
        unsigned char* out = dst + y * dstStride;
        if (sy2 == sy) {
            for (size_t i = 0; i < n; ++i) {
                out[i] = uint8_t((rowA[i] * kBlendUnit + kBlendRounding) >> kBlendShift);
            }
        } else {
            for (size_t i = 0; i < n; ++i) {
                out[i] =
                    uint8_t((rowA[i] * kBlendUnit + (rowB[i] - rowA[i]) * wy + kBlendRounding) >>
                            kBlendShift);
            }
        }
    }
    return true;
}

// Averages blocks of fx by fy samples and needs both factors to divide the source size exactly.
// Rows are first added up per source sample, then fx of those sums are combined per channel. The
// sums are integers, so float rounding enters just at the final scaling: 10, 20, 30 and 41 add up
// to 101, and 101 / 4 = 25.25 becomes 25.
bool areaWholeFactor(const unsigned char* src, uint64_t srcStride, unsigned char* dst,
                     uint64_t dstStride, uint64_t dstWidth, uint64_t dstHeight, uint64_t fx,
                     uint64_t fy, size_t ch) {
    const size_t n = dstWidth * ch;
    const size_t span = n * fx;
    const float inv = 1.0f / float(fx * fy);
    std::vector<uint64_t> acc;
    if (!tryResize(acc, span)) {
        return false;
    }
    for (uint64_t y = 0; y < dstHeight; ++y) {
        std::fill(acc.begin(), acc.end(), 0);
        for (uint64_t r = 0; r < fy; ++r) {
            const unsigned char* s = src + (y * fy + r) * srcStride;
            for (size_t i = 0; i < span; ++i) {
                acc[i] += s[i];
            }
        }
        unsigned char* out = dst + y * dstStride;
        for (uint64_t x = 0; x < dstWidth; ++x) {
            for (size_t c = 0; c < ch; ++c) {
                uint64_t sum = 0;
                for (uint64_t q = 0; q < fx; ++q) {
                    sum += acc[(x * fx + q) * ch + c];
                }
                out[x * ch + c] = roundByte(float(sum) * inv);
            }
        }
    }
    return true;
}

// Averages source pixels weighted by how much of each an output cell covers, for ratios that need
// not be whole. It relies on neither axis growing, so that one source row completes at most one
// output row. The taps carry the weights for the columns and already include the division by the
// cell area; the row loop then splits rows between neighbouring output rows.
bool areaCoverage(const unsigned char* src, uint64_t srcStride, uint64_t srcWidth,
                  uint64_t srcHeight, unsigned char* dst, uint64_t dstStride, uint64_t dstWidth,
                  uint64_t dstHeight, size_t ch) {
    const float scaleX = float(srcWidth) / float(dstWidth);
    const float scaleY = float(srcHeight) / float(dstHeight);
    const float norm = 1.0f / (scaleX * scaleY);
    struct Tap {
        size_t src;
        size_t dst;
        float weight;
    };
    const size_t n = dstWidth * ch;
    std::vector<Tap> taps;
    std::vector<float> row, sum;
    if (!tryResize(row, n) || !tryResize(sum, n)) {
        return false;
    }
    try {
        // Cells are at least one source pixel wide, so a source column is shared by at most two of
        // them.
        taps.reserve(2 * srcWidth + 2);
        for (uint64_t x = 0; x < dstWidth; ++x) {
            const float a = float(x) * scaleX;
            const float b = a + scaleX;
            // Index just past the pixel that contains the left edge a. For 3 to 2 columns the
            // scale is 1.5: cell 0 takes all of pixel 0 and half of pixel 1, and cell 1 takes the
            // other half and all of pixel 2.
            const uint64_t sx1 = uint64_t(a + 1.0f);
            const uint64_t sx2 = uint64_t(b);
            if (a < float(sx1) && sx1 - 1 < srcWidth) {
                taps.push_back({(sx1 - 1) * ch, x * ch, (float(sx1) - a) * norm});
            }
            for (uint64_t sx = sx1; sx < sx2 && sx < srcWidth; ++sx) {
                taps.push_back({sx * ch, x * ch, norm});
            }
            // Ignores a sliver that comes merely from float rounding of the right edge, and never
            // reads past the last column.
            if (b - float(sx2) > internal::kAreaRemainderTolerance && sx2 < srcWidth) {
                taps.push_back({sx2 * ch, x * ch, (b - float(sx2)) * norm});
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint64_t yd = 0;
    for (uint64_t r = 0; r < srcHeight && yd < dstHeight; ++r) {
        const unsigned char* s = src + r * srcStride;
        for (const Tap& t : taps) {
            for (size_t c = 0; c < ch; ++c) {
                row[t.dst + c] += float(s[t.src + c]) * t.weight;
            }
        }
        // The lower edge of the current output row, in source rows. Until it is reached, whole
        // rows pile up in sum.
        const float limit = float(yd + 1) * scaleY;
        // The last source row always completes the output row, even if rounding has put the edge
        // slightly below it.
        if (limit <= float(r + 1) || r == srcHeight - 1) {
            // The share of this source row that lies past the edge and so belongs to the next
            // output row. With a scale of 1.5, row 1 ends at 2 against an edge of 1.5, so half
            // goes to each side.
            const float beta = float(r + 1) - limit;
            unsigned char* out = dst + yd * dstStride;
            if (beta < 0.0f || std::fabs(double(beta)) < internal::kAreaRemainderTolerance) {
                for (size_t i = 0; i < n; ++i) {
                    out[i] = roundByte(sum[i] + row[i]);
                }
                std::fill(sum.begin(), sum.end(), 0.0f);
            } else {
                for (size_t i = 0; i < n; ++i) {
                    out[i] = roundByte(row[i] * (1.0f - beta) + sum[i]);
                    // Replaces the finished total with the leftover share, which starts off the
                    // next output row.
                    sum[i] = row[i] * beta;
                }
            }
            // The taps add into row, so it has to be zero before the next source row.
            std::fill(row.begin(), row.end(), 0.0f);
            ++yd;
        } else {
            for (size_t i = 0; i < n; ++i) {
                sum[i] += row[i];
            }
            std::fill(row.begin(), row.end(), 0.0f);
        }
    }
    return true;
}

}  // namespace

void initCubicWeightTable() {
    // call_once lets several threads ask for the table at the same time: one fills it and the
    // others wait until it is complete.
    std::call_once(g_onceD, [] { fillTable(g_tableD); });
}

void initCubicWeightTableF() {
    std::call_once(g_onceF, [] { fillTable(g_tableF); });
}

// Returns static storage with kTableEntries entries, which the caller must not free.
const CubicWeight<double>* cubicWeightTable() {
    initCubicWeightTable();
    return g_tableD;
}

const CubicWeight<float>* cubicWeightTableF() {
    initCubicWeightTableF();
    return g_tableF;
}

// Copies one source pixel per output pixel. Bad arguments or a failed allocation return without a
// report and leave the destination as it was.
void resizeNearestKernel(const unsigned char* src, uint64_t srcStride, uint64_t srcWidth,
                         uint64_t srcHeight, unsigned char* dst, uint64_t dstStride,
                         uint64_t dstWidth, uint64_t dstHeight, int channels) {
    if (src == nullptr || dst == nullptr || channels <= 0 || srcWidth == 0 || srcHeight == 0 ||
        dstWidth == 0 || dstHeight == 0) {
        return;
    }
    const size_t ch = size_t(channels);
    std::vector<uint64_t> columns;
    if (!tryResize(columns, dstWidth * ch)) {
        return;
    }
    auto pick = [](uint64_t i, uint64_t s, uint64_t d) {
        // Integer arithmetic keeps the choice exact. Reducing 4 to 2 picks 0 and 9 / 4 = 2;
        // enlarging 2 to 4 picks 0, 0, 1, 1. Sizes must not be zero, or the division fails and min
        // - 1 wraps around.
        uint64_t t = (2 * i * s + std::min(s, d) - 1) / (2 * d);
        return t >= s ? t - 1 : t;
    };
    for (uint64_t x = 0; x < dstWidth; ++x) {
        const uint64_t sx = pick(x, srcWidth, dstWidth);
        for (size_t c = 0; c < ch; ++c) {
            // Offsets are stored per byte, channel included, so the copy loop is the same for any
            // channel count.
            columns[x * ch + c] = sx * ch + c;
        }
    }
    const size_t n = dstWidth * ch;
    for (uint64_t y = 0; y < dstHeight; ++y) {
        const unsigned char* s = src + pick(y, srcHeight, dstHeight) * srcStride;
        unsigned char* out = dst + y * dstStride;
        for (size_t i = 0; i < n; ++i) {
            out[i] = s[columns[i]];
        }
    }
}

// Moves whole 32-bit elements, and its strides count such elements rather than bytes. Negative
// strides are rejected because the conversion to size_t below would turn them into huge offsets.
void resizeNearestKernelInt(const uint32_t* src, int32_t srcStride, int32_t srcWidth,
                            int32_t srcHeight, uint32_t* dst, int32_t dstStride, int32_t dstWidth,
                            int32_t dstHeight) {
    if (src == nullptr || dst == nullptr || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 ||
        dstHeight <= 0 || srcStride < 0 || dstStride < 0) {
        return;
    }
    std::vector<int32_t> columns;
    if (!tryResize(columns, size_t(dstWidth))) {
        return;
    }
    // 64-bit intermediates: 2 * i * s overflows 32 bits for sizes above 32767.
    auto pick = [](int64_t i, int64_t s, int64_t d) {
        int64_t t = (2 * i * s + std::min(s, d) - 1) / (2 * d);
        return int32_t(t >= s ? t - 1 : t);
    };
    for (int32_t x = 0; x < dstWidth; ++x) {
        columns[size_t(x)] = pick(x, srcWidth, dstWidth);
    }
    for (int32_t y = 0; y < dstHeight; ++y) {
        const uint32_t* s = src + size_t(pick(y, srcHeight, dstHeight)) * size_t(srcStride);
        uint32_t* out = dst + size_t(y) * size_t(dstStride);
        for (int32_t x = 0; x < dstWidth; ++x) {
            out[x] = s[columns[size_t(x)]];
        }
    }
}

// Blends the two nearest rows and columns around each centre-aligned position. However strong the
// reduction, no more than four pixels contribute to a result, so source pixels in between are
// skipped.
void resizeBilinearKernel(const unsigned char* src, uint64_t srcStride, uint64_t srcWidth,
                          uint64_t srcHeight, unsigned char* dst, uint64_t dstStride,
                          uint64_t dstWidth, uint64_t dstHeight, int channels) {
    if (src == nullptr || dst == nullptr || channels <= 0 || srcWidth == 0 || srcHeight == 0 ||
        dstWidth == 0 || dstHeight == 0) {
        return;
    }
    const size_t ch = size_t(channels);
    for (uint64_t y = 0; y < dstHeight; ++y) {
        const double fy = centrePosition(y, srcHeight, dstHeight);
        const double fy0 = std::floor(fy);
        // The weight comes from the unclamped position and both rows are clamped separately, so
        // beyond an edge the two taps can meet on the same row and the weight no longer matters.
        const double wy = fy - fy0;
        const uint64_t y0 = internal::clampIndex(int64_t(fy0), srcHeight);
        const uint64_t y1 = internal::clampIndex(int64_t(fy0) + 1, srcHeight);
        const unsigned char* r0 = src + y0 * srcStride;
        const unsigned char* r1 = src + y1 * srcStride;
        unsigned char* out = dst + y * dstStride;
        for (uint64_t x = 0; x < dstWidth; ++x) {
            const double fx = centrePosition(x, srcWidth, dstWidth);
            const double fx0 = std::floor(fx);
            const double wx = fx - fx0;
            const size_t x0 = internal::clampIndex(int64_t(fx0), srcWidth) * ch;
            const size_t x1 = internal::clampIndex(int64_t(fx0) + 1, srcWidth) * ch;
            for (size_t c = 0; c < ch; ++c) {
                const double v = (1.0 - wy) * ((1.0 - wx) * r0[x0 + c] + wx * r0[x1 + c]) +
                                 wy * ((1.0 - wx) * r1[x0 + c] + wx * r1[x1 + c]);
                // The blend is truncated, not rounded: 125.75 is stored as 125.
                out[x * ch + c] = clampByte(v);
            }
        }
    }
}

// Weighs a 4 by 4 neighbourhood around each centre-aligned position, filtering along the rows
// first and then down the columns.
void resizeBicubicKernel(const unsigned char* src, uint64_t srcStride, uint64_t srcWidth,
                         uint64_t srcHeight, unsigned char* dst, uint64_t dstStride,
                         uint64_t dstWidth, uint64_t dstHeight, int channels) {
    if (src == nullptr || dst == nullptr || channels <= 0 || srcWidth == 0 || srcHeight == 0 ||
        dstWidth == 0 || dstHeight == 0) {
        return;
    }
    const size_t ch = size_t(channels);
    for (uint64_t y = 0; y < dstHeight; ++y) {
        const double fy = centrePosition(y, srcHeight, dstHeight);
        const double iy = std::floor(fy);
        double wy[4];
        bicubicWeights(fy - iy, wy);
        const unsigned char* rows[4];
        for (int r = 0; r < 4; ++r) {
            // r - 1 shifts the loop index to the tap offsets -1 to +2 that bicubicWeights assumes.
            rows[r] = src + internal::clampIndex(int64_t(iy) + r - 1, srcHeight) * srcStride;
        }
        unsigned char* out = dst + y * dstStride;
        for (uint64_t x = 0; x < dstWidth; ++x) {
            const double fx = centrePosition(x, srcWidth, dstWidth);
            const double ix = std::floor(fx);
            double wx[4];
            bicubicWeights(fx - ix, wx);
            size_t cols[4];
            for (int q = 0; q < 4; ++q) {
                cols[q] = internal::clampIndex(int64_t(ix) + q - 1, srcWidth) * ch;
            }
            for (size_t c = 0; c < ch; ++c) {
                double v = 0.0;
                for (int r = 0; r < 4; ++r) {
                    double h = 0.0;
                    for (int q = 0; q < 4; ++q) {
                        h += wx[q] * rows[r][cols[q] + c];
                    }
                    v += wy[r] * h;
                }
                // Negative outer weights can push the sum out of range, so the clamp is needed: 0,
                // 255, 255, 0 at the midpoint gives 1.125 * 255, about 287, which is stored as
                // 255.
                out[x * ch + c] = clampByte(v);
            }
        }
    }
}

// Filters rows horizontally into four reusable buffers, then combines them vertically. Rows are
// packed without padding, positions are x * scale without the half-pixel shift of the 8-bit
// kernels, and results are not clamped, so they may overshoot the source range.
void resizeBicubicFloat(const float* src, int32_t srcWidth, int32_t srcHeight, float* dst,
                        int32_t dstWidth, int32_t dstHeight) {
    if (src == nullptr || dst == nullptr || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 ||
        dstHeight <= 0) {
        return;
    }
    const CubicWeight<float>* table = cubicWeightTableF();
    const float scaleX = float(srcWidth) / float(dstWidth);
    const float scaleY = float(srcHeight) / float(dstHeight);
    // Integer part clamped into [-2, size] and the fraction in 1/1024 steps, rounded.
    auto split = [](float p, int32_t size, int32_t& i, int32_t& k) {
        i = std::clamp(int32_t(p), int32_t(-2), size);
        // Rounding can reach kCubicTableSteps itself, which is still a valid table index.
        k = int32_t((p - float(i)) * float(kCubicTableSteps) + 0.5f);
        k = std::clamp(k, 0, kCubicTableSteps);
    };
    struct Column {
        int32_t taps[4];
        int32_t k;
    };
    std::vector<Column> columns;
    std::vector<float> buffers;
    const size_t w = size_t(dstWidth);
    if (!tryResize(columns, w) || !tryResize(buffers, 4 * w)) {
        return;
    }
    for (int32_t x = 0; x < dstWidth; ++x) {
        int32_t sx, k;
        split(float(x) * scaleX, srcWidth, sx, k);
        Column& col = columns[size_t(x)];
        // Taps outside the row repeat the nearest edge sample.
        for (int q = 0; q < 4; ++q) {
            col.taps[q] = std::clamp(sx + q - 1, 0, srcWidth - 1);
        }
        col.k = k;
    }
    auto filterRow = [&](int32_t r, float* out) {
        const float* s = src + size_t(r) * size_t(srcWidth);
        for (size_t x = 0; x < w; ++x) {
            const Column& col = columns[x];
            const CubicWeight<float>& lo = table[col.k];
            // The right-hand taps lie at distances 1 - t and 2 - t, so the same table read from
            // its other end supplies their weights.
            const CubicWeight<float>& hi = table[kCubicTableSteps - col.k];
            out[x] = s[col.taps[0]] * lo.farWeight + s[col.taps[1]] * lo.nearWeight +
                     s[col.taps[2]] * hi.nearWeight + s[col.taps[3]] * hi.farWeight;
        }
    };
    // Four buffers keyed by the (clamped) source row they hold, reused between output rows.
    int32_t held[4] = {-1, -1, -1, -1};
    float* slot[4] = {buffers.data(), buffers.data() + w, buffers.data() + 2 * w,
                      buffers.data() + 3 * w};
    for (int32_t y = 0; y < dstHeight; ++y) {
        int32_t sy, ky;
        split(float(y) * scaleY, srcHeight, sy, ky);
        int32_t rows[4];
        for (int r = 0; r < 4; ++r) {
            rows[r] = std::clamp(sy + r - 1, 0, srcHeight - 1);
        }
        const float* b[4];
        for (int r = 0; r < 4; ++r) {
            int found = -1;
            for (int k = 0; k < 4; ++k) {
                if (held[k] == rows[r]) {
                    found = k;
                }
            }
            if (found < 0) {
                for (int k = 0; k < 4 && found < 0; ++k) {
                    // Reuses a buffer whose row is not needed for this output row, so the pointers
                    // already stored in b stay valid. One always exists: the row being fetched is
                    // missing, so at most three of the four buffers hold needed rows.
                    if (std::find(rows, rows + 4, held[k]) == rows + 4) {
                        found = k;
                    }
                }
                filterRow(rows[r], slot[found]);
                held[found] = rows[r];
            }
            b[r] = slot[found];
        }
        const CubicWeight<float>& lo = table[ky];
        const CubicWeight<float>& hi = table[kCubicTableSteps - ky];
        float* out = dst + size_t(y) * w;
        for (size_t x = 0; x < w; ++x) {
            out[x] = b[0][x] * lo.farWeight + b[1][x] * lo.nearWeight + b[2][x] * hi.nearWeight +
                     b[3][x] * hi.farWeight;
        }
    }
}

// Checks the arguments and picks a routine by size ratio. From 100 by 60, a target of 50 by 30
// uses whole blocks, 40 by 30 uses partial coverage because 100 / 40 is not whole, and 50 by 80
// uses the enlarging blend because the height grows. Equal sizes count as 1 by 1 blocks and amount
// to a copy.
bool resizeAreaU8(const unsigned char* src, uint64_t srcStride, uint64_t srcWidth,
                  uint64_t srcHeight, unsigned char* dst, uint64_t dstStride, uint64_t dstWidth,
                  uint64_t dstHeight, int channels) {
    if (src == nullptr || dst == nullptr || channels <= 0 || srcWidth == 0 || srcHeight == 0 ||
        dstWidth == 0 || dstHeight == 0) {
        return false;
    }
    const size_t ch = size_t(channels);
    if (srcHeight < dstHeight || srcWidth < dstWidth) {
        return areaEnlarge(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight,
                           ch);
    }
    if (srcWidth % dstWidth == 0 && srcHeight % dstHeight == 0) {
        return areaWholeFactor(src, srcStride, dst, dstStride, dstWidth, dstHeight,
                               srcWidth / dstWidth, srcHeight / dstHeight, ch);
    }
    return areaCoverage(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight,
                        ch);
}

// An empty image or a zero limit gives an empty result, while a failed resampling throws, so
// callers can tell the two apart.
typed_image<unsigned char> resizeToFitAreaU8(const typed_image<unsigned char>& image,
                                             size_t maxWidth, size_t maxHeight) {
    if (image.data == nullptr || image.width == 0 || image.height == 0 || maxWidth == 0 ||
        maxHeight == 0) {
        return {};
    }
    size_t w = 0, h = 0;
    fittedSize(image.width, image.height, maxWidth, maxHeight, w, h);
    typed_image<unsigned char> result(w, h, image.channels);
    // With valid sizes and at least one channel only the scratch allocation can fail; an unfilled
    // result must not pass for the resampled image. Zero channels leave nothing to resample.
    if (image.channels > 0 && !resizeAreaU8(image.data, image.stride, image.width, image.height,
                                            result.data, result.stride, w, h, image.channels)) {
        throw std::bad_alloc();
    }
    // The result was built from its size and channel count alone, so the channel roles are carried
    // over in a step of their own.
    copyChannelRoles(image, result);
    return result;
}

}  // namespace orb
