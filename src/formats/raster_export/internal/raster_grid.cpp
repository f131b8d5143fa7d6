/*
 * Turns a region and a pixel size into whole pixel counts, a starting corner and signed steps. The
 * plan and the grid count pixels through the same rounding helper, so they agree on a side that
 * both accept. They differ on bad input: the plan's count falls to 0, while building the grid
 * throws.
 */
#include "formats/raster_export/internal/raster_grid.h"

#include <cmath>
#include <stdexcept>

#include "crs/coordinate_system.h"

namespace orb::internal {

namespace {

// Projection methods whose axes point south and west (the crs library's method codes).
constexpr int kGridMethodTransverseMercatorSouth = 11;
constexpr int kGridMethodKrovakSouthWest = 16;

// Whole pixels in a side of `pixels` pixels: a side that is a whole count to the rounding of
// its arithmetic (a region and pixel taken from the stored grid) keeps its last pixel.
double wholePixels(double pixels) {
    // In doubles 0.3 / 0.1 is 2.9999999999999996, which truncation alone would make 2 pixels; the
    // snap makes it 3. A side of 10.7 pixels is too far from 11 to snap and becomes 10.
    constexpr double kWholeCountSnap = 1e-6;
    const double nearest = std::round(pixels);
    return std::abs(pixels - nearest) < kWholeCountSnap ? nearest : std::trunc(pixels);
}

constexpr double kMaxSide = 4294967295.0;  // sizes of one TIFF image

}  // namespace

std::uint64_t gridCells(double length, double resolution) {
    // The division comes before the checks, so a zero resolution gives infinity or NaN here and 0
    // below. The cast runs only for counts from 1 to kMaxSide, as converting an out-of-range
    // double is undefined.
    const double cells = wholePixels(length / resolution);
    return std::isfinite(length) && std::isfinite(resolution) && resolution > 0 && cells >= 1 &&
                   cells <= kMaxSide
               ? static_cast<std::uint64_t>(cells)
               : 0;
}

RasterPlan regionPlan(const std::string& what, const CoordinateSystem& crs,
                      const std::array<double, 4>& region, double resolutionX, double resolutionY,
                      const std::string& folder) {
    RasterPlan plan;
    plan.what = what;
    plan.crs = crs;
    plan.minX = region[0];
    plan.minY = region[1];
    plan.maxX = region[2];
    plan.maxY = region[3];
    plan.cellSize = std::array<double, 2>{resolutionX, resolutionY};
    plan.width = gridCells(region[2] - region[0], resolutionX);
    plan.height = gridCells(region[3] - region[1], resolutionY);
    plan.folder = folder.empty() ? std::string(".") : folder;
    return plan;
}

RasterGrid rasterGrid(const std::array<double, 4>& region, double resolutionX, double resolutionY,
                      const CoordinateSystem& crs, bool northUp) {
    const double minX = region[0], minY = region[1], maxX = region[2], maxY = region[3];
    if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) ||
        !std::isfinite(maxY) || !std::isfinite(resolutionX) || !std::isfinite(resolutionY) ||
        !(resolutionX > 0) || !(resolutionY > 0)) {
        throw std::runtime_error("Invalid raster grid");
    }
    const double columns = wholePixels((maxX - minX) / resolutionX);
    const double rows = wholePixels((maxY - minY) / resolutionY);
    // Negated so that a NaN count would fail too. A reversed region, its max below its min, gives
    // a negative count and also ends here.
    if (!(columns >= 1) || !(rows >= 1)) {
        throw std::runtime_error("Empty raster");
    }
    if (columns > kMaxSide || rows > kMaxSide) {
        throw std::runtime_error("Invalid raster grid");
    }
    RasterGrid grid;
    grid.width = static_cast<std::uint64_t>(columns);
    grid.height = static_cast<std::uint64_t>(rows);
    grid.topLeft = {minX, maxY};
    grid.bottomRight = {maxX, minY};
    const int method = crs.projectionMethod();
    if (northUp && crs.isProjected() &&
        (method == kGridMethodTransverseMercatorSouth || method == kGridMethodKrovakSouthWest)) {
        grid.topLeft = {maxX, minY};
        grid.bottomRight = {minX, maxY};
    }
    // The corners set the signs: normally x grows and y falls from the first pixel, in the swapped
    // case x falls and y grows.
    grid.stepX = grid.topLeft.x > grid.bottomRight.x ? -resolutionX : resolutionX;
    grid.stepY = grid.topLeft.y > grid.bottomRight.y ? -resolutionY : resolutionY;
    // Pulls the far corner back to the last whole pixel: x from 0 to 105 at 10 gives 10 columns
    // and an edge at 100.
    grid.bottomRight = {grid.topLeft.x + static_cast<double>(grid.width) * grid.stepX,
                        grid.topLeft.y + static_cast<double>(grid.height) * grid.stepY};
    return grid;
}

}  // namespace orb::internal
