#pragma once

// The renderer-free end of an orthomosaic build: the names of the files in the mosaic's folder
// and the choice of the tiles that the orthorectified photos reach. A builder whose surface
// renderer has written the image blocks adds them to the mosaic, calls addReachedTiles and
// hands the mosaic to an OrthomosaicEditor (build), then saves its archive.
//
// Folder layout: image block N is "<folder>/images<N>.zip", the tile image of column x, row y
// "<folder>/tile-<x>-<y>.tif" and its partition file "<folder>/tile-<x>-<y>-p.tif"; numbers are
// unsigned decimals without leading zeros. A folder of "" gives names relative to the current
// directory.
//
// Threads: stateless; addReachedTiles changes the mosaic's tile list, which nothing may read
// meanwhile.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ortho/orthoimage_block.h"
#include "ortho/orthomosaic.h"

namespace orb {

std::string imageBlockPath(const std::string& folder, std::uint64_t n);
std::string tilePath(const std::string& folder, std::uint64_t x, std::uint64_t y);
std::string partitionTilePath(const std::string& folder, std::uint64_t x, std::uint64_t y);

// Most cells of a tile grid selectTiles walks (a 64-gigapixel mosaic has 4096 of 4096-pixel
// tiles): settings that ask for more fail rather than spin.
inline constexpr std::uint64_t kMaxTileGridCells = std::uint64_t{1} << 24;

// The (column, row) of every tile of the mosaic's grid whose map rectangle meets the extent of
// at least one photo of the store (touching edges count), column by column, rows ascending.
// Prints "selected <n> tiles". Nothing for a mosaic without pixels or with a zero tile size.
// Fails: std::runtime_error "Too many tiles: <columns>x<rows>" beyond kMaxTileGridCells.
std::vector<std::pair<std::uint64_t, std::uint64_t>> selectTiles(const Orthomosaic& mosaic,
                                                                 const OrthoimageStore& store);

// Adds one tile record per selected tile with its file names in `folder`; returns how many.
std::size_t addReachedTiles(Orthomosaic& mosaic, const OrthoimageStore& store,
                            const std::string& folder);

}  // namespace orb
