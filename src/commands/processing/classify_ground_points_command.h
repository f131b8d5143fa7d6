#pragma once

// "Classify Ground Points" (type 16, job "ClassifyGroundPoints"): ground and low points of the
// dense clouds of the chosen frames. The dialog's frame choice is kept and used (an empty
// selection: every frame; positions beyond the last frame: none).
//
// Threads and failures: as ProcessingCommand (processing_command.h); the classification is one
// undoable edit per cloud, so a failure leaves each cloud as it was.

#include "commands/processing/processing_command.h"
#include "tasks/editing_tasks.h"

namespace orb {

class CommandClassifyGroundPoints : public ProcessingCommand<TaskClassifyGroundPoints> {
  public:
    int type() const override { return 16; }
    // "From", "Max angle (deg)", "Max distance (m)", "Cell size (m)".
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;

  private:
    CommandProperty from_, angle_, distance_, cell_;
};

// "Analyze Photos" (type 3, job "AnalyzePhotos"): the sharpness of the photos of the chosen
// frames, stored as "Image/Quality"; the camera list empty means every camera.
class CommandAnalyzePhotos : public ProcessingCommand<TaskAnalyzePhotos> {
  public:
    CommandAnalyzePhotos() = default;
    // The cameras a pane has selected.
    explicit CommandAnalyzePhotos(const KeySet& cameras) { embeddedTask.cameras = cameras; }
    int type() const override { return 3; }
};

}  // namespace orb
