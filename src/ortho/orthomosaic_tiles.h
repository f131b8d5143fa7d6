#pragma once

// The files of one orthomosaic tile, as the mosaic editor writes them and the region readers
// expect them.
//
// Tile image file: a BigTIFF of 2 levelCount directories, the coarsest level first: directory
// 2k holds the image of level L = levelCount - 1 - k, directory 2k + 1 its mask. The level-L
// image of a tile whose level-0 footprint is w0 x h0 has ceil(w0 / 2^L) x ceil(h0 / 2^L) pixels
// of the mosaic's data type and channel count, internal tiles of tiffTileWidth x tiffTileHeight,
// NewSubfileType 1 above level 0; JPEG at jpegQuality for 8-bit RGB (and RGBA) mosaics, with
// the pixels outside the mask first given their 16 x 16 block's mean colour (fillMaskedBlocks),
// LZW otherwise. The mask is one channel of 1-bit samples, set where the level has a pixel
// (any non-zero mask value), LZW, NewSubfileType 4 at level 0 and 5 above.
//
// Partition file: a classic TIFF of one directory, w0 x h0 unsigned 32-bit samples (the camera
// key that supplies each pixel; 0xFFFFFFFF where no photo covers it), 128 x 128 internal tiles,
// LZW.
//
// Every directory is georeferenced with the mosaic's system: level L's outer corners are
// topLeft(L) + (ox 2^L dx, oy 2^L dy) and that point plus (wL 2^L dx, hL 2^L dy), with
// dx = (right - left) / width, dy = (bottom - top) / height, (ox, oy) the tile's first pixel at
// level L (x tileWidth / 2^L, y tileHeight / 2^L) and wL x hL the level's size.
//
// Files are written under a temporary name beside the target and renamed into place only when
// complete, so a failed write leaves the earlier tile whole and a reader never sees a torn one.
// When the mosaic has an archive path, a tile's files must lie in the archive's folder.
//
// Fails: false with `error` saying why (sizes, types, folder or the TIFF writer's message);
// the target files are then unchanged. Threads: stateless; one call per file at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "ortho/orthomosaic.h"

namespace orb {

// The pixels of one level of a tile: the image (the mosaic's data type and channel count) and
// its mask (8-bit, one channel, the same size; non-zero where the level has a pixel).
struct OrthomosaicTileLevel {
    Image image;
    typed_image<unsigned char> mask;
};

// Writes the image file of `tile` at tile.path from its levels, level 0 first (one per level of
// the mosaic).
[[nodiscard]] bool writeTileImage(const Orthomosaic& mosaic, const Orthomosaic::Tile& tile,
                                  const std::vector<OrthomosaicTileLevel>& levels,
                                  std::string& error);

// Writes the partition file of `tile` at tile.mask from its w0 x h0 one-channel key grid.
[[nodiscard]] bool writePartitionFile(const Orthomosaic& mosaic, const Orthomosaic::Tile& tile,
                                      const typed_image<unsigned int>& keys, std::string& error);

// The camera key of a partition pixel that no photo covers.
inline constexpr std::uint32_t kNoPartitionKey = 0xFFFFFFFFu;

}  // namespace orb
