#pragma once

// The pixel grid of a new orthomosaic: from the extent to cover and the size settings of a build
// to the pixel size, the level-0 size, the corners and the tile size. The orthomosaic builder
// derives its grid through it once it knows the surface's extent and resolution estimate.
//
// Threads: stateless. Fails: std::runtime_error with the messages below; nothing is returned.

#include <cstdint>

#include "crs/coordinate_system.h"
#include "foundation/vector.h"

namespace orb {

// What a build asks of its grid (the builder's settings of the same names).
struct OrthomosaicGridRequest {
    // How the pixel size is chosen: from the ground resolution, or from the largest side.
    enum SizeType : int { kFromResolution = 0, kFromDimension = 1 };

    // The extent to cover in output units: min x, min y, max x, max y.
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    int sizeType = kFromResolution;
    // Ground pixel size in metres; 0 takes `estimate`.
    double resolution = 0;
    // Pixel size in output units; used as given only when both are non-zero.
    double resolutionX = 0, resolutionY = 0;
    // Largest side in pixels (kFromDimension).
    int dimension = 0;
    // The surface's ground resolution estimate in metres.
    double estimate = 0;
    // The system of the output units (metres per unit are measured in it at the centre).
    CoordinateSystem outputCrs;
    // Turn the corners of south- or west-oriented projections (Transverse Mercator South
    // Orientated, Krovak) so that the mosaic is north-up.
    bool northUp = false;
    // Internal TIFF tiles (multiples of 16); a mosaic tile is 32 of them a side.
    int tiffTileWidth = 128;
    int tiffTileHeight = 128;
};

struct OrthomosaicGrid {
    double resolution = 0;                        // the ground pixel size in metres (as used)
    double resolutionX = 0, resolutionY = 0;      // pixel size in output units
    std::uint64_t width = 0, height = 0;          // level-0 pixels, at least 2 each
    vector2<double> topLeft, bottomRight;         // corners of the grid in output units
    std::uint64_t tileWidth = 0, tileHeight = 0;  // mosaic tile size in level-0 pixels
};

// Tiles of a mosaic are this many TIFF tiles a side.
inline constexpr int kTiffTilesPerMosaicTile = 32;

// The grid of the request: pixel size (given; or resolution, or the estimate, over the metres
// per unit at the extent's centre; or the largest ground side over `dimension`), the size
// (span over pixel size, truncated; sides of 0 or 1 pixel become 2), the far corner snapped to
// whole pixels from the minimum corner, and the corners (top-left (min x, max y) unless turned
// north-up).
// Fails: "Empty extent" for an extent that is empty or not finite; "Invalid dimension" for a
// largest side below 1 pixel when sizing by dimension; "Invalid resolution" for a resolution,
// estimate or pixel size that is negative or not finite; "Zero resolution" when no pixel size
// results; "Invalid tile size" for TIFF tiles that are not positive multiples of 16 up to 4096;
// "Grid size overflow" when a side reaches 2^64 pixels.
OrthomosaicGrid computeOrthomosaicGrid(const OrthomosaicGridRequest& request);

}  // namespace orb
