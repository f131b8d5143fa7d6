#pragma once

// Resizing of images of the five element types (unsigned char, unsigned short, unsigned int,
// float, double) to an exact size, to fit a box, or by a whole factor.
//
// Every result is a new packed image (stride = width * channels) with origin (0, 0), the source's
// channel count and the source's roles that are valid for that count. A source without data or
// with zero width or height, a zero target size and an unusable factor give the empty image; they
// are not errors. Allocation throws std::runtime_error "Negative channel count" for a negative
// channel count and std::bad_alloc when the byte count overflows or memory runs out. The source
// is only read, so concurrent calls on shared sources are safe. Everything runs on the calling
// thread.
//
// Threads: any number of callers at once (the row kernels each with their own scratch). Fails:
// the empty image, or nothing written, for unusable sizes; allocation errors are thrown before
// anything is written.

#include <cstddef>
#include <cstdint>

#include "foundation/typed_image.h"
#include "image/core/image.h"

namespace orb {

// Resamples the src raster into the dst raster (both interleaved, strides in elements):
// - whole factors (srcWidth and srcHeight multiples of dstWidth and dstHeight, equal sizes
//   included): the mean of each fx × fy block;
// - either dimension grows: linear interpolation with area weights, so that whole-factor
//   enlargement replicates pixels;
// - otherwise (shrinking by a fraction): exact area coverage, remainders below 0.001 pixel
//   dropped.
// Working values are single-precision floats (a double source is rounded to float); integer
// results are truncated toward zero. 32-bit unsigned elements are worked in double precision and
// whole-factor means are formed with exact integer sums, so values above 2^24 keep every bit and
// no result leaves the 0 … 4294967295 range. Writes dstHeight rows of dstWidth * channels
// elements; writes nothing when a size is 0, channels <= 0 or a pointer is null. Throws
// std::bad_alloc when its scratch memory cannot be had, before anything is written.
template <class T>
void resampleArea(const T* src, size_t srcStride, size_t srcWidth, size_t srcHeight, T* dst,
                  size_t dstStride, size_t dstWidth, size_t dstHeight, int channels);

// The same with an explicit feature mask (bits of cpuFeatures(), foundation/cpu_features.h):
// vector paths run only when their bit is set, and every path gives the same result. For tests
// and benchmarks that compare the paths; the form above passes cpuFeatures().
template <class T>
void resampleArea(const T* src, size_t srcStride, size_t srcWidth, size_t srcHeight, T* dst,
                  size_t dstStride, size_t dstWidth, size_t dstHeight, int channels, int cpuMask);

// Halves rows [rowBegin, rowEnd) of an 8- or 16-bit raster (the building block of every factor-2
// reduction): dst row r, element dx * channels + c, becomes the truncated mean
// (s0 + s1 + s2 + s3) >> 2 of source rows 2r and 2r + 1, columns 2dx and 2dx + 1 (the exact value
// of the single-precision mean). Channels 1 to 4. The AVX-512 path runs when cpuMask has kCpuAvx
// (foundation/cpu_features.h) and the processor has AVX-512 (F, BW, VL, DQ; and VBMI for 8-bit
// elements), else the SSSE3 path when cpuMask has kCpuSsse3; both give the same result as the
// plain loop. Writes only the dstWidth * channels elements of each row in the range; other
// channel counts write nothing. Defined for unsigned char and unsigned short.
template <class T>
void halveRowsExact(const T* src, size_t srcStride, T* dst, size_t dstStride, size_t dstWidth,
                    size_t rowBegin, size_t rowEnd, int channels, int cpuMask);

// Whole-factor block means of rows [rowBegin, rowEnd) of an 8- or 16-bit raster (the building
// block of resampleArea's whole-factor path when every block sum stays below 2^24, i.e.
// fx * fy * the type's maximum < 2^24): dst row r, element dx * channels + c, becomes
// (T)((float)(sum of the fx x fy block at source rows r fy …, columns dx fx …) * (1.0f / (fx fy))),
// the truncated single-precision mean. scratch holds dstWidth * fx * channels 32-bit sums (the
// caller's, one per thread). The SSE2 path runs when cpuMask has kCpuSse2 and gives the same
// result as the plain loops. Writes only the dstWidth * channels elements of each row in the
// range; nothing for a null pointer, channels < 1, a zero factor or size, or blocks whose sums
// could reach 2^24. Defined for unsigned char and unsigned short.
// Threads: any number of callers at once, each with its own scratch.
template <class T>
void blockMeanRowsExact(const T* src, size_t srcStride, T* dst, size_t dstStride, size_t dstWidth,
                        size_t rowBegin, size_t rowEnd, size_t fx, size_t fy, int channels,
                        uint32_t* scratch, int cpuMask);

// The size of an image of width x height fitted into a box of boxWidth x boxHeight with its aspect
// ratio kept and never enlarged, in truncating integer arithmetic:
// if boxHeight * width < boxWidth * height, w = min(width, boxHeight * width / height) and
// h = height * w / width; otherwise h = min(height, boxWidth * height / width) and
// w = width * h / height; then both are limited to the box. Sizes of 0 give 0 x 0. A very
// elongated image may give a side of 0 (10000 x 10 in 100 x 100 gives 0 x 0).
void fittedSize(size_t width, size_t height, size_t boxWidth, size_t boxHeight, size_t& fitWidth,
                size_t& fitHeight);

// Copies the six channel roles of `from` into `to`, each kept when it lies in [0, to.channels)
// and set to -1 otherwise.
template <class S, class T>
void copyChannelRoles(const typed_image<S>& from, typed_image<T>& to) {
    auto valid = [&](int32_t role) { return role >= 0 && role < to.channels ? role : -1; };
    to.R = valid(from.R);
    to.G = valid(from.G);
    to.B = valid(from.B);
    to.A = valid(from.A);
    to.I = valid(from.I);
    to.Z = valid(from.Z);
}

// Resizes to exactly width x height with resampleArea.
typed_image<unsigned char> resizeU8(const typed_image<unsigned char>& image, size_t width,
                                    size_t height);
typed_image<unsigned short> resizeU16(const typed_image<unsigned short>& image, size_t width,
                                      size_t height);
typed_image<unsigned int> resizeU32(const typed_image<unsigned int>& image, size_t width,
                                    size_t height);
typed_image<float> resizeF32(const typed_image<float>& image, size_t width, size_t height);
typed_image<double> resizeF64(const typed_image<double>& image, size_t width, size_t height);

// Resizes to the fittedSize of the image in a maxWidth x maxHeight box (never larger than the
// source; a box at least as large as the image gives a copy of the source's size).
typed_image<unsigned char> resizeToFitU8(const typed_image<unsigned char>& image, size_t maxWidth,
                                         size_t maxHeight);
typed_image<unsigned short> resizeToFitU16(const typed_image<unsigned short>& image,
                                           size_t maxWidth, size_t maxHeight);
typed_image<unsigned int> resizeToFitU32(const typed_image<unsigned int>& image, size_t maxWidth,
                                         size_t maxHeight);
typed_image<float> resizeToFitF32(const typed_image<float>& image, size_t maxWidth,
                                  size_t maxHeight);
typed_image<double> resizeToFitF64(const typed_image<double>& image, size_t maxWidth,
                                   size_t maxHeight);

// Reduces by a whole factor to (width / factor) x (height / factor), truncated: each output pixel
// is the truncated mean of its factor x factor block; the remainder columns and rows at the right
// and bottom are ignored. A factor <= 0 or larger than either side gives the empty image; factor 1
// copies.
typed_image<unsigned char> downscaleByFactor(const typed_image<unsigned char>& image, int factor);
typed_image<unsigned short> downscaleByFactorU16(const typed_image<unsigned short>& image,
                                                 int factor);
typed_image<unsigned int> downscaleByFactorU32(const typed_image<unsigned int>& image, int factor);
typed_image<float> downscaleByFactorFloat(const typed_image<float>& image, int factor);
typed_image<double> downscaleByFactorDouble(const typed_image<double>& image, int factor);

// The untyped forms: dispatch on the data type tag (U8, U16, U32, F32, F64) to the typed
// operation and wrap its result with the same tag. Any other tag, or an image without data,
// gives the empty Image.
Image resizeImage(const Image& image, size_t width, size_t height);
Image resizeImageToFit(const Image& image, size_t maxWidth, size_t maxHeight);
Image downscaleImage(const Image& image, int factor);

}  // namespace orb
