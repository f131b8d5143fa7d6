#pragma once

// Post-processing of height grids laid over a ground window: blanking cells outside the chunk
// region or seen by too few cameras, and filling holes from a coarser level. A grid is a
// one-channel float image; the window runs from corner c0 (the outer corner of cell (0, 0)) to
// corner c1 (the far corner of the last cell), so cell (c, r) with value z stands for the output
// point (c0.x + (c + 0.5) (c1.x - c0.x) / width, c0.y + (r + 0.5) (c1.y - c0.y) / height, z);
// either axis may run against the coordinate axis. A cell is empty when it equals `nodata`.
//
// Threads: rows and blocks run on the worker pool; results do not depend on the thread count.

#include "crs/coordinate_transform.h"
#include "foundation/region.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

class Chunk;

// Empties every non-empty cell whose point, carried back into chunk coordinates, lies outside
// the region box (points on its faces stay). Nothing changes for a region of size 0 on all axes.
// Fails: null_image for a grid without data.
void cropToRegion(typed_image<float>& grid, const CoordinateTransform& transform,
                  const vector2<double>& c0, const vector2<double>& c1, const Region& region,
                  float nodata);

// Empties every cell that fewer than `minCameras` cameras of the chunk see (mesh/generation's
// filterByCameraCoverage, given the window with its minimum below its maximum).
// Fails: null_image for a grid without data.
void maskByCameraCoverage(typed_image<float>& grid, const Chunk& chunk,
                          const CoordinateTransform& transform, const vector2<double>& c0,
                          const vector2<double>& c1, int minCameras, float nodata);

// Gives every empty cell of `grid` the bilinear value of the four nearest cells of `coarse`
// (one level coarser: twice the cell size) when all four hold values. Both may be windows of
// larger rasters: their xOrigin and yOrigin (cells of their own level) align them. Cell (c, r)
// samples the coarse grid at fx = (c + origin x + 0.5) / 2 - (coarse origin x + 0.5), clamped to
// 0 below and to the last column, and likewise in y.
void fillHolesFromCoarser(typed_image<float>& grid, const typed_image<float>& coarse, float nodata);

// Turns a grid upside down, or left to right, in place.
void flipRows(typed_image<float>& grid);
void flipColumns(typed_image<float>& grid);

}  // namespace orb
