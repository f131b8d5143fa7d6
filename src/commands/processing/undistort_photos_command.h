#pragma once

// Undistort Photos (type 73, job "UndistortPhotos"): undistorted copies of the photos of chosen
// cameras through TaskUndistortPhotos, one file per camera. Its dialog (CommandDialogs::
// configureChunk) is given hasCurrentPhoto(), hasSelection() and fileTemplate (from
// main/undistort/export_template) and sets applyTo, framesChosen, fileTemplate and the task's two
// resampling options. Then a save-file chooser (exactly one camera) or a folder chooser (the
// template is appended) gives the task's output path; a cancelled chooser cancels.
//
// The originals are never written over. A run is refused ("Output folder not set") when the
// output path names no folder, which is what the default template "{filename}.{fileext}" of a
// batch job without a chosen folder does; the task itself refuses any output that is a photo of
// the frame, through any path or link. Every output is checked before anything is written, and a
// run whose files of two chunks, frames or cameras would be one file is refused before the first
// (checkChunkOutputs: two chunks of the same photos under "{filename}.{fileext}", as Duplicate
// Chunk leaves them).
//
// Frames: as Reset Masks (reset_masks_command.h): chosen positions of the chunk or of every
// chunk for "Entire workspace"; none beyond a chunk's end is all; the network carries the same.
//
// Photos: as every step that reads them (photo_check.h), the local run hands the cameras it
// undistorts (camerasRead) to the choosers' image check, in the window the "Missing Images"
// report, and processChunk, which every batch step runs, fails on missing or resized photos
// before anything is written.
//
// Threads: configure on the interface thread, processChunk where the runner puts it.
// Fails: "Null chunk", "Null document", "Output folder not set", task_parameter_error "path" for
// two copies that would be one file, the photo check's refusal, the task's errors; frames
// already done keep their written files.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/framework/abstract_command.h"
#include "commands/processing/reset_masks_command.h"
#include "tasks/editing_tasks.h"

namespace orb {

class CommandUndistortPhotos : public AbstractCommand {
  public:
    static constexpr int kType = 73;
    CommandUndistortPhotos() = default;
    explicit CommandUndistortPhotos(const std::shared_ptr<Camera>& camera);
    explicit CommandUndistortPhotos(KeySet cameraKeys) : preselected(std::move(cameraKeys)) {}
    // The chunk has a camera.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }

    int type() const override { return kType; }
    int scope() const override { return ChunkCommand; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &task_; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The cameras whose photos a run on `chunk` reads: those the task undistorts in each frame
    // it works on, every chunk's for "Entire workspace".
    std::vector<std::shared_ptr<Camera>> camerasRead(const std::shared_ptr<Chunk>& chunk) const;
    // The image check of camerasRead (photo_check.h), then the local run.
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    bool createChunkTasks(std::vector<NetworkTask>& tasks,
                          const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    // The undistorted copies of each chunk's chosen frames, one per chosen camera with a photo.
    std::vector<PlannedOutput> plannedOutputs(
        const std::vector<std::shared_ptr<Chunk>>& chunks) override;

    bool hasCurrentPhoto() const { return currentCamera >= 0; }
    bool hasSelection() const { return !selection_.empty(); }

    TaskUndistortPhotos& undistort() { return task_; }
    int applyTo = AllPhotos;               // the dialog's PhotoScopeChoice
    std::set<std::uint64_t> framesChosen;  // frame positions; empty: all
    std::string fileTemplate;              // the dialog's file name template
    std::int64_t currentCamera = -1;
    KeySet preselected;
    bool entireWorkspace = false;

  private:
    void checkOutput() const;
    // The chunks a run given `chunks` writes: those, or every chunk of their document for
    // "Entire workspace". Fails: null_document.
    std::vector<std::shared_ptr<Chunk>> chunksOfRun(
        const std::vector<std::shared_ptr<Chunk>>& chunks) const;

    TaskUndistortPhotos task_;
    KeySet selection_;
};

}  // namespace orb
