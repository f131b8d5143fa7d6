#pragma once

// Rectangular-window filters over interleaved images: box sums and the 8-bit box mean, minimum
// and maximum (erosion and dilation) filters, and two 8-bit thresholds.
//
// Images: base pointer, row stride (bytes for 8-bit images, elements for the others), width,
// height, channel count; source and destination have their own strides. A window is kx × ky
// pixels, both odd; window positions outside the image read the nearest edge pixel of the same
// channel (replicate), which for minimum and maximum equals the window clipped to the image.
//
// Common behaviour of the two-dimensional filters: nothing is written when kx or ky is even or
// not positive, when a pointer is null or the channel count is below 1; the source is copied
// unchanged when kx and ky are both 1 or when the window is wider or taller than the image;
// dst may be src when the strides are equal. They run on the calling thread.
//
// Threads: every function runs on the calling thread and may run on many threads at once on
// different images. Fails: invalid windows, null pointers or channel counts write nothing; working
// rows that cannot be allocated throw std::bad_alloc.

#include <cstddef>
#include <cstdint>

namespace orb {

// Window sums of floats (one-dimensional sums in double precision; result rounded to float).
void boxSumFloat(const float* src, size_t srcStride, float* dst, size_t dstStride, size_t width,
                 size_t height, int channels, int kx, int ky);
// Window sums of 32-bit integers (wrapping is the caller's concern).
void boxSumInt(const int32_t* src, size_t srcStride, int32_t* dst, size_t dstStride, size_t width,
               size_t height, int channels, int kx, int ky);
// Window sums of 16-bit values, 65535 where the sum is larger.
void boxSumU16(const uint16_t* src, size_t srcStride, uint16_t* dst, size_t dstStride, size_t width,
               size_t height, int channels, int kx, int ky);
// Window means of 8-bit values: the integer part of sum × (1 / (kx × ky)) + 0.5 (double).
void boxMeanU8(const unsigned char* src, size_t srcStride, unsigned char* dst, size_t dstStride,
               size_t width, size_t height, int channels, int kx, int ky);
// Window minimum (erosion) and maximum (dilation) of floats, and window minimum of 16-bit values.
void minFilterFloat(const float* src, size_t srcStride, float* dst, size_t dstStride, size_t width,
                    size_t height, int channels, int kx, int ky);
void maxFilterFloat(const float* src, size_t srcStride, float* dst, size_t dstStride, size_t width,
                    size_t height, int channels, int kx, int ky);
void minFilterU16(const uint16_t* src, size_t srcStride, uint16_t* dst, size_t dstStride,
                  size_t width, size_t height, int channels, int kx, int ky);

// One-dimensional running minimum of one row of 32-bit integers: dst element x of channel c is
// the minimum of src over pixels clamp(x - rx … x + rx) of that channel, rx = (kx - 1) / 2.
// dst must not overlap src. Nothing is written for an even or non-positive kx or a null pointer.
void minFilterRowInt(const int32_t* src, int32_t* dst, size_t width, int channels, int kx);

// dst = 255 where src > threshold, else 0 (one channel per byte; byte strides). dst may be src.
void thresholdU8(const unsigned char* src, size_t srcStride, unsigned char* dst, size_t dstStride,
                 size_t width, size_t height, int threshold);

// Adaptive threshold of a one-channel 8-bit image: dst = 255 where src > (local mean - offset),
// else 0, the local mean being boxMeanU8 over blockSize × blockSize. Nothing is written for an
// even or negative blockSize or a null pointer. dst may be src when the strides are equal.
// The means are held in dst first; only when dst is src is an image of means allocated, and
// then std::bad_alloc is thrown when it cannot be.
void adaptiveThresholdMeanU8(const unsigned char* src, size_t srcStride, unsigned char* dst,
                             size_t dstStride, size_t width, size_t height, int blockSize,
                             int offset);

}  // namespace orb
