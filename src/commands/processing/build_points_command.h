#pragma once

// "Build Points" (type 12): new tie points for a chunk whose cameras keep their poses, by
// matching the photos again (TaskMatchPhotos, progress 0 to 90) and triangulating the tracks
// (TaskTriangulatePoints, 90 to 100). The earlier tie points stay until the new ones are
// complete: a failed or cancelled matching leaves them untouched, and a failed triangulation
// puts them back. The command has no job name of its own; batch files carry it by type, with
// the parameters of both tasks in one map (as Align Photos keeps its two), so a reloaded job
// matches as it was set up.
//
// Threads: as ProcessingCommand. Fails: "Operation not applicable" for a chunk with fewer than
// two cameras, before anything changes; the tasks' errors and the abort pass.

#include "commands/processing/processing_command.h"
#include "tasks/editing_tasks.h"

namespace orb {

class Camera;

class CommandBuildPoints : public AbstractCommand {
  public:
    TaskMatchPhotos matching;
    TaskTriangulatePoints triangulation;

    int type() const override { return 12; }
    int scope() const override { return ChunkCommand; }
    // The first step and the one after it, as the framework and the batch file see them.
    using AbstractCommand::task;
    AbstractTask* task() override { return &matching; }
    std::vector<AbstractTask*> followingTasks() override { return {&triangulation}; }
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }
    // Fails: also the photo check's refusal (photo_check.h), before anything changes.
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // The cameras whose photos a step reads: the enabled ones of every frame.
    std::vector<std::shared_ptr<Camera>> camerasRead(const std::shared_ptr<Chunk>& chunk) const;
    // "MatchPhotos" on every frame of the chunks, then "TriangulatePoints" on the chunks.
    bool createChunkTasks(std::vector<NetworkTask>& tasks,
                          const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    void loadSettings(QSettings& settings) override;
    // None: batch files carry the job by its type.
    std::string name() const override { return std::string(); }
    // The mask constraint follows whether the chunk has masks; then the dialog.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The image check of camerasRead (photo_check.h), then the local run.
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool isProcessed(const std::shared_ptr<Chunk>& chunk) const override;
};

}  // namespace orb
