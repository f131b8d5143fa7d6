#pragma once

// The model export task: a frame's model (MeshModel) written to a mesh file by the mesh format's
// writer (formats/mesh), in an output coordinate system with an optional shift, with the chunk's
// aligned cameras and a default view for the formats that carry them.
//
// Output coordinates: T is the chunk transform (internal to world; each part only when present)
// and S the translation by `shift`. With a valid `coordinates` on a chunk whose transform has all
// three parts, points go through R T, are projected into `coordinates` and then through S; R is
// the local east-north-up frame of the chunk's system at the chunk's internal origin when
// `coordinates` is local and the chunk's system is not, otherwise the datum shift from the
// chunk's datum to that of `coordinates`. Any other case writes S T, unprojected. KMZ ignores
// `coordinates` and `shift`: the model is written in metres of the local frame of WGS 84 at the
// chunk's internal origin, and that origin (its ellipsoid point, height above EGM96) is the
// model's location.
//
// Files: the model and its texture files are written under temporary names and renamed into
// place (MeshWriter), so a failed export leaves no partial file under the output name. The
// material library and texture files named from the model's are judged as its name is (the plan
// names them too), and the folders the template's fields add are made (tasks/output_paths.h).
//
// Fails (applyToFrame): task_parameter_error for a parameter out of range or an output outside
// the network root; null_frame, null_chunk, null_model; std::runtime_error "Empty export path",
// "Unsupported format" (format 0 and a path that names no mesh format), "Null writer" (a number
// without a writer), "Unsupported datum transformation", "Can't export model: <path>" with the
// writer's reason; the coordinate system's errors and `aborted` pass through.
// Threads: the caller's; one task object is not applied from two threads at once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/coordinate_transform_records.h"
#include "tasks/task.h"

namespace orb {

class Chunk;
class MeshWriter;

class TaskExportModel : public TaskOf<TaskExportModel> {
  public:
    static constexpr const char* kName = "ExportModel";
    static constexpr int kScope = FrameScope;
    // Number of doubles of the "viewpoint" key: mag, fov, centre (3), rotation row by row (9).
    static constexpr std::size_t kViewpointValues = 14;

    TaskExportModel();

    std::int32_t format = 1;  // "format": mesh format number; 0: from the path's extension
    std::int32_t textureFormat =
        1;                         // "texture_format": 0 none, 1 JPEG, 2 TIFF, 3 PNG, 4 BMP, 5 EXR
    bool exportNormals = true;     // "export_normals"
    bool exportColors = true;      // "export_colors"
    bool exportUV = true;          // "export_uv"
    bool exportComment = true;     // "export_comment": hand `comment` to the writer
    bool exportCameras = true;     // "export_cameras": the chunk's aligned cameras
    bool exportTexture = true;     // "export_texture": texture files in `textureFormat`
    std::int32_t precision = 6;    // "precision": digits after the point in text formats
    bool binary = true;            // "binary"
    std::string comment;           // "comment"
    bool stripCameraExt = false;   // "strip_camera_ext": labels cut before their last "."
    std::string path;              // "path": file-name template expanded per frame
    CoordinateSystem coordinates;  // "coordinates": output system, "LOCAL" by default
    std::vector<double> shift = std::vector<double>(3, 0.0);  // "shift": added after the transform
    Viewpoint viewpoint;  // "viewpoint" (14 values; width and height stay): the default view
    bool udim = false;    // no key: the UDIM texture layout, set by code only
    // An output: after a successful write, false when the writer had to split polygonal faces
    // into triangles.
    bool polygonFacesKept = true;

    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // The file its path names for the frame (frameOutputPath, tasks/output_paths.h) and the
    // companions the writer names from it with these settings (material library, textures),
    // each judged as that file is.
    std::vector<TaskOutput> frameOutputs(const std::shared_ptr<Frame>& frame) const override;
    // Also refuses, before any frame is written, a chunk of several frames whose path has no
    // {frame} field (every frame would overwrite one file).
    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // Some frame holds a model.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

    // Hands the chunk's aligned cameras to the writer: label (cut at its last "." when
    // `stripExtensions`), plane-0 size, pixel size, camera matrix (the identity for spherical and
    // cylindrical sensors) and stored transform.
    static void addCameras(const Chunk& chunk, MeshWriter& writer, bool stripExtensions);

  private:
    // The writer of the format chosen, with the settings that decide which files it writes.
    // Fails: std::runtime_error "Unsupported format", "Null writer".
    std::unique_ptr<MeshWriter> settledWriter() const;
};

}  // namespace orb
