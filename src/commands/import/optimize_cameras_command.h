#pragma once

// The optimise-alignment command: TaskOptimizeCameras with the calibration terms its dialog
// (through the dialog seam) chooses. Before the run it checks that every aligned camera keeps at
// least three projections (valid tie points and projections of markers that have a position,
// counted together): the optimisation resets a camera with fewer, so the user is asked "Some
// cameras have insufficient number of projections and will be reset. Continue?" (Yes runs).
//
// Threads: configureChunk on the interface thread, the check and the task on the job thread
// (through the installed runner). Fails: a failed or cancelled check is shown and configureChunk
// returns false; the task's errors pass on (the chunk then as it was).

#include <memory>

#include "commands/framework/abstract_command.h"
#include "commands/framework/command_property.h"
#include "tasks/editing_tasks.h"

namespace orb {

class CommandOptimizeCameras : public AbstractCommand {
  public:
    // The fewest projections an aligned camera may keep.
    static constexpr int kMinProjections = 3;

    // A frame holds tie points and a camera is aligned.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }
    // Whether every aligned camera of the chunk has kMinProjections projections. Each frame's
    // points are read once; a camera's projections are looked up by track id, so the work is
    // linear in the projections (times log of the points). Fails: the point cloud's read errors.
    static bool checkProjections(const std::shared_ptr<Chunk>& chunk,
                                 const ProgressCallback& progress);

    int type() const override { return 54; }
    int scope() const override { return ChunkCommand; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &optimizeTask; }
    // Fit f, Fit cx, cy, Fit b1, Fit b2, Fit k1 to Fit k4, Fit p1, p2.
    std::vector<CommandProperty*> properties() override;
    // The pairs set both flags; p3 and p4 cleared; s1 s2 kept.
    void applyProperties() override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;

    TaskOptimizeCameras optimizeTask;

  private:
    CommandProperty fitProperties_[9];
};

}  // namespace orb
