#pragma once

// Weighted expansion of pyramid levels and the band arithmetic of multi-band blending.
//
// A level image is a region [x0, x0 + width) x [y0, y0 + height) of one pyramid level (origin
// x0, y0); pixel X of level l + 1 is centred on pixel 2X of level l. Its last channel (c - 1) is
// the weight, 0 meaning no data; channels 0 ... c - 2 are colour (band) values, signed for the
// integer types so that band-pass levels can be negative. Two images of one level combine pixel
// by pixel at equal level coordinates over the overlap of their regions. For float and double a
// weight counts as non-zero when w != 0 (NaN included).
//
// Element types and the width of the integer sums of two elements: short (32-bit), int (64-bit),
// long long (64-bit), float, double. Integer divisions truncate toward zero (-3 / 2 = -1).
// Additions and subtractions into an element are made in the element type.
//
// Threads: every function runs on the calling thread; calls on different images may run at once.
// Fails: mismatched or empty images change nothing; the expansions throw std::runtime_error
// ("Negative channel count") or std::bad_alloc before anything is changed.

#include <cstddef>
#include <cstdint>

#include "foundation/typed_image.h"

namespace orb {

// Weight of every pixel made by the weighted expansion that holds data.
template <class L>
inline constexpr L kExpandedWeight = L(255);

// Weighted doubling of one row: from w input pixels of c elements, writes n = 2w - 1 output
// pixels. Output 2k takes input k; output 2k + 1 takes inputs k and k + 1. Each colour channel is
// the mean of the taken pixels whose weight is non-zero (integer sums truncated toward zero) and
// the weight is 255; where none of them has weight, all c channels are 0. The colour of a pixel
// without weight never enters the result. Defined for short, int, long long, float and double.
template <class L>
void expandRowWeighted(const L* in, L* out, size_t n, int c);

// Weighted average of two expanded rows of n pixels: each colour channel is the mean of those of
// the two pixels above and below whose weight is non-zero, and the weight 255; all channels 0
// where neither has weight. Defined for the five types.
template <class L>
void averageRowsWeighted(L* out, const L* above, const L* below, size_t n, int c);

// Adds a row of n expanded pixels (fine.channels elements each) whose first pixel lies at level
// position (x, y) into `fine`: for every pixel inside fine's region whose weight is non-zero in
// both, fine colour += row colour; the weight channel is not changed. Nothing when y lies outside
// the region or the columns do not meet. Defined for the five types.
template <class L>
void addExpandedRow(typed_image<L>& fine, const L* row, int64_t x, int64_t y, size_t n);

// Unweighted doubling of one row (all c channels alike): output 2k = input k, output 2k + 1 =
// (input k + input k + 1) / 2. Defined for short, int and float.
template <class L>
void expandRow(const L* in, L* out, size_t n, int c);

// The weighted expansion of a coarse level: (2w - 1) x (2h - 1) pixels at origin (2 x0, 2 y0),
// the coarse channel count, dense rows, no channel roles. Even rows are coarse rows doubled by
// expandRowWeighted, odd rows the averageRowsWeighted of the rows above and below. Throws
// std::runtime_error "Negative channel count" for a negative channel count and std::bad_alloc
// when the size cannot be allocated, including a coarse width or height of 0. A coarse image with
// a size but no pixel data gives the empty image. Defined for the five types.
template <class L>
typed_image<L> pyramidExpandRegion(const typed_image<L>& coarse);

// The unweighted expansion, same geometry and errors as pyramidExpandRegion: even rows by
// expandRow, each odd row the element-wise (above + below) / 2 (float: times 0.5). Defined for
// short, int and float.
template <class L>
typed_image<L> pyramidExpandRegionUnweighted(const typed_image<L>& coarse);

// Over the overlap of a and b, for every pixel whose weight is non-zero in both:
// a colour -= b colour. Nothing when the channel counts differ, are below 1, or either image has
// no pixel data. Defined for the five types.
template <class L>
void subtractRegionMasked(typed_image<L>& a, const typed_image<L>& b);

// As subtractRegionMasked with +=. Defined for short, int and float.
template <class L>
void addRegionMasked(typed_image<L>& a, const typed_image<L>& b);

// Over the overlap of a and b, a -= b in every channel (the weight included), without a weight
// test. Nothing when the channel counts differ or either image has no pixel data. Defined for
// short, int and float.
template <class L>
void subtractRegion(typed_image<L>& a, const typed_image<L>& b);

// Band split: subtracts the weighted expansion of `coarse` from `fine` where both weights are
// non-zero (colour channels only). Nothing when either image has no pixel data or the channel
// counts differ. Allocation errors of the expansion propagate before `fine` is changed.
// Reentrant. Defined for the five types.
template <class L>
void pyramidExpandSubtract(typed_image<L>& fine, const typed_image<L>& coarse);

// Collapse: adds the weighted expansion of `coarse` into `fine` where both weights are non-zero
// (colour channels only), streaming three expanded rows instead of the whole expansion; the
// result equals pyramidExpandRegion followed by a masked addition. Nothing when the channel counts
// differ or are below 1, when either image has no pixel data or the coarse level has no rows or
// columns. Throws std::bad_alloc, before changing anything, when the row buffer cannot be had.
// Defined for the five types.
template <class L>
void pyramidExpandAccumulate(typed_image<L>& fine, const typed_image<L>& coarse);

}  // namespace orb
