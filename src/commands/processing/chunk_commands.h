#pragma once

// The chunk commands: Duplicate Chunk (type 21, job "DuplicateChunk", document scope, over
// TaskDuplicateChunk), Split Chunk (type 70, no job name, local only: one new chunk per frame of
// a range, each a duplicate of that one frame) and Reset Region (type 63, job "ResetRegion",
// local only: Chunk::resetRegion). Duplicate's dialog (CommandDialogs::configureDocument) edits
// task(); Split's dialog (CommandDialogs::configureChunk) edits firstFrame and lastFrame, preset
// to the whole chunk.
//
// Split copies, it never moves: the source chunk keeps every frame. A range typed backwards is
// swapped; a last frame beyond the chunk is clamped to its last frame; a first frame beyond it
// fails with "Frame index out of range" before any chunk is made. When a later frame's copy
// fails, the chunks already made stay.
//
// Threads: configure on the interface thread, the work where the runner puts it.
// Fails: "Null chunk", "Null document", the duplicate task's errors.

#include <cstdint>
#include <memory>
#include <string>

#include "commands/framework/abstract_command.h"
#include "tasks/editing_tasks.h"

namespace orb {

class CommandDuplicateChunk : public AbstractCommand {
  public:
    static constexpr int kType = 21;
    CommandDuplicateChunk() = default;
    // The command of the workspace tree's entry: the chunk to copy.
    explicit CommandDuplicateChunk(const std::shared_ptr<Chunk>& chunk);
    // The document holds a chunk.
    static bool isApplicable(const std::shared_ptr<Workspace>& document);
    bool isApplicableToDocument(const std::shared_ptr<Workspace>& document) const override {
        return isApplicable(document);
    }

    int type() const override { return kType; }
    int scope() const override { return DocumentCommand; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &task_; }
    // False without a message when no chunk has the task's key.
    bool configureDocument(const std::shared_ptr<Workspace>& document) override;

    TaskDuplicateChunk& duplicate() { return task_; }

  private:
    TaskDuplicateChunk task_;
};

class CommandSplitChunk : public AbstractCommand {
  public:
    static constexpr int kType = 70;
    // More than one frame.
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

    std::uint64_t firstFrame = 0;  // 0-based frame positions, both included
    std::uint64_t lastFrame = 0;
};

class CommandResetRegion : public AbstractCommand {
  public:
    static constexpr int kType = 63;
    // A chunk is given.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk) { return chunk != nullptr; }

    int type() const override { return kType; }
    int scope() const override { return ChunkCommand; }
    std::string name() const override { return "ResetRegion"; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
};

}  // namespace orb
