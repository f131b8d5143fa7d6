#pragma once

// Generate Contours (type 7, job "BuildContours"): contour lines of the chunk's current frame,
// from its DEM or from its orthomosaic through the chunk's raster transform, by the embedded
// TaskBuildContours. The dialog (through CommandDialogs::configureChunk) edits task() in place;
// before it, the range is set to the DEM's elevation range and the interval to
// defaultContourInterval of the range of the source the task names (the DEM's, or the raster
// transform's palette), so that a DEM of one metre of relief is not offered a one-metre step. Batch
// properties: "Source data", "Contour interval", "Simplify contours", "Min value", "Max value".
//
// Every run (interactive, batch, network) works on the current frame only; the network sends a
// record per chunk. A batch job whose
// range was never set (the defaults -1e10 to 1e10) runs with the DEM's own range, so levels are
// counted over the data rather than over twenty billion units; a job whose interval is not a
// finite step above 0 is refused by the task before anything changes.
//
// Threads: configure on the interface thread, processChunk where the runner puts it.
// Fails: processChunk throws the task's errors; the frame keeps its contours.

#include <memory>
#include <vector>

#include "commands/framework/abstract_command.h"
#include "commands/framework/command_property.h"
#include "tasks/elevation_tasks.h"

namespace orb {

// The interval the dialog offers over values spanning `range`: the smallest step of 1, 2 or 5
// times a power of ten that gives at most kDefaultContourLevels levels (0.1 over 1.1 m, 2 over
// 35 m); 1 for a range that is not a positive finite number.
inline constexpr double kDefaultContourLevels = 20;
float defaultContourInterval(double range);

class CommandBuildContours : public AbstractCommand {
  public:
    static constexpr int kType = 7;
    static constexpr float kDefaultMin = -1.0e10f;
    static constexpr float kDefaultMax = 1.0e10f;

    // The current frame holds a DEM, or an orthomosaic and the chunk a raster transform.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }

    int type() const override { return kType; }
    int scope() const override { return ChunkCommand; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &task_; }
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    bool createChunkTasks(std::vector<NetworkTask>& tasks,
                          const std::vector<std::shared_ptr<Chunk>>& chunks) override;

    TaskBuildContours& contours() { return task_; }

  private:
    TaskBuildContours taskFor(const std::shared_ptr<Chunk>& chunk) const;

    TaskBuildContours task_;
    CommandProperty source_, minValue_, maxValue_, interval_, simplify_;
};

}  // namespace orb
