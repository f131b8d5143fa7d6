/*
 * Halves images and their pixel origins with a 5 x 5 binomial filter, one pyramid level per call.
 * Each source row is filtered horizontally once into a ring of five sum rows, and each output row
 * then combines the five ring rows around its centre, with a zero row standing in for rows outside
 * the image. The single-channel region reduction divides by a fixed kernel sum, so pixels near the
 * border fade toward zero. The weighted reduction divides by the weight actually collected, so
 * borders and gaps keep their level.
 */
#include "image/region_pyramid.h"

#include <cstdlib>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "image/pyramid_reduce.h"

namespace {

// Five consecutive level rows get five different slots, also below zero, where % alone would give
// a negative index: for r = -2, -2 % 5 is -2, plus 5 is 3, so slot 3, next to slot 4 for r = -1.
size_t ringSlot(int64_t r) {
    return static_cast<size_t>(((r % 5) + 5) % 5);
}

// The rows must arrive in top-to-bottom order, since the taps 1, 4, 6, 4, 1 are tied to their
// positions.
template <class S>
inline S combineRows(const S* const rows[5], size_t e) {
    return rows[0][e] + S(4) * rows[1][e] + S(6) * rows[2][e] + S(4) * rows[3][e] + rows[4][e];
}

// The scratch block comes from malloc, so the unique_ptr has to release it with free instead of
// delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// The region reduction's final normalisation of a 5 x 5 sum.
template <class L, class S>
inline L normalise(S total) {
    if constexpr (std::is_floating_point_v<S>) {
        return static_cast<L>(total * S(kInverseKernelSum));
    } else {
        // A total of -300 gives -1 here, while an arithmetic shift by 8 would give -2.
        return static_cast<L>(total / S(256));  // signed, truncating toward zero
    }
}

// Horizontal pass of the weighted reduction: for output column i the c channel sums of
// tap * weight * value and, in slot c, the sum of tap * weight.
template <class L, class S>
void filterRowWeighted(const L* src, const L* weight, size_t width, int channels, int64_t start,
                       size_t outWidth, S* out) {
    const size_t k1 = static_cast<size_t>(channels) + 1;
    const int64_t w = static_cast<int64_t>(width);
    for (size_t i = 0; i < outWidth; ++i) {
        S* o = out + i * k1;
        for (size_t k = 0; k < k1; ++k) {
            o[k] = S(0);
        }
        const int64_t centre = start + 2 * static_cast<int64_t>(i);
        for (int d = 0; d < 5; ++d) {
            const int64_t xs = centre - 2 + d;
            // A tap outside the row adds neither value nor weight, so the later division does not
            // darken the border.
            if (xs < 0 || xs >= w) {
                continue;
            }
            const size_t x = static_cast<size_t>(xs);
            if (weight[x] == L(0)) {
                continue;  // no data: its value may be anything, even NaN
            }
            const S tw = S(kBinomialTaps[d]) * S(weight[x]);
            const L* p = src + x * static_cast<size_t>(channels);
            for (int k = 0; k < channels; ++k) {
                o[k] += tw * S(p[k]);
            }
            o[channels] += tw;
        }
    }
}

// New weight of a summed weight A != 0.
template <class L, class S>
inline L reducedWeight(S a) {
    // Zero is the mark for "no data", so a non-zero sum must not round down to it: an integer sum
    // of 200 gives 200 / 256 = 0 and is stored as 1.
    if constexpr (std::is_floating_point_v<S>) {
        const S w = a * S(kInverseKernelSum);
        return w < S(1) ? L(1) : static_cast<L>(w);
    } else {
        const S w = a / S(256);
        return w <= S(0) ? L(1) : static_cast<L>(w);
    }
}

}  // namespace

