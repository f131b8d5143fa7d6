#pragma once

// The model import task: a mesh file read by its format's reader (formats/mesh) into a new model
// that replaces the model of a frame.
//
// File coordinates: M is the chunk transform (internal to world; each part only when present)
// and S the translation by `shift`. With a valid `coordinates` on a chunk whose transform has all
// three parts, a file point has the shift taken off, is unprojected from `coordinates` and then
// carried back through (A M)^-1; A is the local east-north-up frame of the chunk's system at the
// point M gives the internal origin when `coordinates` is local and the chunk's system is not,
// otherwise the datum shift from the chunk's datum to that of `coordinates`. Any other case reads
// the file point through (S M)^-1, unprojected.
//
// The new model is built apart and installed only when the whole file was read: a failed import
// leaves the frame's model as it was.
//
// Fails (applyToFrame): task_parameter_error for a parameter out of range, an unreadable
// coordinate system or an input outside the network root; null_frame, null_chunk;
// std::runtime_error "Null reader" (no reader for the format, or format 0 and a path that names
// none), "Unsupported datum transformation", "Can't import model: <path>" with the reader's
// reason or "(no faces in the file)" for a file that yields no face (empty, random bytes);
// `aborted` passes through. The frame's model is then the one it had.
// Threads: the caller's; one task object is not applied from two threads at once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "tasks/task.h"

namespace orb {

class Chunk;
class MeshModel;

class TaskImportModel : public TaskOf<TaskImportModel> {
  public:
    static constexpr const char* kName = "ImportModel";
    static constexpr int kScope = FrameScope;

    TaskImportModel();

    std::int32_t format = 0;       // "format": mesh format number; 0: from the path's extension
    CoordinateSystem coordinates;  // "coordinates": the file's system, "LOCAL" by default
    std::vector<double> shift = std::vector<double>(3, 0.0);  // "shift": added after projection
    std::string path;  // "path": the mesh file, used as given (no template)

    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // The mesh file, as the run opens it.
    std::vector<std::string> frameInputs(const std::shared_ptr<Frame>& frame) const override;
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

    // Fills `model` from the file at `file` in the chunk's internal coordinates.
    // Fails: as applyToFrame, null_chunk for no chunk.
    void importModel(const std::shared_ptr<Chunk>& chunk, MeshModel& model, const std::string& file,
                     const ProgressCallback& progress) const;
};

}  // namespace orb
