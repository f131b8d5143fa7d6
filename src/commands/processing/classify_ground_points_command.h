#pragma once

// "Classify Ground Points" (type 16, job "ClassifyGroundPoints"): ground and low points of the
// dense clouds of the chosen frames. The dialog's frame choice is kept and used (an empty
// selection: every frame; positions beyond the last frame: none).
//
// Threads and failures: as ProcessingCommand (processing_command.h); the classification is one
// undoable edit per cloud, so a failure leaves each cloud as it was.

#include "commands/framework/point_classes.h"
#include "commands/processing/processing_command.h"
#include "tasks/editing_tasks.h"

namespace orb {

class CommandClassifyGroundPoints : public ProcessingCommand<TaskClassifyGroundPoints> {
  public:
    int type() const override { return 16; }
    // The remembered cell size, angle and distance (kDenseClassifyCellSize ...), the dialog,
    // then the targets ground 2 and low points 7.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // "From", "Max angle (deg)", "Max distance (m)", "Cell size (m)".
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;

  private:
    CommandProperty from_, angle_, distance_, cell_;
};

}  // namespace orb
