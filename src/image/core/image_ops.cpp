/*
 * Merges, adds, subtracts and mirrors images row by row, first as templates on typed images and
 * then as overloads for the untyped Image. An Image overload checks data and tags, dispatch turns
 * the run-time tag into an element type, and a lambda makes typed views and calls the template,
 * whose result is wrapped as an Image again. Size and channel mismatches are found in the
 * templates, and their empty typed result becomes the empty Image.
 */
#include "image/core/image_ops.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace orb {

namespace {

// Largest value a sum may reach: the type's maximum, or the largest finite float or double.
template <class T>
constexpr T sumLimit() {
    return std::numeric_limits<T>::max();
}

// Leaves the channel count out, because mergeChannels accepts different counts; elementWise
// compares it separately.
template <class T>
bool sameSize(const typed_image<T>& a, const typed_image<T>& b) {
    return a.width == b.width && a.height == b.height;
}

// Applies op to every element pair of two images with the same size and channel count, writing a
// new packed image.
template <class T, class Op>
typed_image<T> elementWise(const typed_image<T>& first, const typed_image<T>& second, Op op) {
    if (first.data == nullptr || second.data == nullptr || !sameSize(first, second) ||
        first.channels != second.channels) {
        return typed_image<T>();
    }
    typed_image<T> result(first.width, first.height, first.channels);
    // A negative channel count is raised to 0 before the cast, which would otherwise turn it into
    // a huge element count.
    const size_t rowElements = first.width * static_cast<size_t>(std::max(first.channels, 0));
    // Row pointers are fetched per image, so inputs with different strides can be combined and
    // padding between rows is not read.
    for (size_t y = 0; y < result.height; ++y) {
        const T* a = first.row(y);
        const T* b = second.row(y);
        T* out = result.row(y);
        for (size_t k = 0; k < rowElements; ++k) {
            out[k] = op(a[k], b[k]);
        }
    }
    return result;
}

}  // namespace

template <class T>
typed_image<T> mergeChannels(const typed_image<T>& first, const typed_image<T>& second) {
    if (first.data == nullptr || second.data == nullptr || !sameSize(first, second)) {
        return typed_image<T>();
    }
    // Added in 64 bits, since two large 32-bit counts could overflow before the test: 2147483647 +
    // 1 must compare as 2147483648.
    const int64_t total = int64_t(first.channels) + int64_t(second.channels);
    if (total > std::numeric_limits<int32_t>::max()) {
        throw std::bad_alloc();
    }
    typed_image<T> result(first.width, first.height, static_cast<int>(total));
    if (result.data == nullptr) {
        return result;
    }
    const size_t c1 = static_cast<size_t>(first.channels);
    const size_t c2 = static_cast<size_t>(second.channels);
    const size_t c = c1 + c2;
    // Interleaves by pixel. With c1 = 3 and c2 = 1, pixel 2 copies a[6..8] to out[8..10] and b[2]
    // to out[11].
    for (size_t y = 0; y < result.height; ++y) {
        const T* a = first.row(y);
        const T* b = second.row(y);
        T* out = result.row(y);
        for (size_t x = 0; x < result.width; ++x) {
            std::copy(a + x * c1, a + (x + 1) * c1, out + x * c);
            std::copy(b + x * c2, b + (x + 1) * c2, out + x * c + c1);
        }
    }
    return result;
}

template <class T>
typed_image<T> addImages(const typed_image<T>& first, const typed_image<T>& second) {
    return elementWise(first, second, [](T a, T b) -> T {
        constexpr T limit = sumLimit<T>();
        // Compares against limit - b because a + b could already have wrapped for unsigned int.
        // For U8, 200 and 100 give 200 > 155, so the result is 255, while 100 and 100 give 200. A
        // NaN fails the comparison and passes through the sum.
        return a > limit - b ? limit : T(a + b);
    });
}

template <class T>
typed_image<T> subtractImages(const typed_image<T>& first, const typed_image<T>& second) {
    // Testing a > b first keeps unsigned types from wrapping: 10 - 20 gives 0. Comparisons with
    // NaN are false, so NaN gives 0 as well.
    return elementWise(first, second, [](T a, T b) -> T { return a > b ? T(a - b) : T(0); });
}

