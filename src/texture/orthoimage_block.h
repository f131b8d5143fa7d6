#pragma once

// The archive of orthorectified photo pyramids written by orthophoto building (OrthoimageBlock):
// where each raster and mask lies, and a Reader that reads them straight out of the archive.
//
// Owns: a block owns its index; a Reader owns its file stream and TIFF reader and keeps its block
// alive. Threads: fill a block once, then any number of threads may create readers; a Reader is
// used by one thread at a time. Fails: false from the opens (null from createReader), with error()
// saying why; readRegion passes on the region reader's exceptions.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/raster/geotiff_reader.h"
#include "foundation/utf8_stream.h"
#include "image/core/image.h"

namespace orb {
// The orthophoto library (above this one) has a class of the same name; this library's own
// copy lives in an inline namespace so that a program linking both keeps them apart.
inline namespace texture_blocks {

// One archive of orthorectified photo pyramids written by orthophoto building: for every photo a
// few levels of GeoTIFF rasters, each with a mask, stored as entries of one zip archive. This
// holds where those entries lie; the rasters themselves are read with a Reader.
//
// Ids: photo p (its position in the block, from 0) at level l has its raster at entry
// (l + p * levelCount) * 2 and its mask at the entry after it. An entry the block's index does not
// name stays at offset 0 and size 0.
//
// Owns: its fields. Threads: fill it once, then any number of threads may create readers.
class OrthoimageBlock : public std::enable_shared_from_this<OrthoimageBlock> {
  public:
    // Where one raster or mask lies in the archive, as the archive's central directory says.
    struct Entry {
        int64_t offset = 0;  // position of the entry's local file header, bytes from the start
        uint64_t size = 0;   // the entry's (uncompressed) size in bytes
    };

    class Reader;

    // A reader of this block with its archive open, or null when the archive cannot be opened.
    // Fails: throws std::bad_weak_ptr when the block is not held by a std::shared_ptr.
    std::shared_ptr<Reader> createReader();

    std::string path;        // the archive's file path (UTF-8)
    int32_t levelCount = 0;  // pyramid levels per photo
    std::vector<Entry> entries;
};

// Reads one raster or mask of an OrthoimageBlock at a time, straight out of the archive: it seeks
// its file stream to the entry's data and opens the TIFF there, without unpacking anything. The
// archive must therefore store every raster and mask uncompressed ("stored"), without a trailing
// data descriptor, with its size in the local file header and its data inside the file; any other
// entry is refused. Offsets inside a TIFF count from the start of its entry.
//
// Call protocol: createReader (or construct and open), then openImage or openMask, then the
// accessors and readRegion, which describe the raster opened last and mean nothing before a
// successful open.
//
// Fails: the opens return false (createReader null) for a photo or level out of range, an entry
// whose local header does not match (wrong signature, data descriptor, compressed, size differing
// from the index, data past the end of the file), a failed seek or read, or a TIFF that does not
// open; error() then says why. A failed seek or header read leaves the stream failed, and every
// later open of this reader fails; a TIFF that does not open leaves the other entries readable.
// readRegion passes on the exceptions of TiffRegionReader::readRegion ("Negative channel count",
// "Invalid data type", std::bad_alloc including DecodeBudgetExceeded for a region too large to
// hold). Owns: the archive's file stream and the TIFF reader over it. Keeps the block alive.
// Threads: one thread at a time (it holds a stream position and the TIFF state).
class OrthoimageBlock::Reader : public utf8::ifstream {
  public:
    // A reader with its stream not yet open; `block` may be null (open then fails).
    explicit Reader(std::shared_ptr<OrthoimageBlock> block);
    // Closes the TIFF reader, then the archive, then releases the block.
    ~Reader() override;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens the block's archive for binary reading. Fails: false without a block or when the
    // file cannot be opened.
    [[nodiscard]] bool open();

    // Selects the raster (openImage) or mask (openMask) of `photo` at `level` and opens its TIFF.
    [[nodiscard]] bool openImage(int32_t photo, int32_t level);
    [[nodiscard]] bool openMask(int32_t photo, int32_t level);

    // Size and channel count of the raster opened last.
    int32_t width() const;
    int32_t height() const;
    int32_t channelCount() const;
    // Model coordinates (x, y) of the outer top-left corner of the raster opened last, and its
    // pixel size: x positive to the right, y positive downwards in raster rows (the GeoTIFF pixel
    // scale as stored). Both (0, 0) when it is not georeferenced.
    std::pair<double, double> origin() const;
    std::pair<double, double> pixelSize() const;

    // Reads columns column .. column+width-1 and rows row .. row+height-1 of the raster opened
    // last into `image` (see TiffRegionReader::readRegion). Fails: false for a negative column or
    // row, a region reaching past the raster or a read failure; throws as the class comment says.
    [[nodiscard]] bool readRegion(int32_t column, int32_t row, uint32_t width, uint32_t height,
                                  Image& image);

    // Positions the stream at the first data byte of `entry` after checking its local header.
    [[nodiscard]] bool seekEntry(const OrthoimageBlock::Entry& entry);

    // Why the last failed open, openImage, openMask or seekEntry failed; empty after success.
    const std::string& error() const { return error_; }

  private:
    bool openEntry(int32_t photo, int32_t level, int32_t which);
    bool refuse(std::string why);

    TiffReader tiff_;
    std::shared_ptr<OrthoimageBlock> block_;
    int64_t fileSize_ = 0;
    std::string error_;
};

}  // namespace texture_blocks
}  // namespace orb
