#pragma once

// Filling the empty cells of a height grid from a pyramid of half-resolution copies: what the
// height-field mesher needs of the elevation code's hole interpolation.

#include <cstddef>

namespace orb {

// Fills every cell holding `noData` of the width x height grid (row-major): a coarse level of
// ceil(w / 2) x ceil(h / 2) cells holds the mean of each cell's valid 2 x 2 children and is
// filled the same way recursively; then each empty fine cell (i, j) takes the bilinear value of
// the coarse level at ((i + 0.5) / 2 - 0.5, (j + 0.5) / 2 - 0.5), clamped to the coarse grid, when
// all four samples hold values. A grid without data stays empty; a grid smaller than 2 in both
// directions is left alone.
// Threads: the calling thread. Fails: std::bad_alloc when the levels cannot be allocated.
void interpolateHoles(float* grid, std::size_t width, std::size_t height, float noData);

}  // namespace orb
