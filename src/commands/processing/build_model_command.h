#pragma once

// "Build Mesh" (type 10, job "BuildModel"): a mesh of the chosen frames from the dense cloud or
// the tie points. The dialog's choices are remembered in the settings (kMeshSurfaceType ...); the
// sharpness, which no dialog shows, comes from the settings only when the dialog is shown.
// Before the dialog opens the presets' face counts are estimated on the chunk's current frame
// (estimateModelFaceCounts, and estimateDenseModelFaceCounts as a job behind the progress
// display), for the dialog to show what each preset stands for; cancelling that job cancels
// the command, and a source whose estimate fails (its reason in the error log) shows its presets
// without numbers.
//
// Threads and failures: as ProcessingCommand (processing_command.h).

#include "commands/processing/processing_command.h"
#include "tasks/reconstruction_tasks.h"

namespace orb {

class CommandBuildModel : public ProcessingCommand<TaskBuildModel> {
  public:
    int type() const override { return 10; }
    // A chunk with tie points or a dense cloud.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // "General": surface type, source data, face count, custom face count; "Advanced":
    // interpolation, point classes.
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;
    bool isProcessed(const std::shared_ptr<Chunk>& chunk) const override;

    // The presets of each source on the current frame, as configureChunk last estimated them;
    // zero where the frame lacks that source.
    ModelFaceCounts tiePointFaceCounts;
    ModelFaceCounts denseFaceCounts;

  private:
    CommandProperty general_, surface_, source_, faceCount_, custom_, advanced_, interpolation_,
        classes_;
};

}  // namespace orb
