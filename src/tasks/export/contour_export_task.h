#pragma once

// The contour export task: the contour lines of a chunk's current frame written as a vector file,
// ESRI Shapefile, KML or DXF by the extension of the path (compared without letter case), through
// the shape writers of formats/shapes. One feature per contour: a line for an open contour, an
// area for a closed one, its vertices (x, y) in the contours' system, with the attributes "NAME"
// (the value to nine significant digits and the unit symbol), "ELEVATION" (the value to 17) and
// "LAYER" ("Contour Line, Minor").
//
// The Shapefile switches pick the kinds written (contours are lines and areas only); a Shapefile
// export with both the line and the area switch off would write an empty file and is refused,
// and since a Shapefile holds one shape type, the writer refuses open and closed contours in one
// file (switch one kind on per file).
// KML and DXF write every contour. Files are written under temporary names and renamed into
// place by the writers. The path is a file-name template of the chunk
// (document/model/file_templates.h: "{chunklabel}" keeps the files of two chunks apart), expanded
// and then confined to the network root when one is set.
//
// Fails (applyToChunk): task_parameter_error for a parameter out of range or an output outside
// the network root; null_chunk, null_frame (no current frame), null_contours; then what
// checkChoices refuses; std::runtime_error "Can't export contours: <path>" for a writer that
// fails, "Can't export contours: <path>: Unsupported datum transformation from the contours'
// "<system>" to KML's WGS 84" for a KML file of a system without that transformation (a local
// one), and the Shapefile writer's "Can't write <path>: a Shapefile holds one shape type; ..."
// for both kinds at once.
// Threads: the caller's.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tasks/task.h"

namespace orb {

struct ShapeFeatureSet;

class TaskExportContours : public TaskOf<TaskExportContours> {
  public:
    static constexpr const char* kName = "ExportContours";
    static constexpr int kScope = ChunkScope;

    std::string path;              // "path": the output file, a template of the chunk
    std::int32_t format = 0;       // "format": carried; the extension chooses the file type
    bool exportPoints = false;     // "export_points": Shapefile point features
    bool exportPolylines = false;  // "export_polylines": Shapefile line features
    bool exportPolygons = false;   // "export_polygons": Shapefile area features

    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // The current frame holds contours.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    // The file its path names for the chunk (chunkOutputPath, tasks/output_paths.h).
    std::vector<TaskOutput> chunkOutputs(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

    // What can be refused before the file is written (the interface asks it before the run).
    // Fails: task_parameter_error for a Shapefile with neither lines nor areas switched on;
    // std::runtime_error "Can't export contours: <path> (...)" for an extension that names none
    // of the three formats.
    void checkChoices() const;

    // The features of the current frame's contours (see the header), appended to `features`,
    // whose system becomes the contours'. Fails: null_chunk, null_frame, null_contours.
    static void collectFeatures(const std::shared_ptr<Chunk>& chunk, ShapeFeatureSet& features);
};

}  // namespace orb