// Writes outCount unnormalised sums; start is the input index under output 0 and may be negative.
// With origin 0 and width 8 the extent is 5 columns and start is 0: output 0 uses only inputs 0 to
// 2, and output 4, centred on 8, only inputs 6 and 7.
template <class L>
void reduceRow(const L* in, size_t width, typename RegionReduceSum<L>::type* out, size_t outCount,
               int64_t start) {
    using S = typename RegionReduceSum<L>::type;
    const int64_t w = static_cast<int64_t>(width);
    for (size_t i = 0; i < outCount; ++i) {
        const int64_t centre = start + 2 * static_cast<int64_t>(i);
        S sum = S(0);
        // Both branches add the taps from left to right, so the unrolled one differs only in
        // skipping the bounds tests.
        if (centre - 2 >= 0 && centre + 2 < w) {
            const L* p = in + (centre - 2);
            sum += S(p[0]);
            sum += S(4) * S(p[1]);
            sum += S(6) * S(p[2]);
            sum += S(4) * S(p[3]);
            sum += S(p[4]);
        } else {
            for (int d = 0; d < 5; ++d) {
                const int64_t x = centre - 2 + d;
                if (x >= 0 && x < w) {
                    sum += S(kBinomialTaps[d]) * S(in[x]);
                }
            }
        }
        out[i] = sum;
    }
}

// Every false return comes before the assignment to image, so a refused image keeps its pixels and
// origin. Missing input counts as zero: in a flat image of 100 at origin 0, the corner collects 11
// * 11 = 121 of 256 tap weights and becomes 12100 / 256 = 47 for an integer type.
template <class L>
bool pyramidReduceRegion(typed_image<L>& image) {
    using S = typename RegionReduceSum<L>::type;
    if (image.channels != 1) {
        return false;
    }
    // An empty image passes: at origin 0 its extent is still one pixel each way, and the result is
    // a single zero.
    if (image.data == nullptr && image.width != 0 && image.height != 0) {
        return false;  // a size without pixels cannot be read
    }
    const ReducedExtent ex = reducedExtent(image.xOrigin, image.width);
    const ReducedExtent ey = reducedExtent(image.yOrigin, image.height);
    const size_t outWidth = ex.size;
    const size_t outHeight = ey.size;

    // Tested by division, because the product passed to malloc could itself wrap around.
    if (outWidth > std::numeric_limits<size_t>::max() / (6 * sizeof(S))) {
        return false;
    }
    // The block is uninitialised. That is enough for the ring, whose slots are filled before they
    // are read, but the sixth row has to be cleared by hand.
    std::unique_ptr<S, FreeDeleter> scratch(static_cast<S*>(std::malloc(6 * outWidth * sizeof(S))));
    if (!scratch) {
        return false;
    }
    S* ring[5];
    for (int r = 0; r < 5; ++r) {
        ring[r] = scratch.get() + static_cast<size_t>(r) * outWidth;
    }
    S* zeroRow = scratch.get() + 5 * outWidth;
    for (size_t i = 0; i < outWidth; ++i) {
        zeroRow[i] = S(0);
    }

    typed_image<L> out(outWidth, outHeight, 1);

    const int64_t start = 2 * ex.origin - image.xOrigin;
    const int64_t y0 = image.yOrigin;
    const int64_t yEnd = y0 + static_cast<int64_t>(image.height);
    int64_t nextRow = 2 * ey.origin - 2;
    for (size_t j = 0; j < outHeight; ++j) {
        const int64_t centre = 2 * (ey.origin + static_cast<int64_t>(j));
        // The first output row takes in up to five rows, later ones two. For centre 4 the window
        // is 2 to 6, and new rows 5 and 6 overwrite the slots of rows 0 and 1, which are no longer
        // needed.
        for (; nextRow <= centre + 2; ++nextRow) {
            if (nextRow >= y0 && nextRow < yEnd) {
                reduceRow(image.row(static_cast<size_t>(nextRow - y0)), image.width,
                          ring[ringSlot(nextRow)], outWidth, start);
            }
        }
        const S* rows[5];
        for (int d = 0; d < 5; ++d) {
            const int64_t r = centre - 2 + d;
            rows[d] = (r >= y0 && r < yEnd) ? ring[ringSlot(r)] : zeroRow;
        }
        L* dst = out.row(j);
        for (size_t i = 0; i < outWidth; ++i) {
            dst[i] = normalise<L>(combineRows(rows, i));
        }
    }
    out.xOrigin = ex.origin;
    out.yOrigin = ey.origin;
    // Replaced only now, because the loop reads source rows up to its last pass.
    image = out;
    return true;
}

