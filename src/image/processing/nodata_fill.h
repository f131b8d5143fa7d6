#pragma once

// Reduction of rasters with a no-data value, and growth of 8-bit images into their empty pixels.
//
// Threads: any number of callers at once on different images; both functions share their rows
// over the worker pool. Fails: the empty image or false for a source without data; std::bad_alloc
// when the output or scratch image cannot be allocated.

#include "foundation/typed_image.h"

namespace orb {

// Reduces a float raster by a whole factor to (width / factor) x (height / factor) pixels (source
// columns and rows beyond that are ignored), keeping the channel count: each output element is
// the mean, summed in double and rounded to float, of the valid samples of its factor x factor
// block, or `noData` when the block has none. A sample is valid when it does not compare equal to
// noData, so NaN samples always count (a NaN sample makes its block NaN) and a NaN noData
// excludes nothing. The result has origin (0, 0) and no channel roles; the empty image for a
// source without data, a factor below 1 or a factor larger than the width or height. Output rows
// are spread over all cores. Throws std::bad_alloc when the output cannot be allocated.
typed_image<float> downscaleByFactorNoData(const typed_image<float>& source, int factor,
                                           float noData);

// Closes holes of an 8-bit image by one pixel of growth per pass: every empty pixel takes, per
// channel, the integer mean (rounded down) of the non-empty pixels of its 3 x 3 neighbourhood
// (clipped at the image border), or 0 in every channel when none of them is non-empty; non-empty
// pixels never change. Each pass reads only the previous pass's result, so the outcome does not
// depend on the row order. A pixel is empty when, with 1 channel, its value is 0; with 3
// channels, all three values are 0; with 4 channels, its alpha (channel 3) is 0. Images of any
// other channel count have no recognisable empty pixels and are left unchanged. Passes <= 0 do
// nothing. Returns false for an image without data, true otherwise. Rows are spread over all
// cores; the scratch image is allocated once for all passes (std::bad_alloc, image unchanged).
[[nodiscard]] bool fillEmptyPixelsU8(typed_image<unsigned char>& image, int passes);

}  // namespace orb
