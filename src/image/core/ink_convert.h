#pragma once

// Row functions from CMYK ink to RGB or gray, for the readers of files that store ink (JPEG,
// TIFF). Each takes the first source sample, the first target sample and a pixel count, converts
// that many pixels (four samples each: C, M, Y, K) and never fails; source and target must not
// overlap. CMYK is read, never written.
//
// R = S (1 - C/S)(1 - K/S) rounded to nearest, S the full scale (255, or 65535 for 16-bit
// samples), and G and B alike from M and Y: no colour profile, as ImageMagick's -colorspace sRGB
// and djpeg convert. Gray is the intensity of that RGB as image/core/colour_convert.h takes it,
// (R * 0.212671 + G * 0.71516) + B * 0.072169 truncated.
//
// Threads: pure functions on the caller's samples, safe on any number of threads. Fails: never.

#include <cstddef>

namespace orb {

// How the four samples hold the ink.
enum class InkStorage {
    Amounts,      // 0 no ink, full scale all ink: as TIFF stores CMYK
    Complemented  // full scale no ink: as Adobe's JPEG files store CMYK and YCCK
};

void convertCMYKToRGB(const unsigned char* src, unsigned char* dst, size_t count,
                      InkStorage storage);
// 16-bit ink amounts (TIFF).
void convertCMYKToRGB(const unsigned short* src, unsigned short* dst, size_t count);
void convertCMYKToGray(const unsigned char* src, unsigned char* dst, size_t count,
                       InkStorage storage);

}  // namespace orb
