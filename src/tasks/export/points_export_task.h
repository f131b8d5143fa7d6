#pragma once

// The point cloud export task: a frame's dense cloud (DenseCloud) or tie point cloud
// (PointCloud) written by a point format's writer (formats/points), in an output coordinate
// system with an optional shift, as one file or as a grid of tile files of a given ground size.
//
// Output coordinates: K is the chunk transform (internal to world; each part only when present)
// and S the translation by `shift`. With a valid `coordinates` on a chunk whose transform has all
// three parts, points go through D K, are projected into `coordinates` and then through S; D is
// the local east-north-up frame of the chunk's system at the chunk's internal origin when
// `coordinates` is local and the chunk's system is not, otherwise the datum shift from the
// chunk's datum to that of `coordinates`. Any other case writes S K, unprojected.
//
// Writer: `format` is the point format number (PointsFormat), 0 choosing it from the path's
// extension. A path whose extension names another point format than the chosen one is refused,
// so that a file never holds a format its name denies (a default task, format 1, would otherwise
// write OBJ text into "cloud.las"). A parameter map that gives a path but no format (a network
// batch's, a script's) takes the format the path's extension names, as a local export without a
// format does; with an extension no point format has, the format stays.
//
// Tiles (`writeTiles`, any writer but OC3): the extent of the exported points in output
// coordinates is cut into columns of `tileWidth` and rows of `tileHeight` (ground metres when
// the output is georeferenced, output units otherwise); tile (i, j) goes to "<base>-i-j<ext>",
// each tile spanning the full height of the extent. At most kMaxTiles tiles.
//
// Files: every writer writes under a temporary name and renames into place, so a failed write
// leaves no partial file under its name; tiles written before a failure stay. Every tile's name
// is judged as the path's before the first is written, and the folders the template's fields
// add are made (tasks/output_paths.h).
//
// Fails (loadParams and applyToFrame): task_parameter_error for a parameter out of range, on
// "format" for a path whose extension names another point format, on "path" with "Unsupported
// format: <ext>" for format 0 and an extension no point format has. Fails (applyToFrame): the
// same, and task_parameter_error for an output outside the network root; null_frame,
// null_chunk, null_dense_cloud, null_point_cloud; std::runtime_error "Null writer",
// "Unsupported datum transformation", "Empty extent", "Invalid tile size" (a georeferenced size
// that is not positive and finite in output units), "Too many tiles", "Can't write points:
// <path>", "Can't write tile: <path>"; the readers' and the progress callback's exceptions
// (`aborted`) pass through.
//
// Threads: the caller's; one task object is not applied from two threads at once.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/coordinate_transform_records.h"
#include "tasks/task.h"

namespace orb {

class TaskExportPoints : public TaskOf<TaskExportPoints> {
  public:
    static constexpr const char* kName = "ExportPoints";
    static constexpr int kScope = FrameScope;
    // Number of doubles of the "viewpoint" key: mag, fov, centre (3), rotation row by row (9).
    static constexpr std::size_t kViewpointValues = 14;
    // Most tiles one tiled export writes: each tile is a pass over the whole cloud.
    static constexpr std::uint64_t kMaxTiles = 10000;

    TaskExportPoints();

    std::string path;              // "path": file-name template expanded per frame
    std::int32_t format = 1;       // "format": PointsFormat number; 0: from the path's extension
    std::int32_t precision = 6;    // "precision": digits after the point in text formats
    bool binary = true;            // "binary"
    bool exportNormals = true;     // "export_normals"
    bool exportColors = true;      // "export_colors"
    bool exportComment = true;     // "export_comment": carried only; `comment` always goes out
    bool densePoints = true;       // "dense_points": the dense cloud, else the tie points
    double tileWidth = 1000;       // "tile_width": tile size along x (> 0)
    double tileHeight = 1000;      // "tile_height": tile size along y (> 0)
    bool writeTiles = false;       // "write_tiles": a grid of tile files instead of one file
    CoordinateSystem coordinates;  // "coordinates": output system, "LOCAL" by default
    std::vector<double> shift = std::vector<double>(3, 0.0);  // "shift": added after projection
    std::string comment;                                      // "comment": for the writer
    Viewpoint viewpoint;  // "viewpoint" (14 values; width and height stay), outer coordinates
    std::set<std::int32_t> classes;  // "classes": point classes written; empty writes all

    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // The file its path names for the frame (frameOutputPath, tasks/output_paths.h).
    std::vector<TaskOutput> frameOutputs(const std::shared_ptr<Frame>& frame) const override;
    // Also refuses, before any frame is written, a chunk of several frames whose path has no
    // {frame} field (every frame would overwrite one file).
    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // The current frame holds a tie point cloud with at least one point.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

  protected:
    // A map with "path" and without "format" takes the format the path names, if any.
    void completeLoadedParams(const ParamMap& params) override;
    // The format and the path's extension agree (see Writer above).
    void checkParamRules() const override;
};

}  // namespace orb
