#include "tasks/export/dem_export_task.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dem/elevation.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/raster_export/kmz_exporter.h"
#include "formats/raster_export/raster_file_exporter.h"
#include "formats/raster_export/raster_source.h"
#include "formats/raster_export/xyz_tile_exporter.h"
#include "foundation/exceptions.h"
#include "foundation/output_file.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/internal/export_support.h"
#include "tasks/output_paths.h"

namespace orb {

namespace {

constexpr double kLargestResolution = 1.0e12;
constexpr double kFloatLimit = std::numeric_limits<float>::max();
constexpr std::int32_t kLargestTile = 1 << 20;

// The output pixel size in units of `q` (see the header).
vector2<double> demPixelSize(const TaskExportDem& task, const RasterSource& source,
                             const CoordinateSystem& q, const std::array<double, 4>& extent) {
    double rx = task.resolutionX, ry = task.resolutionY;
    const vector2<double> centre{(extent[0] + extent[2]) / 2, (extent[1] + extent[3]) / 2};
    if (task.useDimension && task.dimension > 0) {
        const auto [mx, my] = q.metersPerUnit(centre);
        const double m = std::max((extent[2] - extent[0]) * mx, (extent[3] - extent[1]) * my) /
                         static_cast<double>(task.dimension);
        rx = m / mx;
        ry = m / my;
    }
    if ((rx == 0 || ry == 0) && task.resolution == 0 && q == source.crs() && source.width() != 0 &&
        source.height() != 0) {
        // The DEM's own cells, exactly: the size in metres divided back by the metres per unit
        // differs from them in the last bits, and the grid then loses its last row.
        return source.gridPixelSize();
    }
    if (rx == 0 || ry == 0) {
        const double r = task.resolution != 0 ? task.resolution : source.pixelSize();
        const auto [mx, my] = q.metersPerUnit(centre);
        rx = r / mx;
        ry = r / my;
    }
    return {rx, ry};
}

}  // namespace

void TaskExportDem::visitParams(ParamVisitor& v) {
    v.integer("format", format, RasterFiles, WebTiles);
    v.integer("tile_width", tileWidth, 1, kLargestTile);
    v.integer("tile_height", tileHeight, 1, kLargestTile);
    v.flag("write_tiles", writeTiles);
    v.flag("write_kml", writeKml);
    v.flag("write_world", writeWorld);
    v.integer("raster_format", rasterFormat, RasterFormatTiff, RasterFormatXyz);
    v.integer("kmz_section_depth", kmzSectionDepth, 1, 16);
    v.integer("xyz_level_min", xyzLevelMin, -1, 30);
    v.integer("xyz_level_max", xyzLevelMax, -1, 30);
    v.real("resolution", resolution, 0, kLargestResolution);
    v.real("resolution_x", resolutionX, 0, kLargestResolution);
    v.real("resolution_y", resolutionY, 0, kLargestResolution);
    v.integer("dimension", dimension, 0, 1 << 30);
    v.flag("use_dimension", useDimension);
    v.real("nodata_value", nodataValue, -kFloatLimit, kFloatLimit);
    v.flag("north_up", northUp);
    visitSinglePath(v, "path", path);
    internal::visitCoordinateSystem(v, "projection", projection);
    v.box("region", region);
    v.flag("tiff_big", tiffBig);
}

bool TaskExportDem::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasElevation();
}

void TaskExportDem::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                 const ProgressCallback& progress) {
    internal::refuseSharedFrameOutput(chunk, "path", path);
    AbstractTask::applyToChunk(chunk, progress);
}

std::vector<TaskOutput> TaskExportDem::frameOutputs(const std::shared_ptr<Frame>& frame) const {
    if (!frame || path.empty()) {
        return {};
    }
    const OutputPlace place = frameOutputPlace(path, frame, "path");
    if (format == RasterFiles) {
        internal::judgeRasterSideFiles(place, rasterFormat, true, writeKml, writeWorld);
    }
    return {{"path", place.path(), ""}};
}

