#pragma once

// The shapes export task: the points, polylines and polygons of the chosen shape groups of a
// chunk's current frame written as one vector file, ESRI Shapefile, KML or DXF by the extension of
// the path (compared without letter case), through the shape writers of formats/shapes.
//
// One feature per shape with at least one vertex whose group is chosen: a point, a line or an
// area, its vertices as stored (in the shapes' system, neither reprojected nor shifted), the
// attribute "NAME" (the shape's label, when not empty) and "LAYER" (its group's label, unless the
// group is the default one). Asking for the default group creates it ("No Layer") when missing.
// Flat shapes take heights from the frame's elevation model where it has samples: bilinear over
// the four nearest samples of level 0, samples that are no-data or lie over no tile left out; a
// vertex without a sample keeps its z and the feature stays flat.
//
// The groups travel under "groups" (ascending group ids), so batch, script and network exports
// carry the selection; an export with no group chosen is refused rather than writing an empty
// file. The Shapefile switches pick the kinds written; a Shapefile holds one shape type, so the
// writer refuses several kinds in one file (switch one kind on per file), and a Shapefile export
// with every switch off is refused. KML and DXF write every feature. Files are written under
// temporary names and renamed into place by the writers. The path is a file-name template of the
// chunk (document/model/file_templates.h: "{chunklabel}" keeps the files of two chunks apart),
// expanded and then confined to the network root when one is set.
//
// Fails (applyToChunk): what checkChoices refuses; task_parameter_error for an output outside the
// network root; null_chunk, null_frame (no current frame), null_shapes; errors of loading the
// components, reading elevation tiles or transforming heights pass through; std::runtime_error
// "Can't export shapes: <path>" for a writer that fails,
// "Can't export shapes: <path>: Unsupported datum transformation from the shapes' "<system>" to
// KML's WGS 84" for a KML file of a system without that transformation (a local one), and the
// Shapefile writer's "Can't write <path>: a Shapefile holds one shape type; ..." for several kinds
// at once. Threads: the caller's.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tasks/task.h"

namespace orb {

class Elevation;
struct ShapeFeatureSet;

class TaskExportShapes : public TaskOf<TaskExportShapes> {
  public:
    static constexpr const char* kName = "ExportShapes";
    static constexpr int kScope = ChunkScope;

    std::string path;                  // "path": the output file, a template of the chunk
    std::int32_t format = 0;           // "format": carried; the extension chooses the file type
    bool exportPoints = false;         // "export_points": Shapefile point features
    bool exportPolylines = false;      // "export_polylines": Shapefile line features
    bool exportPolygons = false;       // "export_polygons": Shapefile area features
    std::set<std::uint32_t> groupIds;  // "groups": ids of the shape groups exported

    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // The current frame holds shapes (loaded on first use; a load failure passes through).
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    // The file its path names for the chunk (chunkOutputPath, tasks/output_paths.h).
    std::vector<TaskOutput> chunkOutputs(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

    // What can be refused before any shape is read (the interface asks it before the run).
    // Fails: task_parameter_error for no group chosen or a Shapefile with no kind switched on;
    // std::runtime_error "Can't export shapes: <path> (...)" for an extension that names none of
    // the three formats.
    void checkChoices() const;

    // The features of the chosen groups' shapes of the current frame (see the header), heights
    // included, appended to `features`, whose system becomes the shapes'.
    // Fails: null_chunk, null_frame, null_shapes, and what the height step passes through.
    void collectFeatures(const std::shared_ptr<Chunk>& chunk, ShapeFeatureSet& features,
                         const ProgressCallback& progress) const;
    // Gives the flat features of `features` heights from `elevation` (see the header).
    static void sampleHeights(const Elevation& elevation, ShapeFeatureSet& features,
                              const ProgressCallback& progress);
};

}  // namespace orb
