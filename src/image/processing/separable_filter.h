#pragma once

// Separable convolution of single-precision images with odd row and column kernels.
//
// Images are plain float arrays: a base pointer, a row stride counted in floats (not bytes), a
// width in pixels, a height in rows and a channel count; the channels of a pixel are adjacent, so
// a row holds width × channels values. A kernel of odd length 2r + 1 (tap r the centre) is
// applied as correlation: out(i) = Σ_{k=-r..r} kernel[r + k] × in(i + k), where i + k steps by
// whole pixels (by the channel count along a row, by rows along a column). So (-1, 0, 1) gives
// in(i + 1) - in(i - 1). Border rule in both directions: replicate (outside indices read the
// first or last pixel, or row, of the same channel).
//
// Kernels are classified once by exact comparison of their taps: symmetric, antisymmetric
// (centre tap not examined) or general; symmetric and antisymmetric kernels take half the
// multiplications. The row pass sums in single precision. The column pass either sums each
// product into a double and rounds once (flag 0) or sums in single precision, four columns per
// SSE vector or eight per AVX vector (flag nonzero); the two flags may differ in the last bits.
// Every SSE loop has a plain twin with the same operations in the same order, taken when the
// processor lacks SSE2 or the vector loops are switched off (image/vector_paths.h); twin, SSE and
// AVX loop give bit-identical results.
//
// Threads: any number of callers at once on different images; separableFilter shares a large
// image over the worker pool, the other functions run on the calling thread. Fails: 0 without
// writing for unusable kernels, pointers, strides or working memory.

#include <cstddef>

namespace orb {

// Kernel kinds, as returned by classifySeparableKernel.
inline constexpr int kKernelGeneral = 0;
inline constexpr int kKernelSymmetric = 1;
inline constexpr int kKernelAntisymmetric = 2;

// The kind of an odd kernel of `length` taps: kKernelSymmetric when kernel[r + k] == kernel[r - k]
// for every k in 1..r (length 1 is symmetric), else kKernelAntisymmetric when kernel[r + k] ==
// -kernel[r - k] for every k, else kKernelGeneral. A NaN tap fails the comparisons.
int classifySeparableKernel(const float* kernel, int length);

// Filters the image on all cores: rows with rowKernel (rowLength taps), then columns with
// columnKernel (columnLength taps). dst may be src (the whole row-filtered image is held apart
// first). useVectorColumns selects the single-precision (SSE) column pass; callers pass
// cpuFeatures() & kCpuSse, or a constant 0 or 1. Returns 1 on success, also when width or
// height is 0 (nothing written); returns 0 without writing when a kernel length is even or not
// positive, a pointer is null for a non-empty image, a stride is shorter than a row, or the
// working memory cannot be allocated.
[[nodiscard]] int separableFilter(const float* src, size_t srcStride, float* dst, size_t dstStride,
                                  size_t width, size_t height, int channels, const float* rowKernel,
                                  int rowLength, const float* columnKernel, int columnLength,
                                  int useVectorColumns);

// separableFilter on the calling thread alone; same arguments, results and return values.
[[nodiscard]] int separableFilterSerial(const float* src, size_t srcStride, float* dst,
                                        size_t dstStride, size_t width, size_t height, int channels,
                                        const float* rowKernel, int rowLength,
                                        const float* columnKernel, int columnLength,
                                        int useVectorColumns);

// Filters one single-channel row of `length` floats with a kernel of odd kernelLength taps
// (general correlation, replicate border, single-precision sums in tap order). dst may be src:
// the inputs a later output needs are kept apart before they are overwritten, so the result is
// the same as into a separate row. Rows shorter than the kernel are handled by clamping each
// tap's index. Nothing is written for an even or non-positive kernelLength or a null pointer.
void convolveRow(const float* src, float* dst, size_t length, const float* kernel,
                 int kernelLength);

// The row pass of separableFilter for one row of `width` pixels of `channels` interleaved values
// (kind from classifySeparableKernel), into dst, which must not overlap src. `vector` chooses the
// SSE loops (taken only when available); both choices give bit-identical results. Exposed so that
// the two implementations can be checked against each other.
void separableFilterRow(const float* src, float* dst, size_t width, int channels,
                        const float* kernel, int length, int kind, bool vector);

}  // namespace orb
