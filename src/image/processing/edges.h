#pragma once

// 3 × 3 Sobel derivatives and the Canny edge detector.
//
// Images are plain arrays with interleaved channels. 8-bit sources have a byte stride and give
// signed 16-bit derivatives (range ±1020) with a stride counted in elements; single-precision
// sources and results have strides counted in floats. Every derivative uses the replicate border
// (a pixel outside the image reads the nearest edge pixel of the same channel) and is a
// correlation with its kernel, rows y - 1 … y + 1, columns x - 1 … x + 1, y pointing down:
//   horizontal (-1 0 1 / -2 0 2 / -1 0 1), vertical (-1 -2 -1 / 0 0 0 / 1 2 1),
//   rising diagonal (0 1 2 / -1 0 1 / -2 -1 0), falling diagonal (-2 -1 0 / -1 0 1 / 0 1 2).
// The derivative filters handle any size of at least 1 × 1 and write nothing for an empty image,
// a channel count below 1 or a null pointer. dst must not overlap src.
//
// Threads: any number of callers at once on different images; the derivatives and the Canny
// stages of a large image are shared out over the worker pool. Fails: invalid sizes, channel counts
// or null pointers write nothing; Canny throws std::bad_alloc when its working memory cannot be
// had.

#include <cstddef>
#include <cstdint>

namespace orb {

void sobelDerivativeXU8(const unsigned char* src, size_t srcStride, int16_t* dst, size_t dstStride,
                        size_t width, size_t height, int channels);
void sobelDerivativeYU8(const unsigned char* src, size_t srcStride, int16_t* dst, size_t dstStride,
                        size_t width, size_t height, int channels);
void sobelDiagonalUpU8(const unsigned char* src, size_t srcStride, int16_t* dst, size_t dstStride,
                       size_t width, size_t height, int channels);
void sobelDiagonalDownU8(const unsigned char* src, size_t srcStride, int16_t* dst, size_t dstStride,
                         size_t width, size_t height, int channels);
void sobelDerivativeX(const float* src, size_t srcStride, float* dst, size_t dstStride,
                      size_t width, size_t height, int channels);
void sobelDerivativeY(const float* src, size_t srcStride, float* dst, size_t dstStride,
                      size_t width, size_t height, int channels);

// Canny edges of a one-channel 8-bit image into an 8-bit map (255 on edges, 0 elsewhere; byte
// strides). Gradient magnitude |dx| + |dy| of the Sobel derivatives, non-maximum suppression in
// four directions, hysteresis with 8-connectivity: the smaller threshold is the low one, the
// larger the high one, whatever their order; a pixel is an edge when its magnitude is a local
// maximum above the low threshold and it is connected to one above the high threshold. Throws
// std::bad_alloc when the working memory cannot be had; the map may then be partly written,
// while a source that overlaps the map is left as it was (the map is written only at the end).
// Nothing is written for an empty image or a null pointer.
void cannyEdgesU8(const unsigned char* src, size_t srcStride, unsigned char* dst, size_t dstStride,
                  size_t width, size_t height, int threshold1, int threshold2);

// The same for a one-channel single-precision source (stride in floats) with float thresholds.
void cannyEdges(const float* src, size_t srcStride, unsigned char* dst, size_t dstStride,
                size_t width, size_t height, float threshold1, float threshold2);

}  // namespace orb
