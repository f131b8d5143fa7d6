/*
 * Reads a shape file into a new Shapes component and then installs it in a chunk's current frame
 * or copies its shapes into the component already there. applyToChunk drives the sequence:
 * readFile picks a reader by extension and turns its features into shapes, placementRefusal checks
 * coordinate systems and size, and mergeShapes makes the change. The checks and conversions come
 * before the first change to the frame, so a refusal or a failed conversion leaves its shapes
 * alone. readFile, placementRefusal and mergeShapes are static, so the same steps can be run
 * without a task object.
 */
#include "tasks/export/shapes_import_task.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

#include "crs/projections.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "formats/shapes/dxf_shapes.h"
#include "formats/shapes/kml_shapes.h"
#include "formats/shapes/shapefile_reader.h"
#include "foundation/exceptions.h"
#include "foundation/input_files.h"
#include "foundation/log.h"
#include "tasks/editing_tasks.h"
#include "tasks/output_paths.h"

namespace orb {

namespace {

// Returns the extension with its dot, in lower case, so "AREAS.SHP" gives ".shp"; a name without
// one gives an empty string, which readFile matches to no reader.
std::string lowerExtension(const std::string& file) {
    const std::size_t dot = file.rfind('.');
    const std::size_t slash = file.find_last_of("/\\");
    // A dot before the last separator belongs to a folder: in "maps.v2/roads" the dot is at 4 and
    // the slash at 7, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    std::string ext = file.substr(dot);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of non-ASCII names can have where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// The group labelled `label` in `shapes`, made when there is none.
std::shared_ptr<ShapeGroup> groupLabelled(Shapes& shapes, std::string label) {
    if (std::shared_ptr<ShapeGroup> found = shapes.findGroup(label)) {
        return found;
    }
    std::shared_ptr<ShapeGroup> group = shapes.addGroup();
    group->setLabel(std::move(label));
    return group;
}

// The set's features as shapes. The set is used up as it goes (each feature's vertices moved,
// its attributes freed), so the features and the shapes are not both held whole.
std::shared_ptr<Shapes> shapesFromFeatures(ShapeFeatureSet& set, std::int32_t boundaryType) {
    auto shapes = std::make_shared<Shapes>();
    shapes->setCrs(set.crs);
    for (ShapeFeature& feature : set.features) {
        const std::shared_ptr<Shape> shape = shapes->addShape();
        // The feature type is cast, not mapped, so the numbers of ShapeFeature's types and
        // Shape::Type must stay in step.
        shape->type = static_cast<Shape::Type>(feature.type);
        shape->boundary = feature.type == ShapeFeature::Area
                              ? static_cast<Shape::BoundaryType>(boundaryType)
                              : Shape::NoBoundary;
        shape->vertexList = std::move(feature.vertices);
        shape->has_z = feature.hasZ;
        // The attribute overrides the heights read with the geometry: vertices at z 1, 1, 1 with
        // "ELEVATION" 42.5 all end at 42.5, and a 2-D feature becomes 3-D.
        if (feature.hasAttribute("ELEVATION")) {
            const double z = feature.attribute("ELEVATION").toDouble();
            for (vector3<double>& v : shape->vertexList) {
                v.z = z;
            }
            shape->has_z = true;
        }
        // The texts are taken, not copied: a name or layer may run to many megabytes.
        if (const auto name = feature.attributes.find("NAME"); name != feature.attributes.end()) {
            shape->label = std::move(name->second.text);
        }
        if (const auto layer = feature.attributes.find("LAYER");
            layer != feature.attributes.end()) {
            // Without a "LAYER" this is skipped and the shape keeps the group addShape gave it.
            shape->group = groupLabelled(*shapes, std::move(layer->second.text));
        }
        feature = ShapeFeature();
    }
    // Assigning a new vector lets go of the element storage too, which clear() would keep.
    set.features = std::vector<ShapeFeature>();
    return shapes;
}

// Why shapes in `from` cannot be carried into `to` (`what` names the target); empty when they
// can, or when either has no system.
std::string conversionRefusal(const CoordinateSystem& from, const CoordinateSystem& to,
                              const char* what) {
    // A missing system on either side counts as compatible, since there is then nothing to
    // convert; mergeShapes likewise copies such vertices unchanged.
    if (!from.isValid() || !to.isValid() || isDatumTransformSupported(from.datum(), to.datum())) {
        return {};
    }
    const auto named = [](const CoordinateSystem& crs) {
        const std::string name = crs.name();
        return "\"" + (name.empty() ? std::string("unnamed") : name) + "\"";
    };
    return std::string(UnsupportedDatumTransform().what()) + " from the shapes' " + named(from) +
           " to " + what + " " + named(to);
}

}  // namespace

std::string TaskImportShapes::placementRefusal(const std::shared_ptr<Frame>& frame,
                                               const Shapes& imported, bool replace) {
    // No frame is not a refusal here; mergeShapes reports it as null_frame.
    if (!frame) {
        return {};
    }
    // Shapes the chunk's system cannot take would be drawn nowhere, every redraw failing.
    if (const std::shared_ptr<Chunk> chunk = frame->chunk()) {
        std::string refused =
            conversionRefusal(imported.crs(), chunk->frameBase()->crs(), "the chunk's");
        if (!refused.empty()) {
            return refused;
        }
    }
    // The chunk's system matters in both modes, but the remaining checks concern only shapes that
    // will stay, so replacing ends here without touching the old component.
    if (replace || !frame->hasShapes()) {
        return {};
    }
    const std::shared_ptr<Shapes> existing = frame->shapes();
    if (std::string refused =
            conversionRefusal(imported.crs(), existing->crs(), "the frame's shapes'");
        !refused.empty()) {
        return refused;
    }
    // Shapes past the bounds could not be saved, nor opened again: the file's is one import.
    if (const std::string over = existing->boundsRefusal(ShapeLimits(), &imported); !over.empty()) {
        // The bound is on the sum: with at most 5000000 vertices and 6 imported, a frame holding
        // 4999994 accepts them and one holding 4999995 does not.
        return "with the frame's shapes, " + over;
    }
    return {};
}

void TaskImportShapes::visitParams(ParamVisitor& v) {
    visitSinglePath(v, "path", path);
    v.integer("format", format, 0, 2);
    v.integer("boundary_type", boundaryType, 0, 2);
    v.flag("replace", replace);
}

bool TaskImportShapes::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->frameCount() > 0;
}

std::shared_ptr<Shapes> TaskImportShapes::readFile(const std::string& file,
                                                   std::int32_t boundaryType, std::string* error) {
    // Generic because the three readers share no base used here, only read, error and featureSet.
    // The feature set is emptied by the conversion, so a reader serves for one file.
    const auto read = [&](auto& reader) -> std::shared_ptr<Shapes> {
        if (reader.read(file)) {
            return shapesFromFeatures(reader.featureSet, boundaryType);
        }
        if (error != nullptr) {
            *error = reader.error();
            if (error->empty()) {
                const std::string unreadable = unreadableFileReason(file);
                *error = unreadable.empty() ? "the file holds no shapes its reader can take"
                                            : unreadable;
            }
        }
        return nullptr;
    };
    const std::string ext = lowerExtension(file);
    if (ext == ".shp") {
        ShapefileReader reader;
        return read(reader);
    }
    if (ext == ".kml") {
        KmlShapeReader reader;
        return read(reader);
    }
    if (ext == ".dxf") {
        DxfShapeReader reader;
        return read(reader);
    }
    if (error != nullptr) {
        *error = file + ": no shape file by its extension (\".shp\", \".kml\" or \".dxf\")";
    }
    return nullptr;
}

void TaskImportShapes::mergeShapes(const std::shared_ptr<Frame>& frame,
                                   const std::shared_ptr<Shapes>& imported, bool replace) {
    if (!frame) {
        throw null_frame();
    }
    // Checked here even though applyToChunk has already done so, because callers may come straight
    // from readFile.
    if (const std::string refused = placementRefusal(frame, *imported, replace); !refused.empty()) {
        throw std::runtime_error(refused);
    }
    if (replace || !frame->hasShapes()) {
        // The component itself is installed, not a copy, so the caller's pointer and the frame
        // then share it.
        frame->setShapes(imported);
        return;
    }
    const std::shared_ptr<Shapes> existing = frame->shapes();
    const CoordinateSystem from = imported->crs();
    const CoordinateSystem to = existing->crs();
    const bool convert = from.isValid() && to.isValid();
    // Every vertex is carried over before the first shape is added: a transformation that fails
    // half-way leaves the frame's shapes untouched.
    const std::vector<std::shared_ptr<Shape>> shapes = imported->shapes();
    // Holds the converted lists in the order of `shapes`, so index i means the same shape in both
    // loops.
    std::vector<std::vector<vector3<double>>> vertices;
    vertices.reserve(shapes.size());
    for (const std::shared_ptr<Shape>& shape : shapes) {
        // A copy, so `imported` keeps its own coordinates even if a later transform throws.
        std::vector<vector3<double>> list = shape->vertexList;
        if (convert) {
            for (vector3<double>& v : list) {
                v = CoordinateSystem::transform(v, from, to);
            }
        }
        vertices.push_back(std::move(list));
    }
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const Shape& source = *shapes[i];
        // Groups belong to their component, so an imported one is matched by label rather than
        // assigned: two shapes on "Roads" both join the "Roads" already there. The default group
        // serves a shape whose group is gone.
        std::shared_ptr<ShapeGroup> group = existing->defaultGroup();
        if (const std::shared_ptr<ShapeGroup> named = source.group.lock()) {
            group = groupLabelled(*existing, named->label());
        }
        const std::shared_ptr<Shape> shape = existing->addShape();
        shape->type = source.type;
        shape->boundary = source.boundary;
        shape->has_z = source.has_z;
        shape->label = source.label;
        shape->group = group;
        shape->vertexList = std::move(vertices[i]);
    }
    // Done once after the loop, so listeners hear of the whole import and not of each shape.
    existing->setModified(true);
    existing->notifyModified();
}

std::vector<std::string> TaskImportShapes::chunkInputs(const std::shared_ptr<Chunk>&) const {
    if (path.empty()) {
        return {};
    }
    // Resolved exactly as in applyToChunk, so the path listed is the path opened.
    return {confinedOutputPath(path, "path")};
}

void TaskImportShapes::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                    const ProgressCallback& /*progress*/) {
    // Runs before the chunk is looked at, and covers fields set directly rather than loaded from a
    // map.
    validateParams();
    if (!chunk) {
        throw null_chunk();
    }
    // An input named by a map from outside stays inside the network root.
    const std::string file = confinedOutputPath(path, "path");
    std::string error;
    const std::shared_ptr<Shapes> imported = readFile(file, boundaryType, &error);
    if (!imported) {
        // One message: the readers name the file first, then why.
        throw std::runtime_error("Can't import shapes: " + (error.empty() ? file : error));
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    // Asked before mergeShapes so the message can name the file, which mergeShapes does not know.
    if (const std::string refused = placementRefusal(frame, *imported, replace); !refused.empty()) {
        throw std::runtime_error("Can't import shapes: " + file + ": " + refused);
    }
    mergeShapes(frame, imported, replace);
}

}  // namespace orb
