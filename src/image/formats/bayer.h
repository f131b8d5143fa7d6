#pragma once

// Bilinear demosaicing of raw Bayer mosaic rows into RGB.
//
// Threads: pure functions on the caller's buffers, safe on any thread. Fails: never.

#include <cstddef>
#include <cstdint>

namespace orb {

// Bilinear colour interpolation of a raw sensor Bayer mosaic into RGB rows, with a robust
// four-neighbour average that drops a single outlier. Integer arithmetic only, no allocation.

// The colour filter layout of the 2 x 2 tile, rows top to bottom. Codes 4 to 7 mean the same as
// 0 to 3; every other value is read as RGGB.
enum BayerPattern : int {
    kBayerRGGB = 0,  // R G / G B
    kBayerGRBG = 1,  // G R / B G
    kBayerBGGR = 2,  // B G / G R
    kBayerGBRG = 3,  // G B / R G
};

// Writes the RGB values of mosaic row `row` (0 to height - 1) into dst: width pixels of three
// samples R, G, B of type T. The mosaic is a window of width x height samples, sample (x, y) at
// src[y * stride + x] (stride in samples, at least width); neighbours outside the window are not
// used, so a cropped part of a larger raw image can be handed over by moving src and shrinking
// width and height. Reads rows row - 1, row and row + 1. Always returns true.
// T is uint8_t or uint16_t.
template <class T>
bool demosaicBayerRow(const T* src, size_t stride, size_t width, size_t height, int pattern, T* dst,
                      size_t row);

// demosaicBayerRow for 8-bit samples.
inline bool demosaicBayerRow8(const uint8_t* src, size_t stride, size_t width, size_t height,
                              int pattern, uint8_t* dst, size_t row) {
    return demosaicBayerRow<uint8_t>(src, stride, width, height, pattern, dst, row);
}

// demosaicBayerRow for 16-bit samples.
inline bool demosaicBayerRow16(const uint16_t* src, size_t stride, size_t width, size_t height,
                               int pattern, uint16_t* dst, size_t row) {
    return demosaicBayerRow<uint16_t>(src, stride, width, height, pattern, dst, row);
}

extern template bool demosaicBayerRow<uint8_t>(const uint8_t*, size_t, size_t, size_t, int,
                                               uint8_t*, size_t);
extern template bool demosaicBayerRow<uint16_t>(const uint16_t*, size_t, size_t, size_t, int,
                                                uint16_t*, size_t);

}  // namespace orb
