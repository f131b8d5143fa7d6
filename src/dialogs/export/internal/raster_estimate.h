#pragma once

// The estimate both raster export dialogs open with: the pixel size and the region of the current
// frame's orthomosaic or DEM in an output system. The pixel size is the source's own, converted to
// metres at its centre and then into units of the output system; the region is the box of the
// source's four corners transformed into the output system, or, when the frame's shapes hold
// outer-boundary polygons, the box of their vertices (in the shapes' system) transformed alike.
//
// Threads: the interface thread (it loads the frame's component). Fails: estimateRaster throws
// what the transformation or the component's loading throws; the result is then left untouched,
// so a size in metres never stands as one in output units.

#include <array>
#include <limits>

#include "crs/coordinate_system.h"

class QWidget;

namespace orb {

class Chunk;

namespace internal {

// The empty region box (the whole extent): x0 = y0 = the largest double, x1 = y1 = its negative.
constexpr std::array<double, 4> kEmptyRegionBox = {
    std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};

inline bool isEmptyRegionBox(const std::array<double, 4>& b) {
    return b[0] > b[2] || b[1] > b[3];
}

struct RasterEstimate {
    double pixelSizeX = 0;  // units of the output system
    double pixelSizeY = 0;
    double metresPerUnitX = 0;  // of the output system at the source's centre
    double metresPerUnitY = 0;
    std::array<double, 4> region = kEmptyRegionBox;  // x0, y0, x1, y1 in the output system
};

// The estimate for the current frame's orthomosaic (rasterType 0) or DEM (1) in `target`; false
// (and `estimate` untouched) without a chunk, a current frame, that raster or an extent.
[[nodiscard]] bool estimateRaster(const Chunk* chunk, int rasterType,
                                  const CoordinateSystem& target, RasterEstimate& estimate);

// estimateRaster for a dialog: a failure's exception is shown in a warning box over `dialog`
// ("Error: " and its text) and gives false, so that no export runs on a size the user never
// saw fail.
[[nodiscard]] bool estimateRasterShown(QWidget* dialog, const Chunk* chunk, int rasterType,
                                       const CoordinateSystem& target, RasterEstimate& estimate);

}  // namespace internal
}  // namespace orb
