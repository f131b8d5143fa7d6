#pragma once

// Distance transforms of single-precision grids, in place.
//
// The grid is width × height floats addressed by a base pointer and a row stride counted in
// bytes (a multiple of 4). Values must be finite.
//
// Threads: any number of callers at once on different grids; distanceTransform shares a large
// grid over the worker pool. Fails: a return value of 0 (null grid, or no working memory for the
// squared transform), the grid then unchanged.

#include <cstddef>

namespace orb {

// Squared Euclidean transform: every cell becomes min over all cells q of (|p - q|² + value(q)),
// computed exactly (lower envelope of parabolas, Felzenszwalb and Huttenlocher) along every
// column and then every row, in single precision. With 0 at feature cells and a large value
// (such as 1,000,000) elsewhere this is the squared distance to the nearest feature cell, capped
// at the large value. Returns 1 on success (also when width or height is 0, nothing changes); 0
// when the grid pointer is null or the working memory cannot be allocated (the grid is then
// unchanged).
// Threads (both transforms): any number of callers at once, on different grids; a large grid's
// columns and rows are shared out over the library's worker pool (one thread per share of work,
// up to OpenMP's thread limit), a small one runs on the calling thread. The result does not
// depend on the split.
[[nodiscard]] int distanceTransform(float* grid, size_t strideBytes, size_t width, size_t height);

// distanceTransform on the calling thread alone; identical results and return values.
[[nodiscard]] int distanceTransformSerial(float* grid, size_t strideBytes, size_t width,
                                          size_t height);

// City-block transform: every cell becomes min over q of (|dx| + |dy| + value(q)), by a downward
// and an upward pass along every column and then a rightward and a leftward pass along every
// row, in single precision. Returns 0 for a null grid and 1 otherwise.
[[nodiscard]] int cityBlockDistanceTransform(float* grid, size_t strideBytes, size_t width,
                                             size_t height);

}  // namespace orb
