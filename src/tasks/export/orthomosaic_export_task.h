#pragma once

// The orthomosaic export task: a frame's orthomosaic written through one raster export writer
// (formats/raster_export), by the container `format` names (Output below): a georeferenced
// image or a grid of image tiles (RasterFiles, RasterFileExporter), a KMZ super-overlay
// (KmzOverlay, KmzExporter), a zip of XYZ web tiles (XyzTiles, XyzTileExporter), an MBTiles
// database (MbTiles, MbTilesExporter) or a World Wind pyramid (WorldWindTiles,
// WorldWindExporter).
//
// Output system: `projection` (the orthomosaic's own when none) for RasterFiles, "EPSG::4326"
// for KmzOverlay and WorldWindTiles, "EPSG::3857" for XyzTiles and MbTiles; `region` (min x, min y,
// max x, max y) is read in that system, and an empty one means the orthomosaic's whole extent.
// Pixel size in output units: `resolutionX` by `resolutionY`; where either is 0, the longer side of
// the region over `dimension` pixels (with `useDimension`), else `resolution` ground metres (0: the
// orthomosaic's mean ground pixel), turned into output units at the region's centre. Stored
// grid: with no size given in the orthomosaic's own system, the pixel is its stored pixel
// exactly; whenever the pixel is the stored one there, the region is widened to whole stored
// pixels, so the export is the mosaic pixel for pixel (same origin, every data pixel kept).
//
// Encoding of RasterFiles: `rasterFormat`, a code of formats/raster_export/raster_format.h: 1 TIFF,
// 2 JPEG, 3 PNG; 4 (JPEG or PNG chosen per tile, which no single image can be) takes the image
// format the output path's extension names there (".tif", ".tiff", ".jpg", ".jpeg", ".png"), so
// a default task writes the file its name promises.
//
// Files: the writers write under temporary names and rename into place, so a failed export
// leaves no partial file under the output name (tiles written before a failure stay). The tiles
// and side files named from the path are judged as its name is before any is written, and the
// folders the template's fields add are made (tasks/output_paths.h).
//
// Fails (applyToFrame): task_parameter_error for a parameter out of range (tile sizes below 1,
// negative resolutions, an unreadable coordinate system...) or an output outside the network
// root; null_frame, null_chunk, null_orthomosaic; std::runtime_error "Empty export path",
// "Unsupported raster format" (RasterFiles, raster format 4 and a path naming no image
// encoding), "Can't export index values as tiles: ..." (the other containers with raster
// transform 1), "Can't export orthomosaic: <path>" (the other containers), and the writers' own
// errors ("Empty raster", "Invalid raster grid", "Can't save file: <path>", ...) and `aborted`.
// Threads: the caller's; one task object is not applied from two threads at once.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "foundation/product_title.h"
#include "tasks/task.h"

namespace orb {

class TaskExportOrthomosaic : public TaskOf<TaskExportOrthomosaic> {
  public:
    static constexpr const char* kName = "ExportOrthomosaic";
    static constexpr int kScope = FrameScope;
    // Largest tile side in pixels.
    static constexpr std::int32_t kMaxTileSize = 1 << 20;

    // The container ("format"; persistent codes: add, never renumber).
    enum Output : std::int32_t {
        RasterFiles = 0,     // a georeferenced image, or a grid of image tiles
        KmzOverlay = 1,      // a KMZ super-overlay
        XyzTiles = 2,        // a zip of XYZ web tiles
        MbTiles = 3,         // an MBTiles database
        WorldWindTiles = 4,  // a World Wind pyramid
    };

    std::int32_t format = RasterFiles;  // "format"
    std::int32_t rasterTransform = 0;   // "raster_transform": 0 none, 1 index value, 2 palette
    std::string title = "Orthomosaic";  // "title": tile layers' title
    std::string description = kGeneratedByProduct;  // "description": MBTiles
    CoordinateSystem projection;  // "projection": output system of format 0; none: the mosaic's
    // "region": area to export in output coordinates; empty (min above max): everything
    std::array<double, 4> region = {
        std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
    bool writeAlpha = true;            // "write_alpha": carried only
    std::int32_t tileWidth = 1024;     // "tile_width": pixels, at least 1
    std::int32_t tileHeight = 1024;    // "tile_height": pixels, at least 1
    bool writeTiles = false;           // "write_tiles": format 0 as a grid of tile files
    bool writeKml = false;             // "write_kml": format 0, a KML overlay beside each image
    bool writeWorld = false;           // "write_world": format 0, a world file beside each image
    std::int32_t rasterFormat = 4;     // "raster_format": 1 TIFF, 2 JPEG, 3 PNG, 4 JPEG or PNG
    std::int32_t kmzSectionDepth = 5;  // "kmz_section_depth": carried only
    std::int32_t xyzLevelMin = -1;     // "xyz_level_min": formats 2 to 4; negative: automatic
    std::int32_t xyzLevelMax = -1;     // "xyz_level_max": formats 2 to 4; negative: automatic
    double resolution = 0;             // "resolution": ground pixel size, metres; 0: own
    double resolutionX = 0;            // "resolution_x": pixel width, output units; 0: derive
    double resolutionY = 0;            // "resolution_y": pixel height, output units; 0: derive
    std::int32_t dimension = 4096;     // "dimension": pixels of the region's longer side
    bool useDimension = false;         // "use_dimension": pixel size from `dimension`
    bool northUp = true;               // "north_up": format 0, north at the top
    std::string path;                  // "path": output file, a template expanded per frame
    bool tiffBig = false;              // "tiff_big": format 0, BigTIFF
    std::int32_t tiffCompression = 5;  // "tiff_compression": 1, 5 LZW, 7 JPEG, 32773, 32946
    std::int32_t jpegQuality = 90;     // "jpeg_quality": 1 to 100

    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // The file its path names for the frame (frameOutputPath, tasks/output_paths.h); the side
    // files named from it (world file, ".prj", GDAL's ".aux.xml") are judged as it is.
    std::vector<TaskOutput> frameOutputs(const std::shared_ptr<Frame>& frame) const override;
    // Also refuses, before any frame is written, a chunk of several frames whose path has no
    // {frame} field (every frame would overwrite one file).
    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // Some frame of the chunk holds an orthomosaic.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

}  // namespace orb
