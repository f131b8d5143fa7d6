#pragma once

// Orthophoto image blocks: zip archives that hold, per photo, its orthorectified image as a
// pyramid of levels with a coverage mask per level, plus an index ("doc.xml", root
// "orthomosaic", an "images" element with "level_count" and one "image" per photo with its
// extent, centre and the entry names of its levels). Every entry is stored (no compression) with
// its real sizes in the local header, so a reader seeks into the archive and decodes only the
// TIFF tiles of the window it asks for. Raster entries are named "<L>/c<id>.tif" (image) and
// "<L>/m<id>.tif" (mask); each is a classic TIFF of one directory, georeferenced with the
// mosaic's system, the mask 1-bit.
//
// Level geometry follows the orthomosaic's: level L has pixels 2^L level-0 pixels wide and its
// outer corner lies (2^L - 1) / 2 level-0 pixels up and left of the level-0 corner.
//
// OrthoimageStore addresses the photos of several blocks by one running index (the first
// block's photos, then the second's...).
//
// Threads: blocks and stores are read-only once loaded and may be shared; a reader (of a block
// or of a store) owns a file and a TIFF decoder and belongs to one thread at a time.
// Fails: by false results (load, opens, reads) or an empty reader; nothing throws for damaged
// files (allocation errors pass).

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "formats/raster/geotiff_reader.h"
#include "foundation/vector.h"
#include "image/core/image.h"
#include "ortho/orthomosaic_tiles.h"

namespace orb {

class ZipWriter;

class OrthoimageBlock : public std::enable_shared_from_this<OrthoimageBlock> {
  public:
    // One photo of the block: its camera key (-1 when the index gives none), the rectangle its
    // level-0 raster covers in the mosaic's system (top is the y of its first row) and its
    // camera's centre in that system.
    struct ImageInfo {
        std::int32_t id = -1;
        double left = 0, top = 0, right = 0, bottom = 0;
        double centerX = 0, centerY = 0;
    };
    // Where one raster lies in the archive: its local header's offset and its size; 0 and 0
    // for a level the index does not give or whose files are missing.
    struct Entry {
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };

    // A reader over the block's archive with one current raster (the one last opened).
    // Owns: its file and TIFF decoder. Borrows: the block (shared).
    class Reader {
      public:
        explicit Reader(std::shared_ptr<const OrthoimageBlock> block);
        // Makes the image (or mask) of photo `imageIndex` at `level` the current raster.
        // Fails: false for an index or level out of range, a level without entries, an entry
        // that is not stored whole at its place (compressed, with a data descriptor, another
        // size), or TIFF data the decoder refuses.
        [[nodiscard]] bool openImage(int imageIndex, int level);
        [[nodiscard]] bool openMask(int imageIndex, int level);
        // Of the current raster (after a successful open).
        std::uint32_t width() const { return tiff_.width; }
        std::uint32_t height() const { return tiff_.height; }
        int channelCount() const { return tiff_.channelCount; }
        ImageDataType dataType() const { return tiff_.dataType; }
        // Georeferenced outer corners; (0, 0) both when the raster has no georeference.
        vector2<double> topLeft() const { return {tiff_.topLeft[0], tiff_.topLeft[1]}; }
        vector2<double> bottomRight() const { return {tiff_.bottomRight[0], tiff_.bottomRight[1]}; }
        // A window of the current raster in its own type (a mask as 8-bit 0 and 255).
        [[nodiscard]] bool readRegion(std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                      std::uint32_t h, Image& out);
        const OrthoimageBlock& block() const { return *block_; }

      private:
        friend class OrthoimageBlock;
        [[nodiscard]] bool openRaster(int imageIndex, int level, int which);

        std::shared_ptr<const OrthoimageBlock> block_;
        std::ifstream file_;
        TiffReader tiff_;
        bool open_ = false;
    };

    // Most levels a block may declare (2^L must fit 64-bit pixel arithmetic).
    static constexpr int kMaxLevelCount = 63;

