#pragma once

// Whole-buffer resampling loops on raw interleaved pixels: sample (x, y, c) of a buffer with row
// stride S and ch channels lies at y * S + x * ch + c; strides of 8-bit buffers count bytes, of
// 32-bit buffers elements. The caller allocates the destination; source and destination must not
// overlap. The kernels allocate only their own scratch, run on the calling thread and never
// throw: unusable parameters or scratch that cannot be had end the call without writing.
//
// Threads: any number of callers at once on different buffers; the cubic weight tables fill
// themselves once under std::call_once. Fails: false or nothing written; only the fitting resize
// throws (std::bad_alloc, std::runtime_error from allocation).

#include <cstddef>
#include <cstdint>

#include "foundation/typed_image.h"

namespace orb {

// Number of steps per pixel of the cubic weight table.
inline constexpr int kCubicTableSteps = 1024;

// One entry of the cubic weight table: the cubic convolution weight (a = -0.75) at distance t of
// the entry (nearWeight, t in [0, 1]) and at distance t + 1 (farWeight).
template <class R>
struct CubicWeight {
    R nearWeight;
    R farWeight;
};

// Fill the double- or single-precision cubic weight table once (thread-safe; later calls cost one
// atomic load). Entry k (k = 0 … 1024) is for t = k / 1024: near = (1.25 t - 2.25) t^2 + 1 and
// far = ((-0.75 s + 3.75) s - 6) s + 3 with s = t + 1, so entry 0 is (1, 0) and entry 1024 is
// (0, 0). A position with integer part i and fraction quantised to k / 1024 weights the taps
// i - 1, i, i + 1, i + 2 by entry[k].far, entry[k].near, entry[1024 - k].near,
// entry[1024 - k].far.
void initCubicWeightTable();
void initCubicWeightTableF();

// The filled tables (1025 entries each); they fill themselves on first use.
const CubicWeight<double>* cubicWeightTable();
const CubicWeight<float>* cubicWeightTableF();

// Nearest neighbour: destination column x takes source column
// (2 x srcWidth + min(srcWidth, dstWidth) - 1) / (2 dstWidth), less one when that reaches
// srcWidth; rows the same. Enlarging picks the pixel containing the destination centre (a centre
// on a boundary goes to the lower pixel); reducing the pixel nearest to x * srcWidth / dstWidth
// (ties to the lower index); equal sizes copy. Writes nothing for an empty source or destination.
void resizeNearestKernel(const unsigned char* src, uint64_t srcStride, uint64_t srcWidth,
                         uint64_t srcHeight, unsigned char* dst, uint64_t dstStride,
                         uint64_t dstWidth, uint64_t dstHeight, int channels);
// The same on one channel of 32-bit elements with strides in elements.
void resizeNearestKernelInt(const uint32_t* src, int32_t srcStride, int32_t srcWidth,
                            int32_t srcHeight, uint32_t* dst, int32_t dstStride, int32_t dstWidth,
                            int32_t dstHeight);

// Bilinear, pixel centres aligned: destination index i samples source position
// (i + 0.5) * src / dst - 0.5; positions before the first or after the last centre repeat the
// edge pixel. Double precision; results truncated and clamped to 0 … 255. Writes nothing for
// channels <= 0 or an empty source or destination.
void resizeBilinearKernel(const unsigned char* src, uint64_t srcStride, uint64_t srcWidth,
                          uint64_t srcHeight, unsigned char* dst, uint64_t dstStride,
                          uint64_t dstWidth, uint64_t dstHeight, int channels);

// Bicubic (cubic convolution with a = -0.5), pixel centres aligned as resizeBilinearKernel, taps
// clamped into the source. Double precision; results truncated and clamped to 0 … 255.
void resizeBicubicKernel(const unsigned char* src, uint64_t srcStride, uint64_t srcWidth,
                         uint64_t srcHeight, unsigned char* dst, uint64_t dstStride,
                         uint64_t dstWidth, uint64_t dstHeight, int channels);

// Bicubic of a single-channel float image with contiguous rows, corner-aligned (destination
// column x samples source position x * srcWidth / dstWidth), weights from the single-precision
// cubic weight table, edges replicated. Writes nothing for a size <= 0.
void resizeBicubicFloat(const float* src, int32_t srcWidth, int32_t srcHeight, float* dst,
                        int32_t dstWidth, int32_t dstHeight);

// Area resampling of 8-bit samples:
// - enlarging in either direction: area-weighted linear blending in 10-bit fixed point
//   (two columns 0, 255 to three give 0, 128, 255; whole factors replicate pixels);
// - shrinking by whole factors (equal sizes included): the block mean, rounded half up;
// - otherwise: exact coverage weights in single precision, rounded half up, remainders below
//   0.001 pixel dropped.
// Returns false, writing nothing, for an empty destination or source, channels <= 0 or scratch
// that cannot be had; true otherwise.
[[nodiscard]] bool resizeAreaU8(const unsigned char* src, uint64_t srcStride, uint64_t srcWidth,
                                uint64_t srcHeight, unsigned char* dst, uint64_t dstStride,
                                uint64_t dstWidth, uint64_t dstHeight, int channels);

// Fits an 8-bit image into maxWidth x maxHeight with its aspect ratio kept and never enlarged
// (fittedSize of image/resize.h) and resamples it with resizeAreaU8. The result is packed, at
// origin (0, 0), with the source's channels and valid roles. A source without data or with a zero
// side, and a zero box side, give the empty image; allocation failures throw as typed_image's
// allocating constructor does, and std::bad_alloc when the resampling scratch cannot be had.
typed_image<unsigned char> resizeToFitAreaU8(const typed_image<unsigned char>& image,
                                             size_t maxWidth, size_t maxHeight);

}  // namespace orb