template <class T>
typed_image<T> flipImage(const typed_image<T>& image, bool horizontal, bool vertical) {
    if (image.data == nullptr) {
        return typed_image<T>();
    }
    if (!horizontal && !vertical) {
        // Returns another handle on the same block, so a later write through the result also shows
        // in the input.
        return image;
    }
    typed_image<T> result(image.width, image.height, image.channels);
    if (result.data == nullptr) {
        return result;
    }
    const size_t c = static_cast<size_t>(image.channels);
    const size_t w = image.width;
    for (size_t y = 0; y < image.height; ++y) {
        // With height 5, output row 0 reads row 4, and row 2 reads itself.
        const T* in = image.row(vertical ? image.height - 1 - y : y);
        T* out = result.row(y);
        if (!horizontal) {
            // Copies w * c elements rather than the stride, as the source may have padding that
            // the packed result lacks.
            std::copy(in, in + w * c, out);
            continue;
        }
        for (size_t x = 0; x < w; ++x) {
            // Moves a pixel's channels as one block to keep their order. With w = 2 and c = 2,
            // output pixel 0 takes in[2..3].
            std::copy(in + (w - 1 - x) * c, in + (w - x) * c, out + x * c);
        }
    }
    return result;
}

// The header only declares the templates, so other source files link to the instantiations made
// here. They must follow the definitions above, and a further element type needs a line here and a
// case in dispatch.
#define ORB_INSTANTIATE_IMAGE_OPS(T)                                                         \
    template typed_image<T> mergeChannels<T>(const typed_image<T>&, const typed_image<T>&);  \
    template typed_image<T> addImages<T>(const typed_image<T>&, const typed_image<T>&);      \
    template typed_image<T> subtractImages<T>(const typed_image<T>&, const typed_image<T>&); \
    template typed_image<T> flipImage<T>(const typed_image<T>&, bool, bool);
ORB_INSTANTIATE_IMAGE_OPS(unsigned char)
ORB_INSTANTIATE_IMAGE_OPS(unsigned short)
ORB_INSTANTIATE_IMAGE_OPS(unsigned int)
ORB_INSTANTIATE_IMAGE_OPS(float)
ORB_INSTANTIATE_IMAGE_OPS(double)
#undef ORB_INSTANTIATE_IMAGE_OPS

namespace {

// Runs a typed operation on Images of one of the five data types and wraps its result. The caller
// has checked that the Images have data and share the tag, so the views cannot throw.
template <class Op>
Image dispatch(ImageDataType type, Op op) {
    // The null pointer carries nothing but its type: the lambdas derive T from it and do not
    // dereference it. The cases have to agree with hasTypedImage, as a tag accepted there but
    // absent here would silently give the empty Image.
    switch (type) {
        case ImageDataType::U8:
            return Image(op(static_cast<unsigned char*>(nullptr)));
        case ImageDataType::U16:
            return Image(op(static_cast<unsigned short*>(nullptr)));
        case ImageDataType::U32:
            return Image(op(static_cast<unsigned int*>(nullptr)));
        case ImageDataType::F32:
            return Image(op(static_cast<float*>(nullptr)));
        case ImageDataType::F64:
            return Image(op(static_cast<double*>(nullptr)));
        default:
            return Image();
    }
}

// Has to pass before typed views are made. Equal tags make one hasTypedImage test enough for both
// images; sizes are left to the templates.
bool usablePair(const Image& first, const Image& second) {
    return first.data != nullptr && second.data != nullptr && first.dataType == second.dataType &&
           hasTypedImage(first.dataType);
}

}  // namespace

Image mergeChannels(const Image& first, const Image& second) {
    if (!usablePair(first, second)) {
        return Image();
    }
    return dispatch(first.dataType, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        // With typed arguments, overload resolution prefers the template. Passing the Images
        // themselves would call this overload again without end.
        return mergeChannels(typed_image<T>(first), typed_image<T>(second));
    });
}

// Images with different channel counts pass usablePair and are turned away in elementWise.
Image addImages(const Image& first, const Image& second) {
    if (!usablePair(first, second)) {
        return Image();
    }
    return dispatch(first.dataType, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        return addImages(typed_image<T>(first), typed_image<T>(second));
    });
}

Image subtractImages(const Image& first, const Image& second) {
    if (!usablePair(first, second)) {
        return Image();
    }
    return dispatch(first.dataType, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        return subtractImages(typed_image<T>(first), typed_image<T>(second));
    });
}

// The tag is checked before the flags matter, so even a call without flags gives the empty Image
// for a tag such as S16.
Image flipImage(const Image& image, bool horizontal, bool vertical) {
    if (image.data == nullptr || !hasTypedImage(image.dataType)) {
        return Image();
    }
    return dispatch(image.dataType, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        return flipImage(typed_image<T>(image), horizontal, vertical);
    });
}

}  // namespace orb
