#pragma once

// "Build Texture" (type 13, job "BuildTexture"): texture coordinates (TaskBuildUV, progress 0 to
// 50, skipped for "Keep uv") and then the texture pages (TaskBuildTexture, to 100) of the chosen
// frames. Both tasks share one parameter map in batch jobs. A texture size or count below 1 is
// refused by the tasks before anything changes.
//
// Threads: as ProcessingCommand. Fails: "Operation not applicable" for a chunk without a mesh or
// aligned cameras; the tasks' errors and the abort pass, each frame keeping its earlier texture.

#include <set>

#include "commands/processing/processing_command.h"
#include "tasks/reconstruction_tasks.h"

namespace orb {

class Camera;

class CommandBuildTexture : public AbstractCommand {
  public:
    TaskBuildUV uv;
    TaskBuildTexture texture;

    int type() const override { return 13; }
    int scope() const override { return ChunkCommand; }
    // The first step and the one after it, as the framework and the batch file see them.
    using AbstractCommand::task;
    AbstractTask* task() override { return &uv; }
    std::vector<AbstractTask*> followingTasks() override { return {&texture}; }
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }
    // Fails: also the photo check's refusal (photo_check.h), before anything changes.
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // The cameras whose photos a step reads: the enabled ones of the frames it works on (none
    // when its choice names no frame of the chunk).
    std::vector<std::shared_ptr<Camera>> camerasRead(const std::shared_ptr<Chunk>& chunk) const;
    // "BuildUV" then "BuildTexture", both on the selected frames of every chunk.
    bool createChunkTasks(std::vector<NetworkTask>& tasks,
                          const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    void loadSettings(QSettings& settings) override;
    std::string name() const override { return "BuildTexture"; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // "General": mapping mode, texture from, blending mode, texture size and count;
    // "Advanced": colour correction, hole filling.
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;
    // The image check of camerasRead (photo_check.h), then the local run.
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;
    std::set<std::uint64_t> framePositions() const override { return frames_; }
    void setFramePositions(std::set<std::uint64_t> positions) { frames_ = std::move(positions); }

  private:
    std::set<std::uint64_t> frames_;
    CommandProperty general_, mapping_, from_, blending_, size_, count_, advanced_, correction_,
        holes_;
};

}  // namespace orb
