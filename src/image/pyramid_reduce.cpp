#include "image/pyramid_reduce.h"

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace {

// Sum type of the horizontal and vertical passes. The integer sums are non-negative, so one
// unsigned type serves both passes: 65535 * 255 * 256 still fits 32 bits for unsigned short.
template <class T>
struct MaskedSum {
    using type = T;
};
template <>
struct MaskedSum<unsigned char> {
    using type = uint32_t;
};
template <>
struct MaskedSum<unsigned short> {
    using type = uint32_t;
};
template <>
struct MaskedSum<unsigned int> {
    using type = uint64_t;
};

// Ring slot of level row r (r may be negative).
size_t ringSlot(int64_t r) {
    return static_cast<size_t>(((r % 5) + 5) % 5);
}

// Horizontal pass over one image row: for output column i (level column outX0 + i) the K channel
// sums of tap * mask * value and, in slot K, the sum of tap * mask.
template <class T, class S>
void filterRowMasked(const T* src, const unsigned char* mask, size_t width, int channels,
                     int64_t x0, int64_t outX0, size_t outWidth, S* out) {
    const size_t k1 = static_cast<size_t>(channels) + 1;
    const int64_t w = static_cast<int64_t>(width);
    for (size_t i = 0; i < outWidth; ++i) {
        S* o = out + i * k1;
        for (size_t k = 0; k < k1; ++k) {
            o[k] = S(0);
        }
        const int64_t centre = 2 * (outX0 + static_cast<int64_t>(i)) - x0;
        if (centre - 2 >= 0 && centre + 2 < w) {
            // Whole window inside the row: no per-tap tests.
            for (int d = 0; d < 5; ++d) {
                const size_t x = static_cast<size_t>(centre - 2 + d);
                if (mask[x] == 0) {
                    continue;  // no data: its value may be anything, even NaN
                }
                const S weight = S(kBinomialTaps[d]) * S(mask[x]);
                const T* p = src + x * static_cast<size_t>(channels);
                for (int k = 0; k < channels; ++k) {
                    o[k] += weight * S(p[k]);
                }
                o[channels] += weight;
            }
        } else {
            for (int d = 0; d < 5; ++d) {
                const int64_t xs = centre - 2 + d;
                if (xs < 0 || xs >= w) {
                    continue;
                }
                const size_t x = static_cast<size_t>(xs);
                if (mask[x] == 0) {
                    continue;
                }
                const S weight = S(kBinomialTaps[d]) * S(mask[x]);
                const T* p = src + x * static_cast<size_t>(channels);
                for (int k = 0; k < channels; ++k) {
                    o[k] += weight * S(p[k]);
                }
                o[channels] += weight;
            }
        }
    }
}

// The vertical combination of element e of the five rows, taps added from the top row down.
template <class S>
inline S combineRows(const S* const rows[5], size_t e) {
    return rows[0][e] + S(4) * rows[1][e] + S(6) * rows[2][e] + S(4) * rows[3][e] + rows[4][e];
}

// The new mask value of a summed weight A > 0: floor(A / 256), at least 1.
template <class S>
inline unsigned char reducedMaskValue(S a) {
    S m;
    if constexpr (std::is_floating_point_v<S>) {
        m = std::floor(a / S(256));
    } else {
        m = a / S(256);
    }
    return m < S(1) ? 1 : static_cast<unsigned char>(m);
}

}  // namespace

ReducedExtent reducedExtent(int64_t origin, size_t size) {
    // C++ division truncates toward zero, which is the rule wanted here (not flooring).
    const int64_t first = (origin - 1) / 2;
    const int64_t end = (origin + static_cast<int64_t>(size) + 3) / 2;
    return {first, static_cast<size_t>(end - first)};
}

