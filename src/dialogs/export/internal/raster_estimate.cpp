/*
 * Works out the pixel size and region that a raster export starts from. estimateRasterShown wraps
 * estimateRaster, which takes box, system and pixel counts from currentExtent, converts the pixel
 * size, and then lets boundaryBox replace box and system before the corners are transformed. That
 * order matters: the pixel size has to be computed while the box still belongs to the raster. The
 * caller's result is assigned last, so an exception on the way leaves it as it was.
 */
#include "dialogs/export/internal/raster_estimate.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "dem/elevation.h"
#include "dialogs/progress/small_widgets.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "ortho/orthomosaic.h"

namespace orb::internal {

namespace {

// `box` is expressed in `crs`, so the two change together; boundaryBox replaces both and leaves
// the pixel counts of the raster.
struct RasterExtent {
    CoordinateSystem crs;
    std::array<double, 4> box = kEmptyRegionBox;
    double width = 0;  // pixels at level 0
    double height = 0;
};

template <class Raster>
RasterExtent extentOf(const Raster& raster, const CoordinateSystem& crs) {
    RasterExtent e;
    e.crs = crs;
    const vector2<double> a = raster.topLeft(0);
    const vector2<double> b = raster.bottomRight(0);
    // Raster y usually falls from top to bottom, so the corners are sorted: top left (10, 50) and
    // bottom right (30, 20) give {10, 20, 30, 50}.
    e.box = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    e.width = static_cast<double>(raster.width(0));
    e.height = static_cast<double>(raster.height(0));
    return e;
}

// Type 0 reads the orthomosaic and every other value the DEM. `extent` may already be overwritten
// when the result is false, so callers use it only on true.
bool currentExtent(const Chunk* chunk, int rasterType, RasterExtent& extent) {
    const std::shared_ptr<Frame> frame = chunk != nullptr ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return false;
    }
    if (rasterType == 0) {
        const std::shared_ptr<Orthomosaic> mosaic = frame->orthomosaic();
        if (!mosaic) {
            return false;
        }
        extent = extentOf(*mosaic, mosaic->coordinateSystem());
    } else {
        const std::shared_ptr<Elevation> dem = frame->elevation();
        if (!dem) {
            return false;
        }
        extent = extentOf(*dem, dem->crs());
    }
    // estimateRaster divides by the width and the height, so a raster without pixels has to stop
    // here.
    return extent.width > 0 && extent.height > 0 && !isEmptyRegionBox(extent.box);
}

// The box of the outer-boundary polygons of the frame's shapes, in the shapes' system; false
// when there are none.
bool boundaryBox(const Frame& frame, RasterExtent& extent) {
    const std::shared_ptr<Shapes> shapes = frame.shapes();
    if (!shapes) {
        return false;
    }
    // Starting from the empty box, the first vertex sets all four sides; if no vertex qualifies,
    // the box is still empty below and `extent` keeps the raster's values.
    std::array<double, 4> box = kEmptyRegionBox;
    for (const std::shared_ptr<Shape>& shape : shapes->shapes()) {
        if (shape->type != Shape::Polygon || shape->boundary != Shape::OuterBoundary) {
            continue;
        }
        for (const vector2<double>& v : shape->vertices()) {
            box = {std::min(box[0], v.x), std::min(box[1], v.y), std::max(box[2], v.x),
                   std::max(box[3], v.y)};
        }
    }
    if (isEmptyRegionBox(box)) {
        return false;
    }
    extent.box = box;
    extent.crs = shapes->crs();
    return true;
}

}  // namespace

bool estimateRaster(const Chunk* chunk, int rasterType, const CoordinateSystem& target,
                    RasterEstimate& estimate) {
    RasterExtent s;
    if (!currentExtent(chunk, rasterType, s)) {
        return false;
    }
    const vector2<double> centre{(s.box[0] + s.box[2]) / 2, (s.box[1] + s.box[3]) / 2};
    // Metres per unit can vary with position, as for degrees of longitude, so both systems are
    // measured at the same point: the centre, and its image in `target`.
    const auto [mx, my] = s.crs.metersPerUnit(centre);
    const vector2<double> q = CoordinateSystem::transform2d(centre, s.crs, target);
    const auto [ux, uy] = target.metersPerUnit(q);
    RasterEstimate e;
    // Source units per pixel, times metres per source unit, over metres per target unit: 100 m
    // across 1000 pixels is 0.1 m, and with ux = 0.3048 about 0.328 target units.
    e.pixelSizeX = (s.box[2] - s.box[0]) / s.width * mx / ux;
    e.pixelSizeY = (s.box[3] - s.box[1]) / s.height * my / uy;
    // Written as !(ux > 0) so that NaN is refused along with zero and negative scales.
    if (!std::isfinite(e.pixelSizeX) || !std::isfinite(e.pixelSizeY) || !(ux > 0) || !(uy > 0)) {
        throw std::runtime_error("The pixel size cannot be converted to the output system.");
    }
    e.metresPerUnitX = ux;
    e.metresPerUnitY = uy;
    // Outer boundaries drawn on the frame bound the region; the pixel size stays the raster's.
    if (const std::shared_ptr<Frame> frame = chunk->currentFrame()) {
        (void)boundaryBox(*frame, s);  // without boundaries the raster's extent stands
    }
    // All four corners are needed because a transformed box can be turned or skewed, and two
    // opposite corners could then miss its true extremes. From here `s` may hold the boundary box
    // in the shapes' system.
    for (const auto& [x, y] : {std::pair{s.box[0], s.box[1]}, std::pair{s.box[2], s.box[1]},
                               std::pair{s.box[0], s.box[3]}, std::pair{s.box[2], s.box[3]}}) {
        const vector3<double> p =
            CoordinateSystem::transform(vector3<double>{x, y, 0}, s.crs, target);
        e.region = {std::min(e.region[0], p.x), std::min(e.region[1], p.y),
                    std::max(e.region[2], p.x), std::max(e.region[3], p.y)};
    }
    estimate = e;
    return true;
}

// False comes without a message when there is nothing to estimate from; only an exception brings
// up the warning.
bool estimateRasterShown(QWidget* dialog, const Chunk* chunk, int rasterType,
                         const CoordinateSystem& target, RasterEstimate& estimate) {
    try {
        return estimateRaster(chunk, rasterType, target, estimate);
    } catch (const std::exception& e) {
        warnUser(dialog, QString::fromStdString(std::string("Error: ") + e.what()));
        return false;
    }
}

}  // namespace orb::internal
