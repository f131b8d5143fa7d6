#pragma once

// The row machinery shared by the pyramid reductions (pyramid_reduce.cpp, region_pyramid.cpp):
// a ring of five horizontally filtered rows and the vertical pass over it. Internal to those
// operations; callers use their public functions.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/typed_image.h"
#include "image/processing/pyramid_reduce.h"

namespace orb {

namespace internal {

// Ring slot of level row r (r may be negative).
inline size_t ringSlot(int64_t r) {
    return static_cast<size_t>(((r % 5) + 5) % 5);
}

// The vertical combination of element e of the five rows, taps added from the top row down.
template <class S>
inline S combineRows(const S* const rows[5], size_t e) {
    return rows[0][e] + S(4) * rows[1][e] + S(6) * rows[2][e] + S(4) * rows[3][e] + rows[4][e];
}

// Five ring rows and one row of zeros (for level rows outside the image), carved from a block of
// six rows of rowElements sums each; the zero row must already hold zeros.
template <class S>
struct RowRing {
    S* rows[5];
    const S* zeroRow;

    RowRing(S* block, size_t rowElements) {
        for (int r = 0; r < 5; ++r) {
            rows[r] = block + static_cast<size_t>(r) * rowElements;
        }
        zeroRow = block + 5 * rowElements;
    }
};

// The vertical pass of a reduction to outHeight rows starting at level row outOrigin, from an
// image of `height` rows starting at level row y0. Before output row j, filterRow(sy, ringRow)
// fills the ring row of every image row sy (counted from the image's top) up to the window's
// bottom that has not been filtered yet; then emitRow(j, rows) receives the window's five rows
// from the top, the zero row standing in for rows outside the image.
template <class S, class FilterRow, class EmitRow>
void reduceVertically(const RowRing<S>& ring, int64_t outOrigin, size_t outHeight, int64_t y0,
                      size_t height, FilterRow filterRow, EmitRow emitRow) {
    const int64_t yEnd = y0 + static_cast<int64_t>(height);
    int64_t nextRow = 2 * outOrigin - 2;  // first level row not yet filtered
    for (size_t j = 0; j < outHeight; ++j) {
        const int64_t centre = 2 * (outOrigin + static_cast<int64_t>(j));
        for (; nextRow <= centre + 2; ++nextRow) {
            if (nextRow >= y0 && nextRow < yEnd) {
                filterRow(static_cast<size_t>(nextRow - y0), ring.rows[ringSlot(nextRow)]);
            }
        }
        const S* rows[5];
        for (int d = 0; d < 5; ++d) {
            const int64_t r = centre - 2 + d;
            rows[d] = (r >= y0 && r < yEnd) ? ring.rows[ringSlot(r)] : ring.zeroRow;
        }
        emitRow(j, rows);
    }
}

// Horizontal pass of the weighted reduction over one image row: for output column i, centred on
// row column start + 2i, the `channels` sums of tap * weight * value and, in slot `channels`, the
// sum of tap * weight.
template <class T, class W, class S>
void filterRowWeighted(const T* src, const W* weight, size_t width, int channels, int64_t start,
                       size_t outWidth, S* out) {
    const size_t k1 = static_cast<size_t>(channels) + 1;
    const int64_t w = static_cast<int64_t>(width);
    for (size_t i = 0; i < outWidth; ++i) {
        S* o = out + i * k1;
        for (size_t k = 0; k < k1; ++k) {
            o[k] = S(0);
        }
        const auto addTap = [&](int d, size_t x) {
            if (weight[x] == W(0)) {
                return;  // no data: its value may be anything, even NaN
            }
            const S tw = S(kBinomialTaps[d]) * S(weight[x]);
            const T* p = src + x * static_cast<size_t>(channels);
            for (int k = 0; k < channels; ++k) {
                o[k] += tw * S(p[k]);
            }
            o[channels] += tw;
        };
        const int64_t centre = start + 2 * static_cast<int64_t>(i);
        if (centre - 2 >= 0 && centre + 2 < w) {
            // Whole window inside the row: no per-tap tests.
            for (int d = 0; d < 5; ++d) {
                addTap(d, static_cast<size_t>(centre - 2 + d));
            }
        } else {
            for (int d = 0; d < 5; ++d) {
                const int64_t xs = centre - 2 + d;
                if (xs >= 0 && xs < w) {
                    addTap(d, static_cast<size_t>(xs));
                }
            }
        }
    }
}

// One output row of the weighted reduction from the window's five rows of sums: value = S / A,
// weight newWeight(A) where A != 0, and zeros where A = 0.
template <class S, class T, class W, class NewWeight>
void normaliseWeightedRow(const S* const rows[5], T* dst, W* dstWeight, size_t outWidth,
                          int channels, NewWeight newWeight) {
    const size_t k1 = static_cast<size_t>(channels) + 1;
    for (size_t i = 0; i < outWidth; ++i) {
        const size_t base = i * k1;
        const S a = combineRows(rows, base + static_cast<size_t>(channels));
        T* p = dst + i * static_cast<size_t>(channels);
        if (a != S(0)) {
            for (int k = 0; k < channels; ++k) {
                p[k] = static_cast<T>(combineRows(rows, base + static_cast<size_t>(k)) / a);
            }
            dstWeight[i] = newWeight(a);
        } else {
            for (int k = 0; k < channels; ++k) {
                p[k] = T(0);
            }
            dstWeight[i] = W(0);
        }
    }
}

// Weighted reduction of a c-channel image by a one-channel weight image (read at the image's pixel
// positions) to the next coarser level: value = S / A of the weighted sums, new weight
// newWeight(A) where A != 0, and 0 in every channel and the weight where A = 0. Both images are
// replaced by new blocks at the reduced origin. The caller has checked the arguments. Throws
// std::bad_alloc, with both images unchanged, when scratch or a new block cannot be allocated.
template <class S, class T, class W, class NewWeight>
void reduceWeighted(typed_image<T>& image, typed_image<W>& weight, NewWeight newWeight) {
    const int channels = image.channels;
    const size_t k1 = static_cast<size_t>(channels) + 1;
    const ReducedExtent ex = reducedExtent(image.xOrigin, image.width);
    const ReducedExtent ey = reducedExtent(image.yOrigin, image.height);
    const size_t outWidth = ex.size;

    // Six rows of sums: five as a ring, the sixth zeros for rows outside the image. The byte count
    // is checked first so that an absurd size raises std::bad_alloc rather than overflowing.
    imageByteCount(outWidth, 6, k1, sizeof(S));
    const size_t rowElements = outWidth * k1;
    std::vector<S> scratch(rowElements * 6, S(0));
    const RowRing<S> ring(scratch.data(), rowElements);

    typed_image<T> outImage(outWidth, ey.size, channels);
    typed_image<W> outWeight(outWidth, ey.size, 1);

    const int64_t start = 2 * ex.origin - image.xOrigin;
    reduceVertically(
        ring, ey.origin, ey.size, image.yOrigin, image.height,
        [&](size_t sy, S* ringRow) {
            filterRowWeighted(image.row(sy), weight.row(sy), image.width, channels, start, outWidth,
                              ringRow);
        },
        [&](size_t j, const S* const rows[5]) {
            normaliseWeightedRow(rows, outImage.row(j), outWeight.row(j), outWidth, channels,
                                 newWeight);
        });

    outImage.xOrigin = outWeight.xOrigin = ex.origin;
    outImage.yOrigin = outWeight.yOrigin = ey.origin;
    image = outImage;
    weight = outWeight;
}

}  // namespace internal

}  // namespace orb
