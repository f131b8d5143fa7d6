/*
 * Enlarges a coarse image region to twice its resolution and adds it to, or subtracts it from, a
 * finer region. Coarse pixels land on even positions and odd ones are averaged, first along each
 * row and then between neighbouring even rows. The weighted routines treat the last channel as a
 * flag for whether a pixel holds data; the unweighted ones treat all channels alike. Regions carry
 * their own origins, and the arithmetic touches only pixels that both regions cover. The
 * accumulating path works through three row buffers instead of building the whole enlarged image.
 */
#include "image/processing/pyramid_expand.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace orb {

namespace {

// Width in which two elements are added before a division.
template <class L>
struct PairSum {
    using type = L;
};
// Two shorts such as 30000 + 30000 exceed 32767 although their mean fits, so the sum is formed in
// a wider type. The same holds for int below; types without a specialisation add in their own
// width.
template <>
struct PairSum<short> {
    using type = int32_t;
};
template <>
struct PairSum<int> {
    using type = int64_t;
};

// The weight is a yes or no flag here, never a factor: 1 and 255 count the same, and a negative
// weight also counts as data.
template <class L>
inline bool hasWeight(L w) {
    return w != L(0);  // NaN compares unequal and counts as data
}

// One pixel made from two (wi colour channels, then the weight): the mean of those that hold
// data, weight 255; all zero when neither does. A pixel without data contributes nothing to the
// sum, whatever its colour holds: a level image may keep the photo's own values (or NaN) under
// weight 0, and these must not leak into the expansion.
template <class L, class S>
inline void weightedPairMean(L* p, const L* a, const L* b, size_t wi) {
    const bool hasA = hasWeight(a[wi]);
    const bool hasB = hasWeight(b[wi]);
    if (hasA && hasB) {
        for (size_t j = 0; j < wi; ++j) {
            // Integer means truncate towards zero: 3 and 4 give 3, -3 and -4 give -3.
            p[j] = static_cast<L>((S(a[j]) + S(b[j])) / S(2));
        }
    } else if (hasA || hasB) {
        // The single valid pixel is copied at full value. Averaging it with the empty one would
        // pull colours towards zero along the edge of the data.
        const L* one = hasA ? a : b;
        for (size_t j = 0; j < wi; ++j) {
            p[j] = one[j];
        }
    } else {
        // The range includes the weight at index wi, and the return keeps that zero from being
        // overwritten below.
        std::fill(p, p + wi + 1, L(0));
        return;
    }
    p[wi] = kExpandedWeight<L>;
}

// Rejects the sizes that the allocation of an expansion cannot honour, in the order of the image
// core's allocating constructor: a negative channel count first, then a size that would be
// negative (2 * 0 - 1) and so cannot be addressed.
template <class L>
void checkExpandable(const typed_image<L>& coarse) {
    if (coarse.channels < 0) {
        throw std::runtime_error("Negative channel count");
    }
    if (coarse.width == 0 || coarse.height == 0) {
        throw std::bad_alloc();
    }
}

// Coarse column x moves to fine column 2x, and the last one has no right neighbour to average
// with, hence 2w - 1. For origin 5 and width 3, columns 5, 6 and 7 go to 10, 12 and 14 in an image
// of width 5. The size must be nonzero, which checkExpandable ensures beforehand.
template <class L>
typed_image<L> allocateExpansion(const typed_image<L>& coarse) {
    typed_image<L> out(2 * coarse.width - 1, 2 * coarse.height - 1, coarse.channels);
    out.xOrigin = 2 * coarse.xOrigin;
    out.yOrigin = 2 * coarse.yOrigin;
    return out;
}

// Column range [x0, x1) of level coordinates shared by two regions, and row range likewise.
template <class L>
bool overlap(const typed_image<L>& a, const typed_image<L>& b, int64_t& x0, int64_t& x1,
             int64_t& y0, int64_t& y1) {
    x0 = std::max(a.xOrigin, b.xOrigin);
    y0 = std::max(a.yOrigin, b.yOrigin);
    x1 = std::min(a.xOrigin + static_cast<int64_t>(a.width),
                  b.xOrigin + static_cast<int64_t>(b.width));
    y1 = std::min(a.yOrigin + static_cast<int64_t>(a.height),
                  b.yOrigin + static_cast<int64_t>(b.height));
    // Ranges that merely touch share nothing. Origin 2 with width 5 and origin 4 with width 6
    // share [4, 7). The bounds are written even when the result is false, so callers use them only
    // after true.
    return x0 < x1 && y0 < y1;
}

// Runs op(pa, pb) on the pixel pointers of every overlapping pixel of a and b.
template <class L, class Op>
void forOverlap(typed_image<L>& a, const typed_image<L>& b, Op op) {
    // Regions with different channel counts are left as they are, since one step c serves both
    // pointers.
    if (a.data == nullptr || b.data == nullptr || a.channels != b.channels) {
        return;
    }
    int64_t x0, x1, y0, y1;
    if (!overlap(a, b, x0, x1, y0, y1)) {
        return;
    }
    const size_t c = static_cast<size_t>(a.channels);
    const size_t count = static_cast<size_t>(x1 - x0);
    for (int64_t y = y0; y < y1; ++y) {
        // The shared coordinates are turned into offsets from each region's own origin. With x0 =
        // 4, origin 2 and 4 channels the row pointer advances 8 elements.
        L* pa = a.row(static_cast<size_t>(y - a.yOrigin)) + static_cast<size_t>(x0 - a.xOrigin) * c;
        const L* pb =
            b.row(static_cast<size_t>(y - b.yOrigin)) + static_cast<size_t>(x0 - b.xOrigin) * c;
        for (size_t i = 0; i < count; ++i, pa += c, pb += c) {
            op(pa, pb);
        }
    }
}

// Runs pa[j] = op(pa[j], pb[j]) on the colour channels of every overlapping pixel of a and b
// where both hold data.
template <class L, class Op>
void combineMasked(typed_image<L>& a, const typed_image<L>& b, Op op) {
    // Keeps channels - 1 from wrapping round when there is no weight channel.
    if (a.channels < 1) {
        return;
    }
    const size_t wi = static_cast<size_t>(a.channels) - 1;
    forOverlap(a, b, [wi, op](L* pa, const L* pb) {
        // Where either side has no data, a keeps its pixel unchanged. The weight of a is never
        // written, so combining does not alter which pixels hold data.
        if (hasWeight(pa[wi]) && hasWeight(pb[wi])) {
            for (size_t j = 0; j < wi; ++j) {
                pa[j] = static_cast<L>(op(pa[j], pb[j]));
            }
        }
    });
}

// The frame of the region expansions: an image of 2w - 1 by 2h - 1 pixels at twice the origin,
// expandRow(in, out, n, c) making each even row from a coarse row and averageRows(out, above,
// below, n, c) each odd row from the even rows around it.
template <class L, class ExpandRow, class AverageRows>
typed_image<L> expandRegion(const typed_image<L>& coarse, ExpandRow expandRow,
                            AverageRows averageRows) {
    // Sizes are checked before the data pointer, so a region of zero width or height throws even
    // when it has no data; a null region of valid size yields an empty image.
    checkExpandable(coarse);
    if (coarse.data == nullptr) {
        return typed_image<L>();
    }
    typed_image<L> out = allocateExpansion(coarse);
    if (coarse.channels < 1) {
        return out;
    }
    const size_t n = out.width;
    // All even rows must be finished first, because the next loop reads them to make the odd ones.
    for (size_t k = 0; k < coarse.height; ++k) {
        expandRow(coarse.row(k), out.row(2 * k), n, coarse.channels);
    }
    // A coarse height of 3 gives even rows 0, 2 and 4 and odd rows 1 and 3. A single coarse row
    // has nothing to average.
    for (size_t k = 0; k + 1 < coarse.height; ++k) {
        averageRows(out.row(2 * k + 1), out.row(2 * k), out.row(2 * k + 2), n, coarse.channels);
    }
    return out;
}

}  // namespace

