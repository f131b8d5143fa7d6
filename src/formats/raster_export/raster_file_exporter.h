#pragma once

// Writes a DEM or orthomosaic, prepared as a RasterSource, into one georeferenced raster file or
// a grid of tile files: tiled TIFF with reduced-resolution images, JPEG, PNG, ESRI ASCII grid,
// BIL or XYZ text, each optionally with a world file and, in WGS 84, a KML ground overlay.
//
// Output grid: `region` (min x, min y, max x, max y in `crs`) cut into pixels of `resolutionX`
// by `resolutionY`; the first row is the northern one (for south-orientated Transverse Mercator
// and Krovak the corners are exchanged when `northUp`). Tiles of `tileWidth` x `tileHeight`
// (0: the whole raster along that axis) are named "<base>-<column>-<row><extension>" beside the
// path; the last column and row are cut at the region's edge, so no file holds data beyond it.
//
// Files: every file of every tile (image, sidecar, .prj, .hdr) is claimed before the first is
// written (a photo or a project file among them refuses the export, naming it), written under a
// temporary name in its folder, and all are renamed into place together once every one is
// complete (StagedFileSet: side files first, the image last); every output lies in the folder
// of `path` (the current folder when the path names none). What GDAL kept beside each raster the
// export replaces (gdalSideFiles: its statistics, overviews and mask), and its world file when
// this export writes none, goes as they are renamed, so GDAL describes and places the new raster;
// a failed export leaves it with the old one. Two exports to one path at once leave one's whole
// set, the later commit's (StagedFileSet). A tile with no
// data gets no file; an
// export none of whose tiles holds data fails (below), so success always means a file.
//
// Fails: std::runtime_error "Empty raster" (the region holds no whole pixel), the plan's
// refusals (below), "Can't save file: <path>" (a format the source cannot be written in, with
// the reason, or a failed write; "(the export region holds no data: every cell would be
// no-data)" when no tile holds data), "Can't create file: ", "Can't write image: ", "Can't close
// image: " (TIFF, with libtiff's or the system's reason), "Wrong data type", and the source's
// errors. A failure leaves the files as they were.
//
// Plan: before any file is claimed the export is judged as a plan (crs/raster_plan.h), and
// refused as "<path> of <W> x <H> cells refused: <cause>" (the size left out for cells of no
// size), in this order: cells that are no ground distance (a side zero, negative or not finite,
// an extent not finite, more than kMaxRasterSide cells a side, a geographic extent past a pole
// or wider than half the globe); more than kMaxTiles files; more bytes than `freeSpace` says the
// folder's disk has (the tiles that hold data: uncompressed ones exactly, a TIFF as its padded
// tiles, reduced levels and tile tables; compressed ones, PNG, JPEG and a TIFF of any other
// compression, at the least their cells can take, a floor below the best their codec reaches,
// worded "at least <N> compressed"; the text formats at their shortest cell,
// kAsciiGridCellBytes and kXyzCellBytes; every file, side files included, a 4096-byte block of
// the disk at least); what the floor lets through is watched as it is written (every file,
// when `freeSpace` is set: crs/raster_plan_watch.h): the files, and a TIFF's blocks of
// kTiffBlock of its full level, go with a sample spread over the export first; the watch
// judges at the start, after every file or block and within them (a TIFF's tiles a few at a
// time, every step of an image's encoded bytes, a text's rows), and stops the export while the
// disk still has the watch's reserve free: when the rest at its floor, or once the sample is
// written at the sample's compression, would not fit beside the reserve ("it would take about
// <N> at the compression of its first <M> %, more than the <F> free on the disk of <folder>
// less the <R> kept free for other writers"), or when the reserve is reached; the files are
// left as they were;
// and what one file's writer cannot hold (a TIFF of more than kMaxTiffTiles tiles; an
// uncompressed classic TIFF whose images and tile tables pass the 4 GiB its offsets address; a
// JPEG, PNG or text block past kMaxBlockPixels, read whole; a JPEG side past kMaxJpegSide).
// Threads: one `write` on one thread; the source's reads run parallel loops of their own.

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "formats/raster_export/raster_format.h"
#include "foundation/file_utils.h"
#include "foundation/progress.h"
#include "foundation/staged_file.h"
#include "foundation/vector.h"

namespace orb {

class RasterPlanWatch;
class RasterSource;
struct GeoImage;
struct RasterPlan;

class RasterFileExporter {
  public:
    // Largest block read whole for one JPEG, PNG or DEM text file (pixels).
    static constexpr std::uint64_t kMaxBlockPixels = std::uint64_t{1} << 28;
    // Most files (tiles) one export writes: each is listed, named and claimed before the first
    // is written, so tiles of a cell each would take more memory than the raster holds.
    static constexpr std::uint64_t kMaxTiles = std::uint64_t{1} << 18;
    // Longest side of a JPEG: libjpeg's JPEG_MAX_DIMENSION, past which its encoder refuses the
    // image (image/formats/jpeg.h), though the format's 16-bit sizes would say 65535.
    static constexpr std::uint64_t kMaxJpegSide = 65500;
    // Most tiles of one TIFF file: libtiff holds each one's offset and size in memory.
    static constexpr std::uint64_t kMaxTiffTiles = std::uint64_t{1} << 26;
    // The shortest text of a cell in an ESRI ASCII grid ("0.000 ") and an XYZ line
    // ("0\t0\t0.000\n"): bytes.
    static constexpr double kAsciiGridCellBytes = 6;
    static constexpr double kXyzCellBytes = 10;
    // Pixels per side of the blocks in which a TIFF is read and written.
    static constexpr std::uint64_t kTiffBlock = 4096;

