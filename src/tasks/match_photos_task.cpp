// Matching the photos of a frame into its tie points.

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "alignment/features/image_pairs.h"
#include "alignment/features/match_photos.h"
#include "alignment/features/matching_types.h"
#include "alignment/features/reference_preselection.h"
#include "alignment/features/tracks.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "tasks/editing_tasks.h"

namespace orb {

namespace {

// A progress callback that drops every report (the cleanup's).
class SilentProgress : public ProgressCallback {
  public:
    void setProgress(double) const override {}
};

}  // namespace

// Runs in a fixed order: checks, pair list, matching, cleanup, optional track selection, settings,
// and last the swap into the frame. Each failure is an exception thrown before that swap.
void TaskMatchPhotos::applyToFrame(const std::shared_ptr<Frame>& frame,
                                   const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    validateParams();
    // Counts the chunk's cameras, disabled ones included. Three cameras with two disabled pass
    // here and stop later at the empty pair list.
    if (chunk->cameraCount() < 2) {
        throw std::runtime_error("Not enough cameras");
    }
    // The new tie points are built beside the frame's own, which stay until the new ones are
    // complete: a failed or cancelled run leaves them as they were.
    const std::vector<std::shared_ptr<Camera>> cameras =
        frame->camerasByKeys(frame->enabledCameraKeys());
    auto cloud = std::make_shared<PointCloud>();
    const auto start = internal::StageClock::now();

    MatchingParams params;
    params.downscale = downscale;
    params.blobThreshold = blobThreshold;
    // The value steers two choices: 0 takes all pairs with generic preselection off, 1 takes all
    // pairs with it on, and 2 takes pairs from the reference data with it on.
    params.genericPreselection = preselection == 1 || preselection == 2;
    params.ntrees = treeCount;
    params.neighbourChecks = neighbourChecks;
    params.filterMask = filterMask;
    params.keypointLimit = keypointLimit;
    params.detectorType = DetectorType::Blob;
    params.filterMatches = filterMatches;

    std::vector<ImagePair> pairs;
    if (preselection == 0 || preselection == 1) {
        generateAllPairs(params, cameras, pairs);
    } else {
        preselectPairsByReference(params, *chunk, cameras, pairs, selectNeighbors);
    }
    if (knownOrientation) {
        filterPairsByFrustum(params, cameras, pairs);
    }
    if (pairs.empty()) {
        throw std::runtime_error("Empty pairs list");
    }
    (void)matchPhotos(params, cameras, pairs, *cloud, progress);
    cloud->cleanup(SilentProgress());
    // A limit of 0 keeps all the tracks. Otherwise the selection returns another cloud, or null on
    // failure.
    if (tiepointLimit != 0) {
        cloud = selectTracks(params, *frame, *cloud, tiepointLimit);
        if (!cloud) {
            throw std::runtime_error("Can't select tie points");
        }
    }
    const double seconds = internal::secondsSince(start);
    // Settings are written only now, since the selection may have replaced the cloud and they must
    // land on the one the frame receives.
    const std::shared_ptr<MetaData> meta = cloud->meta();
    meta->setValue("match/match_downscale", std::to_string(downscale));
    meta->setValue("match/match_select_pairs", std::to_string(preselection));
    meta->setValue("match/match_filter_mask", filterMask ? "true" : "false");
    meta->setValue("match/match_point_limit", std::to_string(keypointLimit));
    meta->setValue("match/match_tiepoint_limit", std::to_string(tiepointLimit));
    meta->setValue("match/duration", doubleToString(seconds));
    // The last chance to cancel: after it only the assignment is left, so an abort can't follow
    // the replacement.
    progress.checkAborted();
    frame->setPointCloud(cloud);
}

}  // namespace orb
