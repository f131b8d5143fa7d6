#pragma once

// GDAL's gdal_viewshed (Debian gdal-bin) as the independent oracle of the DEM renderer's terrain
// visibility mask, behind plain types: the heights go to the tool as an ASCII grid and its
// answer comes back through gdal_translate as one, so no GDAL header reaches the tests. Tests
// skip with `missing()` as their message when a tool is absent.

#include <string>

#include "foundation/typed_image.h"

namespace orb::gdal_viewshed_oracle {

// Empty when gdal_viewshed and gdal_translate are on the PATH; otherwise the reason to skip.
std::string missing();

// The cells of `heights` (unit cells, row i covering y in [i, i + 1], column j x in [j, j + 1])
// seen from an observer at (x, y) and absolute height z, with no earth curvature and targets on
// the ground: 255 seen, 0 hidden. The observer must lie over the grid (the tool takes a height
// above the ground, found from the cell under it). Uses `folder` for its files; an empty image
// when a tool fails or the observer is off the grid.
typed_image<unsigned char> viewshed(const typed_image<float>& heights, double x, double y, double z,
                                    const std::string& folder);

}  // namespace orb::gdal_viewshed_oracle
