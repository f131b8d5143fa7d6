#pragma once

// The GeoTIFF writer: tiled TIFF and BigTIFF with georeference, no-data and value ranges through
// libtiff (the manual follows below: calling order, ownership, threads and failures).

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "foundation/staged_file.h"
#include "foundation/vector.h"
#include "image/core/image.h"

namespace orb {

// Writes tiled TIFF or BigTIFF files (one or more image directories each) through libtiff, with
// each directory's georeference (pixel scale, tie point and GeoKeys), value range, no-data text,
// compression and subfile type. Files are read back by TiffReader (geotiff_reader.h) and by GDAL.
//
// Conventions: `topLeft` and `bottomRight` are the model coordinates of the outer corners of the
// top-left and bottom-right pixels (GeoTIFF "pixel is area"); the pixel scale is their difference
// over the size, the single tie point puts raster (0, 0) at `topLeft`.
//
// Calling order: `open` or `openStream`; per image `beginImage` (or `beginImageChannels`), the
// settings (`setTileSize`, `setCompression`, `setJpegQuality`, `setSubfileType`, `setBilevel`,
// `setGeoreference`, `setValueRange`, `setNoDataValue`), one or more `writeRegion`; then `close`.
// Settings are kept for the image begun last and take effect at its first tile; `beginImage`
// forgets those of an image that got no tile. The tile size carries over from image to image.
//
// Files: `open` writes under a temporary name beside the target, and only a successful `close`
// renames it into place, so a failed or abandoned write leaves any earlier file at the path
// unchanged and no temporary behind. Every write is checked: a full disk or a failing stream
// makes `writeRegion` or `close` return false.
//
// Fails: false results, never exceptions of its own (allocation errors pass). `error()` holds
// the first libtiff message of the failure, when libtiff gave one; a write into the file that the
// system refused is also noted as the thread's output failure ("Can't write file: <path> (No
// space left on device)", foundation/output_file.h), for the caller's message.
// Threads: a writer belongs to one thread; create one per file or stream and thread. It
// compresses a region's LZW, deflate and uncompressed tiles on the worker pool
// (foundation/parallel_for.h) and writes them in order, so the bytes never depend on the thread
// count; JPEG tiles go through libtiff on the calling thread.
class TiffWriter {
  public:
    // Default tile size, in pixels, of a new writer.
    static constexpr uint32_t kDefaultTileSize = 256;
    // Largest tile buffer accepted (bytes of one uncompressed tile).
    static constexpr uint64_t kMaxTileBytes = uint64_t{1} << 30;

    TiffWriter();
    // Abandons an unclosed file: its temporary is removed, the target is untouched.
    ~TiffWriter();
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    // True when a file of these directories, uncompressed, would come near the 4 GiB limit of
    // classic TIFF (with room for the directories), so that it must be written as BigTIFF.
    // `pyramid` adds the reduced levels of a halving pyramid (a third more).
    static bool needsBigTiff(uint64_t width, uint64_t height, int channels, ImageDataType type,
                             bool pyramid);

    // Creates the file at a UTF-8 path (through a temporary beside it, an OutputFile claimed for
    // `use`), classic TIFF or BigTIFF.
    // Fails: false when the writer is already open, the claim is refused (error() says why) or
    // the temporary cannot be created.
    [[nodiscard]] bool open(const std::string& utf8Path, bool bigTiff,
                            OutputUse use = OutputUse::Export);
    // Writes into a caller's read-write stream from its position 0 (libtiff reads back what it
    // wrote). The stream must outlive the writer's use of it; read it after `close`.
    // Fails: false when the writer is already open or the stream has failed.
    [[nodiscard]] bool openStream(std::iostream& io, bool bigTiff);

    // Starts a new image (directory); the previous one, when it got tiles, is written out first.
    // Resets compression, JPEG quality, subfile type, bilevel, georeference, range and no-data.
    // Photometric RGB when channels 0, 1, 2 are R, G, B, else min-is-black over channel 0; every
    // further channel is an extra sample: unassociated alpha where it is the A role, else
    // unspecified.
    // Fails: false when not open or when writing the previous directory fails.
    [[nodiscard]] bool beginImage(uint32_t width, uint32_t height, const ChannelLayout& layout,
                                  ImageDataType type);
    // beginImage with `channelCount` channels and no roles.
    [[nodiscard]] bool beginImageChannels(uint32_t width, uint32_t height, int channelCount,
                                          ImageDataType type);

