/*
 * Composes the file names of a mosaic folder and picks the grid tiles that photo extents touch.
 * addReachedTiles first gets the complete list of (column, row) pairs from selectTiles, then
 * records each pair with two paths built from the same numbers, so a tile image and its partition
 * file stay matched. Selection only reads the mosaic and the store. Paths are put together as
 * text, and no file is opened or created.
 */
#include "ortho/orthomosaic_layout.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/log.h"

namespace orb {

namespace {

std::string inFolder(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// The ordered span of a rectangle's axis.
std::pair<double, double> ordered(double a, double b) {
    return {std::min(a, b), std::max(a, b)};
}

}  // namespace

std::string imageBlockPath(const std::string& folder, std::uint64_t n) {
    return inFolder(folder, "images" + std::to_string(n) + ".zip");
}

std::string tilePath(const std::string& folder, std::uint64_t x, std::uint64_t y) {
    return inFolder(folder, "tile-" + std::to_string(x) + "-" + std::to_string(y) + ".tif");
}

std::string partitionTilePath(const std::string& folder, std::uint64_t x, std::uint64_t y) {
    return inFolder(folder, "tile-" + std::to_string(x) + "-" + std::to_string(y) + "-p.tif");
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> selectTiles(const Orthomosaic& m,
                                                                 const OrthoimageStore& store) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> tiles;
    const std::uint64_t w = m.widthPixels, h = m.heightPixels;
    if (w != 0 && h != 0 && m.tileWidth != 0 && m.tileHeight != 0) {
        // Rounds up without adding to w, which could wrap near 2^64: 5000 pixels in tiles of 4096
        // give 4999 / 4096 + 1 = 2. The zero tests above keep w - 1 and the division valid.
        const std::uint64_t columns = (w - 1) / m.tileWidth + 1;
        const std::uint64_t rows = (h - 1) / m.tileHeight + 1;
        // The limit is divided because rows * columns could overflow. columns is at least 1 here.
        if (rows > kMaxTileGridCells / columns) {
            throw std::runtime_error("Too many tiles: " + std::to_string(columns) + "x" +
                                     std::to_string(rows));
        }
        const std::vector<OrthoimageBlock::ImageInfo> images = store.allImages();
        const double sx = (m.right - m.left) / static_cast<double>(w);
        // Negative when y points up: from top 3000 to bottom 0 over 3000 rows it is -1. The spans
        // below therefore go through ordered() before they are compared.
        const double sy = (m.bottom - m.top) / static_cast<double>(h);
        for (std::uint64_t c = 0; c < columns; ++c) {
            // The last column is cut at the mosaic's edge: for w = 5000 it starts at 4096 and
            // spans 904 pixels, not 4096.
            const std::uint64_t x = c * m.tileWidth;
            // Plain names, not structured bindings: the lambda below captures them.
            const auto xs =
                ordered(m.left + static_cast<double>(x) * sx,
                        m.left + static_cast<double>(x + std::min(m.tileWidth, w - x)) * sx);
            const double x0 = xs.first, x1 = xs.second;
            for (std::uint64_t r = 0; r < rows; ++r) {
                const std::uint64_t y = r * m.tileHeight;
                const auto ys =
                    ordered(m.top + static_cast<double>(y) * sy,
                            m.top + static_cast<double>(y + std::min(m.tileHeight, h - y)) * sy);
                const double y0 = ys.first, y1 = ys.second;
                const bool reached =
                    std::any_of(images.begin(), images.end(), [&](const auto& info) {
                        const auto [ix0, ix1] = ordered(info.left, info.right);
                        const auto [iy0, iy1] = ordered(info.top, info.bottom);
                        return ix0 <= x1 && ix1 >= x0 && iy0 <= y1 && iy1 >= y0;
                    });
                if (reached) {
                    tiles.emplace_back(c, r);
                }
            }
        }
    }
    logOut() << "selected " << tiles.size() << " tiles" << std::endl;
    return tiles;
}

std::size_t addReachedTiles(Orthomosaic& mosaic, const OrthoimageStore& store,
                            const std::string& folder) {
    // A grid that is too large throws here, before the first addTile, so the mosaic keeps its tile
    // list.
    const auto tiles = selectTiles(mosaic, store);
    for (const auto& [x, y] : tiles) {
        mosaic.addTile({x, y, tilePath(folder, x, y), partitionTilePath(folder, x, y)});
    }
    return tiles.size();
}

}  // namespace orb
