#pragma once

// The mesh editing commands: Close Holes (type 17, job "CloseHoles", property "Level"), Decimate
// Mesh (type 19, job "DecimateModel", property "Face count") and Smooth Model (type 69, job
// "SmoothModel", property "Passes"), each over its editing task.
//
// Close Holes changes nothing before its dialog is accepted: the dialog (CommandDialogs::
// configureChunk) chooses the level, and only then does the task repair the topology and fill the
// holes of the current frame's mesh, each step one undoable edit, a failed fill taking the repair
// back. A cancelled dialog therefore leaves the mesh exactly as it was. Batch and network jobs
// close the holes of every frame. Settings: main/close_holes_level (read before, written after
// an accepted dialog).
//
// Decimate and Smooth read main/mesh_decimate_target and main/smooth_passes before their dialog
// and write them after it; the dialog sets framesChosen. A face count below 1 or a pass count
// outside 0 to TaskSmoothModel::kMaxPasses, from a setting, a property or the dialog, is refused
// at the run with the model unchanged.
//
// Threads: configure on the interface thread, processChunk where the runner puts it.
// Fails: the tasks' errors; the model is left as it was.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "commands/framework/abstract_command.h"
#include "commands/framework/command_property.h"
#include "tasks/editing_tasks.h"

namespace orb {

class CommandCloseHoles : public AbstractCommand {
  public:
    static constexpr int kType = 17;
    // The current frame holds a mesh.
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

    TaskCloseHoles& closeHoles() { return task_; }

  private:
    TaskCloseHoles task_;
    CommandProperty level_;
    bool currentFrameOnly_ = false;  // set by an accepted dialog: the frame it previewed
};

class CommandDecimateModel : public AbstractCommand {
  public:
    static constexpr int kType = 19;
    // Some frame holds a mesh.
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
    std::set<std::uint64_t> framePositions() const override { return framesChosen; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;

    TaskDecimateModel& decimate() { return task_; }
    std::set<std::uint64_t> framesChosen;  // frame positions from the dialog; empty: all

  private:
    TaskDecimateModel task_;
    CommandProperty faceCount_;
};

class CommandSmoothModel : public AbstractCommand {
  public:
    static constexpr int kType = 69;
    // Some frame holds a mesh.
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
    std::set<std::uint64_t> framePositions() const override { return framesChosen; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;

    TaskSmoothModel& smooth() { return task_; }
    std::set<std::uint64_t> framesChosen;  // frame positions from the dialog; empty: all

  private:
    TaskSmoothModel task_;
    CommandProperty passes_;
};

}  // namespace orb
