/*
 * Turns an extent and sizing settings into a pixel grid in one pass. The request is checked, then
 * one of two branches settles the pixel size in output units, and both meet in shared checks
 * before anything is divided by it. Width and height follow from the extent, and the far corner is
 * recomputed from those whole-pixel counts, so it need not equal the requested maximum. Failures
 * throw before a result exists, and no state is kept between calls.
 */
#include "ortho/orthomosaic_grid.h"

#include <cmath>
#include <stdexcept>

namespace orb {

namespace {

constexpr int kMaxTiffTile = 4096;
constexpr double kTwoTo64 = 18446744073709551616.0;

bool validTiffTile(int size) {
    return size > 0 && size <= kMaxTiffTile && size % 16 == 0;
}

// A side in pixels: span over pixel size, truncated, at least 2.
std::uint64_t sideOf(double span, double pixel) {
    const double pixels = span / pixel;
    // Negated so that NaN fails too. It must precede the cast, because converting a double of 2^64
    // or more to a 64-bit integer is undefined.
    if (!(pixels < kTwoTo64)) {
        throw std::runtime_error("Grid size overflow");
    }
    const auto side = static_cast<std::uint64_t>(pixels);
    return side < 2 ? 2 : side;
}

}  // namespace

OrthomosaicGrid computeOrthomosaicGrid(const OrthomosaicGridRequest& r) {
    if (!std::isfinite(r.minX) || !std::isfinite(r.minY) || !std::isfinite(r.maxX) ||
        !std::isfinite(r.maxY) || r.minX > r.maxX || r.minY > r.maxY) {
        throw std::runtime_error("Empty extent");
    }
    if (!validTiffTile(r.tiffTileWidth) || !validTiffTile(r.tiffTileHeight)) {
        throw std::runtime_error("Invalid tile size");
    }
    OrthomosaicGrid g;
    g.resolution = r.resolution;
    g.resolutionX = r.resolutionX;
    g.resolutionY = r.resolutionY;
    const auto [mx, my] = r.outputCrs.metersPerUnit({(r.minX + r.maxX) / 2, (r.minY + r.maxY) / 2});
    // Only noted here: a request that gives both pixel sizes never needs metres per unit, so it
    // must not fail for want of them.
    const bool metres = std::isfinite(mx) && std::isfinite(my) && mx > 0 && my > 0;
    if (r.sizeType == OrthomosaicGridRequest::kFromResolution) {
        if (g.resolutionX == 0 || g.resolutionY == 0) {
            if (!(g.resolution >= 0) || !std::isfinite(g.resolution) || !(r.estimate >= 0) ||
                !std::isfinite(r.estimate)) {
                throw std::runtime_error("Invalid resolution");
            }
            if (g.resolution == 0) {
                g.resolution = r.estimate;
            }
            if (g.resolution == 0) {
                throw std::runtime_error("Zero resolution");
            }
            if (!metres) {
                throw std::runtime_error("Invalid resolution");
            }
            g.resolutionX = g.resolution / mx;
            g.resolutionY = g.resolution / my;
        }
    } else if (r.sizeType == OrthomosaicGridRequest::kFromDimension) {
        // A largest side of no pixels would divide by zero and still make a 2 x 2 mosaic.
        if (r.dimension < 1) {
            throw std::runtime_error("Invalid dimension");
        }
        if (!metres) {
            throw std::runtime_error("Invalid resolution");
        }
        // The sides are compared in metres, not units, as a unit may differ in length between the
        // axes. 1000 m by 500 m with dimension 4000 gives 0.25 m for both.
        const double ground = std::max((r.maxY - r.minY) * my, (r.maxX - r.minX) * mx) /
                              static_cast<double>(r.dimension);
        g.resolutionX = ground / mx;
        g.resolutionY = ground / my;
    }
    // Given sizes arrive here unchecked, as does a request whose sizeType matches neither branch.
    if (!std::isfinite(g.resolutionX) || !std::isfinite(g.resolutionY) || g.resolutionX < 0 ||
        g.resolutionY < 0) {
        throw std::runtime_error("Invalid resolution");
    }
    if (g.resolutionX == 0 || g.resolutionY == 0) {
        throw std::runtime_error("Zero resolution");
    }
    g.width = sideOf(r.maxX - r.minX, g.resolutionX);
    g.height = sideOf(r.maxY - r.minY, g.resolutionY);
    const double maxX = r.minX + static_cast<double>(g.width) * g.resolutionX;
    const double maxY = r.minY + static_cast<double>(g.height) * g.resolutionY;
    g.topLeft = {r.minX, maxY};
    g.bottomRight = {maxX, r.minY};
    const int method = r.outputCrs.projectionMethod();
    const bool turned =
        method == static_cast<int>(ProjectionMethod::TransverseMercatorSouthOrientated) ||
        method == static_cast<int>(ProjectionMethod::Krovak);
    if (r.northUp && r.outputCrs.isProjected() && turned) {
        // Both axes are exchanged, which is a half turn and not a mirror image.
        g.topLeft = {maxX, r.minY};
        g.bottomRight = {r.minX, maxY};
    }
    g.tileWidth = std::uint64_t(r.tiffTileWidth) * kTiffTilesPerMosaicTile;
    g.tileHeight = std::uint64_t(r.tiffTileHeight) * kTiffTilesPerMosaicTile;
    return g;
}

}  // namespace orb