    // Reads the index of the archive at `path` (entry names looked up without regard to case).
    // Fails: false (block emptied) when the archive cannot be opened (a "can't open file: " line
    // on the log's output), "doc.xml" is missing, empty or does not parse, the root is not
    // "orthomosaic" or has no "images", "level_count" lies outside 0..kMaxLevelCount, or the
    // index names more rasters than twice the entries the archive holds (a small index must not
    // claim memory for millions of absent rasters).
    [[nodiscard]] bool load(const std::string& path);
    // A new reader with its own file; empty when the archive cannot be opened or the block is
    // not held by a shared pointer.
    std::shared_ptr<Reader> createReader() const;

    std::vector<ImageInfo> images;
    std::vector<Entry> entries;  // (level + photo levelCount) 2, mask at + 1
    int levelCount = 0;
    std::string path;
};

// The blocks of one orthomosaic, their photos addressed by a running index.
class OrthoimageStore : public std::enable_shared_from_this<OrthoimageStore> {
  public:
    // A reader over the store: keeps one block reader (and its open file) while consecutive
    // opens stay in one block. Owns: the block reader. Borrows: the store (shared).
    class Reader {
      public:
        explicit Reader(std::shared_ptr<const OrthoimageStore> store);
        // Fails: false for a negative index, one past the last photo, a block whose archive
        // cannot be opened, or a failed open in the block.
        [[nodiscard]] bool openImage(int imageIndex, int level);
        [[nodiscard]] bool openMask(int imageIndex, int level);
        // Of the current raster; only after a successful open.
        std::uint32_t width() const { return reader_->width(); }
        std::uint32_t height() const { return reader_->height(); }
        int channelCount() const { return reader_->channelCount(); }
        vector2<double> topLeft() const { return reader_->topLeft(); }
        vector2<double> bottomRight() const { return reader_->bottomRight(); }
        [[nodiscard]] bool readRegion(std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                      std::uint32_t h, Image& out) {
            return reader_ && reader_->readRegion(x, y, w, h, out);
        }

      private:
        [[nodiscard]] bool open(int imageIndex, int level, bool mask);

        std::shared_ptr<const OrthoimageStore> store_;
        std::shared_ptr<OrthoimageBlock::Reader> reader_;
    };

    void addBlock(const std::shared_ptr<OrthoimageBlock>& block) { blocks.push_back(block); }
    // Every photo record, block by block.
    std::vector<OrthoimageBlock::ImageInfo> allImages() const;
    // Empty when the store is not held by a shared pointer.
    std::shared_ptr<Reader> createReader() const;

    std::vector<std::shared_ptr<OrthoimageBlock>> blocks;
};

// Writes one image block: photos one at a time (each with its levels, level 0 first), the index
// last. The archive goes through a temporary file renamed into place by a successful close.
// Threads: one writer per thread.
class OrthoimageBlockWriter {
  public:
    // The georeference system and TIFF settings of every raster (the mosaic's).
    struct Settings {
        CoordinateSystem crs;
        int tiffTileWidth = 128;
        int tiffTileHeight = 128;
        int jpegQuality = 90;
    };
    // Fails: false when the archive cannot be created.
    [[nodiscard]] bool open(const std::string& path, const Settings& settings);
    // Adds a photo: `levels[L]` is its level-L image and mask, level 0 covering the info's
    // extent; every photo of a block has the same number of levels (the first one's). Fails: false
    // for an id already written, a level count outside 1..OrthoimageBlock::kMaxLevelCount or
    // unlike the first photo's, sizes that do not halve from level to level, masks of another size,
    // a raster of 4 GiB or more, or a failed write.
    [[nodiscard]] bool addImage(const OrthoimageBlock::ImageInfo& info,
                                const std::vector<OrthomosaicTileLevel>& levels);
    // Writes the index and renames the archive into place. Fails: false; no archive then.
    [[nodiscard]] bool close();
    ~OrthoimageBlockWriter();

  private:
    std::unique_ptr<ZipWriter> zip_;
    Settings settings_;
    int levelCount_ = 0;
    std::vector<OrthoimageBlock::ImageInfo> written_;
};

}  // namespace orb
