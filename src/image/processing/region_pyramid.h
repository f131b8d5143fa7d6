#pragma once

// Unweighted and weight-image reductions of level regions to the next coarser pyramid level,
// with the 5 x 5 binomial kernel (taps 1 4 6 4 1) and the region geometry of
// pyramidReduceMasked (image/pyramid_reduce.h): a region of width W at x0 reduces to the columns
// [(x0 - 1) / 2, (x0 + W + 3) / 2), divisions truncating toward zero, rows likewise.
//
// Threads: serial and reentrant; calls on different images may run at the same time. Fails: false
// or nothing changed for unusable inputs; std::bad_alloc leaves the images unchanged.

#include <cstddef>
#include <cstdint>

#include "foundation/typed_image.h"

namespace orb {

// Sum type of each level element type: short sums in 32-bit, int and long long in 64-bit signed
// integers, float and double in their own type.
template <class L>
struct RegionReduceSum {
    using type = L;
};
template <>
struct RegionReduceSum<short> {
    using type = int32_t;
};
template <>
struct RegionReduceSum<int> {
    using type = int64_t;
};
template <>
struct RegionReduceSum<long long> {
    using type = int64_t;
};

// 1 / 256, the normalisation of the floating-point region reduction.
inline constexpr double kInverseKernelSum = 0.00390625;

// Horizontal pass of one row of `width` values: writes outCount sums, sum i centred on input
// column start + 2i, sum_d t(d) v(start + 2i + d) over d = -2 ... 2 with the taps outside
// 0 ... width - 1 skipped (no renormalisation). Floating sums start from +0 and add the taps left
// to right. Defined for short, int, long long, float and double.
template <class L>
void reduceRow(const L* in, size_t width, typename RegionReduceSum<L>::type* out, size_t outCount,
               int64_t start);

// Replaces a one-channel level image by its plain low-pass reduction: taps outside the region
// count as zero, and the 5 x 5 sum is divided by 256 (integers: signed, truncating toward zero;
// float and double: multiplied by 1 / 256). The result always has at least one pixel, also for
// an input of width or height 0. The image takes the new size, stride, origin and a new pixel
// block with no channel roles; the old block is never written, so copies made before the call
// keep the finer level. Returns false, with the image unchanged, when the image has not exactly
// one channel, has a size but no pixel data, or the scratch rows cannot be obtained; throws
// std::bad_alloc (image unchanged) when the new block cannot be allocated. Serial and reentrant.
// Defined for short, int, long long, float and double.
template <class L>
[[nodiscard]] bool pyramidReduceRegion(typed_image<L>& image);

// Weighted reduction of a c-channel level image by a one-channel weight image of the same element
// type, read at the image's pixel positions (its own origin is not consulted): output value =
// S / A of the weighted sums (integers truncating toward zero; a pixel of weight 0 never enters
// them, whatever its value), new weight = A / 256 (integers:
// truncated, at least 1; float: A / 256 exactly, at least 1.0) where A != 0, and 0 in every
// channel and the weight where A = 0. Both images are replaced by new blocks at the new origin
// without channel roles. Nothing happens when either image has no pixel data, the weight image
// has not exactly one channel or is smaller than the image. Throws std::bad_alloc, with both
// images unchanged, when scratch or a new block cannot be allocated. Defined for short, int and
// float.
template <class L>
void pyramidReduceWeighted(typed_image<L>& image, typed_image<L>& weight);

}  // namespace orb
