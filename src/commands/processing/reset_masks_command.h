#pragma once

// Reset Masks (type 60, job "ResetMasks", not made by the factories): removes the plane-0 masks
// of chosen cameras through TaskResetMasks. Its dialog (CommandDialogs::configureChunk) is given
// hasCurrentPhoto() and hasSelection() and sets applyTo and framesChosen; the command then fills
// the task's camera keys from that choice. "Current photo" without one, or "Selected cameras"
// without a selection, cancels rather than falling back to every camera.
//
// Frames: the chosen positions of the chunk, or of every chunk of the document for "Entire
// workspace"; no choice means every frame; positions beyond a chunk's last frame give none of
// its frames (not all of them). A network run carries the same frames of the same chunks.
//
// Threads: configure on the interface thread, processChunk where the runner puts it.
// Fails: "Null chunk", "Null document", the task's errors; frames already done keep the change.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "commands/framework/abstract_command.h"
#include "tasks/editing_tasks.h"

namespace orb {

class Camera;

// The "Apply to" choices of the mask and undistortion dialogs.
enum PhotoScopeChoice : int {
    CurrentPhoto = 0,
    SelectedPhotos = 1,
    AllPhotos = 2,
    EntireWorkspacePhotos = 3
};

class CommandResetMasks : public AbstractCommand {
  public:
    static constexpr int kType = 60;
    CommandResetMasks() = default;
    // From a camera under the cursor (null: none).
    explicit CommandResetMasks(const std::shared_ptr<Camera>& camera);
    // From the photos pane's selected rows.
    explicit CommandResetMasks(KeySet cameraKeys) : preselected(std::move(cameraKeys)) {}
    // A frame and a camera.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }

    int type() const override { return kType; }
    int scope() const override { return ChunkCommand; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &task_; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    bool createChunkTasks(std::vector<NetworkTask>& tasks,
                          const std::vector<std::shared_ptr<Chunk>>& chunks) override;

    bool hasCurrentPhoto() const { return currentCamera >= 0; }
    bool hasSelection() const { return !selection_.empty(); }

    TaskResetMasks& resetMasks() { return task_; }
    int applyTo = AllPhotos;               // the dialog's PhotoScopeChoice
    std::set<std::uint64_t> framesChosen;  // frame positions; empty: all
    std::int64_t currentCamera = -1;       // key of the current photo's camera
    KeySet preselected;                    // the pane's selection
    bool entireWorkspace = false;

  private:
    TaskResetMasks task_;
    KeySet selection_;  // the selection the dialog saw
};

}  // namespace orb
