/*
 * Writes one frame's dense or tie point cloud through a PointsWriter, into a single file or a grid
 * of tile files. Parameters enter through visitParams, and choosePointsFormat reconciles the
 * format number with the path's extension both when parameters are checked and again at export.
 * applyToFrame then configures one writer with transform, region, classes and viewpoint, and
 * reuses it for every file it produces. For tiles it measures the extent in output coordinates,
 * turns the tile size into output units, has all names judged, and only then moves the writer's
 * bounds from tile to tile.
 */
#include "tasks/export/points_export_task.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>

#include "crs/coordinate_transform.h"
#include "crs/projections.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "formats/points/points_writer.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/output_file.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/internal/export_support.h"
#include "tasks/output_paths.h"
#include "tasks/task_params.h"

namespace orb {

namespace {

constexpr std::size_t kMaxPointsCommentBytes = std::size_t{1} << 20;
// Upper end of the range visitParams accepts for "format"; a format numbered above DXF is refused
// until this constant moves with it.
constexpr std::int32_t kLastFormat = static_cast<std::int32_t>(PointsFormat::DXF);
// Tile sizes: positive (a size of 0 would divide the extent by zero) and finite.
constexpr double kMinTileSize = 1e-9;
constexpr double kMaxTileSize = 1e15;

// The writer of `format` for `path`: format 0 takes the one the path's extension names. Fails:
// task_parameter_error on "path" when format 0 meets an extension no point format has, on
// "format" when the path's extension names another point format than the one chosen.
PointsFormat choosePointsFormat(std::int32_t format, const std::string& path) {
    // Looked up before the branch because both cases need it: format 0 adopts it, an explicit
    // format is compared with it. With an explicit format, an extension that names no point format
    // is accepted and the chosen format is written under that name.
    const PointsFormat named = pointsFormatFromPath(path);
    if (format == 0) {
        if (named == PointsFormat::None) {
            throw task_parameter_error("path", "Unsupported format: " + fileExtensionLower(path));
        }
        return named;
    }
    const auto chosen = static_cast<PointsFormat>(format);
    if (named != PointsFormat::None && named != chosen) {
        throw task_parameter_error("format",
                                   "format " + std::to_string(format) +
                                       " does not write the format the path's extension names (" +
                                       fileExtensionLower(path) + " is format " +
                                       std::to_string(static_cast<int>(named)) + ")");
    }
    return chosen;
}

// A region whose three sizes are exactly 0 counts as no region at all; one non-zero side is enough
// to make it a real one.
bool isZeroPointsRegion(const Region& region) {
    return region.size.x == 0 && region.size.y == 0 && region.size.z == 0;
}

// The exact box of the valid finite tie points in output coordinates. The cloud's own boundsIn
// falls back to the 10th to 90th percentile without a region, which would leave the tails of
// the cloud outside every tile.
Box3 tiePointExtent(const PointCloud& cloud, const CoordinateTransform& transform,
                    const Region& region) {
    if (!isZeroPointsRegion(region)) {
        return cloud.boundsIn(transform, region);
    }
    // Starts as the empty box and grows point by point, so a missing or wholly invalid cloud
    // returns it unchanged, and applyToFrame reports that as "Empty extent".
    Box3 box = emptyBox();
    const std::shared_ptr<PointCloud::Points> points = cloud.points();
    if (!points) {
        return box;
    }
    for (const PointCloud::Point& p : points->elements) {
        // Coordinates are homogeneous: a fourth component of 0 is a point at infinity and would
        // divide by zero below. Otherwise (2, 4, 6, 2) stands for the point (1, 2, 3).
        if (!p.valid() || p.coord[3] == 0) {
            continue;
        }
        const vector3<double> q{p.coord[0] / p.coord[3], p.coord[1] / p.coord[3],
                                p.coord[2] / p.coord[3]};
        const vector3<double> out = transform.transformPoint(q);
        // A transform can give non-finite values for a point far outside a projection's domain;
        // one such value in the box would ruin the tile count for the whole cloud.
        if (std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z)) {
            addToBox(box, out);
        }
    }
    return box;
}

// Puts the column and row before the extension: "out/cloud.las" with i = 2, j = 0 gives
// "out/cloud-2-0.las".
std::string pointsTilePath(const std::string& path, std::uint64_t i, std::uint64_t j) {
    const std::size_t slash = path.find_last_of("/\\");
    std::size_t dot = path.rfind('.');
    // A dot that belongs to a folder is no extension: "out.v2/cloud" has its last dot before the
    // slash, so the suffix goes at the end, as "out.v2/cloud-2-0".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        dot = path.size();
    }
    return path.substr(0, dot) + "-" + std::to_string(i) + "-" + std::to_string(j) +
           path.substr(dot);
}

}  // namespace

TaskExportPoints::TaskExportPoints() {
    if (!coordinates.init("LOCAL")) {
        throw std::logic_error("the local coordinate system is unknown");
    }
    // The "viewpoint" parameter does not carry the image size, so the values set here stay through
    // loading.
    viewpoint.width = 100;
    viewpoint.height = 100;
}

