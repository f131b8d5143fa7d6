#pragma once

// Small image producers: the 2 x 2 box halving of tile textures, quarter-turn rotation of photos
// (EXIF orientation 3 -> 180, 6 -> 90, 8 -> 270) and the legend strip of the elevation colour
// ramp. Every result is a new packed image at origin (0, 0) carrying the input's channel roles
// that are valid for its channel count. Unusable inputs give the empty image; allocation throws
// std::bad_alloc (and std::runtime_error "Negative channel count") before any pixel is written.
//
// Threads: every function runs on the calling thread and may run on many threads at once.

#include "foundation/typed_image.h"

namespace orb {

// The next smaller level: (width + 1) / 2 x (height + 1) / 2 pixels, each channel the mean of its
// 2 x 2 block rounded half up, (a + b + c + d + 2) >> 2; a missing last column or row is replaced
// by the one before it. An input without data gives the empty image.
typed_image<unsigned char> halveImage(const typed_image<unsigned char>& image);

// Turns the image by angle degrees: 90 clockwise (output H x W; output (x, y) is input
// (y, H - 1 - x)), 180 (output (x, y) is input (W - 1 - x, H - 1 - y)) or 270 counter-clockwise
// (output (x, y) is input (W - 1 - y, x)). Whole pixels are copied without interpolation. Any
// other angle (0 and 360 included) and an input without data give the empty image.
typed_image<unsigned char> rotateImage(const typed_image<unsigned char>& image, int angle);
typed_image<unsigned short> rotateImageU16(const typed_image<unsigned short>& image, int angle);
// For 4-byte elements; the elements are copied as 32-bit words, so any bit pattern (NaN payloads,
// 32-bit integers viewed as float) survives unchanged.
typed_image<float> rotateImageFloat(const typed_image<float>& image, int angle);

// A width x height three-channel RGB strip (roles R 0, G 1, B 2) whose row y has the colour
// colorRamp(128, value) with value = 1 - y / (height - 1) (1 for a single row): red at the top,
// blue at the bottom. Width or height <= 0 gives the empty image.
typed_image<unsigned char> makeColorRampImage(int width, int height);

}  // namespace orb
