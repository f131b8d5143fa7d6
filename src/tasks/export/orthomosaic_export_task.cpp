/*
 * Exports a frame's orthomosaic as a raster file, a KMZ overlay or a tile set. applyToFrame checks
 * the parameters and inputs, then settles in turn the output path, encoding, coordinate system,
 * area and pixel size, each step relying on the ones before. The results go to the exporter for
 * the chosen format. The raster file exporter reports failure by exception, while the others
 * return a flag that is turned into an exception at the end. frameOutputs resolves the path the
 * same way, so the declared output matches the written one.
 */
#include "tasks/export/orthomosaic_export_task.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "formats/raster_export/kmz_exporter.h"
#include "formats/raster_export/mbtiles_exporter.h"
#include "formats/raster_export/raster_file_exporter.h"
#include "formats/raster_export/raster_format.h"
#include "formats/raster_export/raster_source.h"
#include "formats/raster_export/world_wind_exporter.h"
#include "formats/raster_export/xyz_tile_exporter.h"
#include "foundation/exceptions.h"
#include "foundation/output_file.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_raster_levels.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/internal/export_support.h"
#include "tasks/output_paths.h"
#include "tasks/task_params.h"

namespace orb {

namespace {

constexpr std::size_t kMaxOrthoTextBytes = std::size_t{1} << 16;
constexpr double kMaxOrthoResolution = 1e12;
constexpr int kTiffJpegCompression = 7;
constexpr const char* kFloatTilesRefusal =
    "Can't export index values as tiles: they are floating-point numbers, which PNG and JPEG "
    "tiles cannot hold (choose the index color, or a GeoTIFF)";

// The comparison is strict: {0, 0, -1, -1} is empty and selects the whole mosaic, while a region
// whose minimum equals its maximum is not.
bool isEmptyOrthoRegion(const std::array<double, 4>& r) {
    return r[0] > r[2] || r[1] > r[3];
}

}  // namespace

void TaskExportOrthomosaic::visitParams(ParamVisitor& v) {
    v.integer("format", format, RasterFiles, WorldWindTiles);
    v.integer("raster_transform", rasterTransform, 0, 2);
    v.text("title", title, kMaxOrthoTextBytes);
    v.text("description", description, kMaxOrthoTextBytes);
    internal::visitCoordinateSystem(v, "projection", projection);
    v.box("region", region);
    v.flag("write_alpha", writeAlpha);
    v.integer("tile_width", tileWidth, 1, kMaxTileSize);
    v.integer("tile_height", tileHeight, 1, kMaxTileSize);
    v.flag("write_tiles", writeTiles);
    v.flag("write_kml", writeKml);
    v.flag("write_world", writeWorld);
    v.integer("raster_format", rasterFormat, RasterFormatTiff, RasterFormatKmzTiles);
    v.integer("kmz_section_depth", kmzSectionDepth, 1, 30);
    v.integer("xyz_level_min", xyzLevelMin, -1, 30);
    v.integer("xyz_level_max", xyzLevelMax, -1, 30);
    // Zero is accepted for the three resolutions and means "not set"; applyToFrame then derives
    // the pixel size.
    v.real("resolution", resolution, 0, kMaxOrthoResolution);
    v.real("resolution_x", resolutionX, 0, kMaxOrthoResolution);
    v.real("resolution_y", resolutionY, 0, kMaxOrthoResolution);
    // The full integer range is allowed because applyToFrame uses the value only when
    // use_dimension is on and it is above zero.
    v.integer("dimension", dimension, std::numeric_limits<std::int32_t>::min(),
              std::numeric_limits<std::int32_t>::max());
    v.flag("use_dimension", useDimension);
    v.flag("north_up", northUp);
    visitSinglePath(v, "path", path);
    v.flag("tiff_big", tiffBig);
    v.integer("tiff_compression", tiffCompression, 1, 65535);
    v.integer("jpeg_quality", jpegQuality, 1, 100);
}

bool TaskExportOrthomosaic::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasOrthomosaic();
}

// The check for frames sharing one output comes before the base class starts on the frames, so a
// refused path is caught before any of them is exported.
void TaskExportOrthomosaic::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                         const ProgressCallback& progress) {
    internal::refuseSharedFrameOutput(chunk, "path", path);
    AbstractTask::applyToChunk(chunk, progress);
}

