#pragma once

// Build Tiled Model (type 14, job "BuildTiledModel"): the tiled model of the chunk's frames by
// the embedded TaskBuildTiledModel, from the dense cloud or the mesh. Before its dialog it
// estimates the pixel size from the current frame (estimatePixelSize, run as a job); an estimate
// that is not a finite size above 0 ends the run with "Can't estimate pixel size". The dialog
// (CommandDialogs::configureChunk) edits task() and sets framesChosen. Its local run refuses a
// project not saved in folders ("Please save project in ORX format before processing") and checks
// the photos of the frames it is built for (photo_check.h) first; every build step (a batch's
// too) fails on photos missing or resized before it starts.
//
// Settings: main/tiles/face_size (read, never written), main/tiles/tile_size (read before the
// dialog, written after it), main/network/parallel_build_tiled_model (read only).
// Batch properties: "Source data", "Pixel size", "Tile size" (the six sizes 256 to 8192).
//
// Threads: configure on the interface thread; the estimate and the build where the runner puts
// them. Fails: the task's errors pass; a pixel size that is not finite or negative is refused
// before the build.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "commands/framework/abstract_command.h"
#include "commands/framework/command_property.h"
#include "tasks/tiled_model_task.h"

namespace orb {

class Camera;

class CommandBuildTiledModel : public AbstractCommand {
  public:
    static constexpr int kType = 14;

    // The current frame holds a dense cloud or a mesh.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }

    int type() const override { return kType; }
    int scope() const override { return ChunkCommand; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &task_; }
    void loadSettings(QSettings& settings) override;
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;
    std::set<std::uint64_t> framePositions() const override { return framesChosen; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // Fails: also the photo check's refusal (photo_check.h), before the build.
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // The cameras whose photos a step reads: the enabled ones of the frames it is built for
    // (none when its choice names no frame of the chunk).
    std::vector<std::shared_ptr<Camera>> camerasRead(const std::shared_ptr<Chunk>& chunk) const;
    // The local run with its checks; false (after the warning) for a project not saved in
    // folders or photos the user did not resolve.
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;

    // The current frame's resolution times the chunk's scale into the task's pixel size.
    void estimatePixelSize(const std::shared_ptr<Chunk>& chunk, const ProgressCallback& progress);

    TaskBuildTiledModel& tiled() { return task_; }
    std::set<std::uint64_t> framesChosen;  // frame positions from the dialog; empty: all

  private:
    TaskBuildTiledModel task_;
    CommandProperty source_, pixelSize_, tileSize_;
};

}  // namespace orb
