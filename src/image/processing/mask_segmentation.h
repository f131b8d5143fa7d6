#pragma once

// Automatic masks from a background: the pixels of a photo that differ from a background image of
// the same scene, or from a background colour, become foreground (255) and the rest background
// (0). The difference is not thresholded pixel by pixel: it is denoised with a 3 × 3 median, cut
// into regions along its own edges (edge strength map and tobogganing), decided region by region
// by majority, and blobs and holes whose outline is shorter than a tenth of the longest outline
// are removed, so masks follow object outlines and carry no speckle.
//
// Images are 8-bit with interleaved channels. Masks are 8-bit, one channel, packed rows (stride =
// width), origin (0, 0), no channel roles. An empty image (no data, sizes 0) means that no mask
// or image was made: the functions return it for unusable inputs instead of failing. Failures:
// std::bad_alloc when memory cannot be had, std::runtime_error for images of 2^31 pixels or more
// (region labels are 32-bit).
//
// Threads: any number of callers at once on different images; the median and the edge strength
// steps share their rows over the worker pool, the rest runs on the calling thread.

#include <vector>

#include "foundation/typed_image.h"

namespace orb {

// Mask of the pixels of `image` that differ from `background` by more than `tolerance` (0 … 255
// in the largest channel, judged per region). With `fitColors` a global additive change per
// channel (the most common difference, e.g. an exposure offset) is removed first. Empty unless
// both images have data and the same width, height and channel count.
typed_image<unsigned char> segmentMask(const typed_image<unsigned char>& image,
                                       const typed_image<unsigned char>& background, int tolerance,
                                       bool fitColors);

// Mask of the pixels of `image` that differ from the background colour `color` (one value per
// channel of the image). With `fitColors` a global gain per channel (white balance) is removed
// first. Empty unless the image has data and the colour has exactly one value per channel.
typed_image<unsigned char> createDifferenceMask(const typed_image<unsigned char>& image,
                                                const std::vector<unsigned char>& color,
                                                int tolerance, bool fitColors);

// Per pixel and channel |v - (b + o_c)|, truncated and limited to 255, where v is the image's and
// b the background's value. o_c is 0, or with `fitColors` the most common difference v - b of
// channel c, refined to a fraction of a level by a parabola through the histogram peak. Same
// width, height and channels as the inputs (packed rows, origin (0, 0), the image's roles); empty
// unless both have data and the same width, height and channel count.
typed_image<unsigned char> differenceFromImage(const typed_image<unsigned char>& image,
                                               const typed_image<unsigned char>& background,
                                               bool fitColors);

// Per pixel and channel |v - b_c·g_c|, truncated and limited to 255, where b_c is the colour's
// value. g_c is 1, or with `fitColors` the most common ratio v / b_c of channel c (a histogram of
// ratios in steps of 1/128, each value weighted by b_c, refined by a parabola through the peak);
// a channel whose colour value is 0 differs by v whatever the gain. Empty unless the image has
// data and the colour has exactly one value per channel.
typed_image<unsigned char> differenceFromColor(const typed_image<unsigned char>& image,
                                               const std::vector<unsigned char>& color,
                                               bool fitColors);

// The segmentation of a difference image: medianFilter3x3U8, capDifference at 2·tolerance,
// smoothedEdgeStrength, zeroBelow 0.1, labelRegions, voteRegions and removeSmallContours. A
// tolerance of 0 or less gives an all-zero mask (a negative one acts as 0). Empty for an empty
// input.
typed_image<unsigned char> segmentDifference(const typed_image<unsigned char>& difference,
                                             int tolerance);

// 3 × 3 median of every channel (exact); the first and last row and the first and last pixel of
// every row are copied. Packed rows, origin (0, 0), the source's roles. Rows run on all cores.
typed_image<unsigned char> medianFilter3x3U8(const typed_image<unsigned char>& image);

// One channel: the largest value over the channels of each pixel, limited to min(cap, 255) and
// not below 0 (a cap of 0 or less gives zeros).
typed_image<unsigned char> capDifference(const typed_image<unsigned char>& image, int cap);

// Edge strength map (single precision, four scales; see edge_strength.h) of a 1- or 3-channel
// image, smoothed along rows and columns by a 19-tap Gaussian of σ = 2. One channel, packed rows.
// Empty for an empty image or another channel count.
typed_image<float> smoothedEdgeStrength(const typed_image<unsigned char>& image);

// Sets every value strictly below `threshold` to 0.
void zeroBelow(typed_image<float>& image, float threshold);

// Region labels of a one-channel edge map by tobogganing (tobogganLabelsFloat): 0 … count - 1,
// zero-strength areas first. Empty for an empty map or another channel count.
typed_image<int> labelRegions(const typed_image<float>& edges);

// Mask of the regions in which a strict majority of pixels has a capped difference above
// `tolerance`: 255 on their pixels, 0 elsewhere (also where a pixel has no label). Empty unless
// both are one-channel images of the same size.
typed_image<unsigned char> voteRegions(const typed_image<unsigned char>& capped,
                                       const typed_image<int>& labels, int tolerance);

// Traces the one-channel mask (foreground = nonzero), keeps the outlines with at least a tenth of
// the points of the longest one (integer division) and fills them back: blobs and holes with
// shorter outlines disappear and the mask ends as 0 and 255. Nothing for an empty image or
// another channel count.
void removeSmallContours(typed_image<unsigned char>& mask);

}  // namespace orb
