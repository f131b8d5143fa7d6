#pragma once

// Mask-weighted reduction of an image region to the next coarser pyramid level.
//
// Geometry: an image is a region of the raster of one pyramid level; its origin (xOrigin,
// yOrigin) is the level position of its top-left pixel and may be negative. Pixel X of the next
// level stands on pixel 2X of this one. A region of width W at x0 reduces to the columns
// [(x0 - 1) / 2, (x0 + W + 3) / 2), both divisions truncating toward zero (so origin 0 stays 0),
// and rows likewise.
//
// Each output pixel is the 5 x 5 binomial average (taps 1 4 6 4 1 in each direction) of the input
// pixels around its centre, every input pixel weighted by tap x tap x its mask value; pixels with
// mask 0 (whatever value they hold, NaN included) and taps outside the region contribute nothing,
// so no fringe grows in at borders or at holes. The new mask is floor(A / 256) of the summed weight
// A, at least 1 where A > 0, and 0 (with every channel 0) where A = 0.
//
// Threads: serial; calls on different images may run at the same time. Fails: unusable inputs
// change nothing; std::bad_alloc leaves the arguments unchanged.

#include "foundation/typed_image.h"
#include "image/core/image.h"

namespace orb {

// Tap weights of one direction of the binomial kernel, offsets -2 ... 2 (they sum to 16).
inline constexpr int kBinomialTaps[5] = {1, 4, 6, 4, 1};

// Replaces `image` and `mask` by their reduction (new pixel blocks: dense rows, the reduced mask
// one channel). The mask holds one weight per image pixel (0 = no data, up to 255) and is
// addressed through the image's origin and size; its own origin is not consulted. The reduced
// image has no channel roles.
//
// Arithmetic: unsigned char and unsigned short sum in 32-bit integers and unsigned int in 64-bit
// integers, the value S / A truncating; float and double sum and divide in their own type, adding
// the taps of a row in order dx = -2 ... 2 and the rows in order dy = -2 ... 2.
//
// Does nothing when the image or the mask has no pixel data, or when the mask has not exactly one
// channel or is smaller than the image (it could not be read safely). Throws std::bad_alloc when
// the scratch rows or a new block cannot be allocated; the arguments are then unchanged.
// Serial; calls on different images may run at the same time. Defined for unsigned char,
// unsigned short, unsigned int, float and double.
template <class T>
void pyramidReduceMasked(typed_image<T>& image, typed_image<unsigned char>& mask);

// The same for an untyped Image of data type U8, U16, U32, F32 or F64: the image keeps its data
// type and takes the reduced size, stride, pixels and origin (no channel roles). An image without
// data or of another data type, and a mask without data, leave both unchanged.
void pyramidReduceMasked(Image& image, typed_image<unsigned char>& mask);

extern template void pyramidReduceMasked<unsigned char>(typed_image<unsigned char>&,
                                                        typed_image<unsigned char>&);
extern template void pyramidReduceMasked<unsigned short>(typed_image<unsigned short>&,
                                                         typed_image<unsigned char>&);
extern template void pyramidReduceMasked<unsigned int>(typed_image<unsigned int>&,
                                                       typed_image<unsigned char>&);
extern template void pyramidReduceMasked<float>(typed_image<float>&, typed_image<unsigned char>&);
extern template void pyramidReduceMasked<double>(typed_image<double>&, typed_image<unsigned char>&);

// Reduced extent of a region [origin, origin + size) of one level: first position
// (origin - 1) / 2 and end (origin + size + 3) / 2, both truncating toward zero. Shared by the
// masked and the region reductions.
struct ReducedExtent {
    int64_t origin = 0;
    size_t size = 0;
};
ReducedExtent reducedExtent(int64_t origin, size_t size);

}  // namespace orb
