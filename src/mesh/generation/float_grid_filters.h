#pragma once

// Filters of rasterised float height grids, run in this order by the point rasterisation of the
// elevation code before a grid becomes a DEM or a height-field mesh: a 3 x 3 median that removes
// isolated cells and closes pinholes, the filling of small holes from the lowest adjacent surface,
// and the replacement of cells that stand out from their 3 x 3 median.
//
// Conventions: a grid is `width` x `height` floats, rows one after another (row stride = width),
// changed in place. A cell equal to the no-data value is empty; the callers pass
// kEmptyHeight (3.4028235e38, the largest finite float). The window of a cell is the 3 x 3 cells
// around it, itself included; positions outside the grid count as empty.
// Median selection: the valid values of the window are collected column slot by column slot of a
// three-slot ring (column c sits in slot (c + 1) mod 3, so at x the slots hold the columns in the
// order the ring rotated them in), each column from the row above to the row below; with k >= 5
// values the median is that of the first k (k odd) or k - 1 (k even) collected values.
// Threads: the median filters share the rows out over foundation's worker pool; results do not
// depend on the thread count (every cell reads only unfiltered values). fillSmallHoles runs on
// the calling thread. Any number of callers at once, on different grids.
// Fails: std::bad_alloc when working memory runs out (the grid may then be partly filtered).

#include <cstddef>
#include <cstdint>
#include <limits>

namespace orb {

// The value of an empty height-grid cell: the largest finite float.
inline constexpr float kEmptyHeight = std::numeric_limits<float>::max();

// Every cell becomes the median of its window when the window holds at least five valid values,
// and empty otherwise. Returns at once for a null grid or a zero size.
void filterMedianGrid(float* data, std::size_t width, std::size_t height, float noData);

// A cell whose window holds at least five valid values keeps its own value when that is valid and
// within `threshold` of the median (|value - median| <= threshold), and takes the median otherwise
// (so an empty cell is filled); with fewer values the cell is left as it is. Returns at once for a
// null grid or a zero size.
void filterMedianOutliers(float* data, std::size_t width, std::size_t height, float noData,
                          float threshold);

// Fills every empty region (4-connected empty cells, kEmptyHeight) of at most `holeSizeLimit`
// cells that lies inside the grid by inverse-distance weighting (weights 1 / distance in cells)
// of the valid cells bordering it that belong to the adjacent surface with the lowest mean
// height. Surfaces are 4-connected valid cells whose neighbours differ by at most `threshold`
// (compared as they are; no rounding to whole units). The grid is worked through in tiles of
// max(10 d, 1000) cells a side with margins of d = floor((limit + 1) / 2) cells, one after
// another, each window (tile and margins) filled on its own and copied back whole, so a later
// tile sees what earlier ones wrote; a hole touching a window's border stays empty in that window.
void fillSmallHoles(float* data, std::size_t width, std::size_t height, std::uint64_t holeSizeLimit,
                    float threshold);

}  // namespace orb
