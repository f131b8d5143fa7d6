#pragma once

// Sampling of raw interleaved buffers at real-valued positions, and a whole-image affine warp.
//
// Buffers: sample (x, y, c) with row stride S and ch channels lies at y * S + x * ch + c; strides
// of 8-bit buffers count bytes, of float buffers elements. Positions are in source pixels with
// pixel centres at integer coordinates (sampling at (3, 5) returns pixel (3, 5)); callers whose
// centres lie at half-integers subtract 0.5 first. Everything is reentrant and runs on the
// calling thread.
//
// Threads: reentrant, so any number of callers at once. Fails: positions outside the valid band
// give 0; an unusable warp leaves the destination untouched.

namespace orb {

// Bicubic point samples with the cubic weight table (a = -0.75, image/resample_kernels.h): the
// fraction of x and y is cut (not rounded) to 1/1024 pixel and the 4 x 4 taps around the integer
// part are weighted by the table's tap rule. Valid only for 4 <= x <= width - 4 and
// 4 <= y <= height - 4; elsewhere (and for NaN positions) the result is 0. No clamping: values
// may overshoot the source range next to sharp edges.
//
// Multi-channel forms: fill out[0 … channels - 1] in double precision (nothing for
// channels <= 0).
void sampleBicubicU8(const unsigned char* data, int stride, int width, int height, int channels,
                     double* out, double x, double y);
void sampleBicubicF32(const float* data, int stride, int width, int height, int channels,
                      double* out, double x, double y);
// Single-channel forms, computed in single precision.
float sampleBicubicF32C1(const float* data, int stride, int width, int height, double x, double y);
double sampleBicubicU8C1(const unsigned char* data, int stride, int width, int height, double x,
                         double y);

// Bilinear affine warp of an 8-bit image with 1, 3 or 4 channels. Destination pixel (column j,
// row i) samples the source at x = m[0] j + m[1] i + m[2], y = m[3] j + m[4] i + m[5]; inside
// [0, width - 1] x [0, height - 1] each channel is the bilinear mix of the surrounding pixels,
// truncated (a position on the last column or row takes that column or row, so the identity
// copies the whole image). Destination pixels that map outside the source (or to NaN) are left
// unchanged. Any other channel count, or a size <= 0, leaves the destination untouched. Always
// returns true.
bool warpAffineBilinearU8(const unsigned char* src, int srcStride, int srcWidth, int srcHeight,
                          unsigned char* dst, int dstStride, int dstWidth, int dstHeight,
                          int channels, const double m[6]);

}  // namespace orb
