#pragma once

// The DEM import task: a GeoTIFF elevation raster becomes the elevation model (Elevation) of a
// frame. The raster is read one 4096 x 4096 block at a time, each block written as a tile file of
// ten levels ("tile-<column>-<row>.tif", dem/elevation_tiles.h) in a new folder "elevation" (or
// "elevation.<N>") beside the frame's archive, with the archive "elevation.zip"; the new model then
// replaces the frame's.
//
// Values: the raster's single channel of any integer type or of 32- or 64-bit floats, converted
// to float. No-data: the GDAL_NODATA value, else -32767. When the file has no GDAL_NODATA but a
// range (SMaxSampleValue above SMinSampleValue), values outside that range become no-data. The
// model's range is that of the values kept (the file's range when they are all equal or none).
// Coordinate system: the raster's GeoKeys; without them, `coordinates`; without those, the
// chunk's own when the chunk is in local coordinates (what a DEM exported from such a chunk
// holds: GeoTIFF has no keys for a local system).
//
// Limits: a raster is refused, before any folder is made, when it has no georeference or more
// than kMaxCells cells (its tile list and tile files would outgrow any disk: a crafted header of
// a few bytes can state 2^32 x 2^32). Memory stays that of one block and its levels.
//
// Fails (applyToFrame): task_parameter_error for a parameter out of range, a coordinate system
// text that names none or a raster outside the network root; null_frame; std::runtime_error
// "Empty frame path" (after the log line "Please save project in ORX format before
// processing"), "Empty folder path", "Can't open DEM: <path> (<reason>)" (a file that does not
// open or is no TIFF, a raster without georeference or of too many cells), "Invalid coordinate
// system: <path> (<reason>)" (no system from the file, the task or a local chunk), "Can't read
// elevation data: <path> (<reason>)" (not one channel, a block that cannot be read, or of a type
// that is not a number), "Can't create file: ", "Can't write image: ", "Can't close image: " with a
// tile path, "Can't save elevation: " and "Can't load elevation model: " with the archive path;
// `aborted` passes through. Every failure removes the new folder with what was written into it;
// the frame keeps its model.
// Threads: the caller's; the halving of a tile's levels runs on the worker pool.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "tasks/task.h"

namespace orb {

class TaskImportDem : public TaskOf<TaskImportDem> {
  public:
    static constexpr const char* kName = "ImportDem";
    static constexpr int kScope = FrameScope;
    // Side of the level-0 block of one tile file.
    static constexpr std::uint32_t kTileSize = 4096;
    // Levels of every tile file.
    static constexpr int kLevelCount = 10;
    // Most raster cells imported (2^38: 524288 x 524288, a terabyte of heights).
    static constexpr std::uint64_t kMaxCells = std::uint64_t{1} << 38;

    std::int32_t format = 1;       // "format": stored and exchanged; the file is read as GeoTIFF
    CoordinateSystem coordinates;  // "coordinates": the raster's system when it states none
    std::string path;              // "path": the GeoTIFF file, used as given (no template)

    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // The raster file, as the run opens it.
    std::vector<std::string> frameInputs(const std::shared_ptr<Frame>& frame) const override;
    // A chunk is given.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

    // Builds the model of the raster at `raster` and saves it at `archive`, the tile files beside
    // it; `chunkSystem` is the system of the frame's chunk (taken for a raster without one only
    // when it is a local system). Fails as applyToFrame (without removing anything).
    void loadDem(const std::string& raster, const std::string& archive,
                 const ProgressCallback& progress,
                 const CoordinateSystem& chunkSystem = CoordinateSystem()) const;
};

}  // namespace orb
