#pragma once

// The depth export task: for every selected aligned camera of a frame, up to three images of the
// size of the camera's photo: the depth of the frame's model seen from the camera (8-bit grey,
// near bright), the photo resampled into the same distortion-free geometry (the diffuse image),
// and the model's normals (8-bit RGB, each byte the truncation of (c + 1) 127.5 of a component c
// in camera coordinates). The model is drawn with the camera's calibration without its lens
// terms (frame and fisheye types); file names come from per-camera templates whose extension
// chooses the format.
//
// Every output name is worked out and checked before the first file is written: a name that is
// not a plain file name in its template's folder, one outside the network root, or one that two
// cameras or two kinds of image would share is refused. Each file is written under a temporary
// name and renamed into place; a file that cannot be written ends the export with its name.
//
// Fails (applyToFrame): task_parameter_error for a parameter out of range or a refused output;
// null_frame, null_chunk, null_model; null_photo and null_image for a diffuse image without a
// photo or pixels; std::runtime_error "Can't save image: <path>"; the renderer's errors.
// Files of earlier cameras stay.
// Threads: the caller's; the renderer and the resampling use the worker pool.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/model/entity_table.h"
#include "tasks/output_paths.h"
#include "tasks/task.h"

namespace orb {

class Camera;

class TaskExportDepth : public TaskOf<TaskExportDepth> {
  public:
    static constexpr const char* kName = "ExportDepth";
    static constexpr int kScope = FrameScope;

    bool exportDiffuse = true;                           // "export_diffuse"
    bool exportDepth = true;                             // "export_depth"
    bool exportNormals = true;                           // "export_normals"
    std::string pathDiffuse = "{filename}_diffuse.png";  // "path_diffuse"
    std::string pathDepth = "{filename}_depth.png";      // "path_depth"
    std::string pathNormals = "{filename}_normals.png";  // "path_normals"
    KeySet cameras;  // "cameras": empty, every camera of the chunk

    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // The files chosen for each exported camera (one with a pose and a photo plane).
    std::vector<TaskOutput> frameOutputs(const std::shared_ptr<Frame>& frame) const override;
    // Also refuses, before any frame is written, a chunk of several frames whose templates have
    // no {frame} field.
    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // Some frame holds a model.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

  private:
    // `take` (camera position in `list`, key, file) for each file chosen of each exported camera,
    // camera by camera, in the order diffuse, depth, normals. Fails: as cameraOutputPath.
    void forEachDepthOutput(
        const std::vector<std::shared_ptr<Camera>>& list,
        const std::function<void(std::size_t, const char*, const OutputPlace&)>& take) const;
};

}  // namespace orb