void TaskExportDem::applyToFrame(const std::shared_ptr<Frame>& frame,
                                 const ProgressCallback& progress) {
    validateParams();
    if (!frame) {
        throw null_frame();
    }
    if (!frame->chunk()) {
        throw null_chunk();
    }
    const std::shared_ptr<Elevation> dem = frame->elevation();
    if (!dem) {
        throw null_elevation();
    }
    if (path.empty()) {
        throw std::runtime_error("Empty export path");
    }
    const OutputPlace place = frameOutputPlace(path, frame, "path");
    const std::string output = internal::guardedOutput(frame, place.path(), "path");
    RasterSource source;
    source.setElevation(dem);
    source.setNoDataValue(nodataValue);
    progress.setStatus("Exporting elevation model...");

    // KMZ and web tiles are geographic: a chunk in local coordinates has no place on the globe
    // (reprojected, it would give an archive of nothing and report success).
    if ((format == KmzOverlay || format == WebTiles) && !source.crs().isGeographic() &&
        !source.crs().isProjected()) {
        throw std::runtime_error(std::string("Can't export the elevation model as ") +
                                 (format == KmzOverlay ? "KMZ" : "tiles") +
                                 ": the chunk is not georeferenced");
    }
    CoordinateSystem q = projection;
    if (format == KmzOverlay) {
        q = CoordinateSystem("EPSG::4326");
    } else if (format == WebTiles) {
        q = CoordinateSystem("EPSG::3857");
    }
    if (!q.isValid()) {
        q = source.crs();
    }
    std::array<double, 4> extent = region;
    if (extent[0] > extent[2] || extent[1] > extent[3]) {
        // In the DEM's own system its corners exactly: through the geocentric round trip of
        // extentIn they move in the last bits, and the grid loses a row or a column.
        const vector2<double> tl = source.topLeft(), br = source.bottomRight();
        extent = q == source.crs() && source.outerBoundaries().empty()
                     ? std::array<double, 4>{std::min(tl.x, br.x), std::min(tl.y, br.y),
                                             std::max(tl.x, br.x), std::max(tl.y, br.y)}
                     : source.extentIn(q);
    }
    const vector2<double> pixel = demPixelSize(*this, source, q, extent);
    if (q == source.crs() && pixel == source.gridPixelSize()) {
        // On the stored cells: a region cut by boundaries or given off the grid lines is widened
        // to whole cells, so that every exported cell is a stored one and none is resampled.
        extent = source.onStoredGrid(extent);
    }

    clearOutputFailure();  // what failed before is no failure of this export
    if (format != RasterFiles) {
        place.makeFolders();
    }
    switch (format) {
        case RasterFiles: {
            RasterFileExporter exporter;
            exporter.setCrs(q);
            exporter.region = extent;
            exporter.resolutionX = pixel.x;
            exporter.resolutionY = pixel.y;
            if (writeTiles) {
                exporter.setTileSize(static_cast<std::uint64_t>(tileWidth),
                                     static_cast<std::uint64_t>(tileHeight));
            }
            exporter.format = rasterFormat;
            exporter.northUp = northUp;
            exporter.writeKml = writeKml;
            exporter.writeWorld = writeWorld;
            exporter.bigTiff = tiffBig;
            // The tiles and side files named from the path are judged as the path is.
            exporter.beforeWriting = [&place](const std::vector<std::string>& files) {
                place.makeFolders(place.judged(files));
            };
            exporter.write(source, output, progress);
            return;
        }
        case KmzOverlay: {
            KmzExporter exporter;
            exporter.extent = extent;
            exporter.pixelSize = pixel;
            exporter.setTileSize(static_cast<std::uint64_t>(tileWidth),
                                 static_cast<std::uint64_t>(tileHeight));
            exporter.format = rasterFormat;
            if (!exporter.write(source, output, progress)) {
                throw std::runtime_error(outputFailureMessage("Can't export dem: " + output));
            }
            return;
        }
        case WebTiles: {
            XyzTileExporter exporter;
            exporter.extent = extent;
            exporter.minLevel = xyzLevelMin;
            exporter.maxLevel = xyzLevelMax;
            if (!exporter.write(source, output, progress)) {
                throw std::runtime_error(outputFailureMessage("Can't export dem: " + output));
            }
            return;
        }
        default:
            throw std::runtime_error("Unsupported format");
    }
}

}  // namespace orb
