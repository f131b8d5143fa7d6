#pragma once

// Box downscaling by whole factors with the output rows spread over the library's worker threads:
// one thread per some 6 million source elements (about half a millisecond of work), up to the
// OpenMP thread limit, so a call below a millisecond stays on the calling thread; blocks of rows
// go to whichever thread is free, and the call returns when its rows are done without waiting
// for a worker that has not yet got a core. Workers sleep between calls.
//
// The arithmetic is that of the whole-factor path of resampleArea (image/resize.h): each output
// element is the mean of its fx × fy block, summed in single precision and multiplied by
// 1 / (fx × fy); integer types truncate toward zero. The sum is taken in groups of four
// consecutive block elements (rows outer, columns inner), each group added exactly first, so
// integer results equal resampleArea's whenever every block sum is below 2^24 and float results
// may differ from it in the last bits.
//
// Threads: any number of callers at once on different images. Fails: sizes that leave no source
// pixel to average write nothing (raw form) or give the empty image; std::bad_alloc for the
// tables or the result.

#include <cstddef>

#include "foundation/typed_image.h"

namespace orb {

// Downscales the src raster into dst (strides in elements, interleaved channels) with the factors
// fx = srcWidth / dstWidth and fy = srcHeight / dstHeight, truncated; source columns and rows
// beyond dstWidth × fx and dstHeight × fy are ignored. Writes dstHeight rows of
// dstWidth × channels elements. Writes nothing when a destination size is 0, when the destination
// is larger than the source in either direction (there would be no source pixel to average),
// when channels <= 0 or a pointer is null. Throws std::bad_alloc, before writing, when the
// offset tables cannot be allocated. Defined for unsigned char, unsigned short and float.
template <class T>
void boxDownscaleParallel(const T* src, size_t srcStride, size_t srcWidth, size_t srcHeight, T* dst,
                          size_t dstStride, size_t dstWidth, size_t dstHeight, int channels);

// The same with an explicit feature mask (bits of cpuFeatures(), foundation/cpu_features.h):
// vector paths run only when their bit is set, and every path gives the same result. For tests
// and benchmarks that compare the paths; the form above passes cpuFeatures().
template <class T>
void boxDownscaleParallel(const T* src, size_t srcStride, size_t srcWidth, size_t srcHeight, T* dst,
                          size_t dstStride, size_t dstWidth, size_t dstHeight, int channels,
                          int cpuMask);

// Reduces by a whole factor to (width / factor) × (height / factor), truncated, ignoring the
// remainder columns and rows at the right and bottom. A source without data, a factor <= 0 or a
// factor larger than either side gives the empty image; factor 1 copies. The result is packed,
// at origin (0, 0), with the source's channel count and its roles that are valid for it.
typed_image<unsigned char> downscaleByFactorParallel(const typed_image<unsigned char>& image,
                                                     int factor);
typed_image<unsigned short> downscaleByFactorParallelU16(const typed_image<unsigned short>& image,
                                                         int factor);
typed_image<float> downscaleByFactorParallelFloat(const typed_image<float>& image, int factor);

// Reduces to exactly width × height: each output pixel averages the block of
// floor(srcWidth / width) × floor(srcHeight / height) source pixels at its position; source
// columns and rows beyond the blocks are ignored. A source without data, a zero target size or a
// target larger than the source in either direction gives the empty image.
typed_image<unsigned char> resizeParallelU8(const typed_image<unsigned char>& image, size_t width,
                                            size_t height);
typed_image<unsigned short> resizeParallelU16(const typed_image<unsigned short>& image,
                                              size_t width, size_t height);
typed_image<float> resizeParallelF32(const typed_image<float>& image, size_t width, size_t height);

}  // namespace orb
