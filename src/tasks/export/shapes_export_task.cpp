/*
 * Turns the shapes of the chosen groups into a set of features, fills in terrain heights for the
 * flat ones and hands the set to the writer for the path's extension. applyToChunk drives a run:
 * it checks the parameters, resolves the output path, has collectFeatures build the set, then
 * writes it. collectFeatures calls sampleHeights as its last step, because sampling needs the
 * set's coordinate system and its vertices in place. Failures surface as exceptions, except that a
 * vertex or an elevation model that can't give a height just leaves features flat.
 */
#include "tasks/export/shapes_export_task.h"
#include "tasks/export/internal/export_support.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

#include "crs/coordinate_system.h"
#include "crs/projections.h"
#include "dem/elevation.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/shapes/dxf_shapes.h"
#include "formats/shapes/kml_shapes.h"
#include "formats/shapes/shape_features.h"
#include "formats/shapes/shapefile_writer.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "image/core/image.h"
#include "tasks/editing_tasks.h"
#include "tasks/output_paths.h"

namespace orb {

namespace {

// Heights are read in blocks of this many samples a side: 256 plus a neighbour each way.
constexpr std::int64_t kBlock = 258;

// Types other than Polyline and Polygon fall through to Point, so a new shape type would be
// exported as points until it gets a case here.
ShapeFeature::Kind featureKind(Shape::Type type) {
    switch (type) {
        case Shape::Polyline:
            return ShapeFeature::Line;
        case Shape::Polygon:
            return ShapeFeature::Area;
        default:
            return ShapeFeature::Point;
    }
}

// The start of the block holding sample i: 0, or one less than a multiple of 256.
std::int64_t blockOrigin(std::int64_t i) {
    // For i = 300 the mask gives 256 and the result is 255, so the block spans 255..512 and holds
    // both neighbours of samples 256..511. For i below 256 the result would be -1, hence the clamp
    // to 0.
    return std::max<std::int64_t>((i & ~std::int64_t(0xff)) - 1, 0);
}

}  // namespace

void TaskExportShapes::visitParams(ParamVisitor& v) {
    // The full 32-bit range is accepted because the value is only carried along and never selects
    // a writer here.
    v.integer("format", format, std::numeric_limits<std::int32_t>::min(),
              std::numeric_limits<std::int32_t>::max());
    v.flag("export_points", exportPoints);
    v.flag("export_polylines", exportPolylines);
    v.flag("export_polygons", exportPolygons);
    visitSinglePath(v, "path", path);
    v.keySet("groups", groupIds);
}

std::vector<TaskOutput> TaskExportShapes::chunkOutputs(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk || path.empty()) {
        return {};
    }
    // Uses the same template and parameter name as applyToChunk, so the file announced here
    // matches the one written.
    return {{"path", chunkOutputPath(path, chunk, "path"), ""}};
}

bool TaskExportShapes::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) {
        return false;
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    return frame && frame->shapes() != nullptr;
}

