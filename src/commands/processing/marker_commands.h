#pragma once

// The marker commands: Detect Markers (type 20, job "DetectMarkers"), Refine Markers (type 59,
// job "RefineMarkers") and Track Markers (type 72, job "TrackMarkers"), each over its task.
//
// Detect reads main/targets/target_type, target_tolerance, target_inverted and target_extended
// before its dialog (CommandDialogs::configureChunk, which edits task()) and writes the first
// three after it; batch properties "Marker type" (the five target kinds 3, 5, 7, 8, 9),
// "Tolerance" and "Inverted" (a marker type other than the five keeps the job's own). Refine asks
// "Refine projections for %n markers?" (Yes runs). Track presets the range from the current frame
// to the last one and its dialog edits it; a run whose start or end lies beyond the chunk's last
// frame is refused ("Frame index out of range") before any projection changes.
//
// Threads: configure on the interface thread, processChunk where the runner puts it.
// Fails: the tasks' errors; the markers are left as they were.

#include <memory>
#include <vector>

#include "commands/framework/abstract_command.h"
#include "commands/framework/command_property.h"
#include "tasks/editing_tasks.h"

namespace orb {

class CommandDetectMarkers : public AbstractCommand {
  public:
    static constexpr int kType = 20;
    // The chunk has a camera.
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

    TaskDetectMarkers& detect() { return task_; }

  private:
    TaskDetectMarkers task_;
    CommandProperty markerType_, tolerance_, inverted_;
};

class CommandRefineMarkers : public AbstractCommand {
  public:
    static constexpr int kType = 59;
    // A camera and a selected marker.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }

    int type() const override { return kType; }
    int scope() const override { return ChunkCommand; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &task_; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;

  private:
    TaskRefineMarkers task_;
};

class CommandTrackMarkers : public AbstractCommand {
  public:
    static constexpr int kType = 72;
    // More than one frame and a marker.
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

    TaskTrackMarkers& track() { return task_; }

  private:
    TaskTrackMarkers task_;
};

}  // namespace orb
