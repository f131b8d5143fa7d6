#pragma once

// Reading a source level's windows for the export source: in strips of rows on the worker pool,
// and, where an output block lies on the level's own grid, straight into the block without
// resampling.
//
// Threads: the functions may run on any thread; they run parallel loops of their own
// (foundation/parallel_for.h) and call RasterLevels::readRegion from several threads at once, as
// that interface allows.

#include <cstdint>

#include "crs/coordinate_system.h"
#include "formats/raster_export/geo_image.h"
#include "formats/raster_export/raster_source.h"
#include "foundation/vector.h"

namespace orb::internal {

// Rows of one strip of a window read: a strip starts at a level row that is a multiple of it, so
// a stored tile of this height (or of a divisor of it) is decoded by one strip only.
inline constexpr std::uint64_t kWindowStripRows = 256;

// Reads `window` of `level` as one RasterLevels::readRegion of it would (the image in the
// component's type and channels with its roles, the coverage mask of colour), the strips read on
// up to loopThreads() threads and each copied into the window as it arrives.
// Fails: the component's read errors; std::runtime_error "Can't load image" when a strip is not
// of the size, type and channels the component declares, or colour comes without its mask (or
// heights with one).
void readWindowInStrips(const RasterLevels& levels, int level, const SourceWindow& window,
                        Image& image, typed_image<unsigned char>& mask);

// Where a block lies on a level's own grid.
struct LevelGridPlace {
    bool onGrid = false;
    std::int64_t x = 0;  // level column under the block's first column (may lie outside)
    std::int64_t y = 0;  // level row under the block's first row
};

// The block of width x height pixels spanning c1..c2 in `crs` lies on the level's grid when the
// systems are the same, its signed steps are the level's (to a ten-millionth of a pixel over the
// block) and its first corner lies on one of the level's grid lines (to a ten-millionth of a
// pixel).
LevelGridPlace placeOnLevelGrid(const RasterLevels& levels, int level, std::uint64_t width,
                                std::uint64_t height, const vector2<double>& c1,
                                const vector2<double>& c2, const CoordinateSystem& crs);

// Fills `out` (allocated: its image holds the stored channels plus an alpha channel after them,
// its mask holds the boundary coverage of the block) from the level's pixels under the block at
// `place`: each pixel inside the level whose boundary and stored coverage are both set is the
// stored pixel with full alpha and mask 255, every other pixel 0 with mask 0. The same pixels
// resampling onto this grid and folding the mask into alpha give, without their passes; and
// also on a level of a single row or column, where bilinear resampling finds no pair of samples
// and gives nothing (a corridor's coarsest levels).
// Returns whether any pixel holds data and whether any does not (`anyData`, `anyHole`).
// Fails: std::runtime_error "Wrong buffer dimensions" when the stored channels are not the
// block's colour channels or the stored mask does not fit, "Unsupported orthomosaic data type";
// the component's read errors.
void readColourOnGrid(const RasterLevels& levels, int level, const LevelGridPlace& place,
                      GeoImage& out, bool& anyData, bool& anyHole);

}  // namespace orb::internal
