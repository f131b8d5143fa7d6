#pragma once

// Row functions between packed 8-bit pixel formats. Each takes the first source byte, the first
// target byte and a pixel count, converts that many pixels and never fails; source and target
// must not overlap. Alpha bytes of a four-byte source are ignored unless copied; a three-byte
// source gains an alpha of 255.
//
// Formats (bytes of one pixel, in order):
//   Gray  intensity                      RGB   R, G, B          BGR   B, G, R
//   RGBA  R, G, B, A                     BGRA  B, G, R, A
//   HLS   L (0..240), H (0..239, 40 steps per sixth of the colour circle, 0 red), S (0..240)
//   YUV   Y (16..235), U and V (16..240, 128 for no colour): studio-range ITU-R BT.601
// Intensity from RGB, RGBA and BGRA is (R * 0.212671 + G * 0.71516) + B * 0.072169 in double,
// truncated; from BGR it is the integer approximation (74 B + 732 G + 218 R) >> 10. HLS and YUV
// to Gray take the intensity of the RGB result.
//
// Threads: pure functions on the caller's bytes, safe on any number of threads. Fails: never.

#include <cstddef>

namespace orb {

// The packed pixel formats that the functions below name.
enum class PackedPixelFormat { Gray, RGB, BGR, RGBA, BGRA, HLS, YUV };

// Bytes per pixel of a packed format (1, 3 or 4).
size_t packedPixelBytes(PackedPixelFormat format);

void convertGrayToRGB(const unsigned char* src, unsigned char* dst, size_t count);   // also BGR
void convertGrayToRGBA(const unsigned char* src, unsigned char* dst, size_t count);  // also BGRA
void convertGrayToHLS(const unsigned char* src, unsigned char* dst, size_t count);
void convertGrayToYUV(const unsigned char* src, unsigned char* dst, size_t count);

void convertRGBToGray(const unsigned char* src, unsigned char* dst, size_t count);
void convertRGBToBGR(const unsigned char* src, unsigned char* dst, size_t count);
void convertRGBToRGBA(const unsigned char* src, unsigned char* dst, size_t count);
void convertRGBToBGRA(const unsigned char* src, unsigned char* dst, size_t count);
void convertRGBToHLS(const unsigned char* src, unsigned char* dst, size_t count);
void convertRGBToYUV(const unsigned char* src, unsigned char* dst, size_t count);

void convertBGRToGray(const unsigned char* src, unsigned char* dst, size_t count);
void convertBGRToRGB(const unsigned char* src, unsigned char* dst, size_t count);
void convertBGRToBGRA(const unsigned char* src, unsigned char* dst, size_t count);
void convertBGRToRGBA(const unsigned char* src, unsigned char* dst, size_t count);
void convertBGRToHLS(const unsigned char* src, unsigned char* dst, size_t count);
void convertBGRToYUV(const unsigned char* src, unsigned char* dst, size_t count);

void convertRGBAToGray(const unsigned char* src, unsigned char* dst, size_t count);
void convertRGBAToRGB(const unsigned char* src, unsigned char* dst, size_t count);
void convertRGBAToBGR(const unsigned char* src, unsigned char* dst, size_t count);
void convertRGBAToHLS(const unsigned char* src, unsigned char* dst, size_t count);
void convertRGBAToYUV(const unsigned char* src, unsigned char* dst, size_t count);

void convertBGRAToGray(const unsigned char* src, unsigned char* dst, size_t count);
void convertBGRAToRGB(const unsigned char* src, unsigned char* dst, size_t count);
void convertBGRAToBGR(const unsigned char* src, unsigned char* dst, size_t count);
void convertBGRAToRGBA(const unsigned char* src, unsigned char* dst,
                       size_t count);  // also RGBA->BGRA
void convertBGRAToHLS(const unsigned char* src, unsigned char* dst, size_t count);
void convertBGRAToYUV(const unsigned char* src, unsigned char* dst, size_t count);

void convertHLSToGray(const unsigned char* src, unsigned char* dst, size_t count);
void convertHLSToRGB(const unsigned char* src, unsigned char* dst, size_t count);
void convertHLSToBGR(const unsigned char* src, unsigned char* dst, size_t count);

void convertYUVToGray(const unsigned char* src, unsigned char* dst, size_t count);
void convertYUVToRGB(const unsigned char* src, unsigned char* dst, size_t count);
void convertYUVToBGR(const unsigned char* src, unsigned char* dst, size_t count);

}  // namespace orb
