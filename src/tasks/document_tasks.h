#pragma once

// Tasks over several chunks or over a frame's photos: aligning chunks into one frame and scoring
// the sharpness of photos.
//
// Fails (every apply): task_parameter_error for a parameter out of its range, before anything is
// changed; the back-ends' errors and `aborted` pass through.

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "tasks/task.h"

namespace orb {

class Camera;

// Brings several chunks of a document into the frame of a reference chunk by matching their
// photos, by common markers or by common cameras (ChunkAligner), and installs each chunk's
// similarity as its transform. A chunk the aligner cannot connect keeps the transform it had:
// throwing its georeference away would help nobody. When the reference chunk is aligned and has
// a georeferenced system (neither local nor none), every aligned chunk takes that system.
class TaskAlignChunks : public TaskOf<TaskAlignChunks> {
  public:
    static constexpr const char* kName = "AlignChunks";
    static constexpr int kScope = DocumentScope;
    static constexpr std::uint32_t kNoChunk = std::numeric_limits<std::uint32_t>::max();

    std::int32_t alignMethod = 0;  // 0 points, 1 markers, 2 cameras
    bool fitScale = true;
    std::int32_t matchDownscale = 1;
    float matchBlobThreshold = 0.03f;
    std::int32_t matchTreeCount = 0;
    std::int32_t matchNeighbourChecks = 200;
    std::int32_t matchPointLimit = 40000;
    bool matchFilterMask = false;
    bool matchSelectPairs = false;
    KeySet chunks;  // chunk keys; empty: every chunk of the document
    std::uint32_t reference = kNoChunk;

    // Fails: also std::runtime_error "Operation not applicable" (no chunks changed), "Can't align
    // chunks" when the aligner fails (no chunks changed).
    void applyToDocument(const std::shared_ptr<Workspace>& document,
                         const ProgressCallback& progress) override;
    // Two chunks in the list; for markers, two of them with three markers or more.
    bool isApplicableToDocument(const std::shared_ptr<Workspace>& document) const override;
    void visitParams(ParamVisitor& v) override;

  protected:
    // Chunk keys are signed 32-bit numbers; the reference is one of them or "none".
    void checkParamRules() const override;
};

// Scores the sharpness of the photos of a frame (estimateImageQuality on the master channel) and
// stores it as "Image/Quality" in each photo's metadata. The photos are scored in parallel; the
// scores are written only once all of them are known, so a failed or cancelled run writes none.
class TaskAnalyzePhotos : public TaskOf<TaskAnalyzePhotos> {
  public:
    static constexpr const char* kName = "AnalyzePhotos";
    static constexpr int kScope = FrameScope;

    KeySet cameras;  // empty, or naming no camera of the frame: every camera

    // The frame's cameras a run scores, by `cameras` (enabled or not).
    std::vector<std::shared_ptr<Camera>> camerasToAnalyze(const Frame& frame) const;
    // Cameras without a photo are skipped. Fails: also null_frame; std::runtime_error "Can't load
    // image: <path>" for a photo that gives no pixels, "Image size mismatch: <path>" for one of
    // another size than its sensor's; the first failure of any photo (an abort of `progress`
    // included) after the others stopped, with no score written.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // At least one camera, enabled or not.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    std::string whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

}  // namespace orb