// n counts output pixels and should be 2w - 1 for w input pixels. With n = 5 the last averaged
// pixel, o = 3, reads inputs 1 and 2; an even n would read one pixel past the w-th.
template <class L>
void expandRowWeighted(const L* in, L* out, size_t n, int c) {
    using S = typename PairSum<L>::type;
    if (c < 1) {
        return;
    }
    const size_t cs = static_cast<size_t>(c);
    const size_t wi = cs - 1;
    for (size_t o = 0; o < n; ++o) {
        L* p = out + o * cs;
        const L* a = in + (o / 2) * cs;
        if (o % 2 == 0) {
            if (hasWeight(a[wi])) {
                for (size_t j = 0; j < wi; ++j) {
                    p[j] = a[j];
                }
                // Any input weight becomes the same fixed one, matching what the averaged pixels
                // get.
                p[wi] = kExpandedWeight<L>;
            } else {
                std::fill(p, p + cs, L(0));
            }
        } else {
            weightedPairMean<L, S>(p, a, a + cs, wi);
        }
    }
}

// Takes rows that are already expanded, so a pixel between four coarse ones is a mean of two
// means. With 10 and an empty pixel above, and 20 and 40 below, the result is (10 + 30) / 2 = 20,
// not the mean of the three. Integer types also truncate at both stages.
template <class L>
void averageRowsWeighted(L* out, const L* above, const L* below, size_t n, int c) {
    using S = typename PairSum<L>::type;
    if (c < 1) {
        return;
    }
    const size_t cs = static_cast<size_t>(c);
    const size_t wi = cs - 1;
    for (size_t o = 0; o < n; ++o) {
        L* p = out + o * cs;
        const L* a = above + o * cs;
        const L* b = below + o * cs;
        weightedPairMean<L, S>(p, a, b, wi);
    }
}