void TaskExportShapes::sampleHeights(const Elevation& elevation, ShapeFeatureSet& features,
                                     const ProgressCallback& progress) {
    // Without a datum transformation no vertex can be placed on the model; the features stay flat
    // and the export goes on.
    if (!isDatumTransformSupported(features.crs.datum(), elevation.crs().datum())) {
        return;
    }
    std::uint64_t total = 0;
    for (const ShapeFeature& f : features.features) {
        total += f.vertices.size();
    }
    const vector2<double> topLeft = elevation.topLeft(0);
    const vector2<double> bottomRight = elevation.bottomRight(0);
    const auto width = std::int64_t(elevation.width(0));
    const auto height = std::int64_t(elevation.height(0));
    const float nodata = elevation.nodataValue();
    typed_image<float> block(kBlock, kBlock, 1);
    // blockOrigin never returns a negative value, so -1 makes the first vertex load a block. The
    // block outlives each feature, so neighbouring vertices and features share one read.
    std::int64_t blockX = -1;
    std::int64_t blockY = -1;
    // Whether each sample of the block lies over a tile: readRegion gives 0 elsewhere, which
    // would pass for a height of 0 near the edge of the model.
    std::vector<bool> covered(std::size_t(kBlock * kBlock));
    std::uint64_t counter = 0;
    for (ShapeFeature& feature : features.features) {
        if (feature.hasZ) {
            // Skipped vertices still count, since total includes them and progress would otherwise
            // fall short.
            counter += feature.vertices.size();
            continue;
        }
        bool ok = true;
        for (vector3<double>& vertex : feature.vertices) {
            ++counter;
            // Only the horizontal position matters here, so the height goes in as 0.
            const vector3<double> t =
                CoordinateSystem::transform({vertex.x, vertex.y, 0}, features.crs, elevation.crs());
            // Positions are in samples, with sample i centred at i + 0.5. The vertical differences
            // are both negative when north is up, so v grows downward: with top 5000, bottom 4750
            // and 500 rows, y = 4950.25 gives v = 99.5, the centre of row 99.
            const double u = (t.x - topLeft.x) * double(width) / (bottomRight.x - topLeft.x);
            const double v = (t.y - topLeft.y) * double(height) / (bottomRight.y - topLeft.y);
            // The negated form also rejects NaN. The extra sample on the far side lets the last
            // column reach half a sample outward: with width 600, u = 600.3 still gives column 599
            // a weight of 0.2.
            if (!(u >= 0 && v >= 0 && u < double(width) + 1 && v < double(height) + 1)) {
                ok = false;
                continue;
            }
            const std::int64_t bx = blockOrigin(std::int64_t(u));
            const std::int64_t by = blockOrigin(std::int64_t(v));
            if (bx != blockX || by != blockY) {
                elevation.readRegion(0, std::uint64_t(bx), std::uint64_t(by), kBlock, kBlock,
                                     block);
                for (std::int64_t r = 0; r < kBlock; ++r) {
                    for (std::int64_t c = 0; c < kBlock; ++c) {
                        // One query per sample makes 66564 for each block loaded, so vertices that
                        // jump between blocks are costly.
                        covered[std::size_t(r * kBlock + c)] = elevation.hasTilesInRegion(
                            0, std::uint64_t(bx + c), std::uint64_t(by + r), 1, 1);
                    }
                }
                blockX = bx;
                blockY = by;
            }
            // Within half a sample of the top or left edge the edge sample holds (unclamped, the
            // weights would extrapolate).
            const double fx = std::max(u - double(bx) - 0.5, 0.0);
            const double fy = std::max(v - double(by) - 0.5, 0.0);
            const auto ix = std::int64_t(fx);
            const auto iy = std::int64_t(fy);
            if (ix >= kBlock || iy >= kBlock) {
                ok = false;
                continue;
            }
            const double dx = fx - double(ix);
            const double dy = fy - double(iy);
            const std::int64_t c0 = std::min<std::int64_t>(ix, kBlock - 1);
            const std::int64_t c1 = std::min<std::int64_t>(ix + 1, kBlock - 1);
            const std::int64_t r0 = std::min<std::int64_t>(iy, kBlock - 1);
            const std::int64_t r1 = std::min<std::int64_t>(iy + 1, kBlock - 1);
            double sum = 0;
            double wsum = 0;
            const auto add = [&](std::int64_t r, std::int64_t c, double w) {
                const float s = block.row(std::size_t(r))[c];
                if (s != nodata && covered[std::size_t(r * kBlock + c)]) {
                    sum += w * s;
                    wsum += w;
                }
            };
            add(r0, c0, (1 - dx) * (1 - dy));
            add(r0, c1, dx * (1 - dy));
            add(r1, c0, (1 - dx) * dy);
            add(r1, c1, dx * dy);
            // Nothing usable lay around the vertex, and dividing would give NaN. A usable sample
            // of weight 0 doesn't help either.
            if (wsum == 0) {
                ok = false;
                continue;
            }
            // Dividing by the weights actually used keeps missing neighbours from pulling the
            // height toward 0. With dx = 0.7, dy = 0 and the right sample missing, sum is 0.3 * s
            // and wsum 0.3, so the height is s.
            const float h = float(sum / wsum);
            // Only z is taken back, so the stored x and y don't pick up rounding from the round
            // trip.
            vertex.z = CoordinateSystem::transform({t.x, t.y, h}, elevation.crs(), features.crs).z;
            progress.setProgress(double(counter - 1) * 100 / double(total));
        }
        // One failed vertex keeps the whole feature flat, although its other vertices already hold
        // sampled heights.
        feature.hasZ = ok;
    }
}

