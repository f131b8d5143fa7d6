#pragma once

// "Align Photos" (type 2, job "AlignPhotos") and "Align Cameras" (type 0, job "AlignCameras").
//
// Align Photos matches the photos of every frame (TaskMatchPhotos, progress 0 to 75) and then
// aligns the whole chunk anew (TaskAlignCameras, 75 to 100). Both tasks share one parameter map
// in batch jobs, so `network_distribute` holds one value for both. Nothing of the chunk is
// thrown away up front: the matching installs its tie points only when complete, the alignment
// replaces the camera poses (and removes the depth maps, dense cloud and model that hang on the
// old ones) only once the new alignment stands, and when the alignment fails or is cancelled
// after the matching the earlier tie points are put back. Run from the menu on a chunk that
// already holds an alignment or tie points, the command asks before replacing them.
//
// Align Cameras aligns the listed cameras onto those already aligned (from a pane's selection)
// or, as a batch job without cameras, the whole chunk. Built from a selection that is empty it
// refuses to run ("No cameras selected"): an empty list would realign and wipe the whole chunk.
//
// Threads: as ProcessingCommand. Fails: processChunk throws "Operation not applicable" for a
// chunk with fewer than two cameras, before anything changes; the tasks' errors pass.

#include <set>

#include "commands/processing/processing_command.h"
#include "tasks/editing_tasks.h"
#include "tasks/reconstruction_tasks.h"

namespace orb {

class Camera;

class CommandAlignPhotos : public AbstractCommand {
  public:
    TaskMatchPhotos matching;    // the first step
    TaskAlignCameras alignment;  // the second; its camera list stays empty (whole chunk)

    int type() const override { return 2; }
    int scope() const override { return ChunkCommand; }
    // The first step and the one after it, as the framework and the batch file see them.
    using AbstractCommand::task;
    AbstractTask* task() override { return &matching; }
    std::vector<AbstractTask*> followingTasks() override { return {&alignment}; }
    // The chunk has two cameras or more.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }
    // Fails: also the photo check's refusal (photo_check.h), before anything changes.
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // The cameras whose photos a step reads: the enabled ones of every frame.
    std::vector<std::shared_ptr<Camera>> camerasRead(const std::shared_ptr<Chunk>& chunk) const;
    // "MatchPhotos" on every frame of the chunks, then "AlignCameras" on the chunks.
    bool createChunkTasks(std::vector<NetworkTask>& tasks,
                          const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    void loadSettings(QSettings& settings) override;
    std::string name() const override { return "AlignPhotos"; }
    // "General": "Accuracy", "Pair preselection"; "Advanced": the limits, the mask constraint
    // and adaptive fitting.
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The image check of camerasRead (photo_check.h), then the local run.
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;

    // The question asked before an existing alignment is replaced.
    static std::string replaceQuestion();

  private:
    CommandProperty general_, advanced_, accuracy_, preselection_, keypoints_, tiepoints_, mask_,
        fitting_;
};

class CommandAlignCameras : public ProcessingCommand<TaskAlignCameras> {
  public:
    // A batch job: the whole chunk unless its parameters list cameras.
    CommandAlignCameras() = default;
    // The cameras a pane or the tree has selected (Chunk::selectedCameraKeys).
    explicit CommandAlignCameras(const KeySet& selectedCameras);

    int type() const override { return 0; }
    // The settings, adaptive fitting forced on; no dialog. Refuses an empty selection.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // Fails: also "No cameras selected" for a command built from an empty selection.
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;

    static std::string noSelectionMessage();

  private:
    bool fromSelection_ = false;
};

}  // namespace orb
