#pragma once

// The mask export task: the masks of a frame's photos as image files, one per camera, either the
// one-channel mask itself or the photo as 8-bit RGBA with the mask in its alpha channel. File
// names come from a per-camera template whose extension chooses the format.
//
// Every output name is worked out and checked before the first file is written (a plain file
// name in its template's folder, inside the network root, written once); each file is written
// under a temporary name and renamed into place. A camera without a mask is named in the log
// ("No mask for image: " and its photo's path) and skipped. A chunk no camera of which has a
// mask (none without frames or cameras), for which the menus grey the export, has nothing to
// write: its run fails (kNoMasks) rather than end as a success, on a frame of it as on the whole
// chunk, so that a processing node, which runs the frames one by one, says so too. A frame
// without masks in a chunk whose other frames have them is passed over.
//
// Fails (applyToChunk, applyToFrame): std::runtime_error kNoMasks. Fails (applyToFrame):
// task_parameter_error for a parameter out of range or a refused output; null_frame, null_chunk;
// std::runtime_error "Can't load mask: ", "Can't load image: ", "Image size mismatch: " (each
// with the photo's path, or the camera's label without a photo) and "Can't save image: <file>".
// Files of earlier cameras stay. Threads: the caller's.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/model/entity_table.h"
#include "tasks/task.h"

namespace orb {

class Camera;

class TaskExportMasks : public TaskOf<TaskExportMasks> {
  public:
    static constexpr const char* kName = "ExportMasks";
    static constexpr int kScope = FrameScope;

    // Why a run on a chunk without a camera that has a mask fails.
    static constexpr const char* kNoMasks = "Nothing to export: no camera of the chunk has a mask";

    std::string path = "{filename}_mask.png";  // "path": file-name template per camera
    // "file_type": 1 the photo with the mask as alpha; any other value the mask alone.
    std::int32_t fileType = 0;
    KeySet cameras;  // "cameras": empty, every camera of the chunk

    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // One file per exported camera that has a mask.
    std::vector<TaskOutput> frameOutputs(const std::shared_ptr<Frame>& frame) const override;
    // Also refuses, before any frame is written, a chunk of several frames whose template has no
    // {frame} field.
    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // A frame, a camera and a mask.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

  private:
    // The cameras of the frame the export takes, in its order. Fails: null_chunk.
    std::vector<std::shared_ptr<Camera>> exportedCameras(const std::shared_ptr<Frame>& frame) const;
};

}  // namespace orb
