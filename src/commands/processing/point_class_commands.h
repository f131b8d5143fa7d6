#pragma once

// The dense cloud's point class commands, edits of the current frame's cloud that each become
// one entry of its edit history (undoable there): "Assign Point Class" (type 5) gives the
// selected points of a source class (-1: any) a target class, "Reset Point Classes" (type 62)
// sets the points of chosen classes (empty: all) back to class 0, "Restore Dense Cloud" (type
// 64) brings back every removed point, and "Compact Dense Cloud" (type 18) writes each frame's
// cloud afresh (TaskCompactDenseCloud). None has a job name; the first three run only locally.
//
// Threads: as ProcessingCommand. Fails: processChunk throws "Null frame" without a current
// frame, "Null dense cloud" without its cloud, the selection error without a selection; a failed
// edit changes nothing.

#include <set>

#include "commands/processing/processing_command.h"
#include "tasks/editing_tasks.h"

namespace orb {

class DenseCloud;

// The current frame's dense cloud; null when the chunk, the frame or the cloud is missing.
std::shared_ptr<DenseCloud> currentDenseCloud(const std::shared_ptr<Chunk>& chunk);

class CommandAssignPointClass : public AbstractCommand {
  public:
    int sourceClass = 0;  // -1: any class
    int targetClass = 0;

    int type() const override { return 5; }
    int scope() const override { return ChunkCommand; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    // The current frame's cloud has a selection.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }
    // Source "Any class", the remembered target (kDenseCloudAssignClass), the dialog.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
};

class CommandResetPointClasses : public AbstractCommand {
  public:
    std::set<int> classes;  // empty: every class

    int type() const override { return 62; }
    int scope() const override { return ChunkCommand; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
};

class CommandRestoreDenseCloud : public AbstractCommand {
  public:
    int type() const override { return 64; }
    int scope() const override { return ChunkCommand; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }
    // "Restore removed dense cloud points?"; true only on Yes.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
};

class CommandCompactDenseCloud : public ProcessingCommand<TaskCompactDenseCloud> {
  public:
    int type() const override { return 18; }
    // "Compact dense point cloud?"; true only on Yes.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
};

}  // namespace orb
