#pragma once

// Small resolution steps for image pyramids and scale spaces on plain buffers: a binomial 2x
// reduction of 8-bit images, a linear 2x enlargement and decimation of single-channel images,
// pixelwise products, and the border rules that map an index outside an image back inside.
//
// Buffers are caller-owned; strides of 8-bit buffers count bytes, of 32-bit and float buffers
// elements. Kernels allocate only scratch memory and free it before returning.
//
// Threads: any number of callers at once on different buffers; upsampleLinear2x and the plain
// decimations share a large image over the worker pool, everything else runs on the calling
// thread. Fails: invalid sizes or pointers write nothing (pyramidReduceU8 then returns false);
// std::bad_alloc for its row buffers.

#include <cstddef>

namespace orb {

// Border rules of mapBorderIndex.
inline constexpr int kBorderReplicate = 0;   // 0 below, n - 1 above
inline constexpr int kBorderConstant = 1;    // -1: the caller uses its constant
inline constexpr int kBorderReflect = 2;     // edge sample repeated: -1 -> 0, n -> n - 1
inline constexpr int kBorderReflect101 = 3;  // edge not repeated: -1 -> 1, n -> n - 2
inline constexpr int kBorderWrap = 5;        // p modulo n

// Maps index p of a line of n samples by the border rule: an index inside [0, n) is returned
// unchanged whatever the rule; outside it, the rules above apply (the reflections repeated until
// the index lies inside; a line of one sample reflects to 0). Any other rule gives 0, and so does
// every rule but kBorderConstant for an empty line (n <= 0).
int mapBorderIndex(int p, int n, int borderType);

// Halves an interleaved 8-bit image with the 5 x 5 binomial kernel (1 4 6 4 1)^2 / 256, rounded:
// dst(x, y) = (sum of w(i) w(j) src(2x + i, 2y + j) + 128) >> 8 per channel, source indices
// mapped by kBorderReflect101. The destination is ceil(srcWidth / 2) x ceil(srcHeight / 2) (a
// smaller one takes the top-left part of that result). Returns false without writing when a size
// is 0, channels <= 0, a pointer is null or the destination is larger than that; true otherwise.
// Throws std::bad_alloc, before writing, when its row buffers cannot be allocated. Runs on the
// calling thread.
[[nodiscard]] bool pyramidReduceU8(const unsigned char* src, size_t srcStride, size_t srcWidth,
                                   size_t srcHeight, unsigned char* dst, size_t dstStride,
                                   size_t dstWidth, size_t dstHeight, int channels);
// The same with an explicit feature mask (bits of cpuFeatures()); the vector path runs only when
// kCpuSse2 is set and gives the same result as the plain one. For tests and benchmarks.
[[nodiscard]] bool pyramidReduceU8(const unsigned char* src, size_t srcStride, size_t srcWidth,
                                   size_t srcHeight, unsigned char* dst, size_t dstStride,
                                   size_t dstWidth, size_t dstHeight, int channels, int cpuMask);

// Doubles a single-channel float image by linear interpolation onto the
// (2 width - 1) x (2 height - 1) grid whose even positions are the source samples: odd columns
// are the mean of their two neighbours, odd rows the mean of the rows above and below. Strides in
// floats; width and height must be at least 1 (otherwise nothing is written). The rows of a
// large image are shared out over the library's worker pool (even rows, then odd rows; one
// thread per share of work, up to OpenMP's thread limit); the Serial form runs on the calling
// thread and gives the same result. Threads: any number of callers at once.
void upsampleLinear2x(const float* src, size_t srcStride, float* dst, size_t dstStride,
                      size_t width, size_t height);
void upsampleLinear2xSerial(const float* src, size_t srcStride, float* dst, size_t dstStride,
                            size_t width, size_t height);

// Keeps every factor-th sample: dst(x, y) = src(x * factor, y * factor) for the
// ceil(width / factor) x ceil(height / factor) output samples, one 32-bit element (or byte) per
// pixel. A factor <= 0 or a zero size writes nothing. The plain forms share a large output's
// rows out over the library's worker pool (one thread per share of work, up to OpenMP's thread
// limit); the Serial forms run on the calling thread; the same result either way. Threads: any
// number of callers at once.
void decimate32(const void* src, size_t srcStride, void* dst, size_t dstStride, size_t width,
                size_t height, int factor);
void decimate8(const unsigned char* src, size_t srcStride, unsigned char* dst, size_t dstStride,
               size_t width, size_t height, int factor);
void decimate32Serial(const void* src, size_t srcStride, void* dst, size_t dstStride, size_t width,
                      size_t height, int factor);
void decimate8Serial(const unsigned char* src, size_t srcStride, unsigned char* dst,
                     size_t dstStride, size_t width, size_t height, int factor);

// out = a * b pixelwise for single-channel float images (strides in floats); out may be a or b.
// Returns 1.
int multiplyImages(const float* a, size_t strideA, const float* b, size_t strideB, float* out,
                   size_t strideOut, size_t width, size_t height);

}  // namespace orb
