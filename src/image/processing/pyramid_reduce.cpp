#include "image/processing/pyramid_reduce.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "image/processing/internal/pyramid_reduce_rows.h"

namespace orb {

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
    internal::reduceWeighted<S>(image, mask, [](S a) { return reducedMaskValue(a); });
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

}  // namespace orb