template <class T>
void pyramidReduceMasked(typed_image<T>& image, typed_image<unsigned char>& mask) {
    using S = typename MaskedSum<T>::type;
    if (image.data == nullptr || mask.data == nullptr || image.channels < 0) {
        return;
    }
    // The mask is read at the image's pixel positions; one that cannot hold them is refused.
    if (mask.channels != 1 || mask.width < image.width || mask.height < image.height) {
        return;
    }
    const int channels = image.channels;
    const size_t k1 = static_cast<size_t>(channels) + 1;
    const ReducedExtent ex = reducedExtent(image.xOrigin, image.width);
    const ReducedExtent ey = reducedExtent(image.yOrigin, image.height);
    const size_t outWidth = ex.size;
    const size_t outHeight = ey.size;

    // Six rows of sums: five as a ring, the sixth zeros for rows outside the image. The byte count
    // is checked first so that an absurd size raises std::bad_alloc rather than overflowing.
    imageByteCount(outWidth, 6, k1, sizeof(S));
    const size_t rowElements = outWidth * k1;
    std::vector<S> scratch(rowElements * 6, S(0));
    S* ring[5];
    for (int r = 0; r < 5; ++r) {
        ring[r] = scratch.data() + static_cast<size_t>(r) * rowElements;
    }
    const S* zeroRow = scratch.data() + 5 * rowElements;

    typed_image<T> outImage(outWidth, outHeight, channels);
    typed_image<unsigned char> outMask(outWidth, outHeight, 1);

    const int64_t y0 = image.yOrigin;
    const int64_t yEnd = y0 + static_cast<int64_t>(image.height);
    int64_t nextRow = 2 * ey.origin - 2;  // first level row not yet filtered
    for (size_t j = 0; j < outHeight; ++j) {
        const int64_t centre = 2 * (ey.origin + static_cast<int64_t>(j));
        for (; nextRow <= centre + 2; ++nextRow) {
            if (nextRow >= y0 && nextRow < yEnd) {
                const size_t sy = static_cast<size_t>(nextRow - y0);
                filterRowMasked(image.row(sy), mask.row(sy), image.width, channels, image.xOrigin,
                                ex.origin, outWidth, ring[ringSlot(nextRow)]);
            }
        }
        const S* rows[5];
        for (int d = 0; d < 5; ++d) {
            const int64_t r = centre - 2 + d;
            rows[d] = (r >= y0 && r < yEnd) ? ring[ringSlot(r)] : zeroRow;
        }
        T* dst = outImage.row(j);
        unsigned char* dstMask = outMask.row(j);
        for (size_t i = 0; i < outWidth; ++i) {
            const size_t base = i * k1;
            const S a = combineRows(rows, base + static_cast<size_t>(channels));
            T* p = dst + i * static_cast<size_t>(channels);
            if (a != S(0)) {
                for (int k = 0; k < channels; ++k) {
                    p[k] = static_cast<T>(combineRows(rows, base + static_cast<size_t>(k)) / a);
                }
                dstMask[i] = reducedMaskValue(a);
            } else {
                for (int k = 0; k < channels; ++k) {
                    p[k] = T(0);
                }
                dstMask[i] = 0;
            }
        }
    }

    outImage.xOrigin = ex.origin;
    outImage.yOrigin = ey.origin;
    outMask.xOrigin = ex.origin;
    outMask.yOrigin = ey.origin;
    image = outImage;
    mask = outMask;
}

template void pyramidReduceMasked<unsigned char>(typed_image<unsigned char>&,
                                                 typed_image<unsigned char>&);
template void pyramidReduceMasked<unsigned short>(typed_image<unsigned short>&,
                                                  typed_image<unsigned char>&);
template void pyramidReduceMasked<unsigned int>(typed_image<unsigned int>&,
                                                typed_image<unsigned char>&);
template void pyramidReduceMasked<float>(typed_image<float>&, typed_image<unsigned char>&);
template void pyramidReduceMasked<double>(typed_image<double>&, typed_image<unsigned char>&);

namespace {

template <class T>
void reduceUntyped(Image& image, typed_image<unsigned char>& mask) {
    typed_image<T> typed(image);
    pyramidReduceMasked(typed, mask);
    if (typed.data != image.data) {  // reduced (a refused call leaves the same block)
        image = Image(typed);
    }
}

}  // namespace

void pyramidReduceMasked(Image& image, typed_image<unsigned char>& mask) {
    if (image.data == nullptr || mask.data == nullptr) {
        return;
    }
    switch (image.dataType) {
        case ImageDataType::U8:
            reduceUntyped<unsigned char>(image, mask);
            break;
        case ImageDataType::U16:
            reduceUntyped<unsigned short>(image, mask);
            break;
        case ImageDataType::U32:
            reduceUntyped<unsigned int>(image, mask);
            break;
        case ImageDataType::F32:
            reduceUntyped<float>(image, mask);
            break;
        case ImageDataType::F64:
            reduceUntyped<double>(image, mask);
            break;
        default:
            break;
    }
}
