#pragma once

// Depth computed on one worker, on the calling thread, without the builder's queue and threads:
// the depth maps of a frame's cameras in sequence, the depth map of one camera, and the depth of
// one explicit camera pair. They share pair selection, pair set-up, the per-pair and per-camera
// depth and the photo cache with the builder, and return depth images instead of filling a
// DepthMaps component.
//
// Threads: on the calling thread (with the worker pool inside the per-pixel steps); the worker
// must not be used by another thread meanwhile.

#include <memory>
#include <vector>

#include "dense/building/depth_image.h"
#include "dense/depth/depth_map_records.h"

namespace orb {

class Camera;
class Frame;
class PointCloud;
class ProgressCallback;

// workerBuildDepthMaps for every enabled camera of the frame, in frame order, whose master plane
// exists and is aligned.
void workerBuildAllDepthMaps(DepthWorkerContext& worker, const std::shared_ptr<Frame>& frame,
                             std::vector<std::shared_ptr<DepthImage>>& out,
                             const ProgressCallback& progress);

// Appends the depth map of each camera of `cameras` that has tie point projections and at least
// one pair among `cameras`. Without a cache on the worker, first creates one and loads those
// cameras' photos into it (progress 0 to 30, status "Loading photos..."); then status
// "Reconstructing depth...". With two cameras and allCameras set, one depth map only.
// Fails: null_point_cloud without tie points; whatever pair selection, photo loading or the
// per-camera depth throw (the maps appended so far stay).
void workerBuildDepthMaps(DepthWorkerContext& worker, const std::shared_ptr<Frame>& frame,
                          const std::vector<std::shared_ptr<Camera>>& cameras,
                          std::vector<std::shared_ptr<DepthImage>>& out,
                          const ProgressCallback& progress);

// The depth map of `camera` against its pairs among `candidates`.
// Fails: null_point_cloud without tie points; std::runtime_error "Empty image pairs list" when
// it has no pair; as computeCameraDepth.
void workerBuildDepthMap(DepthWorkerContext& worker, const std::shared_ptr<Frame>& frame,
                         const std::vector<std::shared_ptr<Camera>>& candidates,
                         const std::shared_ptr<Camera>& camera, DepthImage& out,
                         const ProgressCallback& progress);

// The depth of the pair (a, b) in a's rectified geometry, from their common tie points (and
// markers, when useMarkers is set); photos loaded directly at downscale. Progress 10, then the
// matching 10 to 100.
// Fails: std::runtime_error "Not enough matching points" with fewer than pointThreshold common
// points and no common marker; "Failed to rectify image pair" when the set-up fails; as
// computePairDepth and loadCameraImage.
void workerBuildPairDepthMap(DepthWorkerContext& worker, const std::shared_ptr<Frame>& frame,
                             const std::shared_ptr<PointCloud>& cloud,
                             const std::shared_ptr<Camera>& a, const std::shared_ptr<Camera>& b,
                             DepthImage& out, const ProgressCallback& progress);

}  // namespace orb