// Here x and y are the fine-level coordinates of the row's first pixel, and the row must have the
// channel count of fine. Parts outside fine are ignored.
template <class L>
void addExpandedRow(typed_image<L>& fine, const L* row, int64_t x, int64_t y, size_t n) {
    if (fine.data == nullptr || fine.channels < 1) {
        return;
    }
    if (y < fine.yOrigin || y >= fine.yOrigin + static_cast<int64_t>(fine.height)) {
        return;
    }
    // For x = -2, n = 5 and a fine region of origin 0 and width 10, the loop covers columns 0 to 2
    // and src skips the first two pixels.
    const int64_t first = std::max(x, fine.xOrigin);
    const int64_t end =
        std::min(x + static_cast<int64_t>(n), fine.xOrigin + static_cast<int64_t>(fine.width));
    if (first >= end) {
        return;
    }
    const size_t c = static_cast<size_t>(fine.channels);
    const size_t wi = c - 1;
    const L* src = row + static_cast<size_t>(first - x) * c;
    L* dst = fine.row(static_cast<size_t>(y - fine.yOrigin)) +
             static_cast<size_t>(first - fine.xOrigin) * c;
    for (int64_t i = first; i < end; ++i, src += c, dst += c) {
        // The sum needs data on both sides, and fine keeps its own weight.
        if (hasWeight(src[wi]) && hasWeight(dst[wi])) {
            for (size_t j = 0; j < wi; ++j) {
                dst[j] = static_cast<L>(dst[j] + src[j]);
            }
        }
    }
}

// Follows the same position rule and limit on n as expandRowWeighted, but the last channel is
// copied and averaged like a colour.
template <class L>
void expandRow(const L* in, L* out, size_t n, int c) {
    using S = typename PairSum<L>::type;
    if (c < 1) {
        return;
    }
    const size_t cs = static_cast<size_t>(c);
    for (size_t o = 0; o < n; ++o) {
        L* p = out + o * cs;
        const L* a = in + (o / 2) * cs;
        if (o % 2 == 0) {
            std::copy(a, a + cs, p);
        } else {
            const L* b = a + cs;
            for (size_t j = 0; j < cs; ++j) {
                p[j] = static_cast<L>((S(a[j]) + S(b[j])) / S(2));
            }
        }
    }
}

template <class L>
typed_image<L> pyramidExpandRegion(const typed_image<L>& coarse) {
    return expandRegion(coarse, expandRowWeighted<L>, averageRowsWeighted<L>);
}

template <class L>
typed_image<L> pyramidExpandRegionUnweighted(const typed_image<L>& coarse) {
    using S = typename PairSum<L>::type;
    return expandRegion(coarse, expandRow<L>, [](L* p, const L* a, const L* b, size_t n, int c) {
        // Each row is treated as one run of n * c elements, as no channel needs separate handling.
        const size_t elements = n * static_cast<size_t>(c);
        for (size_t e = 0; e < elements; ++e) {
            if constexpr (std::is_floating_point_v<L>) {
                // Floating-point types have no truncation to preserve, so they multiply by one
                // half; integers divide the widened sum, rounding towards zero.
                p[e] = (a[e] + b[e]) * L(0.5);
            } else {
                p[e] = static_cast<L>((S(a[e]) + S(b[e])) / S(2));
            }
        }
    });
}

// Subtracts b from a in place, colours only, where both regions hold data.
template <class L>
void subtractRegionMasked(typed_image<L>& a, const typed_image<L>& b) {
    combineMasked(a, b, [](L x, L y) { return x - y; });
}

template <class L>
void addRegionMasked(typed_image<L>& a, const typed_image<L>& b) {
    combineMasked(a, b, [](L x, L y) { return x + y; });
}