void TaskExportShapes::collectFeatures(const std::shared_ptr<Chunk>& chunk,
                                       ShapeFeatureSet& features,
                                       const ProgressCallback& progress) const {
    if (!chunk) {
        throw null_chunk();
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Shapes> shapes = frame->shapes();
    if (!shapes) {
        throw null_shapes();
    }
    features.crs = shapes->crs();
    for (const std::shared_ptr<Shape>& shape : shapes->shapes()) {
        const std::shared_ptr<ShapeGroup> group = shape ? shape->group.lock() : nullptr;
        // The sign test must precede the cast: an id of -1 would become 4294967295 and could match
        // a chosen id. A shape whose group no longer exists is skipped too.
        if (!group || group->id < 0 || !groupIds.count(std::uint32_t(group->id)) ||
            shape->vertexList.empty()) {
            continue;
        }
        ShapeFeature feature;
        feature.type = featureKind(shape->type);
        feature.vertices = shape->vertexList;
        feature.hasZ = shape->has_z;
        if (!shape->label.empty()) {
            feature.setAttribute("NAME", shape->label);
        }
        // Compares the group objects, not their labels, so another group with the default's label
        // still gets a LAYER.
        if (group != shapes->defaultGroup()) {
            feature.setAttribute("LAYER", group->label());
        }
        features.features.push_back(std::move(feature));
    }
    if (const std::shared_ptr<Elevation> elevation = frame->elevation()) {
        sampleHeights(*elevation, features, progress);
    }
}

void TaskExportShapes::checkChoices() const {
    if (groupIds.empty()) {
        // Nothing chosen would write an empty file and report success.
        throw task_parameter_error("groups", "no shape group is chosen for export");
    }
    const std::string extension = fileExtensionLower(path);
    // The kind switches matter only for Shapefiles, so the other formats pass with all of them
    // off.
    if (extension == ".shp" && !exportPoints && !exportPolylines && !exportPolygons) {
        throw task_parameter_error("export_points",
                                   "a Shapefile export needs export_points, export_polylines or "
                                   "export_polygons");
    }
    if (extension != ".shp" && extension != ".kml" && extension != ".dxf") {
        throw std::runtime_error("Can't export shapes: " + path + internal::kNoShapeFormat);
    }
}

void TaskExportShapes::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                    const ProgressCallback& progress) {
    validateParams();
    if (!chunk) {
        throw null_chunk();
    }
    // Runs before shapes are loaded or folders made, so a refused choice costs nothing and leaves
    // nothing behind.
    checkChoices();
    const std::string extension = fileExtensionLower(path);
    std::optional<OutputPlace> place;
    if (!path.empty()) {
        place = chunkOutputPlace(path, chunk, "path");
        (void)internal::OutputNames(chunk).add(place->path(), "path");
    }
    const std::string output = place ? place->path() : path;
    progress.setStatus("Saving shapes...");
    ShapeFeatureSet features;
    collectFeatures(chunk, features, progress);
    // Folders are made only after the features are collected, so a chunk without shapes fails
    // before this.
    if (place) {
        place->makeFolders();
    }
    bool written = false;
    std::string why;
    if (extension == ".shp") {
        ShapefileWriter writer;
        writer.exportPoints = exportPoints;
        writer.exportPolylines = exportPolylines;
        writer.exportPolygons = exportPolygons;
        written = writer.write(features, output);
        why = writer.error();
    } else if (extension == ".kml") {
        // This check has to wait until collectFeatures has set the coordinate system; an empty
        // refusal means KML can take it.
        if (const std::string refusal = internal::kmlRefusal(features.crs, "shapes");
            !refusal.empty()) {
            throw std::runtime_error("Can't export shapes: " + path + ": " + refusal);
        }
        written = KmlShapeWriter().write(features, output, &why);
    } else if (extension == ".dxf") {
        written = DxfShapeWriter().write(features, output, &why);
    }
    if (!written) {
        // The message quotes the path as entered, with its template unexpanded, and adds the
        // writer's reason when there is one.
        throw std::runtime_error("Can't export shapes: " + path + (why.empty() ? "" : ": " + why));
    }
}

}  // namespace orb
