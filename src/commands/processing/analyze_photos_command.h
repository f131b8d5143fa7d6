#pragma once

// "Analyze Photos" (type 3, job "AnalyzePhotos"): the sharpness of the photos, stored as
// "Image/Quality" in their metadata, for the chosen cameras (empty: every camera) in the chosen
// frames of the chunk, or of every chunk of the document ("Entire workspace"). The same frames
// are analysed locally and over the network: the network record lists them all, so neither the
// whole-workspace choice nor the frame choice is lost on the way. Frame positions beyond a
// chunk's last frame name none of its frames (never all of them).
//
// Threads: as ProcessingCommand. Fails: null_chunk without a chunk, null_document in
// whole-workspace mode for a chunk whose document is gone; the task's errors and the abort pass,
// frames analysed before keeping their scores.

#include <memory>
#include <vector>

#include "commands/processing/processing_command.h"
#include "tasks/document_tasks.h"

namespace orb {

class Camera;

class CommandAnalyzePhotos : public ProcessingCommand<TaskAnalyzePhotos> {
  public:
    bool wholeWorkspace = false;  // every chunk of the chunk's document

    CommandAnalyzePhotos() = default;
    // The cameras a pane has selected.
    explicit CommandAnalyzePhotos(const KeySet& cameras) { embeddedTask.cameras = cameras; }
    int type() const override { return 3; }
    // The cameras whose photos a step scores: its cameras in each frame it analyzes, every
    // chunk's (disabled ones too).
    std::vector<std::shared_ptr<Camera>> camerasRead(const std::shared_ptr<Chunk>& chunk) const;
    // The image check of camerasRead (photo_check.h), then the local run.
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;
    // Fails: also the photo check's refusal (photo_check.h), before any score is written.
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // One "AnalyzePhotos" record with every frame processChunk would analyse.
    bool createChunkTasks(std::vector<NetworkTask>& tasks,
                          const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    // The frames a run on `chunk` analyses, chunk by chunk in document order.
    std::vector<std::shared_ptr<Frame>> framesToAnalyze(const std::shared_ptr<Chunk>& chunk) const;
};

}  // namespace orb
