#pragma once

// Exact-size resizing and affine warping of 8-bit typed images through the resampling kernels
// (image/resample_kernels.h, image/subpixel.h).
//
// Threads: every function runs on the calling thread and may run on many threads at once. Fails:
// the empty image or nothing done for unusable inputs; std::bad_alloc from the result's allocation.

#include <cstddef>

#include "foundation/typed_image.h"

namespace orb {

// Resize an 8-bit image to exactly width x height: nearest neighbour, bilinear with pixel centres
// aligned, and bicubic (cubic convolution, a = -0.5) with pixel centres aligned; samples are
// truncated and clamped to 0 … 255. The result is a new packed image with the source's channel
// count, origin (0, 0) and no roles; a target width or height of 0 gives an image of that size
// without pixel bytes. A source without data, with channels <= 0 or with a zero side gives the
// empty image. Throws std::bad_alloc when width x height x channels bytes do not fit in 64 bits
// or cannot be allocated; the source is never modified.
typed_image<unsigned char> resizeNearest(const typed_image<unsigned char>& source, size_t width,
                                         size_t height);
typed_image<unsigned char> resizeBilinear(const typed_image<unsigned char>& source, size_t width,
                                          size_t height);
typed_image<unsigned char> resizeBicubic(const typed_image<unsigned char>& source, size_t width,
                                         size_t height);

// Fits an 8-bit image into maxWidth x maxHeight, its aspect ratio kept and never enlarged
// (fittedSize, image/resize.h), with bicubic resampling (cubic convolution, a = -0.5) whose
// support widens with the reduction: per axis of scale s = source / target, output pixel i has
// its centre at source position (i + 0.5) s and takes every source pixel within 2 s of it,
// weighted by the cubic at distance / s and normalised (taps clamped into the source), so a
// photo reduced to a thumbnail is filtered, not point-sampled into moire. Separable, horizontal
// first, single precision, rounded to the nearest value and clamped to 0 ... 255. An image that
// already fits is copied. The result is packed, origin (0, 0), with the source's channel count
// and valid roles. A source without data, channels <= 0, a zero side, or a zero box side give the
// empty image; allocations throw std::bad_alloc as resizeBicubic's do.
typed_image<unsigned char> resizeToFitBicubic(const typed_image<unsigned char>& source,
                                              size_t maxWidth, size_t maxHeight);

// Warps source into destination in place with bilinear interpolation (warpAffineBilinearU8):
// destination pixel (column u, row v) samples the source at x = t[0] u + t[1] v + t[2],
// y = t[3] u + t[4] v + t[5]; pixels that map outside the source keep their values. Nothing
// happens when either image is absent or has no data, when the channel counts differ or are not
// 1, 3 or 4, or when a size or stride does not fit the kernel's 32-bit parameters.
void warpAffine(typed_image<unsigned char>* destination, const typed_image<unsigned char>* source,
                const double transform[6]);

}  // namespace orb
