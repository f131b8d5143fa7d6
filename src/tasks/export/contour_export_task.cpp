/*
 * Turns the contour segments of a chunk's current frame into shape features and writes them as a
 * Shapefile, KML or DXF, chosen by the extension of the output path. applyToChunk drives the run:
 * collectFeatures fills a feature set, the output place is resolved for the chunk, checkChoices
 * rejects unusable settings, and then folders are made and a writer is called. A writer that
 * reports failure ends the task with an exception carrying its reason.
 */
#include "tasks/export/contour_export_task.h"
#include "tasks/export/internal/export_support.h"

#include <iomanip>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "crs/crs_tables.h"
#include "dem/contours.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/shapes/dxf_shapes.h"
#include "formats/shapes/kml_shapes.h"
#include "formats/shapes/shape_features.h"
#include "formats/shapes/shapefile_writer.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "tasks/editing_tasks.h"
#include "tasks/output_paths.h"

namespace orb {

namespace {

constexpr const char* kContourLayer = "Contour Line, Minor";
// Significant digits of a contour's "NAME".
constexpr int kNameDigits = 9;

// The classic locale keeps the decimal point a dot and adds no digit grouping, whatever the global
// locale is. With unit "m", 12.5 becomes "12.5 m"; at nine significant digits 1234567890 becomes
// "1.23456789e+09 m".
std::string contourName(double value, const std::string& unit) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << std::setprecision(kNameDigits) << value;
    return unit.empty() ? s.str() : s.str() + " " + unit;
}

}  // namespace

void TaskExportContours::visitParams(ParamVisitor& v) {
    v.integer("format", format, std::numeric_limits<std::int32_t>::min(),
              std::numeric_limits<std::int32_t>::max());
    v.flag("export_points", exportPoints);
    v.flag("export_polylines", exportPolylines);
    v.flag("export_polygons", exportPolygons);
    visitSinglePath(v, "path", path);
}

std::vector<TaskOutput> TaskExportContours::chunkOutputs(
    const std::shared_ptr<Chunk>& chunk) const {
    // Without a chunk or a path there is no output to announce. The path, chunk and parameter name
    // match those applyToChunk resolves its place from, so keep the two in step.
    if (!chunk || path.empty()) {
        return {};
    }
    return {{"path", chunkOutputPath(path, chunk, "path"), ""}};
}

bool TaskExportContours::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) {
        return false;
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    return frame && frame->hasContours();
}

// Throws a separate exception for a missing chunk, frame or contour set, and otherwise appends one
// feature per usable segment.
void TaskExportContours::collectFeatures(const std::shared_ptr<Chunk>& chunk,
                                         ShapeFeatureSet& features) {
    if (!chunk) {
        throw null_chunk();
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Contours> contours = frame->contours();
    if (!contours) {
        throw null_contours();
    }
    features.crs = contours->crs;
    const std::string unit = unitAbbreviation(contours->crs.distanceUnit());
    for (const std::shared_ptr<contours::Segment>& segment : contours->segments) {
        // Null and empty segments are skipped, so the set can end up with no features at all.
        if (!segment || segment->vertices.empty()) {
            continue;
        }
        ShapeFeature feature;
        for (const vector2<double>& p : segment->vertices) {
            // The zero only fills the third coordinate; hasZ is false, and the height travels in
            // the attributes.
            feature.vertices.push_back({p.x, p.y, 0});
        }
        feature.type = segment->polygon ? ShapeFeature::Area : ShapeFeature::Line;
        feature.hasZ = false;
        feature.setAttribute("LAYER", kContourLayer);
        feature.setAttribute("NAME", contourName(segment->value, unit));
        // ELEVATION gets the value without the rounding of NAME: 123.4567891 is named "123.456789"
        // plus any unit.
        feature.setAttribute("ELEVATION", AttributeValue(segment->value));
        features.features.push_back(std::move(feature));
    }
}

void TaskExportContours::checkChoices() const {
    const std::string extension = fileExtensionLower(path);
    // Only the Shapefile branch depends on these flags; exporting points alone is refused because
    // features are built as Line or Area.
    if (extension == ".shp" && !exportPolylines && !exportPolygons) {
        throw task_parameter_error("export_polylines",
                                   "a Shapefile of contours needs export_polylines or "
                                   "export_polygons: contours are lines and areas only");
    }
    if (extension != ".shp" && extension != ".kml" && extension != ".dxf") {
        throw std::runtime_error("Can't export contours: " + path + internal::kNoShapeFormat);
    }
}

void TaskExportContours::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                      const ProgressCallback& progress) {
    validateParams();
    if (!chunk) {
        throw null_chunk();
    }
    progress.setStatus("Saving contours...");
    ShapeFeatureSet features;
    collectFeatures(chunk, features);
    const std::string extension = fileExtensionLower(path);
    // Stays unset for an empty path, so no place is resolved or folder made.
    std::optional<OutputPlace> place;
    if (!path.empty()) {
        place = chunkOutputPlace(path, chunk, "path");
        (void)internal::OutputNames(chunk).add(place->path(), "path");
    }
    const std::string output = place ? place->path() : path;
    // Must run before makeFolders, so that a rejected setting doesn't create folders for a file
    // that won't be written.
    checkChoices();
    if (place) {
        place->makeFolders();
    }
    bool written = false;
    std::string why;
    if (extension == ".shp") {
        // The export flags go to this writer alone; KML and DXF receive the features without them.
        ShapefileWriter writer;
        writer.exportPoints = exportPoints;
        writer.exportPolylines = exportPolylines;
        writer.exportPolygons = exportPolygons;
        written = writer.write(features, output);
        why = writer.error();
    } else if (extension == ".kml") {
        // A non-empty refusal is the reason these coordinates can't go into KML, and it stops the
        // task before the writer runs.
        if (const std::string refusal = internal::kmlRefusal(features.crs, "contours");
            !refusal.empty()) {
            throw std::runtime_error("Can't export contours: " + path + ": " + refusal);
        }
        written = KmlShapeWriter().write(features, output, &why);
    } else if (extension == ".dxf") {
        written = DxfShapeWriter().write(features, output, &why);
    }
    if (!written) {
        throw std::runtime_error("Can't export contours: " + path +
                                 (why.empty() ? "" : ": " + why));
    }
}

}  // namespace orb
