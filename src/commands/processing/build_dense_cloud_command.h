#pragma once

// "Build Dense Cloud" (command type 9, job "BuildDenseCloud"): depth maps and a dense cloud for
// the chosen frames of a chunk. Quality and depth filtering come from the dialog (and are
// remembered in the settings); the values no dialog shows (point threshold, image cache, range
// optimisation, keeping depth maps, the network split) always come from the settings, so a
// batch job's own quality survives loadSettings.
//
// Threads and failures: as ProcessingCommand (processing_command.h); the task's errors and the
// abort pass through processChunk, the chunk keeping its earlier cloud.

#include "commands/processing/processing_command.h"
#include "tasks/reconstruction_tasks.h"

namespace orb {

class Camera;

class CommandBuildDenseCloud : public ProcessingCommand<TaskBuildDenseCloud> {
  public:
    int type() const override { return 9; }
    // A chunk with tie points and an aligned camera.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    void loadSettings(QSettings& settings) override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The cameras whose photos a step reads: the enabled ones of the frames it works on (none
    // when its choice names no frame of the chunk).
    std::vector<std::shared_ptr<Camera>> camerasRead(const std::shared_ptr<Chunk>& chunk) const;
    // The applicability test, the photo check (photo_check.h), then the task: a step refused for
    // its photos changes nothing.
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // The image check of camerasRead (photo_check.h), then the local run.
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;
    // "General": "Quality"; "Advanced": "Depth filtering", "Reuse depth maps".
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;
    bool isProcessed(const std::shared_ptr<Chunk>& chunk) const override;

  private:
    CommandProperty general_, advanced_, quality_, filtering_, reuse_;
};

}  // namespace orb