std::vector<TaskOutput> TaskExportOrthomosaic::frameOutputs(
    const std::shared_ptr<Frame>& frame) const {
    // An empty path declares no output here, though the run itself treats it as an error.
    if (!frame || path.empty()) {
        return {};
    }
    const OutputPlace place = frameOutputPlace(path, frame, "path");
    // Side files such as KML and world files accompany only the single raster, so the other
    // formats skip this judgement.
    if (format == RasterFiles) {
        // The encoding the run writes: the name's own for raster format 4.
        const int encoding = rasterFormat == RasterFormatKmzTiles
                                 ? rasterFormatFromPath(place.path(), RasterKind::Image)
                                 : rasterFormat;
        internal::judgeRasterSideFiles(place, encoding, false, writeKml, writeWorld);
    }
    return {{"path", place.path(), ""}};
}

void TaskExportOrthomosaic::applyToFrame(const std::shared_ptr<Frame>& frame,
                                         const ProgressCallback& progress) {
    validateParams();
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    const std::shared_ptr<Orthomosaic> mosaic = frame->orthomosaic<Orthomosaic>();
    if (!mosaic) {
        throw null_orthomosaic();
    }
    if (path.empty()) {
        throw std::runtime_error("Empty export path");
    }
    if (format != RasterFiles && rasterTransform == RasterTransformValue) {
        // Checked before any file is touched: the tiles' PNG and JPEG images hold 8 bits.
        throw std::runtime_error(kFloatTilesRefusal);
    }
    const OutputPlace place = frameOutputPlace(path, frame, "path");
    const std::string output = internal::guardedOutput(frame, place.path(), "path");
    int encoding = rasterFormat;
    // For a single raster, format 4 means "go by the name": ortho.jpg gives the JPEG encoding. The
    // other formats keep the number as it is.
    if (format == RasterFiles && encoding == RasterFormatKmzTiles) {
        // The encoding the single image's name promises.
        encoding = rasterFormatFromPath(output, RasterKind::Image);
        // Zero means the name's extension matches no image encoding.
        if (encoding == 0) {
            throw std::runtime_error(
                "Unsupported raster format: raster format 4 writes no single image; name a "
                ".tif, .jpg or .png file or choose raster format 1, 2 or 3");
        }
    }

    RasterSource source;
    source.setLevels(std::make_shared<OrthomosaicRasterLevels>(mosaic));
    source.setRasterTransform(rasterTransform);
    // The master channel is selected for encodings other than TIFF and for TIFF with JPEG
    // compression. A TIFF with another compression keeps the source's own band setting.
    if (encoding != RasterFormatTiff || tiffCompression == kTiffJpegCompression) {
        source.setBand(chunk->frameBase()->masterChannel());
    }
    progress.setStatus("Exporting orthomosaic...");

    // KMZ and the tile formats are geographic: a chunk in local coordinates has no place on the
    // globe (reprojected, it would give an archive of nothing and report success).
    if (format != RasterFiles && !source.crs().isGeographic() && !source.crs().isProjected()) {
        throw std::runtime_error(std::string("Can't export the orthomosaic as ") +
                                 (format == KmzOverlay ? "KMZ" : "tiles") +
                                 ": the chunk is not georeferenced");
    }
    // The formats tested below have a fixed system that overrides `projection`. With an invalid
    // projection the mosaic's own system is used.
    CoordinateSystem crs = projection;
    if (format == XyzTiles || format == MbTiles) {
        crs = CoordinateSystem("EPSG::3857");
    } else if (format == KmzOverlay || format == WorldWindTiles) {
        crs = CoordinateSystem("EPSG::4326");
    }
    if (!crs.isValid()) {
        crs = source.crs();
    }
    // The region is read in units of the output system, so crs must be final before this point; an
    // empty one becomes the mosaic's full extent.
    std::array<double, 4> area = region;
    if (isEmptyOrthoRegion(area)) {
        area = source.extentIn(crs);
    }
    double px = resolutionX;
    double py = resolutionY;
    // Metres per unit can vary over the map, as with degrees of longitude, so the conversions
    // below take them at the middle of the area.
    const vector2<double> centre{(area[0] + area[2]) / 2, (area[1] + area[3]) / 2};
    // Fits the longer side, measured in metres, to `dimension` pixels, replacing resolution_x and
    // resolution_y. An area of 200 m by 100 m with dimension 1000 gives s = 0.2 m; at 100000
    // metres per unit in x, px is 0.000002 units.
    if (useDimension && dimension > 0) {
        const auto [mx, my] = crs.metersPerUnit(centre);
        const double s = std::max((area[3] - area[1]) * my, (area[2] - area[0]) * mx) / dimension;
        px = s / mx;
        py = s / my;
    }
    const bool ownSystem = crs == source.crs();
    // Applies when no usable size was given and no reprojection is needed. If just one of px and
    // py is zero, both are replaced.
    if ((px == 0 || py == 0) && resolution == 0 && ownSystem && source.width() != 0 &&
        source.height() != 0) {
        // The mosaic's own pixels, exactly: its ground size in metres carried back through the
        // metres per unit is another size (and drops the last row to rounding).
        const vector2<double> own = source.gridPixelSize();
        px = own.x;
        py = own.y;
    }
    // Exact comparison is intended: sizes taken from gridPixelSize just above match bit for bit,
    // and so does the same size given by the user. It has to follow that step to see its result.
    if (ownSystem && vector2<double>{px, py} == source.gridPixelSize()) {
        // Whole stored pixels only: every exported pixel is a stored one, none resampled.
        area = source.onStoredGrid(area);
    }
    // Reached when the output system differs or `resolution` is set. The size in metres, from
    // `resolution` or else the mosaic, is divided by metres per unit: 0.5 m at 1 metre per unit
    // stays 0.5. A lone resolution_x or resolution_y is dropped here too.
    if (px == 0 || py == 0) {
        const double g = resolution != 0 ? resolution : source.pixelSize();
        const auto [mx, my] = crs.metersPerUnit(centre);
        px = g / mx;
        py = g / my;
    }
    const auto tw = static_cast<std::uint64_t>(tileWidth);
    const auto th = static_cast<std::uint64_t>(tileHeight);

    bool written = false;
    clearOutputFailure();  // what failed before is no failure of this export
    // The raster file branch makes its folders later, in beforeWriting, once the full list of
    // files is known.
    if (format != RasterFiles) {
        place.makeFolders();
    }
    switch (format) {
        case RasterFiles: {
            RasterFileExporter exporter;
            exporter.format = encoding;
            exporter.setCrs(crs);
            exporter.region = area;
            exporter.resolutionX = px;
            exporter.resolutionY = py;
            // Without write_tiles the tile size is not passed on, and the exporter keeps its own
            // setting.
            if (writeTiles) {
                exporter.setTileSize(tw, th);
            }
            exporter.northUp = northUp;
            exporter.writeKml = writeKml;
            exporter.writeWorld = writeWorld;
            exporter.bigTiff = tiffBig;
            exporter.tiffCompression = tiffCompression;
            exporter.jpegQuality = jpegQuality;
            // Reports its failures by exceptions.
            // The tiles and side files named from the path are judged as the path is.
            exporter.beforeWriting = [&place](const std::vector<std::string>& files) {
                place.makeFolders(place.judged(files));
            };
            exporter.write(source, output, progress);
            // Must return, not break: `written` is still false here, and the check after the
            // switch would report a finished export as failed.
            return;
        }
        case KmzOverlay: {
            KmzExporter exporter;
            exporter.extent = area;
            // The overlay takes the computed pixel size. The tile exporters below receive a range
            // of levels instead, so the resolution settings do not reach them.
            exporter.pixelSize = {px, py};
            exporter.setTileSize(tw, th);
            // Gets the raw raster format, not one derived from the file name, because the name
            // describes the archive and not the images in it.
            exporter.format = rasterFormat;
            written = exporter.write(source, output, progress);
            break;
        }
        case XyzTiles: {
            XyzTileExporter exporter;
            exporter.extent = area;
            exporter.minLevel = xyzLevelMin;
            exporter.maxLevel = xyzLevelMax;
            exporter.setTileSize(tw, th);
            exporter.title = title;
            written = exporter.write(source, output, progress);
            break;
        }
        case MbTiles: {
            MbTilesExporter exporter;
            exporter.extent = area;
            exporter.minLevel = xyzLevelMin;
            exporter.maxLevel = xyzLevelMax;
            exporter.setTileSize(tw, th);
            exporter.title = title;
            exporter.description = description;
            written = exporter.write(source, output, progress);
            break;
        }
        case WorldWindTiles: {
            WorldWindExporter exporter;
            exporter.extent = area;
            exporter.minLevel = xyzLevelMin;
            exporter.maxLevel = xyzLevelMax;
            exporter.setTileSize(tw, th);
            exporter.title = title;
            written = exporter.write(source, output, progress);
            break;
        }
        default:
            throw std::runtime_error("Unsupported format");
    }
    // Covers the exporters that return a flag. The message can add only a failure recorded since
    // clearOutputFailure ran above.
    if (!written) {
        throw std::runtime_error(outputFailureMessage("Can't export orthomosaic: " + output));
    }
}

}  // namespace orb
