/*
 * Halves a level region in each direction with a separable 5 x 5 binomial kernel. For the
 * unweighted case a horizontal pass writes sums of input rows into a ring of scratch rows, and a
 * vertical pass combines five of them into an output row that is then divided by 256. Results go
 * to a new block, and the caller's image is replaced once all rows are done. The weighted case
 * checks its inputs here and leaves the work to a shared routine, supplying the rule for the new
 * weights.
 */
#include "image/processing/region_pyramid.h"

#include <cstdlib>
#include <limits>
#include <memory>
#include <type_traits>

#include "image/processing/internal/free_deleter.h"
#include "image/processing/internal/pyramid_reduce_rows.h"
#include "image/processing/pyramid_reduce.h"

namespace orb {

namespace {

using internal::combineRows;
using internal::reduceVertically;
using internal::reduceWeighted;
using internal::RowRing;

// The region reduction's final normalisation of a 5 x 5 sum.
template <class L, class S>
inline L normalise(S total) {
    if constexpr (std::is_floating_point_v<S>) {
        return static_cast<L>(total * S(kInverseKernelSum));
    } else {
        // The taps sum to 256, so the result fits L again. A sum of -10800 gives -42 here, where
        // an arithmetic shift would give -43.
        return static_cast<L>(total / S(256));  // signed, truncating toward zero
    }
}

// New weight of a summed weight A != 0.
template <class L, class S>
inline L reducedWeight(S a) {
    if constexpr (std::is_floating_point_v<S>) {
        const S w = a * S(kInverseKernelSum);
        return w < S(1) ? L(1) : static_cast<L>(w);
    } else {
        const S w = a / S(256);
        // A sum below 256 divides to 0, which would read as no weight at the next level, so it is
        // raised to 1; 1870 gives 7.
        return w <= S(0) ? L(1) : static_cast<L>(w);
    }
}

}  // namespace

template <class L>
void reduceRow(const L* in, size_t width, typename RegionReduceSum<L>::type* out, size_t outCount,
               int64_t start) {
    using S = typename RegionReduceSum<L>::type;
    const int64_t w = static_cast<int64_t>(width);
    for (size_t i = 0; i < outCount; ++i) {
        const int64_t centre = start + 2 * static_cast<int64_t>(i);
        S sum = S(0);
        // Windows wholly inside the row skip the per-tap bounds checks. Both branches add left to
        // right, so floating sums agree. With width 7 and start -1, only centre 3 of -1, 1, 3, 5
        // comes here.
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

template <class L>
bool pyramidReduceRegion(typed_image<L>& image) {
    using S = typename RegionReduceSum<L>::type;
    if (image.channels != 1) {
        return false;
    }
    if (image.data == nullptr && image.width != 0 && image.height != 0) {
        return false;  // a size without pixels cannot be read
    }
    const ReducedExtent ex = reducedExtent(image.xOrigin, image.width);
    const ReducedExtent ey = reducedExtent(image.yOrigin, image.height);
    const size_t outWidth = ex.size;
    const size_t outHeight = ey.size;

    if (outWidth > std::numeric_limits<size_t>::max() / (6 * sizeof(S))) {
        return false;
    }
    // Six rows in one block: five for the ring and one of zeros behind them, which malloc leaves
    // unset.
    std::unique_ptr<S, internal::FreeDeleter> scratch(
        static_cast<S*>(std::malloc(6 * outWidth * sizeof(S))));
    if (!scratch) {
        return false;
    }
    S* zeroRow = scratch.get() + 5 * outWidth;
    for (size_t i = 0; i < outWidth; ++i) {
        zeroRow[i] = S(0);
    }
    const RowRing<S> ring(scratch.get(), outWidth);

    typed_image<L> out(outWidth, outHeight, 1);

    // Output column i lies at level column 2 * (ex.origin + i); subtracting xOrigin makes it an
    // input column. Origin 3 and width 5 give ex.origin 1 and start -1.
    const int64_t start = 2 * ex.origin - image.xOrigin;
    reduceVertically(
        ring, ey.origin, outHeight, image.yOrigin, image.height,
        [&](size_t sy, S* ringRow) {
            reduceRow(image.row(sy), image.width, ringRow, outWidth, start);
        },
        [&](size_t j, const S* const rows[5]) {
            L* dst = out.row(j);
            for (size_t i = 0; i < outWidth; ++i) {
                dst[i] = normalise<L>(combineRows(rows, i));
            }
        });
    out.xOrigin = ex.origin;
    out.yOrigin = ey.origin;
    // Assigned last, so an allocation failure above leaves the caller's image as it was.
    image = out;
    return true;
}

template <class L>
void pyramidReduceWeighted(typed_image<L>& image, typed_image<L>& weight) {
    using S = typename RegionReduceSum<L>::type;
    if (image.data == nullptr || weight.data == nullptr || image.channels < 0) {
        return;
    }
    if (weight.channels != 1 || weight.width < image.width || weight.height < image.height) {
        return;
    }
    reduceWeighted<S>(image, weight, [](S a) { return reducedWeight<L>(a); });
}

// The templates are defined in this source file, so other files can link only against the types
// instantiated here.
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

}  // namespace orb