    // Tile size for this and later images: multiples of 16 (libtiff's rule), checked at the
    // first tile.
    void setTileSize(uint32_t width, uint32_t height);
    // TIFF compression code (5 LZW, 7 JPEG, 8 deflate, 1 none). Unset: LZW for the integer
    // types, none for F32 and F64.
    void setCompression(int code);
    // JPEG quality (1..100), used with compression 7 only.
    void setJpegQuality(int quality);
    // NewSubfileType: 1 reduced-resolution level, 4 transparency mask, 5 mask of a reduced level.
    void setSubfileType(int value);
    // One bit per sample for a single-channel U8 mask (non-zero samples set).
    void setBilevel(bool on);
    // Pixel scale, tie point and, for a geographic or projected system, the GeoKeys of the crs
    // library (CoordinateSystem::toGeoKeys). A local or empty system gets scale and tie point
    // only.
    void setGeoreference(const CoordinateSystem& crs, const vector2<double>& topLeft,
                         const vector2<double>& bottomRight);
    // SMinSampleValue and SMaxSampleValue (tags 340 and 341). Also after the image's first
    // tile, for writers that learn the range while writing.
    void setValueRange(double minimum, double maximum);
    // GDAL_NODATA (tag 42113) as the text noDataText(value).
    void setNoDataValue(float value);

    // Writes `image` with its top-left pixel at (x, y) of the current image, tile by tile.
    // Fails: false when no image was begun, the image is empty, its data type or channel count
    // differs from the declared ones, (x, y) is not on the tile grid, the region reaches past the
    // image, the image's tags cannot be given (a data type TIFF cannot hold here: only U8, U16,
    // U32, F32 and F64; zero size; a tile size libtiff refuses; bilevel on anything but one U8
    // channel), or libtiff or the output refuses a tile.
    [[nodiscard]] bool writeRegion(uint32_t x, uint32_t y, const Image& image);

    // Writes the last directory, closes the handle and the output; a file is renamed onto its
    // target. Fails: false when there was nothing to close, no image got any tile, a directory or
    // the output could not be written, or the rename failed (the target is then unchanged and the
    // temporary removed).
    [[nodiscard]] bool close();
    // The same, except that a file opened by path is handed to `set` (StagedFileSet::adopt), to be
    // renamed with the files written beside it (its world file, its tiles).
    [[nodiscard]] bool close(StagedFileSet& set);

    // The bytes of the open file or stream so far: the farthest libtiff has written (its tiles,
    // and its directories once written); 0 when nothing is open. What the raster exports'
    // watch of a compressed product counts (crs/raster_plan_watch.h).
    std::uint64_t bytesWritten() const;

    // The first libtiff error message of the last failure ("" when none was given).
    const std::string& error() const { return error_; }

    // The no-data text: the shortest decimal text that reads back as exactly this float (up to
    // nine significant digits, classic locale, as std::to_chars writes it): -32767, 0.5, 0.1,
    // -1234567, 1e+10, -3.4028235e+38; "nan", "inf" and "-inf" as GDAL writes them. GDAL and
    // TiffRegionReader::parseNoData read it back as the same float.
    static std::string noDataText(float value);

  private:
    struct Output;
    struct Pending;

    [[nodiscard]] bool openHandle(bool bigTiff);
    [[nodiscard]] bool finish(StagedFileSet* set);
    [[nodiscard]] bool writeTags();
    // Where one tile of a region goes, and its pixels (a view into the region).
    struct TilePlace {
        uint32_t x;
        uint32_t y;
        Image piece;
    };

    // The uncompressed tile of `piece` (padded with zeros), and for bilevel images its bits
    // packed into `packed`: true when `packed` is the tile to write.
    bool fillTile(const Image& piece, std::vector<unsigned char>& tile,
                  std::vector<unsigned char>& packed) const;
    [[nodiscard]] bool writeTile(uint32_t x, uint32_t y, const Image& piece);
    // Compresses the tiles on the worker pool and writes them raw, in order.
    [[nodiscard]] bool writeTilesCompressed(const std::vector<TilePlace>& places);
    void abandon();
    // Tells the thread's output failure (foundation/output_file.h) that a write into the file was
    // refused, with the system's reason, when one was.
    void noteRefusedWrite() const;

    std::unique_ptr<Output> output_;
    std::unique_ptr<Pending> pending_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    ChannelLayout layout_;
    ImageDataType dataType_ = ImageDataType::None;
    uint32_t tileWidth_ = kDefaultTileSize;
    uint32_t tileHeight_ = kDefaultTileSize;
    bool imageBegun_ = false;
    bool tagsWritten_ = false;
    bool anyDirectory_ = false;
    // The TIFF compression code of the image begun last, fixed at its first tile.
    int compression_ = 1;
    std::vector<unsigned char> tileBuffer_;
    std::vector<unsigned char> packedBuffer_;
    std::string error_;
};

}  // namespace orb
