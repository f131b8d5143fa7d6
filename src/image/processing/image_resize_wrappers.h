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

// Warps source into destination in place with bilinear interpolation (warpAffineBilinearU8):
// destination pixel (column u, row v) samples the source at x = t[0] u + t[1] v + t[2],
// y = t[3] u + t[4] v + t[5]; pixels that map outside the source keep their values. Nothing
// happens when either image is absent or has no data, when the channel counts differ or are not
// 1, 3 or 4, or when a size or stride does not fit the kernel's 32-bit parameters.
void warpAffine(typed_image<unsigned char>* destination, const typed_image<unsigned char>* source,
                const double transform[6]);

}  // namespace orb
