#pragma once

// Per-sample operations that bring images of any data type into the form in which they are
// shown or processed. The untyped entry points dispatch on the data type tag (U8, U16, U32, F32,
// F64) to the typed member of that element type; an image of any other tag, or without pixels,
// is left alone (results as stated). The alpha channel is the channel the A role names (none when
// the role is -1); every other channel counts as a colour channel.
//
// Threads: any number of callers at once on different images; toneMapToU8 and the linearisation
// share a large image's rows over the worker pool, the rest runs on the calling thread. Fails:
// unusable images are left alone or give the empty image; meanColorValue throws
// std::invalid_argument for a mask of another size; allocation throws std::bad_alloc.

#include "foundation/typed_image.h"
#include "image/core/image.h"

namespace orb {

// Multiplies every colour sample (alpha untouched) by factor (not negative), in double
// precision, stored with an upper clamp at the type's maximum (255, 65535, 4294967295, the
// largest finite float or double) and truncation toward zero for the integer types. Nothing
// happens when the factor is exactly 1.
void adjustBrightness(Image& image, double factor);
void adjustBrightness(typed_image<unsigned char>& image, double factor);
void adjustBrightness(typed_image<unsigned short>& image, double factor);
void adjustBrightness(typed_image<unsigned int>& image, double factor);
void adjustBrightness(typed_image<float>& image, double factor);
void adjustBrightness(typed_image<double>& image, double factor);

// Scales the colour samples so that the largest sample of the image (alpha included, from 0; NaN
// skipped) reaches the type's maximum; nothing when that largest sample is 0.
void stretchToFullRange(Image& image);
void stretchToFullRange(typed_image<unsigned char>& image);
void stretchToFullRange(typed_image<unsigned short>& image);
void stretchToFullRange(typed_image<unsigned int>& image);
void stretchToFullRange(typed_image<float>& image);
void stretchToFullRange(typed_image<double>& image);

// Mean of the colour samples (alpha skipped) of the pixels whose mask byte is not 0 (all pixels
// when the mask has no data), converted to the element type (truncated for integers) and
// returned as a double; 0 when nothing is counted. A mask with data must have the image's width
// and height, else std::invalid_argument is thrown.
double meanColorValue(const Image& image, const typed_image<unsigned char>& mask);
double meanColorValue(const typed_image<unsigned char>& image,
                      const typed_image<unsigned char>& mask);
double meanColorValue(const typed_image<unsigned short>& image,
                      const typed_image<unsigned char>& mask);
double meanColorValue(const typed_image<unsigned int>& image,
                      const typed_image<unsigned char>& mask);
double meanColorValue(const typed_image<float>& image, const typed_image<unsigned char>& mask);
double meanColorValue(const typed_image<double>& image, const typed_image<unsigned char>& mask);

// A new 8-bit image for display of linear float or double data: colour samples s become
// floor(255 × (clamp(s × 0.5 / key, 0, 1))^(1/2.2)) through a 512-entry table (so a value of key
// shows as 186 and the result never reaches 255 in a colour channel); alpha samples become
// clamp(s, 0, 1) × 255 truncated. NaN gives 0. Same size, channel count and valid roles as the
// input, origin (0, 0). The empty image for any other data type or an image without pixels.
// Threads: any number of callers at once; a large image's rows are shared out over the library's
// worker pool (one thread per share of work, up to OpenMP's thread limit), a small one is mapped
// on the calling thread. The result does not depend on the split.
Image toneMapToU8(const Image& image, double key);
typed_image<unsigned char> toneMapToU8(const typed_image<float>& image, double key);
typed_image<unsigned char> toneMapToU8(const typed_image<double>& image, double key);

// A new float image with linear values: colour samples s become (s / 255)^2.2, alpha samples
// s / 255. Same size, channel count and valid roles, origin (0, 0); an input without pixels gives
// an output without pixels. Threads: as toneMapToU8.
typed_image<float> toLinearFloat(const typed_image<unsigned char>& image);

}  // namespace orb