    RasterFileExporter();

    void setCrs(const CoordinateSystem& system) { crs = system; }
    void setTileSize(std::uint64_t width, std::uint64_t height) {
        tileWidth = width;
        tileHeight = height;
    }
    // Writes the file or tiles (see the header comment).
    void write(const RasterSource& source, const std::string& path,
               const ProgressCallback& progress);

    // Six lines: pixel width, 0.0, 0.0, pixel height, centre of the first pixel (x, y). Staged
    // in `set` when given, else written and renamed into place now.
    [[nodiscard]] static bool writeWorldFile(const std::string& path,
                                             const vector2<double>& topLeft,
                                             const vector2<double>& bottomRight,
                                             std::uint64_t width, std::uint64_t height,
                                             StagedFileSet* set = nullptr);
    // A KML 2.2 GroundOverlay of the image `name` (beside the .kml) over the box; `set` as above.
    [[nodiscard]] static bool writeKmlOverlay(const std::string& path, const std::string& name,
                                              double south, double north, double west, double east,
                                              StagedFileSet* set = nullptr);

    int format = RasterFormatKmzTiles;  // a code of raster_format.h; its row names the writer
    std::uint64_t tileWidth = 0;
    std::uint64_t tileHeight = 0;
    bool writeKml = false;
    bool writeWorld = false;
    CoordinateSystem crs;  // "EPSG::4326" after construction
    std::array<double, 4> region = {
        std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
    double resolutionX = 0;
    double resolutionY = 0;
    bool northUp = true;
    bool bigTiff = false;
    int tiffCompression = 5;  // LZW
    int tiffTileWidth = 256;
    int tiffTileHeight = 256;
    int jpegQuality = 90;
    // Called by write with every file of every tile (the rasters and their side files, named
    // from the path) once they are named, before any is claimed or written: a caller judges the
    // names and makes the folders they need; what it throws stops the export with nothing
    // written. None: nothing.
    std::function<void(const std::vector<std::string>& files)> beforeWriting;
    // The bytes free on the disk of a folder, which the plan is judged against (foundation's
    // availableBytes); nothing: not judged.
    std::function<std::optional<std::uint64_t>(const std::string& folder)> freeSpace =
        availableBytes;

    // The files one tile at `path` makes with these settings (an elevation model's when
    // `elevation`): the raster, then its side files, named from its name. Fails:
    // std::logic_error for a format code with no row.
    std::vector<std::string> filesOf(const std::string& path, bool elevation) const;

  private:
    // Uncompressed bytes of one cell in files of `writer`.
    static double bytesPerCell(const RasterSource& source, RasterWriter writer);
    // Whether the files of `row` are compressed with these settings (PNG, JPEG, a TIFF not
    // uncompressed), so that the plan counts their floor.
    bool compresses(const RasterFormatRow& row) const;
    // The bytes one file of width x height cells of the source takes: exactly when written
    // uncompressed (a TIFF's padded tiles, its reduced levels and tile tables; BIL), at the
    // least its cells can take when compressed (internal/encoded_floor.h), the text formats at
    // their shortest cell.
    long double leastFileBytes(const RasterFormatRow& row, const RasterSource& source,
                               std::uint64_t width, std::uint64_t height) const;
    // The parts and units the watch of a compressed export counts over `files` files whose
    // sides `sides` gives: a TIFF's blocks of kTiffBlock of its full level, other files whole;
    // the cells of their full level. A TIFF's reduced levels, a third of it at most, are written
    // once the full level was judged, and are not counted.
    std::size_t watchedParts(
        const RasterFormatRow& row, size_t files,
        const std::function<std::array<std::uint64_t, 2>(size_t)>& sides) const;
    static long double watchedUnits(
        size_t files, const std::function<std::array<std::uint64_t, 2>(size_t)>& sides);
    // The levels of a TIFF of width x height cells: halved until one tile holds the level.
    int tiffLevels(std::uint64_t width, std::uint64_t height) const;
    // Refuses (refuseRasterPlan) files of tw x th cells that the writer of `row` cannot hold,
    // as the header's Plan says.
    void checkWriterLimits(const RasterPlan& plan, const RasterSource& source,
                           const RasterFormatRow& row, std::uint64_t tw, std::uint64_t th) const;
    void writeTile(const RasterSource& source, std::uint64_t width, std::uint64_t height,
                   const vector2<double>& topLeft, const vector2<double>& bottomRight, int level,
                   const std::string& path, StagedFileSet& set, const ProgressCallback& progress);
    void writeTiledTiff(const RasterSource& source, std::uint64_t width, std::uint64_t height,
                        const vector2<double>& topLeft, const vector2<double>& bottomRight,
                        int level, const std::string& path, StagedFileSet& set,
                        const ProgressCallback& progress);
    void writeImageFile(const GeoImage& block, const std::string& path, StagedFileSet& set);
    void writeElevationFile(const GeoImage& block, const std::string& path, StagedFileSet& set,
                            const ProgressCallback& progress);
    void writeSidecars(std::uint64_t width, std::uint64_t height, const vector2<double>& topLeft,
                       const vector2<double>& bottomRight, const std::string& path,
                       StagedFileSet& set);

    // While `write` writes compressed files: the watch of its plan (borrowed, write's own) and
    // the bytes of the files it finished.
    RasterPlanWatch* watch_ = nullptr;
    long double finishedBytes_ = 0;
};

}  // namespace orb
