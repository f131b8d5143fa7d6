#pragma once

// Writers of the stereo matcher's intermediate images for inspection: any image as PNG, and a
// float map (disparities, costs) as a false-colour PNG running from blue at the smallest to red at
// the largest valid value. The dumps (stereo_dumps.h) decide when they run and under which names.
//
// Files are written under a temporary name in the target's folder and renamed into place, so a
// failure leaves no partial file and an existing one unchanged.
// Fails: false when the file cannot be written or the encoder refuses the image; nothing is
// printed. A map whose pixel count overflows throws std::bad_alloc.
// Threads: any number of callers on different files.

#include <cstdint>
#include <string>

#include "foundation/typed_image.h"

namespace orb {

class Image;

// A colour packed as red | green << 8 | blue << 16 on a ramp from blue (t = 0) through cyan,
// green and yellow to red (t = 1); below 0 a dimmed blue, above 1 and NaN a dimmed red.
std::uint32_t falseColor(float t);

// Writes the image as PNG (a three-channel image as red, green, blue from channels 0, 1, 2).
[[nodiscard]] bool saveImagePng(const Image& image, const std::string& path);

// Writes a one-channel float map as false colours; pixels equal to `invalid` are black.
[[nodiscard]] bool saveFalseColorPng(const typed_image<float>& map, const std::string& path,
                                     float invalid);
// The same with the largest finite float as the invalid value.
[[nodiscard]] bool saveFalseColorPng(const typed_image<float>& map, const std::string& path);

// An 8-bit RGB image of width x height with every pixel black (the false-colour canvas).
// Fails: std::bad_alloc when width x height x 3 does not fit.
typed_image<unsigned char> falseColorCanvas(std::size_t width, std::size_t height);
// Stores a packed colour into pixel i of a canvas.
void putFalseColor(typed_image<unsigned char>& canvas, std::size_t i, std::uint32_t colour);

}  // namespace orb