void TaskExportPoints::visitParams(ParamVisitor& v) {
    visitSinglePath(v, "path", path);
    v.integer("format", format, 0, kLastFormat);
    v.integer("precision", precision, 0, 17);
    v.flag("binary", binary);
    v.flag("export_normals", exportNormals);
    v.flag("export_colors", exportColors);
    v.flag("export_comment", exportComment);
    v.flag("dense_points", densePoints);
    v.real("tile_width", tileWidth, kMinTileSize, kMaxTileSize);
    v.real("tile_height", tileHeight, kMinTileSize, kMaxTileSize);
    v.flag("write_tiles", writeTiles);
    internal::visitCoordinateSystem(v, "coordinates", coordinates);
    v.reals("shift", shift);
    v.text("comment", comment, kMaxPointsCommentBytes);
    // The visitor works on a flat list, so the viewpoint is unpacked before the visit and packed
    // again after it; without the second step loaded values would be lost.
    std::vector<double> view = internal::viewpointValues(viewpoint);
    v.reals("viewpoint", view);
    internal::setViewpointValues(viewpoint, view);
    v.classSet("classes", classes);
}

void TaskExportPoints::completeLoadedParams(const ParamMap& params) {
    // As a local export without a format: a path that names a point format chooses it.
    if (params.count("format") == 0 && params.count("path") != 0) {
        // Only an absent "format" key is filled in. A map that gives format 0 keeps 0, which is
        // resolved from the path at export. Without this step "cloud.las" would meet the default
        // format 1 and be refused as a contradiction.
        const PointsFormat named = pointsFormatFromPath(path);
        if (named != PointsFormat::None) {
            format = static_cast<std::int32_t>(named);
        }
    }
}

void TaskExportPoints::checkParamRules() const {
    // A path not given yet is checked when the export runs.
    if (!path.empty()) {
        (void)choosePointsFormat(format, path);
    }
}

bool TaskExportPoints::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) {
        return false;
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    if (!frame) {
        return false;
    }
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    if (!cloud) {
        return false;
    }
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    return points && !points->elements.empty();
}

void TaskExportPoints::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                    const ProgressCallback& progress) {
    internal::refuseSharedFrameOutput(chunk, "path", path);
    AbstractTask::applyToChunk(chunk, progress);
}

std::vector<TaskOutput> TaskExportPoints::frameOutputs(const std::shared_ptr<Frame>& frame) const {
    if (!frame || path.empty()) {
        return {};
    }
    return {{"path", frameOutputPath(path, frame, "path"), ""}};
}

