#pragma once

// Push-pull hole filling through pyramids of half-size levels built on the fly: every pixel
// without data takes a value interpolated from the next coarser level, whose own holes were filled
// the same way first. Images are changed in place; each recursion step allocates one level of
// ((width + 1) / 2) x ((height + 1) / 2) pixels and releases it when it returns.
//
// Level building: level pixel (i, j) draws on the image pixels (2i, 2j), (2i + 1, 2j),
// (2i, 2j + 1), (2i + 1, 2j + 1) that lie inside the image. Interpolation: pixel (x, y) sits at
// u = (x + 0.5) / 2 - 0.5, v = (y + 0.5) / 2 - 0.5 in level pixel units (centres at whole
// numbers).
//
// Threads: any number of callers at once on different images; fillTransparentRgbaParallel and
// fillTransparentRgbaFloat share each level's rows over the worker pool, the others run on the
// calling thread. Fails: unusable inputs change nothing (false where a bool is returned);
// std::bad_alloc when a level cannot be allocated.

#include "foundation/typed_image.h"

namespace orb {

// Fills the holes of `image` (pixels whose `mask` byte is 0) from the valid pixels around them.
// The level pixel is the mean of the valid candidates (8-, 16- and 32-bit: integer mean rounded
// down, the sum in 64 bits; float and double: the sum times 0.5, divided by 3 or times 0.25; one
// candidate is copied), its level mask 255, or level mask 0 when no candidate is valid. After the
// level was filled recursively with levels - 1, a hole takes the bilinear blend (in double, then
// truncated toward zero for integers, rounded for float) of its four level neighbours, with
// columns clamped to the level, but only when all four are valid; its mask byte then becomes 255.
// Valid pixels and their mask bytes never change. With at least one valid pixel and enough levels
// to reach 1 x 1, no hole remains.
//
// Returns at once, changing nothing, when levels <= 0, either image has no data, the image is
// smaller than 2 in both width and height, the mask's width or height differs from the image's or
// the mask has other than one channel. Throws std::bad_alloc when a level cannot be allocated
// (the pull runs only after every coarser level is done, so image and mask are then unchanged).
// Runs on the calling thread.
void fillMaskedHoles(typed_image<unsigned char>& image, typed_image<unsigned char>& mask,
                     int levels);
void fillMaskedHolesU16(typed_image<unsigned short>& image, typed_image<unsigned char>& mask,
                        int levels);
void fillMaskedHolesU32(typed_image<unsigned int>& image, typed_image<unsigned char>& mask,
                        int levels);
void fillMaskedHolesFloat(typed_image<float>& image, typed_image<unsigned char>& mask, int levels);
void fillMaskedHolesDouble(typed_image<double>& image, typed_image<unsigned char>& mask,
                           int levels);

// Gives every fully transparent pixel (alpha, channel 3, exactly 0) of a four-channel image the
// colour of its neighbourhood; alpha is never changed. The level is the alpha-weighted mean of
// the candidates (colour = sum(alpha * colour) / sum(alpha), alpha full), all zero when the alphas
// sum to 0; a transparent pixel then takes the bilinear blend of its level neighbours (those
// outside the level left out with their weights), truncated toward zero. Recurses down to 1 x 1,
// so every transparent pixel gets a colour. Returns false when the image has no data or not
// exactly four channels; true otherwise (at once, unchanged, for an image smaller than 2 in both
// directions). Runs on the calling thread. Throws std::bad_alloc when a level cannot be allocated.
[[nodiscard]] bool fillTransparentRgba(typed_image<unsigned char>& image);

// The same result as fillTransparentRgba, with the level building and the filling of each step
// spread over all cores (contiguous row blocks); the recursion between them is sequential.
[[nodiscard]] bool fillTransparentRgbaParallel(typed_image<unsigned char>& image);

// fillTransparentRgba for float images, run in parallel like fillTransparentRgbaParallel: products
// of alpha and colour in single precision, sums and quotients in double; a level pixel whose
// alphas sum to 0 keeps the unnormalised sums with alpha 0; alpha 0.0 (not NaN) marks a
// transparent pixel; filled colours are rounded to float. Alpha full is 1.0.
[[nodiscard]] bool fillTransparentRgbaFloat(typed_image<float>& image);

// The alpha-weighted half-size level used by fillTransparentRgba: ((width + 1) / 2) x
// ((height + 1) / 2) pixels, the input's valid channel roles, origin (0, 0). The empty image when
// the input has no data or not four channels.
typed_image<unsigned char> halveRgbaByAlpha(const typed_image<unsigned char>& image);

}  // namespace orb
