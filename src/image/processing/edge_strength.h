#pragma once

// Cutting an image into small regions bounded by edges: an edge strength map rates every pixel
// by the largest colour change across it, and tobogganing lets every pixel slide downhill on that
// map to a minimum; the pixels reaching the same minimum form one region, and every 4-connected
// area of zero strength forms one region by itself.
//
// Sources are 8-bit images of 1 or 3 interleaved channels with a row stride in bytes. Edge maps
// and label maps hold one value per pixel with a row stride equal to the width. Labels are
// signed 32-bit, from 0 to the region count - 1, so images of 2^31 pixels or more are not
// supported (the labelling functions throw std::runtime_error for them).
//
// Threads: any number of callers at once on different images; edgeStrengthFloat shares a large map
// over the worker pool, the rest run on the calling thread. Fails: false (map untouched) for a
// channel count other than 1 or 3; std::runtime_error for images too large for int labels;
// std::bad_alloc for working memory.

#include <cstddef>

namespace orb {

// Edge strength at four scales s = 1 … 4: the source is box-averaged over (2s + 1)² pixels and
// each pixel rated by the differences of the blurred pixels s to its left and right and s above
// and below (clamped to the image): (|R - L| + |D - U|) / (2s) for one channel, the sum of those
// over three channels / (6s); integer division. The map keeps the largest rating over the
// scales, 0 … 255. Returns false with the map untouched unless channels is 1 or 3. Throws
// std::bad_alloc when the working image cannot be allocated.
[[nodiscard]] bool edgeStrengthU8(const unsigned char* src, size_t srcStride, unsigned char* edges,
                                  int width, int height, int channels);

// The same ratings with single-precision division, into a float map.
// Threads: any number of callers at once; a large map's rows are shared out over the library's
// worker pool (one thread per share of work, up to OpenMP's thread limit), a small one is rated
// on the calling thread. The result does not depend on the split.
[[nodiscard]] bool edgeStrengthFloat(const unsigned char* src, size_t srcStride, float* edges,
                                     int width, int height, int channels);

// An edge map from the 3 × 3 Sobel derivatives: (|dx| + |dy|) / 8 for one channel, the sum of
// the six absolute derivatives / 24 for three channels. Returns false (map untouched) unless
// channels is 1 or 3.
[[nodiscard]] bool sobelEdgeStrengthU8(const unsigned char* src, size_t srcStride,
                                       unsigned char* edges, int width, int height, int channels);

// Labels the regions of an 8-bit edge map into `labels` (width × height ints) and returns the
// region count. Every pixel slides to its lowest 4-neighbour when that is strictly lower (ties
// resolved left, right, up, down); a pixel without a strictly lower neighbour is a minimum. A
// minimum of strength 0 labels its whole 4-connected zero area; any other minimum is a region of
// its own. Labels are numbered in the scan order in which their minima are first reached.
size_t tobogganLabelsU8(const unsigned char* edges, int* labels, int width, int height);

// Gives `label` to the unlabelled (-1) zero-strength pixels 4-connected to (x, y), by a scanline
// fill; nothing when (x, y) itself is not an unlabelled zero pixel.
void fillZeroPlateauU8(int* labels, const unsigned char* edges, int width, int height, int x, int y,
                       int label);

// The same partition on a single-precision map; here every zero area is labelled first (in scan
// order), so zero areas carry the lowest labels.
size_t tobogganLabelsFloat(const float* edges, int* labels, int width, int height);

// The zero-area fill of tobogganLabelsFloat.
void fillZeroPlateauFloat(int* labels, const float* edges, int width, int height, int x, int y,
                          int label);

}  // namespace orb
