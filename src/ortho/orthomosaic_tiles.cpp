/*
 * Checks one tile's pixels or camera keys against the mosaic's settings, then writes them as
 * georeferenced TIFF directories through a TiffWriter. Both writing functions call checkTile
 * before opening anything, so a refused tile creates no file, and both take their corners from
 * levelCorners. The writer holds the state of the current directory: each one is begun first, then
 * tagged, then given its pixels. A tile counts as written only once close has succeeded.
 */
#include "ortho/orthomosaic_tiles.h"

#include <cstring>
#include <limits>

#include "formats/raster/geotiff_writer.h"
#include "formats/raster/masked_blocks.h"
#include "formats/raster/tiled_grid.h"
#include "foundation/file_utils.h"
#include "foundation/path_confinement.h"

namespace orb {

namespace {

// TIFF compression codes.
constexpr int kLzw = 5;
constexpr int kJpeg = 7;
// NewSubfileType values.
constexpr int kReducedImage = 1;
constexpr int kMask = 4;
// NewSubfileType is a bit field: 5 is the reduced-image bit (1) together with the mask bit (4).
constexpr int kReducedMask = 5;
// The partition file's fixed internal tile size.
constexpr std::uint32_t kPartitionTiffTile = 128;

// 8-bit RGB (or RGB plus alpha at 3): the tiles JPEG can hold.
bool isJpegLayout(const Orthomosaic& m) {
    const ChannelLayout& l = m.channelLayout;
    // The order counts as well as the number of channels: 8-bit BGR also has three, but fails here
    // and is written with LZW.
    const bool rgb = l.R == 0 && l.G == 1 && l.B == 2;
    return m.dataType == static_cast<int>(ImageDataType::U8) && rgb &&
           (l.count == 3 || (l.count == 4 && l.A == 3));
}

// The corners of a tile's directory at a level (see the header).
void levelCorners(const Orthomosaic& m, const Orthomosaic::Tile& tile, int level, std::uint64_t w,
                  std::uint64_t h, vector2<double>& a, vector2<double>& b) {
    const double dx = (m.right - m.left) / static_cast<double>(m.width());
    // Signed, like dx: a mosaic with top 5000100, bottom 5000000 and 200 rows gives dy = -0.5, so
    // adding rows moves south.
    const double dy = (m.bottom - m.top) / static_cast<double>(m.height());
    const double scale = static_cast<double>(std::uint64_t{1} << level);
    // The tile's first pixel counted in the level's own pixels: tile 1 of width 256 at level 2
    // starts at column 64, which the scale of 4 below turns back into 256 level-0 pixels.
    const double ox = static_cast<double>((tile.x * m.tileWidth) >> level);
    const double oy = static_cast<double>((tile.y * m.tileHeight) >> level);
    const vector2<double> corner = m.topLeft(level);
    a = {corner.x + ox * scale * dx, corner.y + oy * scale * dy};
    // Uses the level's rounded-up size, so a coarse level can reach past the level-0 footprint: 45
    // pixels become 12 at level 2, which span 48.
    b = {a.x + static_cast<double>(w) * scale * dx, a.y + static_cast<double>(h) * scale * dy};
}

// The tile's level-0 footprint and the folder check shared by both files.
bool checkTile(const Orthomosaic& m, const Orthomosaic::Tile& tile, const std::string& path,
               std::uint64_t& w0, std::uint64_t& h0, std::string& error) {
    std::uint64_t x0, y0, x1, y1;
    // The footprint is cut at the mosaic's edge: with 256-pixel tiles on a mosaic 300 wide, tile x
    // = 1 is 44 wide.
    if (!m.tileFootprint(tile, x0, y0, x1, y1)) {
        error = "Tile outside the orthomosaic";
        return false;
    }
    w0 = x1 - x0;
    h0 = y1 - y0;
    // A directory's width and height are 32-bit here. This limit is what keeps the callers'
    // narrowing casts exact, for the coarser levels too, as none is larger than level 0.
    if (w0 > std::numeric_limits<std::uint32_t>::max() ||
        h0 > std::numeric_limits<std::uint32_t>::max()) {
        error = "Tile too large for a TIFF directory";
        return false;
    }
    const std::string archive = m.archivePath();
    // An empty path is refused in either case; the folder test applies only when the mosaic has an
    // archive path to take the folder from.
    if (path.empty() || (!archive.empty() && !isInsideFolder(path, directoryName(archive)))) {
        error = "Tile file outside the orthomosaic's folder: " + path;
        return false;
    }
    return true;
}

// A deep copy of an 8-bit image whose masked-out pixels get their block's mean colour.
typed_image<unsigned char> filledForJpeg(const Image& image,
                                         const typed_image<unsigned char>& mask) {
    const typed_image<unsigned char> view(image);
    typed_image<unsigned char> copy(view.width, view.height, view.channels);
    for (size_t y = 0; y < view.height; ++y) {
        // The byte count leaves out a sample size because samples are one byte; the caller gets
        // here only when isJpegLayout has confirmed U8.
        std::memcpy(copy.row(y), view.row(y), view.width * static_cast<size_t>(view.channels));
    }
    // The fill changes its argument in place, which is why it works on the copy and not on the
    // caller's level.
    fillMaskedBlocks(copy, mask);
    return copy;
}

}  // namespace

bool writeTileImage(const Orthomosaic& m, const Orthomosaic::Tile& tile,
                    const std::vector<OrthomosaicTileLevel>& levels, std::string& error) {
    std::uint64_t w0 = 0, h0 = 0;
    if (!checkTile(m, tile, tile.path, w0, h0, error)) {
        return false;
    }
    // Level indices run from 0 to levelCount - 1, so kMaxLevel + 1 levels are the most allowed.
    // The size test also keeps the indexing in the write loop in range.
    if (m.levelCount <= 0 || m.levelCount > Orthomosaic::kMaxLevel + 1 ||
        levels.size() != static_cast<size_t>(m.levelCount)) {
        error = "Wrong number of tile levels";
        return false;
    }
    const ImageDataType type = static_cast<ImageDataType>(m.dataType);
    for (size_t level = 0; level < levels.size(); ++level) {
        const OrthomosaicTileLevel& l = levels[level];
        const int shift = static_cast<int>(level);
        // Every level is compared before the file is opened. A 44 x 200 footprint requires 44 x
        // 200, 22 x 100 and 11 x 50, each with a one-channel mask of the same size.
        if (l.image.width != TiledGrid::levelSize(w0, shift) ||
            l.image.height != TiledGrid::levelSize(h0, shift) || l.image.dataType != type ||
            l.image.channels != m.channelLayout.count || l.mask.width != l.image.width ||
            l.mask.height != l.image.height || l.mask.channels != 1) {
            error = "Tile level " + std::to_string(level) + " does not match the orthomosaic";
            return false;
        }
    }
    const bool jpeg = isJpegLayout(m);
    TiffWriter writer;
    // The true asks for BigTIFF; writePartitionFile passes false for a classic TIFF.
    if (!writer.open(tile.path, true, OutputUse::ProjectData)) {
        error = "Can't create tile: " + tile.path;
        return false;
    }
    writer.setTileSize(static_cast<std::uint32_t>(m.tiffTileWidth),
                       static_cast<std::uint32_t>(m.tiffTileHeight));
    // The vector runs from finest to coarsest and the file the other way. The index is signed so
    // that the loop can end below zero.
    for (int level = m.levelCount - 1; level >= 0; --level) {
        const OrthomosaicTileLevel& l = levels[static_cast<size_t>(level)];
        const auto w = static_cast<std::uint32_t>(l.image.width);
        const auto h = static_cast<std::uint32_t>(l.image.height);
        vector2<double> a, b;
        levelCorners(m, tile, level, w, h, a, b);
        // From here on ok gathers the results, and a failed step skips the later pixel writes
        // until the single check after the mask.
        bool ok = writer.beginImage(w, h, m.channelLayout, type);
        writer.setGeoreference(m.crs, a, b);
        if (level > 0) {
            writer.setSubfileType(kReducedImage);
        }
        if (jpeg) {
            writer.setCompression(kJpeg);
            writer.setJpegQuality(m.jpegQuality);
            // JPEG spreads sharp edges across its blocks, so the pixels outside the mask are
            // evened out first to keep them from staining valid neighbours.
            ok = ok && writer.writeRegion(0, 0, Image(filledForJpeg(l.image, l.mask)));
        } else {
            writer.setCompression(kLzw);
            ok = ok && writer.writeRegion(0, 0, l.image);
        }
        // The mask is a directory of its own, so georeference, subfile type and compression have
        // to be set again.
        ok = ok && writer.beginImageChannels(w, h, 1, ImageDataType::U8);
        writer.setGeoreference(m.crs, a, b);
        writer.setSubfileType(level > 0 ? kReducedMask : kMask);
        writer.setBilevel(true);
        writer.setCompression(kLzw);
        if (!ok || !writer.writeRegion(0, 0, Image(l.mask))) {
            error = "Can't write tile: " + tile.path + " " + writer.error();
            return false;  // the writer's destructor drops the temporary
        }
    }
    if (!writer.close()) {
        error = "Can't write tile: " + tile.path + " " + writer.error();
        return false;
    }
    return true;
}

bool writePartitionFile(const Orthomosaic& m, const Orthomosaic::Tile& tile,
                        const typed_image<unsigned int>& keys, std::string& error) {
    std::uint64_t w0 = 0, h0 = 0;
    if (!checkTile(m, tile, tile.mask, w0, h0, error)) {
        return false;
    }
    // The keys cover the whole level-0 footprint, one per pixel; a partition has no coarser
    // levels.
    if (keys.width != w0 || keys.height != h0 || keys.channels != 1) {
        error = "Partition does not match the tile";
        return false;
    }
    TiffWriter writer;
    if (!writer.open(tile.mask, false, OutputUse::ProjectData)) {
        error = "Can't create partition: " + tile.mask;
        return false;
    }
    writer.setTileSize(kPartitionTiffTile, kPartitionTiffTile);
    vector2<double> a, b;
    levelCorners(m, tile, 0, w0, h0, a, b);
    bool ok = writer.beginImageChannels(static_cast<std::uint32_t>(w0),
                                        static_cast<std::uint32_t>(h0), 1, ImageDataType::U32);
    writer.setGeoreference(m.crs, a, b);
    writer.setCompression(kLzw);
    // The close runs only after the region was written, so an incomplete partition is never
    // completed under its final name.
    ok = ok && writer.writeRegion(0, 0, Image(keys)) && writer.close();
    if (!ok) {
        error = "Can't write partition: " + tile.mask + " " + writer.error();
    }
    return ok;
}

}  // namespace orb
