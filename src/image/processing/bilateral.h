#pragma once

// Edge-preserving smoothing: each output is a weighted mean of the samples in a disc around the
// pixel, weighted by a spatial Gaussian of the distance and a range Gaussian of the difference
// in value. Only 1 and 3 interleaved channels are supported.
//
// Parameters shared by both filters: sigmaColor (range σ, in sample units) and sigmaSpace
// (spatial σ, in pixels); a value of 0 or less, or NaN, is replaced by 1. diameter: when not 0
// the radius is diameter / 2 (integer division), otherwise the integer part of
// sigmaSpace × 1.5 + 0.5; a radius below 1 becomes 1. The border is replicated. Both filters work
// on a replicate-padded copy of the image and throw std::bad_alloc when it cannot be allocated
// (the destination is then untouched), as for an absurdly large radius.
//
// Threads: every function may run on many threads at once on different images; bilateralFilter
// shares a large image's rows out over the worker pool, the others run on the calling thread.
// Fails: std::bad_alloc for the padded copy (destination untouched); unsupported channel counts or
// null pointers write nothing.

#include <cstddef>

namespace orb {

// Single-precision filter; strides count floats. dst may be src. The range Gaussian is a table
// of channels × 4096 bins over the image's range of finite values, interpolated linearly. A
// sample that is NaN or infinite gets weight 0 in its neighbours' means (it would otherwise index
// outside the table); a pixel that is itself NaN or infinite becomes NaN. Returns without writing
// for a channel count other than 1 or 3 or a null pointer.
// Threads: any number of callers at once; a large image's rows are shared out over the library's
// worker pool (one thread per share of work, up to OpenMP's thread limit), a small one is
// filtered on the calling thread. The result does not depend on the split.
void bilateralFilter(const float* src, size_t srcStride, float* dst, size_t dstStride, size_t width,
                     size_t height, float sigmaColor, float sigmaSpace, int channels, int diameter);

// 8-bit filter; strides count bytes. dst may be src. The range weight is indexed by the absolute
// difference (1 channel) or the sum of the three absolute channel differences; results are
// rounded to nearest (halves up). Runs on the calling thread. Returns without writing for a
// channel count other than 1 or 3 or a null pointer.
void bilateralFilterU8(const unsigned char* src, size_t srcStride, unsigned char* dst,
                       size_t dstStride, size_t width, size_t height, float sigmaColor,
                       float sigmaSpace, int channels, int diameter);

// Copies a width × height image of bytesPerPixel-byte pixels into the dstWidth × dstHeight
// destination with its top-left pixel at (left, top), replicating the edge pixels outward:
// destination row j takes source row clamp(j - top, 0, height - 1), columns left of the image
// repeat its first pixel and columns right of it its last pixel. Strides are in bytes. The
// destination must not overlap the source except when a destination row is the very source row
// it takes (then that copy is skipped). Nothing is written when width or height is 0.
void padReplicate(const void* src, size_t srcStrideBytes, size_t width, size_t height, void* dst,
                  size_t dstStrideBytes, size_t dstWidth, size_t dstHeight, size_t top, size_t left,
                  size_t bytesPerPixel);

// The radius both filters use for the given parameters (see above), at most about INT_MAX / 2.
int bilateralRadius(float sigmaSpace, int diameter);

}  // namespace orb
