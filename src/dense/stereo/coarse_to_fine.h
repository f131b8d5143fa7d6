#pragma once

// The coarse-to-fine disparity driver of the stereo matcher: Gaussian pyramids of both images,
// the coarsest level matched over the whole (halved) range on the CPU chain, and every finer level
// over per-pixel ranges taken from the disparities of the level below. Left and right disparities
// are computed and cross-checked at the coarser levels; at the finest level the right disparity is
// computed only on a two-sided request, else the left result is checked against the right
// disparity of the level below. Whole images (no tiles), no GPU, no progress, no sample count.
//
// Disparity images: float, one channel, row stride = width, kStereoInvalid for none; a right
// disparity e at right pixel x means right x matches left x - e. Range images: int32, pixel (x, y)
// searched over [min, max); kStereoNoRange in both marks a pixel without a range.
//
// Fails: "Image size mismatch", "Unsupported data type" (anything but U8 and F32) and
// "Non-continuous matrix" as std::runtime_error; std::bad_alloc for images; false when the CPU
// chain refuses. Threads: one caller at a time; the stages and the range computation run on the
// worker pool.

#include <cstdint>
#include <functional>

#include "dense/stereo/disparity_drivers.h"
#include "dense/stereo/stereo_matcher_params.h"
#include "foundation/typed_image.h"

namespace orb {

class Image;

// Number of pyramid levels for a disparity count: 1 up to 16, else 1 + the smallest F >= 1 with
// 16 x 2^F >= count.
int pyramidLevelCount(int dispNum);

// The left and right disparities at full resolution with the matching cost of each; the caller's
// right images are written only when twoSided is set. progress is not called.
[[nodiscard]] bool estimateDisparityPyramid(StereoMatcherState& state, const Image& left,
                                            const Image& right, typed_image<float>& disparityLeft,
                                            typed_image<float>& disparityRight,
                                            typed_image<float>& auxLeft,
                                            typed_image<float>& auxRight, bool twoSided,
                                            const StereoMatcherParams& params,
                                            const std::function<void(double)>& progress);
// The same without the cost images.
[[nodiscard]] bool estimateDisparityPyramidPair(StereoMatcherState& state, const Image& left,
                                                const Image& right,
                                                typed_image<float>& disparityLeft,
                                                typed_image<float>& disparityRight, bool twoSided,
                                                const StereoMatcherParams& params,
                                                const std::function<void(double)>& progress);
// The left disparities only (one-sided).
[[nodiscard]] bool estimateDisparityPyramidLeft(StereoMatcherState& state, const Image& left,
                                                const Image& right,
                                                typed_image<float>& disparityLeft,
                                                const StereoMatcherParams& params,
                                                const std::function<void(double)>& progress);

// One level: the CPU chain (census, semi-global, no cross-check) over [disp_min, disp_min +
// disp_num) when a range image has no pixels, else over the per-pixel ranges. The outputs are
// sized to the level and filled with kStereoInvalid first.
[[nodiscard]] bool matchLevel(const Image& left, const Image& right,
                              const typed_image<std::int32_t>& rangeMin,
                              const typed_image<std::int32_t>& rangeMax,
                              typed_image<float>& disparity, typed_image<float>& aux,
                              const StereoMatcherParams& levelParams);

// Search ranges around each pixel's neighbourhood of disparities (11 x 11 around a valid pixel,
// 31 x 31 around an invalid one): [median - 16, median + 16) (32 for an invalid centre) narrowed
// to [min - 3, max + 4), bounds rounded outward to multiples of 4; kStereoNoRange without any
// neighbour.
void disparityRanges(const typed_image<float>& disparity, typed_image<std::int32_t>& rangeMin,
                     typed_image<std::int32_t>& rangeMax);

// Replaces a range image by its doubled version of w x h: value(x, y) = 2 x range(x/2, y/2).
void upsampleRange(typed_image<std::int32_t>& range, std::size_t w, std::size_t h);

// Halves a U8 or F32 image ((W + 1) / 2 x (H + 1) / 2) with a 2r x 2r Gaussian of sigma r / 2
// at half-pixel offsets; the empty Image for other data types.
Image halveImage(const Image& image, int r);
// Halves by the mean of each 2 x 2 block (inside the image).
Image halveImageBox(const Image& image);

// Both images lose the pixels whose counterpart disagrees by more than one pixel.
void leftRightCheck(typed_image<float>& disparityLeft, typed_image<float>& disparityRight);
// The left image loses the pixels whose counterpart in the half-resolution right disparity
// disagrees by more than 6 (in full-resolution units).
void coarseRightCheck(typed_image<float>& disparityLeft, const typed_image<float>& coarseRight);
// Connected regions (neighbours within `step`) of fewer than minSize pixels become invalid.
void removeSpeckles(typed_image<float>& disparity, std::uint64_t minSize, float step);

}  // namespace orb