// Each output is the weighted mean of the pixels under the window. For a flat image of 100 with
// weights of 1, the corner at origin 0 sums to 12100 over a weight of 121 and stays 100. A refused
// call returns without touching either image.
template <class L>
void pyramidReduceWeighted(typed_image<L>& image, typed_image<L>& weight) {
    using S = typename RegionReduceSum<L>::type;
    if (image.data == nullptr || weight.data == nullptr || image.channels < 0) {
        return;
    }
    // Weights are read at the image's own row and column indices; the weight image's origin is not
    // consulted, and any surplus size is ignored.
    if (weight.channels != 1 || weight.width < image.width || weight.height < image.height) {
        return;
    }
    const int channels = image.channels;
    const size_t k1 = static_cast<size_t>(channels) + 1;
    const ReducedExtent ex = reducedExtent(image.xOrigin, image.width);
    const ReducedExtent ey = reducedExtent(image.yOrigin, image.height);
    const size_t outWidth = ex.size;
    const size_t outHeight = ey.size;

    imageByteCount(outWidth, 6, k1, sizeof(S));
    const size_t rowElements = outWidth * k1;
    // Zero-filled, which also makes the sixth row the zero row.
    std::vector<S> scratch(rowElements * 6, S(0));
    S* ring[5];
    for (int r = 0; r < 5; ++r) {
        ring[r] = scratch.data() + static_cast<size_t>(r) * rowElements;
    }
    const S* zeroRow = scratch.data() + 5 * rowElements;

    typed_image<L> outImage(outWidth, outHeight, channels);
    typed_image<L> outWeight(outWidth, outHeight, 1);

    const int64_t start = 2 * ex.origin - image.xOrigin;
    const int64_t y0 = image.yOrigin;
    const int64_t yEnd = y0 + static_cast<int64_t>(image.height);
    int64_t nextRow = 2 * ey.origin - 2;
    for (size_t j = 0; j < outHeight; ++j) {
        const int64_t centre = 2 * (ey.origin + static_cast<int64_t>(j));
        for (; nextRow <= centre + 2; ++nextRow) {
            if (nextRow >= y0 && nextRow < yEnd) {
                const size_t sy = static_cast<size_t>(nextRow - y0);
                filterRowWeighted(image.row(sy), weight.row(sy), image.width, channels, start,
                                  outWidth, ring[ringSlot(nextRow)]);
            }
        }
        const S* rows[5];
        for (int d = 0; d < 5; ++d) {
            const int64_t r = centre - 2 + d;
            rows[d] = (r >= y0 && r < yEnd) ? ring[ringSlot(r)] : zeroRow;
        }
        L* dst = outImage.row(j);
        L* dstWeight = outWeight.row(j);
        for (size_t i = 0; i < outWidth; ++i) {
            const size_t base = i * k1;
            const S a = combineRows(rows, base + static_cast<size_t>(channels));
            L* p = dst + i * static_cast<size_t>(channels);
            // A zero sum means no usable pixel under the window; the division is skipped and the
            // output is marked as having no data.
            if (a != S(0)) {
                for (int k = 0; k < channels; ++k) {
                    p[k] = static_cast<L>(combineRows(rows, base + static_cast<size_t>(k)) / a);
                }
                dstWeight[i] = reducedWeight<L>(a);
            } else {
                for (int k = 0; k < channels; ++k) {
                    p[k] = L(0);
                }
                dstWeight[i] = L(0);
            }
        }
    }
    outImage.xOrigin = outWeight.xOrigin = ex.origin;
    outImage.yOrigin = outWeight.yOrigin = ey.origin;
    image = outImage;
    weight = outWeight;
}

// The template bodies live in this source, so each element type needs an instantiation here. The
// weighted reduction is provided for short, int and float only.
#define ORB_REGION_REDUCE(L)                                                                  \
    template void reduceRow<L>(const L*, size_t, RegionReduceSum<L>::type*, size_t, int64_t); \
    template bool pyramidReduceRegion<L>(typed_image<L>&);
ORB_REGION_REDUCE(short)
ORB_REGION_REDUCE(int)
ORB_REGION_REDUCE(long long)
ORB_REGION_REDUCE(float)
ORB_REGION_REDUCE(double)
#undef ORB_REGION_REDUCE

template void pyramidReduceWeighted<short>(typed_image<short>&, typed_image<short>&);
template void pyramidReduceWeighted<int>(typed_image<int>&, typed_image<int>&);
template void pyramidReduceWeighted<float>(typed_image<float>&, typed_image<float>&);
