#pragma once

// Reset Orthomosaic (type 61, job "ResetOrthomosaic") and Update Orthomosaic (type 74, job
// "UpdateOrthomosaic"): the seamline edits of the orthomosaic of the chunk's current frame.
// Update applies the pending patches and drops them, after the question "Apply all edits to
// orthomosaic?" (Ok runs, anything else cancels); Reset recomputes the seamlines over all tiles
// with no question. Neither has parameters, properties or settings; both run on the current
// frame only, in batch and network runs alike. Only Update is made by the batch factories.
//
// Threads: configure on the interface thread, processChunk where the runner puts it.
// Fails: the tasks' errors ("Null frame", the missing orthomosaic); the mosaic is unchanged.

#include <memory>
#include <vector>

#include "commands/framework/abstract_command.h"
#include "tasks/editing_tasks.h"

namespace orb {

// The two commands differ in their task, type and question.
template <class Task, int Type>
class OrthomosaicEditCommand : public AbstractCommand {
  public:
    int type() const override { return Type; }
    int scope() const override { return ChunkCommand; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &task_; }
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    bool createChunkTasks(std::vector<NetworkTask>& tasks,
                          const std::vector<std::shared_ptr<Chunk>>& chunks) override;

  protected:
    Task task_;
};

class CommandResetOrthomosaic : public OrthomosaicEditCommand<TaskResetOrthomosaic, 61> {
  public:
    // Some frame of the chunk holds an orthomosaic.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }
    // The predicate; no question.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
};

class CommandUpdateOrthomosaic : public OrthomosaicEditCommand<TaskUpdateOrthomosaic, 74> {
  public:
    // The orthomosaic of some frame holds a patch.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }
    // The predicate, then the question; true only for Yes (the Ok of the box).
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
};

}  // namespace orb
