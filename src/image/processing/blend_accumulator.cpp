/*
 * Blends weighted level pixels in two stages: accumulateRegion sums band times weight and the
 * weights themselves into a wider type, and the normalisers divide those sums to get averages back
 * as a level. The accumulator is added to, never reset here, so it must hold initialised values
 * before the first level and be normalised after the last. The two mask functions move the weight
 * channel to and from an 8-bit image. Positions are compared in level coordinates and turned into
 * local indices by subtracting each image's origin.
 */
#include "image/processing/blend_accumulator.h"

#include <algorithm>

#include "image/processing/internal/parallel_row_blocks.h"

namespace orb {

namespace {

// The overlap of two regions in level coordinates; empty when a range is.
struct Overlap {
    // Half-open bounds: x1 and y1 are one past the last column and row, so a default Overlap is
    // empty.
    int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

template <class A, class B>
Overlap overlapOf(const typed_image<A>& a, const typed_image<B>& b) {
    Overlap o;
    // An accumulator 4 wide at x 12 and a level 4 wide at x 10 give x0 = 12 and x1 = min(16, 14) =
    // 14, two shared columns. Regions that merely touch give x0 == x1, which is empty.
    o.x0 = std::max(a.xOrigin, b.xOrigin);
    o.y0 = std::max(a.yOrigin, b.yOrigin);
    // The size is made signed before the addition so that an end left of zero stays negative:
    // origin -3 with width 2 ends at -1.
    o.x1 = std::min(a.xOrigin + static_cast<int64_t>(a.width),
                    b.xOrigin + static_cast<int64_t>(b.width));
    o.y1 = std::min(a.yOrigin + static_cast<int64_t>(a.height),
                    b.yOrigin + static_cast<int64_t>(b.height));
    return o;
}

// True when the inner region lies wholly inside the outer one.
template <class A, class B>
bool regionInside(const typed_image<A>& inner, const typed_image<B>& outer) {
    // Shared edges count as inside. A region 4 wide at x 1 ends at 5 and so is not inside one that
    // ends at 4.
    return inner.xOrigin >= outer.xOrigin && inner.yOrigin >= outer.yOrigin &&
           inner.xOrigin + static_cast<int64_t>(inner.width) <=
               outer.xOrigin + static_cast<int64_t>(outer.width) &&
           inner.yOrigin + static_cast<int64_t>(inner.height) <=
               outer.yOrigin + static_cast<int64_t>(outer.height);
}

// Touches just the rows from begin up to end, so blocks with separate ranges can run at once on
// one output. Needs at least one channel, since channels - 1 would wrap otherwise; normalizeImpl
// checks this.
template <class L>
void normalizeRows(const typed_image<BlendAccumulator<L>>& acc, typed_image<L>& out, size_t begin,
                   size_t end) {
    using Acc = BlendAccumulator<L>;
    const size_t channels = static_cast<size_t>(acc.channels);
    const size_t weight = channels - 1;
    for (size_t y = begin; y < end; ++y) {
        const Acc* src = acc.row(y);
        L* dst = out.row(y);
        for (size_t x = 0; x < acc.width; ++x, src += channels, dst += channels) {
            const Acc w = src[weight];
            // Guards the integer division against zero. A NaN weight passes the test and makes the
            // float bands NaN.
            if (w != Acc(0)) {
                for (size_t k = 0; k < weight; ++k) {
                    // Divides in the accumulator type and narrows afterwards: the sum 9830100 does
                    // not fit a short, but 9830100 / 65534 = 150 does.
                    dst[k] = static_cast<L>(src[k] / w);
                }
                dst[weight] = BlendLevelTraits<L>::kFullWeight;
            } else {
                // Bands left over under a zero weight are discarded here, not copied.
                for (size_t k = 0; k < channels; ++k) {
                    dst[k] = L(0);
                }
            }
        }
    }
}

template <class L>
typed_image<L> normalizeImpl(const typed_image<BlendAccumulator<L>>& acc, bool parallel) {
    if (acc.data == nullptr) {
        typed_image<L> empty;
        empty.xOrigin = acc.xOrigin;
        empty.yOrigin = acc.yOrigin;
        return empty;
    }
    // Allocation comes before the row work, so a negative channel count throws here and the check
    // below is left with the zero case.
    typed_image<L> out(acc.width, acc.height, acc.channels);
    out.xOrigin = acc.xOrigin;
    out.yOrigin = acc.yOrigin;
    if (acc.channels < 1) {
        return out;  // no weight channel: nothing to divide
    }
    // The lambda refers to acc and out by reference, so the blocks must be finished before out is
    // returned.
    forEachRowBlock(acc.height, parallel,
                    [&](size_t begin, size_t end) { normalizeRows<L>(acc, out, begin, end); });
    return out;
}

}  // namespace

template <class L>
void accumulateRegion(typed_image<BlendAccumulator<L>>& accumulator, const typed_image<L>& level) {
    using Acc = BlendAccumulator<L>;
    if (accumulator.data == nullptr || level.data == nullptr ||
        accumulator.channels != level.channels || level.channels < 1) {
        return;
    }
    const Overlap o = overlapOf(accumulator, level);
    if (o.empty()) {
        return;
    }
    const size_t channels = static_cast<size_t>(level.channels);
    const size_t weight = channels - 1;
    // The overlap is known to be non-empty here, so the difference is positive and the cast cannot
    // wrap.
    const size_t count = static_cast<size_t>(o.x1 - o.x0);
    for (int64_t y = o.y0; y < o.y1; ++y) {
        // With the accumulator at (12, 8), the level at (10, 10) and two channels, y = 10 is
        // accumulator row 2 from element 0 and level row 0 from element 4.
        Acc* dst = accumulator.row(static_cast<size_t>(y - accumulator.yOrigin)) +
                   static_cast<size_t>(o.x0 - accumulator.xOrigin) * channels;
        const L* src = level.row(static_cast<size_t>(y - level.yOrigin)) +
                       static_cast<size_t>(o.x0 - level.xOrigin) * channels;
        for (size_t i = 0; i < count; ++i, dst += channels, src += channels) {
            const Acc w = static_cast<Acc>(src[weight]);
            if (w == Acc(0)) {
                continue;  // adds nothing; its bands may be anything, even NaN
            }
            for (size_t k = 0; k < weight; ++k) {
                // The band is widened before multiplying, since 100 * 32767 = 3276700 already
                // exceeds a short.
                const Acc product = static_cast<Acc>(src[k]) * w;
                dst[k] = dst[k] + product;
            }
            dst[weight] += w;
        }
    }
}

template <class L>
typed_image<L> normalizeAccumulator(const typed_image<BlendAccumulator<L>>& accumulator) {
    // Each output pixel depends on its own accumulator pixel alone, so how the rows are split does
    // not change the result.
    return normalizeImpl<L>(accumulator, true);
}

template <class L>
typed_image<L> normalizeAccumulatorSerial(const typed_image<BlendAccumulator<L>>& accumulator) {
    return normalizeImpl<L>(accumulator, false);
}

template <class L>
void weightMaskFromLevel(const typed_image<L>& level, typed_image<unsigned char>& mask) {
    if (mask.data == nullptr || mask.channels < 1) {
        return;
    }
    // An unusable level clears the mask, so no earlier coverage survives; setWeightFromMask leaves
    // its target as it was instead.
    if (level.data == nullptr || level.channels < 1 || !regionInside(mask, level)) {
        mask.clear();
        return;
    }
    const size_t weight = static_cast<size_t>(level.channels) - 1;
    for (size_t y = 0; y < mask.height; ++y) {
        // regionInside has ensured that the mask origin is not before the level's, so the offsets
        // are not negative. A mask at (11, 21) over a level at (10, 20) starts at level pixel (1,
        // 1).
        const size_t ly = static_cast<size_t>(mask.yOrigin - level.yOrigin) + y;
        const size_t lx0 = static_cast<size_t>(mask.xOrigin - level.xOrigin);
        for (size_t x = 0; x < mask.width; ++x) {
            // A NaN weight compares unequal to 0 and so counts as data.
            mask.at(x, y, 0) = level.at(lx0 + x, ly, static_cast<int>(weight)) != L(0) ? 255 : 0;
        }
    }
}

template <class L>
void setWeightFromMask(typed_image<L>& level, const typed_image<unsigned char>& mask) {
    if (mask.data == nullptr || mask.channels < 1 || level.data == nullptr || level.channels < 1 ||
        !regionInside(mask, level)) {
        return;
    }
    const int weight = level.channels - 1;
    for (size_t y = 0; y < mask.height; ++y) {
        const size_t ly = static_cast<size_t>(mask.yOrigin - level.yOrigin) + y;
        const size_t lx0 = static_cast<size_t>(mask.xOrigin - level.xOrigin);
        for (size_t x = 0; x < mask.width; ++x) {
            // Any non-zero mask value gives the full weight; it is not scaled, so 1 and 255 act
            // alike.
            level.at(lx0 + x, ly, weight) =
                mask.at(x, y, 0) != 0 ? BlendLevelTraits<L>::kFullWeight : L(0);
        }
    }
}

// The template bodies live in this source file, so other files can link just the types
// instantiated here. A new level type needs its traits and an entry in this list.
#define ORB_BLEND_ACCUMULATE(L)                                                                  \
    template void accumulateRegion<L>(typed_image<BlendAccumulator<L>>&, const typed_image<L>&); \
    template typed_image<L> normalizeAccumulator<L>(const typed_image<BlendAccumulator<L>>&);
ORB_BLEND_ACCUMULATE(short)
ORB_BLEND_ACCUMULATE(int)
ORB_BLEND_ACCUMULATE(long long)
ORB_BLEND_ACCUMULATE(float)
ORB_BLEND_ACCUMULATE(double)
#undef ORB_BLEND_ACCUMULATE

template typed_image<short> normalizeAccumulatorSerial<short>(const typed_image<int32_t>&);
// The parameter spells out the accumulator type and must match BlendLevelTraits: int pairs with
// long long.
template typed_image<int> normalizeAccumulatorSerial<int>(const typed_image<long long>&);
template typed_image<float> normalizeAccumulatorSerial<float>(const typed_image<float>&);

template void weightMaskFromLevel<short>(const typed_image<short>&, typed_image<unsigned char>&);
template void weightMaskFromLevel<int>(const typed_image<int>&, typed_image<unsigned char>&);
template void weightMaskFromLevel<long long>(const typed_image<long long>&,
                                             typed_image<unsigned char>&);
template void weightMaskFromLevel<float>(const typed_image<float>&, typed_image<unsigned char>&);

template void setWeightFromMask<short>(typed_image<short>&, const typed_image<unsigned char>&);
template void setWeightFromMask<int>(typed_image<int>&, const typed_image<unsigned char>&);
template void setWeightFromMask<float>(typed_image<float>&, const typed_image<unsigned char>&);

}  // namespace orb
