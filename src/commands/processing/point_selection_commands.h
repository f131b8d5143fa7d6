#pragma once

// Point selection and thinning, all local only: Select Points by Color (type 68) and Select
// Points by Masks (type 67), both over TaskSelectDensePoints (job "SelectDensePoints") on the
// current frame's dense cloud, and Thin Points (type 71, no job name), which keeps at most
// tiepointLimit tie points per image in every frame.
//
// The colour command selects by colour in every run: its task's method is 1 from construction
// and again at each run, so a batch job (which has no configure step) never selects by masks.
// Settings: main/dense_select_color, main/dense_select_channels, main/dense_select_tolerance
// (read as a number and truncated); main/dense_select_softness (written as text of at most six
// significant digits); main/match_tiepoint_limit (shared with photo alignment). Each command's
// dialog (CommandDialogs::configureChunk) edits task() or tiepointLimit.
//
// Thin Points thins every frame's tie points aside and installs the thinned clouds only once all
// of them were made: a failure ("Null point cloud" for a frame whose selection keeps nothing) or
// a cancel leaves every frame's tie points as they were.
//
// Threads: configure on the interface thread, processChunk where the runner puts it.
// Fails: the task's errors, "Null point cloud", `aborted`; the data are left as they were.

#include <memory>

#include "commands/framework/abstract_command.h"
#include "tasks/editing_tasks.h"

namespace orb {

class CommandSelectPointsColor : public AbstractCommand {
  public:
    static constexpr int kType = 68;
    CommandSelectPointsColor();
    // The current frame holds a dense cloud.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }

    int type() const override { return kType; }
    int scope() const override { return ChunkCommand; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &task_; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;

    TaskSelectDensePoints& select() { return task_; }

  private:
    TaskSelectDensePoints task_;
};

class CommandSelectPointsMasks : public AbstractCommand {
  public:
    static constexpr int kType = 67;
    // The current frame holds a dense cloud.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }

    int type() const override { return kType; }
    int scope() const override { return ChunkCommand; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &task_; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;

    TaskSelectDensePoints& select() { return task_; }

  private:
    TaskSelectDensePoints task_;
};

class CommandThinPoints : public AbstractCommand {
  public:
    static constexpr int kType = 71;
    // Some frame holds tie points.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }

    int type() const override { return kType; }
    int scope() const override { return ChunkCommand; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;

    int tiepointLimit = 1000;  // tie points kept per image
};

}  // namespace orb
