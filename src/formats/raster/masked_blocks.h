#pragma once

// Filling the masked-out pixels of colour tiles before JPEG compression, so that image edges do
// not ring (the manual follows below). Threads: stateless.

#include "foundation/typed_image.h"

namespace orb {

// Side of the square blocks of fillMaskedBlocks, in pixels.
inline constexpr int kMaskedFillBlock = 16;

// Before a colour tile is compressed with JPEG, gives each pixel outside its mask the mean colour
// of the valid pixels of its 16 x 16 block (blocks start at (0, 0); edge blocks are smaller), so
// that the hard edge between image and empty area does not ring into the valid pixels.
//
// `image`: 8-bit interleaved pixels addressed by their own channel count and row stride; the
// colour channels filled are the first three (red, green, blue), or all when there are fewer; the
// channels after the third (an alpha channel of an RGBA tile) are left as they are. `mask`: one
// 8-bit channel, non-zero where the pixel is valid, addressed by its own stride (only its first
// channel is read when it has more). The work covers the area the two have in common; a block
// without valid pixels and every valid pixel stay unchanged. Means are integer sums divided by
// the count, the fraction dropped.
// Threads: stateless; the images belong to the caller.
void fillMaskedBlocks(typed_image<unsigned char>& image, const typed_image<unsigned char>& mask);

}  // namespace orb