template <class L>
void subtractRegion(typed_image<L>& a, const typed_image<L>& b) {
    if (a.channels < 1) {
        return;
    }
    const size_t c = static_cast<size_t>(a.channels);
    // There is no weight test: the last channel is subtracted too, across the whole overlap.
    forOverlap(a, b, [c](L* pa, const L* pb) {
        for (size_t j = 0; j < c; ++j) {
            pa[j] = static_cast<L>(pa[j] - pb[j]);
        }
    });
}

template <class L>
void pyramidExpandSubtract(typed_image<L>& fine, const typed_image<L>& coarse) {
    // Null data on either side is a quiet no-op, but a coarse region with data and zero width or
    // height still throws from the expansion.
    if (fine.data == nullptr || coarse.data == nullptr) {
        return;
    }
    const typed_image<L> expanded = pyramidExpandRegion(coarse);
    subtractRegionMasked(fine, expanded);
}

template <class L>
void pyramidExpandAccumulate(typed_image<L>& fine, const typed_image<L>& coarse) {
    // Unlike pyramidExpandSubtract, this returns quietly for an empty coarse size. The check also
    // keeps 2 * width - 1 from wrapping and makes row 0 available below.
    if (fine.data == nullptr || coarse.data == nullptr || fine.channels != coarse.channels ||
        coarse.channels < 1 || coarse.width == 0 || coarse.height == 0) {
        return;
    }
    const int c = coarse.channels;
    const size_t n = 2 * coarse.width - 1;
    imageByteCount(n, 3, static_cast<size_t>(c), sizeof(L));  // std::bad_alloc for an absurd size
    const size_t rowElements = n * static_cast<size_t>(c);
    std::vector<L> rows(rowElements * 3);
    // a holds the even row above, b the even row below and m the averaged row between them.
    L* a = rows.data();
    L* m = a + rowElements;
    L* b = m + rowElements;
    const int64_t x = 2 * coarse.xOrigin;
    const int64_t y0 = 2 * coarse.yOrigin;
    // The first even row has to be in a before the loop, which starts at k = 1 and averages
    // against it. A coarse region of one row is finished here.
    expandRowWeighted(coarse.row(0), a, n, c);
    addExpandedRow(fine, a, x, y0, n);
    for (size_t k = 1; k < coarse.height; ++k) {
        expandRowWeighted(coarse.row(k), b, n, c);
        averageRowsWeighted(m, a, b, n, c);
        // With a coarse origin of 4, y0 is 8; k = 1 then puts m on row 9 and b on row 10.
        const int64_t yk = y0 + 2 * static_cast<int64_t>(k);
        addExpandedRow(fine, m, x, yk - 1, n);
        addExpandedRow(fine, b, x, yk, n);
        // The row just expanded becomes the upper neighbour of the next step, so each coarse row
        // is expanded once; the old upper row is free to be overwritten.
        std::swap(a, b);
    }
}

// The templates are defined in this source file, so other sources can link only against the
// element types instantiated here.
#define ORB_EXPAND_ALL(L)                                                                 \
    template void expandRowWeighted<L>(const L*, L*, size_t, int);                        \
    template void averageRowsWeighted<L>(L*, const L*, const L*, size_t, int);            \
    template void addExpandedRow<L>(typed_image<L>&, const L*, int64_t, int64_t, size_t); \
    template typed_image<L> pyramidExpandRegion<L>(const typed_image<L>&);                \
    template void subtractRegionMasked<L>(typed_image<L>&, const typed_image<L>&);        \
    template void pyramidExpandSubtract<L>(typed_image<L>&, const typed_image<L>&);       \
    template void pyramidExpandAccumulate<L>(typed_image<L>&, const typed_image<L>&);
// Kept apart because these functions are provided for fewer types: short, int and float, but not
// long long or double.
#define ORB_EXPAND_UNWEIGHTED(L)                                                     \
    template void expandRow<L>(const L*, L*, size_t, int);                           \
    template typed_image<L> pyramidExpandRegionUnweighted<L>(const typed_image<L>&); \
    template void addRegionMasked<L>(typed_image<L>&, const typed_image<L>&);        \
    template void subtractRegion<L>(typed_image<L>&, const typed_image<L>&);
ORB_EXPAND_ALL(short)
ORB_EXPAND_ALL(int)
ORB_EXPAND_ALL(long long)
ORB_EXPAND_ALL(float)
ORB_EXPAND_ALL(double)
ORB_EXPAND_UNWEIGHTED(short)
ORB_EXPAND_UNWEIGHTED(int)
ORB_EXPAND_UNWEIGHTED(float)
#undef ORB_EXPAND_ALL
#undef ORB_EXPAND_UNWEIGHTED

}  // namespace orb