void TaskExportPoints::applyToFrame(const std::shared_ptr<Frame>& frame,
                                    const ProgressCallback& progress) {
    // The missing frame and clouds are named first, then the parameters.
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    const std::shared_ptr<PointCloud> tiePoints = frame->pointCloud();
    const std::shared_ptr<DenseCloud> dense = frame->denseCloud();
    if (densePoints && !dense) {
        throw null_dense_cloud();
    }
    if (!densePoints && !tiePoints) {
        throw null_point_cloud();
    }
    // Public fields can be set directly without passing through loadParams, so the ranges are
    // checked again before they are used.
    validateParams();
    const PointsFormat pointsFormat = choosePointsFormat(format, path);
    const std::unique_ptr<PointsWriter> writer = PointsWriter::create(pointsFormat);
    if (!writer) {
        throw std::runtime_error("Null writer");
    }
    CoordinateTransform transform;
    internal::prepareOutputTransform(*chunk, coordinates, shift, transform);
    const Region region = chunk->frameBase()->region();
    writer->transform = transform;
    writer->binary = binary;
    writer->precision = precision;
    writer->normals = exportNormals;
    writer->colors = exportColors;
    writer->comment = comment;
    writer->region = region;
    writer->classes = classes;
    // The inversion changes its argument, so it works on a copy: the task's own viewpoint stays in
    // outer coordinates and is right for the next frame, whose chunk transform starts from it
    // again.
    Viewpoint view = viewpoint;
    Viewpoint::inverseTransform(view, chunk->frameBase()->transform().matrix());
    writer->viewpoint = view;
    const OutputPlace place = frameOutputPlace(path, frame, "path");
    const std::string& output = place.path();
    internal::OutputNames names(frame);
    progress.setStatus("Saving point cloud...");
    clearOutputFailure();  // what failed before is no failure of this export

    // OC3 takes the dense cloud whatever densePoints says, and ignores writeTiles. The null check
    // is repeated inside because the earlier one covers only densePoints being set.
    if (pointsFormat == PointsFormat::OC3) {
        (void)names.add(output, "path");
        if (!dense) {
            throw null_dense_cloud();
        }
        place.makeFolders();
        if (!writer->writeDenseCloud(dense.get(), output, progress)) {
            throw std::runtime_error(outputFailureMessage("Can't write points: " + output));
        }
        return;
    }
    const auto writeOne = [&](const std::string& file, const ProgressCallback& p) {
        return densePoints ? writer->writeDenseCloud(dense.get(), file, p)
                           : writer->writePointCloud(tiePoints.get(), file, p);
    };
    if (!writeTiles) {
        (void)names.add(output, "path");
        place.makeFolders();
        if (!writeOne(output, progress)) {
            throw std::runtime_error(outputFailureMessage("Can't write points: " + output));
        }
        progress.setProgress(100);
        return;
    }

    Box3 e = emptyBox();
    if (densePoints) {
        DenseReader reader;
        reader.open(dense);
        e = reader.computeExtent(transform, region);
    } else {
        e = tiePointExtent(*tiePoints, transform, region);
    }
    // The box holds the three minima, then the three maxima. Only an inverted axis means empty; a
    // single point, with equal ends, passes and gives one tile.
    if (e[0] > e[3] || e[1] > e[4] || e[2] > e[5]) {
        throw std::runtime_error("Empty extent");
    }
    double tw = tileWidth;
    double th = tileHeight;
    if (transform.isGeoreferenced()) {
        // Tile sizes are in metres here, while the grid is cut in output units. The extent's
        // centre is taken back to internal coordinates and through the matrix alone, giving the
        // unprojected point at which the scale is asked. With 0.3048 metres per unit, a 1000 m
        // tile becomes about 3280.84 units. This one scale serves the whole grid.
        const vector3<double> centre{(e[0] + e[3]) / 2, (e[1] + e[4]) / 2, (e[2] + e[5]) / 2};
        const vector3<double> internalCentre = transform.inverseTransformPoint(centre);
        const Matrix4x4& m = transform.matrix();
        double h[4];
        for (int r = 0; r < 4; ++r) {
            h[r] = m(r, 0) * internalCentre.x + m(r, 1) * internalCentre.y +
                   m(r, 2) * internalCentre.z + m(r, 3);
        }
        const vector3<double> g{h[0] / h[3], h[1] / h[3], h[2] / h[3]};
        const auto [mx, my] = transform.crs().metersPerUnitAt(g);
        tw = tileWidth / mx;
        th = tileHeight / my;
    }
    // Written as a negation so that NaN fails too.
    if (!(std::isfinite(tw) && tw > 0 && std::isfinite(th) && th > 0)) {
        throw std::runtime_error("Invalid tile size");
    }
    // The 1 added covers the remainder and keeps at least one tile: an extent of 2500 with tiles
    // of 1000 gives floor(2.5) + 1 = 3 columns, a width of 0 gives 1. The counts stay doubles
    // until the limit is checked, since converting a value too large for the integer type is
    // undefined.
    const double columnsReal = std::floor((e[3] - e[0]) / tw) + 1;
    const double rowsReal = std::floor((e[4] - e[1]) / th) + 1;
    if (!(columnsReal * rowsReal <= static_cast<double>(kMaxTiles))) {
        throw std::runtime_error("Too many tiles");
    }
    const auto columns = static_cast<std::uint64_t>(columnsReal);
    const auto rows = static_cast<std::uint64_t>(rowsReal);
    const std::uint64_t total = columns * rows;
    logOut() << "exporting " << total << " blocks (" << columns << "x" << rows << ")" << std::endl;
    // Every tile's name and place checked before the first is written.
    std::vector<std::string> tiles;
    for (std::uint64_t j = 0; j < rows; ++j) {
        for (std::uint64_t i = 0; i < columns; ++i) {
            tiles.push_back(pointsTilePath(output, i, j));
        }
    }
    for (const std::string& tile : place.judged(tiles)) {
        (void)names.add(tile, "path");
    }
    place.makeFolders(tiles);
    const double height = e[5] - e[2];
    std::uint64_t k = 0;
    for (std::uint64_t j = 0; j < rows; ++j) {
        for (std::uint64_t i = 0; i < columns; ++i, ++k) {
            // Each tile reports 0 to 100 within its own share: of 4 tiles, the one with k = 1
            // moves the total from 25 to 50.
            const ProgressAdaptor adaptor(progress, static_cast<double>(k) * 100.0 / total,
                                          static_cast<double>(k + 1) * 100.0 / total);
            const double x0 = e[0] + static_cast<double>(i) * tw;
            const double y0 = e[1] + static_cast<double>(j) * th;
            // The grid starts at the minimum corner, so row 0 has the lowest y. The z range is
            // widened by one extent height on both sides, 10..30 becoming -10..50, which leaves x
            // and y to divide the cloud.
            writer->bounds = {x0, y0, e[2] - height, x0 + tw, y0 + th, e[5] + height};
            const std::string file = pointsTilePath(output, i, j);
            if (!writeOne(file, adaptor)) {
                throw std::runtime_error(outputFailureMessage("Can't write tile: " + file));
            }
            adaptor.setProgress(100);
        }
    }
    progress.setProgress(100);
}

}  // namespace orb
