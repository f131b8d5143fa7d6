#pragma once

// Whole-image operations on one or two images of the same element type.
//
// Inputs are read through their own strides, so views into larger rasters are fine; inputs are
// never modified. Every computed result is a new packed image (stride width * channels, origin
// (0, 0), all roles -1). An input an operation cannot use (no pixel data, different data types,
// a data type without typed image, different sizes, different channel counts for the sum and
// difference) gives the empty image; callers test the result's data pointer. Allocation failures
// throw std::bad_alloc; a result channel count beyond 32 bits throws std::bad_alloc as well.
//
// Threads: the operations only read their inputs and run on the calling thread; any number at
// once. Fails: the empty image for unusable inputs; std::bad_alloc for the result.

#include "foundation/typed_image.h"
#include "image/core/image.h"

namespace orb {

// Appends the second image's channels to the first's: each output pixel holds the first image's
// channels, then the second's. Both need the same width and height.
Image mergeChannels(const Image& first, const Image& second);
// Element-wise saturating sum: integers stop at their maximum, floats at the largest finite value
// (only at the top: two large negatives can still give minus infinity; NaN stays NaN).
Image addImages(const Image& first, const Image& second);
// Element-wise a - b where a > b, else 0 (also for floats; a NaN operand gives 0).
Image subtractImages(const Image& first, const Image& second);
// Mirrors left-right (horizontal), top-bottom (vertical) or both. With neither flag the result is
// a second handle on the input, sharing its pixels and keeping its stride, origin and roles.
Image flipImage(const Image& image, bool horizontal, bool vertical);

// The typed forms, for T = unsigned char, unsigned short, unsigned int, float and double.
template <class T>
typed_image<T> mergeChannels(const typed_image<T>& first, const typed_image<T>& second);
template <class T>
typed_image<T> addImages(const typed_image<T>& first, const typed_image<T>& second);
template <class T>
typed_image<T> subtractImages(const typed_image<T>& first, const typed_image<T>& second);
template <class T>
typed_image<T> flipImage(const typed_image<T>& image, bool horizontal, bool vertical);

}  // namespace orb
