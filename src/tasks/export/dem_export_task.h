#pragma once

// The elevation model export task: a frame's DEM (Elevation) written as a georeferenced raster
// (one file or tiles: GeoTIFF, ASCII grid, BIL or XYZ text, with optional world and KML side
// files), as a KMZ super-overlay or as web-map tiles, by the raster exporters of
// formats/raster_export. The task settles the output system, the extent and the pixel size; the
// exporters resample and write.
//
// Output system Q: `projection`, or "EPSG::4326" for KMZ and "EPSG::3857" for web tiles; the
// DEM's own when invalid. Extent: `region`, or the DEM's boundary in Q when empty. Pixel size in
// Q units: (`resolution_x`, `resolution_y`); with `use_dimension` the longer side of the extent
// in metres gets `dimension` square ground pixels; when either is still 0, `resolution` metres
// (or, when 0, the DEM's own mean ground pixel size) at the extent's centre on both axes.
// Stored grid: with no size given and Q the DEM's own system, the pixel is the stored cell
// exactly (not its ground size, which differs by the projection's scale); whenever the pixel is
// the stored cell in the DEM's system, the extent is widened to whole stored cells, so the export
// is the DEM cell for cell: same origin, same pixel, every data cell kept.
//
// Files: every file is written under a temporary name and renamed into place by the exporters,
// so a failed export leaves no partial file under an output name. The tiles and side files
// named from the path are judged as its name is before any is written, and the folders the
// template's fields add are made (tasks/output_paths.h).
//
// Fails (applyToFrame): task_parameter_error for a parameter out of range or an output outside
// the network root; null_frame, null_chunk, null_elevation; std::runtime_error "Empty export
// path", "Unsupported format", "Can't export dem: <path>" (the KMZ or tile exporter failed); the
// exporters' own errors ("Empty raster", ...) and `aborted` pass through.
// Threads: the caller's; the exporters run parallel loops of their own.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "tasks/task.h"

namespace orb {

class TaskExportDem : public TaskOf<TaskExportDem> {
  public:
    static constexpr const char* kName = "ExportDem";
    static constexpr int kScope = FrameScope;

    // What `format` selects.
    enum Output : std::int32_t { RasterFiles = 0, KmzOverlay = 1, WebTiles = 2 };

    std::int32_t format = RasterFiles;  // "format"
    std::int32_t rasterFormat = 1;      // "raster_format": 1 GeoTIFF, 5 ASCII grid, 6 BIL, 7 XYZ
    CoordinateSystem projection;        // "projection": none, the DEM's own
    // "region": minimum x, minimum y, maximum x, maximum y in the output system; empty (the
    // default): the DEM's whole extent.
    std::array<double, 4> region = {
        std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
    double resolution = 0;             // "resolution": metres; 0 the DEM's own
    double resolutionX = 0;            // "resolution_x": output units
    double resolutionY = 0;            // "resolution_y"
    std::int32_t dimension = 4096;     // "dimension": pixels of the longer side with use_dimension
    bool useDimension = false;         // "use_dimension"
    float nodataValue = -32767.0f;     // "nodata_value"
    bool northUp = true;               // "north_up"
    bool writeTiles = false;           // "write_tiles"
    std::int32_t tileWidth = 1024;     // "tile_width"
    std::int32_t tileHeight = 1024;    // "tile_height"
    bool writeKml = false;             // "write_kml"
    bool writeWorld = false;           // "write_world"
    bool tiffBig = false;              // "tiff_big"
    std::int32_t kmzSectionDepth = 5;  // "kmz_section_depth": carried, not used
    std::int32_t xyzLevelMin = -1;     // "xyz_level_min": -1 chosen by the exporter
    std::int32_t xyzLevelMax = -1;     // "xyz_level_max"
    std::string path;                  // "path": file-name template expanded per frame

    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // The file its path names for the frame (frameOutputPath, tasks/output_paths.h); the side
    // files named from it (world file, ".prj", GDAL's ".aux.xml") are judged as it is.
    std::vector<TaskOutput> frameOutputs(const std::shared_ptr<Frame>& frame) const override;
    // Also refuses, before any frame is written, a chunk of several frames whose path has no
    // {frame} field.
    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // Some frame holds a DEM.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

}  // namespace orb
