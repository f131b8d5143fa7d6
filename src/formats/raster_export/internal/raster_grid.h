#pragma once

// The pixel grid a raster export writes over its region.

#include <array>
#include <cstdint>
#include <string>

#include "crs/raster_plan.h"
#include "foundation/vector.h"

namespace orb {

class CoordinateSystem;

namespace internal {

struct RasterGrid {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    vector2<double> topLeft;      // the corner of pixel (0, 0)
    vector2<double> bottomRight;  // the far corner, whole pixels from topLeft
    double stepX = 0;             // one pixel from topLeft towards bottomRight, signed
    double stepY = 0;
};

// The whole cells of `resolution` along a side of `length`, as rasterGrid counts them; 0 when
// they are none or more than one TIFF image holds, or either value is not finite.
std::uint64_t gridCells(double length, double resolution);

// The plan of an export of `what` over `region` (min x, min y, max x, max y) in `crs` at
// resolutionX x resolutionY, into `folder` (the current one when empty): its ground, cell size
// and the cells gridCells counts, for checkRasterPlan to judge before the grid is made.
RasterPlan regionPlan(const std::string& what, const CoordinateSystem& crs,
                      const std::array<double, 4>& region, double resolutionX, double resolutionY,
                      const std::string& folder);

// The grid of whole pixels of resolutionX x resolutionY over `region` (a side within 1e-6 of a
// whole count of pixels has that count; otherwise the partial pixel is dropped) (min x, min y, max
// x, max y), north up unless `northUp` is asked of a system whose axes point south and west, where
// the first pixel is at the region's south-west (max x, min y). Throws "Invalid raster grid" for
// a region or resolution that is not finite and positive or more pixels a side than one TIFF
// image holds, "Empty raster" for less than one pixel a side.
RasterGrid rasterGrid(const std::array<double, 4>& region, double resolutionX, double resolutionY,
                      const CoordinateSystem& crs, bool northUp);

}  // namespace internal

}  // namespace orb
