#pragma once

// Reading rectangles of TIFF, BigTIFF and GeoTIFF rasters through libtiff exactly as stored
// (TiffRegionReader), with their georeference and value ranges.
//
// Owns: the file it opens by path and the libtiff handle; borrows a stream given to openStream.
// Threads: one reader is used by one thread at a time. Fails: false from the opens; readRegion
// throws std::runtime_error ("Negative channel count", "Invalid data type") and std::bad_alloc,
// DecodeBudgetExceeded included.

#include <tiffio.h>

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "foundation/utf8_stream.h"
#include "image/core/image.h"
#include "image/formats/tiff_tags.h"

namespace orb {

// Why the TIFF file at the UTF-8 path is not whole: it cannot be opened or is no TIFF, or what a
// directory's strips or tiles name reaches past the end of the file (the file was cut short);
// "" when every directory's data lies inside it. Reads the directories, never the samples.
// Threads: any.
std::string incompleteTiff(const std::string& utf8Path);

// Reads TIFF, BigTIFF and GeoTIFF rasters through libtiff: selects an image directory (page),
// describes it (size, tiling, sample type, georeference, value range, no-data text, description,
// the raw GeoKeys) and copies rectangles of its samples into an Image exactly as stored, without
// converting data types. Samples come interleaved (channel fastest) whether the file stores them
// so or band-separated (PlanarConfiguration 2, one plane per sample).
//
// Georeference: `topLeft` and `bottomRight` are the model coordinates of the outer corners of the
// top-left and bottom-right pixels, read as GDAL reads them: from a pixel scale (non-zero X and
// Y steps) and the first tie point, placed at the raster position (I, J) it names; else from a
// ModelTransformation. With GTRasterTypeGeoKey RasterPixelIsPoint the tie point (or transform)
// names a pixel centre, and the corners lie half a pixel further out (GDAL's default). A
// negative Y step is honoured as the GeoTIFF standard says (south-up: bottom above top; GDAL
// does so with GTIFF_HONOUR_NEGATIVE_SCALEY=YES). All four are 0, and `georeferenced` false,
// when the tags place nothing (no tags, a pixel scale without a tie point). An extent is never
// guessed: a rotated or sheared ModelTransformation, tie points without a usable pixel scale
// (ground control points), a zero step or corners that are not finite make the directory
// unsupported, with the reason in `georeferenceError` and the log. The GeoKeys are kept as
// stored; TiffReader (formats/raster/geotiff_reader.h) and the geoid grids read a coordinate
// system from them.
//
// Fails: false results, never exceptions, except the allocation errors of readRegion (including
// DecodeBudgetExceeded, image/core/decode_budget.h, for a region or a declared tile or row that
// needs more memory than the decoding budget). A directory refused for its georeference still
// has every field filled, and its samples can still be read.
// Threads: a reader belongs to one thread; create one per file (or stream) and thread.
class TiffRegionReader {
  public:
    // A closed reader.
    TiffRegionReader();
    // Closes the libtiff handle, then the reader's own file.
    virtual ~TiffRegionReader();
    TiffRegionReader(const TiffRegionReader&) = delete;
    TiffRegionReader& operator=(const TiffRegionReader&) = delete;

    // Opens the file at a UTF-8 path (binary) and reads directory 0; false when the file cannot
    // be opened, libtiff refuses it, directory 0 has a sample layout we cannot hold (a sample
    // type without an ImageDataType, or band-separated YCbCr) or a georeference that gives no
    // axis-aligned extent (`georeferenceError`).
    bool open(const std::string& utf8Path);
    // Opens a TIFF held in a stream (offsets count from the stream's current position; the
    // stream must outlive the reader's use of it) and reads directory 0. False, and closed, when
    // the stream has failed or libtiff refuses it; false (open) when directory 0 is unsupported.
    bool openStream(std::istream& in);

    // Selects directory `index` (0-based, file order). True at once for the current index;
    // false, with `directory` -1, when there is no such directory; false when it is unsupported.
    bool setDirectory(int index);

