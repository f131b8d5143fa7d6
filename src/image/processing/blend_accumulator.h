#pragma once

// Accumulation of weighted pyramid levels for multi-band blending.
//
// A level image holds the mosaic's bands followed by one weight channel (the last; 0 = no data)
// in a signed level element type L; an accumulator has the same channels in a wider type. Both
// are regions of one pyramid level placed by their origins: two of them meet over the rectangle
// where their regions overlap, and a pixel's position in either is its level coordinate minus
// that image's origin.
//
//   mosaic  level L     accumulator   full weight after normalisation
//   U8      short       int           255
//   U16     int         long long     65535
//   U32     long long   long long     65535
//   F32     float       float         1.0
//   F64     double      double        1.0
//
// Threads: an accumulator is written by one thread at a time (accumulateRegion is unlocked);
// normalizeAccumulator splits its rows over the worker pool, every other function runs on the
// calling thread. Fails: mismatched or empty images write nothing; the normalisers throw
// std::runtime_error or std::bad_alloc before writing.

#include <cstdint>

#include "foundation/typed_image.h"

namespace orb {

// The accumulator element and the full weight of each level element type.
template <class L>
struct BlendLevelTraits;
template <>
struct BlendLevelTraits<short> {
    using Accumulator = int32_t;
    static constexpr short kFullWeight = 255;
};
template <>
struct BlendLevelTraits<int> {
    using Accumulator = long long;
    static constexpr int kFullWeight = 65535;
};
template <>
struct BlendLevelTraits<long long> {
    using Accumulator = long long;
    static constexpr long long kFullWeight = 65535;
};
template <>
struct BlendLevelTraits<float> {
    using Accumulator = float;
    static constexpr float kFullWeight = 1.0f;
};
template <>
struct BlendLevelTraits<double> {
    using Accumulator = double;
    static constexpr double kFullWeight = 1.0;
};

template <class L>
using BlendAccumulator = typename BlendLevelTraits<L>::Accumulator;

// Adds `level` into `accumulator` over the overlap of their regions: with w the level pixel's
// weight, accumulator band k += band k * w (the product formed in the accumulator type, not
// fused for floats) and accumulator weight += w. A pixel of weight 0 adds nothing, whatever its
// bands hold (NaN included). Does nothing when either image has no pixel
// data, when the channel counts differ or are below 1, or when the regions do not overlap.
// Serial and unlocked: calls on one accumulator must be serialised by the caller. Defined for
// L = short, int, long long, float and double.
template <class L>
void accumulateRegion(typed_image<BlendAccumulator<L>>& accumulator, const typed_image<L>& level);

// The level image of weighted averages of a finished accumulator: same width, height, channel
// count and origin, dense rows, no channel roles. Where the accumulated weight w is non-zero,
// band k = accumulator band k / w (integer division truncating toward zero; IEEE for floats) and
// the weight channel is the full weight above; where w = 0 every channel is 0. An accumulator
// without pixel data gives an empty image at its origin. Throws std::runtime_error "Negative
// channel count" or std::bad_alloc from the allocation, before anything is written. The rows are
// split over all cores in contiguous blocks. Call as normalizeAccumulator<L>(accumulator); defined
// for the five level types.
template <class L>
typed_image<L> normalizeAccumulator(const typed_image<BlendAccumulator<L>>& accumulator);

// The same result computed on the calling thread. Defined for L = short, int and float.
template <class L>
typed_image<L> normalizeAccumulatorSerial(const typed_image<BlendAccumulator<L>>& accumulator);

// Fills `mask` (one 8-bit channel, placed by its own origin) from the level's weight channel: 255
// where the weight at the same level position is non-zero (for float: anything not equal to 0,
// NaN included), 0 where it is zero. A mask that does not lie wholly inside the level's region,
// or a level without pixel data or channels, gives an all-zero mask. Defined for L = short, int,
// long long and float.
template <class L>
void weightMaskFromLevel(const typed_image<L>& level, typed_image<unsigned char>& mask);

// Writes the level's weight channel from `mask` (placed by its own origin): the full weight where
// the mask is non-zero, 0 where it is zero; the bands are not touched. Nothing changes when the
// mask does not lie wholly inside the level's region or either image has no pixel data. Defined
// for L = short, int and float.
template <class L>
void setWeightFromMask(typed_image<L>& level, const typed_image<unsigned char>& mask);

}  // namespace orb
