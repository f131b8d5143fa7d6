/*
 * Writes one tile of an elevation model as a TIFF file with an image for each level. The pyramid
 * writer halves the tile's grid repeatedly and hands all levels to the level writer, which checks
 * their sizes against the model, places each on the ground and stores it. The model must have its
 * size, extent, tile size and level count set beforehand, as every check and position derives from
 * them. Bad arguments throw invalid_argument before the file is opened; failed output throws
 * runtime_error.
 */
#include "dem/elevation_tiles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "formats/raster/geotiff_writer.h"
#include "foundation/output_file.h"
#include "foundation/parallel_for.h"
#include "image/core/image.h"

namespace orb {

// Halves both sides, rounding up, so 3 cells become 2 and the last block is cut at the edge. An
// empty grid gives an empty image.
typed_image<float> reduceHalf(const typed_image<float>& grid, float nodata) {
    if (grid.empty() || grid.width == 0 || grid.height == 0) {
        return typed_image<float>();
    }
    const size_t w = (grid.width + 1) / 2;
    const size_t h = (grid.height + 1) / 2;
    typed_image<float> half(w, h, 1);
    // Each task writes only its own output row and merely reads the grid, so rows need no locking.
    internal::parallelForEach(h, [&](size_t j) {
        float* out = half.row(j);
        for (size_t i = 0; i < w; ++i) {
            float sum = 0;
            int count = 0;
            for (size_t r = 2 * j; r < std::min(grid.height, 2 * j + 2); ++r) {
                for (size_t c = 2 * i; c < std::min(grid.width, 2 * i + 2); ++c) {
                    const float v = grid.at(c, r, 0);
                    if (v != nodata) {
                        sum += v;
                        ++count;
                    }
                }
            }
            // Without a valid cell the division would be 0 / 0, so the block becomes no-data.
            out[i] = count == 0 ? nodata : sum / static_cast<float>(count);
        }
    });
    return half;
}

// Ground corners of n x m cells of a level from cell (i, j). Steps come from level 0, since
// coarser levels may reach past the raster. For 600 columns over 300 m from x = 1000, cell 64 of
// level 2 starts at 1000 + 4 * 64 * 0.5 = 1128.
GroundWindow groundWindow(const Elevation& dem, int level, std::uint64_t i, std::uint64_t j,
                          std::uint64_t n, std::uint64_t m) {
    const vector2<double> tl = dem.topLeft(0);
    const vector2<double> br = dem.bottomRight(0);
    const double s = std::ldexp(1.0, level);
    const double stepX = (br.x - tl.x) / static_cast<double>(dem.width(0));
    // Negative when the top lies above the bottom, so y decreases with the row.
    const double stepY = (br.y - tl.y) / static_cast<double>(dem.height(0));
    GroundWindow window;
    window.first = {tl.x + s * static_cast<double>(i) * stepX,
                    tl.y + s * static_cast<double>(j) * stepY};
    window.second = {window.first.x + s * static_cast<double>(n) * stepX,
                     window.first.y + s * static_cast<double>(m) * stepY};
    return window;
}

namespace {

// Checks the tile and the level count of a tile file; the tile's level-0 footprint.
void checkTile(const Elevation& dem, std::uint64_t x, std::uint64_t y, std::uint64_t& x0,
               std::uint64_t& y0, std::uint64_t& w0, std::uint64_t& h0) {
    std::uint64_t x1, y1;
    if (!dem.tileFootprint({x, y, std::string()}, x0, y0, x1, y1)) {
        throw std::invalid_argument("Tile outside the elevation raster");
    }
    w0 = x1 - x0;
    h0 = y1 - y0;
    const int levels = dem.levelCount();
    // This must come before the shift below, which is undefined for a negative count or one of 64
    // and more.
    if (levels < 1 || levels > Elevation::kMaxLevel + 1) {
        throw std::invalid_argument("Invalid level count");
    }
    // Every level of a tile must start on a whole cell of that level of the whole raster.
    const std::uint64_t coarsest = std::uint64_t{1} << (levels - 1);
    if (dem.tileWidth() % coarsest != 0 || dem.tileHeight() % coarsest != 0) {
        throw std::invalid_argument("Tile size is no multiple of the coarsest cell");
    }
}

// Division by 2^k rounded up, equal to halving k times with rounding up: 244 gives 122, 61, 31,
// and (244 + 7) >> 3 is 31 as well.
std::uint64_t ceilShift(std::uint64_t n, int k) {
    return (n + (std::uint64_t{1} << k) - 1) >> k;
}

}  // namespace

void writeTileLevels(const std::string& path, const Elevation& dem, std::uint64_t x,
                     std::uint64_t y, const std::vector<typed_image<float>>& levels,
                     bool withRange) {
    std::uint64_t x0, y0, w0, h0;
    checkTile(dem, x, y, x0, y0, w0, h0);
    if (levels.size() != static_cast<size_t>(dem.levelCount())) {
        throw std::invalid_argument("Level count differs from the elevation model");
    }
    for (size_t k = 0; k < levels.size(); ++k) {
        const int shift = static_cast<int>(k);
        if (levels[k].empty() || levels[k].channels != 1 ||
            levels[k].width != ceilShift(w0, shift) || levels[k].height != ceilShift(h0, shift)) {
            throw std::invalid_argument("Grid size differs from the tile");
        }
    }
    const float nodata = dem.nodataValue();
    float lo = std::numeric_limits<float>::max();
    float hi = -std::numeric_limits<float>::max();
    if (withRange) {
        // Level 0 is enough, as the coarser cells are means of it. If all cells are empty, the
        // inverted starting range is what gets stored.
        const typed_image<float>& grid = levels[0];
        for (size_t r = 0; r < grid.height; ++r) {
            for (size_t c = 0; c < grid.width; ++c) {
                const float v = grid.at(c, r, 0);
                if (v != nodata) {
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            }
        }
    }
    TiffWriter writer;
    clearOutputFailure();  // what failed before is no failure of this file
    if (!writer.open(path, false, OutputUse::ProjectData)) {
        throw std::runtime_error(outputFailureMessage("Can't create file: " + path));
    }
    for (size_t k = 0; k < levels.size(); ++k) {
        const typed_image<float>& level = levels[k];
        const int shift = static_cast<int>(k);
        // The shifts lose nothing, because checkTile made sure the tile starts on a whole cell of
        // each level.
        const GroundWindow window =
            groundWindow(dem, shift, x0 >> shift, y0 >> shift, level.width, level.height);
        if (!writer.beginImageChannels(static_cast<uint32_t>(level.width),
                                       static_cast<uint32_t>(level.height), 1,
                                       ImageDataType::F32)) {
            throw std::runtime_error(outputFailureMessage("Can't write image: " + path));
        }
        // These settings are repeated after each beginImageChannels, so that every level's image
        // carries them.
        writer.setTileSize(kElevationBlockSize, kElevationBlockSize);
        writer.setCompression(5);  // LZW
        writer.setNoDataValue(nodata);
        writer.setGeoreference(dem.crs(), window.first, window.second);
        if (withRange) {
            writer.setValueRange(lo, hi);
        }
        if (!writer.writeRegion(0, 0, Image(level))) {
            throw std::runtime_error(outputFailureMessage("Can't write image: " + path));
        }
    }
    // Closing can fail too, so the file counts as written only after this succeeds.
    if (!writer.close()) {
        throw std::runtime_error(outputFailureMessage("Can't close image: " + path));
    }
}

void writeTilePyramid(const std::string& path, const Elevation& dem, std::uint64_t x,
                      std::uint64_t y, const typed_image<float>& grid, bool withRange) {
    std::uint64_t x0, y0, w0, h0;
    checkTile(dem, x, y, x0, y0, w0, h0);
    if (grid.empty() || grid.channels != 1 || grid.width != w0 || grid.height != h0) {
        throw std::invalid_argument("Grid size differs from the tile");
    }
    std::vector<typed_image<float>> levels{grid};
    for (int k = 1; k < dem.levelCount(); ++k) {
        // Each level is made from the one before, so a coarse cell is a mean of means: beside
        // empty cells it can differ from the plain mean of its level-0 cells.
        levels.push_back(reduceHalf(levels.back(), dem.nodataValue()));
    }
    writeTileLevels(path, dem, x, y, levels, withRange);
}

}  // namespace orb