    // Copies columns x .. x+width-1 and rows y .. y+height-1 of the current directory into
    // `out`. When `out` already has this width, height, channel count and data type, the samples
    // are written in place through its data pointer and stride (so `out` may be a window of a
    // larger image); otherwise `out` gets a new packed buffer of that shape, keeping its roles and
    // origin. False, with `out` untouched, for a region reaching past the image; false when a tile
    // or scanline cannot be read or the directory is band-separated YCbCr. A tile or strip the
    // file leaves out (offset and byte count 0, as GDAL writes sparse files) reads as no-data:
    // the value of `noData`, 0 without one, as GDAL reads it. Throws
    // std::runtime_error "Negative channel count" or "Invalid data type" for a directory whose
    // samples it cannot hold, std::bad_alloc when the size overflows, DecodeBudgetExceeded when the
    // region or one declared tile or row would need more than the decoding budget; `out` is
    // unchanged then. 1-bit samples read as U8 0 and 255.
    bool readRegion(uint32_t x, uint32_t y, uint32_t width, uint32_t height, Image& out);

    // The libtiff tag extender of the GeoTIFF and no-data tags (same table as initTiffHandlers).
    static void registerGeoTiffTags(TIFF* tif);

    // The no-data text read as a 32-bit float, as GDAL reads it: a decimal number in the classic
    // locale (surrounding blanks and a leading '+' allowed), "nan", "inf" or "-inf", correctly
    // rounded, so the exact text TiffWriter writes gives back its float. False, `value`
    // unchanged, for an empty text, one that is not a number, or one beyond the float range.
    [[nodiscard]] static bool parseNoData(const std::string& text, float& value);

    // Description of the current directory; filled by readDirectory.
    int directory = -1;  // current directory; -1 after a failed switch
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tileWidth = 0;     // 0 for a striped directory
    uint32_t tileHeight = 0;    // 0 for a striped directory
    uint32_t rowsPerStrip = 0;  // image height when absent; 0 for a tiled directory
    int channelCount = 0;       // SamplesPerPixel, 1 when absent
    int bitsPerSample = 0;      // BitsPerSample, 8 when absent
    ImageDataType dataType = ImageDataType::None;  // None when unsupported
    uint32_t subfileType = 0;                      // NewSubfileType, 0 when absent
    double topLeft[2] = {0, 0};                    // x, y of the top-left pixel's outer corner
    double bottomRight[2] = {0, 0};                // x, y of the bottom-right pixel's outer corner
    bool georeferenced = false;                    // the corners come from the directory's tags
    // Why the directory's georeference gives no extent (rotated, ground control points...);
    // empty when it gives one or has none. A non-empty text makes the directory unsupported.
    std::string georeferenceError;
    double minSampleValue = 0;  // SMinSampleValue, 0 when absent
    double maxSampleValue = 0;  // SMaxSampleValue, 0 when absent
    // GDAL_NODATA text, unparsed; a directory without the tag keeps the text read before it.
    std::string noData;
    std::string description;  // ImageDescription; empty when absent
    // The GeoKey directory (tag 34735), its doubles (34736) and its text (34737), as stored;
    // empty when absent. TiffReader (formats/raster) turns them into a coordinate system.
    std::vector<std::uint16_t> geoKeys;
    std::vector<double> geoDoubles;
    std::string geoAscii;

  protected:
    // Fills the fields from the current directory; true when the data type is supported. A
    // subclass that describes more of the directory overrides it and calls it first.
    virtual bool readDirectory();

  private:
    void close();
    bool readTiles(uint32_t x, uint32_t y, uint32_t width, uint32_t height, size_t elementBytes,
                   Image& out);
    bool readStrips(uint32_t x, uint32_t y, uint32_t width, uint32_t height, size_t elementBytes,
                    Image& out);
    // The first `bytes` of tileBuffer as a block the file leaves out holds them: the no-data
    // value in every sample (0 without one, and for 1-bit samples).
    void fillAbsent(size_t bytes);
    // 1-bit rows of `rowBits` samples, each row padded to a byte, into U8 0 / 255 in tileBuffer.
    void expandBits(size_t rows, size_t rowSamples);

    std::istream* stream_ = nullptr;
    utf8::ifstream file_;
    TiffHandle handle_;
    bool separatePlanes_ = false;  // several samples, each in its own plane
    bool separateYCbCr_ = false;   // band-separated YCbCr: not read (chroma may be subsampled)
    std::vector<unsigned char> tileBuffer_;
    std::vector<unsigned char> bitBuffer_;
};

}  // namespace orb
