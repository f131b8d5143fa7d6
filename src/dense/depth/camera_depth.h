#pragma once

// The depth map of one reference camera: one depth image per camera pair (pair_depth.h),
// resampled into the camera's own distortion-free geometry at the build's downscale
// (depth_resampling.h), cleared in front of what any pair matched beyond its range, optionally
// cleaned of small regions, then merged pixel by pixel and cleared where a near surface's
// matching spread past its outline (clearDepthSpreadPastEdges). The
// merge keeps, per pixel, the depths whose hole-distance weight is at least half the best, takes
// their median weighted by the pairs' baselines, and averages (weighted by baseline x weight) the
// depths within four pixels' worth of depth of that median.
//
// Threads: a call runs on its worker's thread; the merge and the weights use the worker pool.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dense/building/depth_image.h"
#include "dense/depth/depth_map_records.h"
#include "image/core/image.h"

namespace orb {

class Camera;
class Frame;
class ProgressCallback;

// The distortion-free calibration of the camera's photo reduced by `downscale`: the same type,
// width and height divided (integer division), f divided, the principal point moved with the
// image centre, affinity, skew and every distortion term 0.
Calibration idealCalibration(const Calibration& calibration, std::int32_t downscale);

// The merged depth map of `job`'s reference camera into `out` (ideal calibration, the camera's
// transform). Progress 0 to 100 over the pairs.
// Fails: std::runtime_error "Empty image pairs list" for a job without pairs; "Wrong array size"
// when not every pair gave a depth image; the failures of computeCameraPairDepths and
// mergeDepthImages. Nothing is kept of a failed job.
void computeCameraDepth(DepthWorkerContext& worker, const Frame& frame, const CameraPairs& job,
                        DepthImage& out, const ProgressCallback& progress);

// Appends one camera depth image per pair of `job`, in pair order, to `out`; clears in them what
// a pair matched beyond its range (clearDepthsSeenBeyondRange); then, with a non-zero
// filterThreshold and pairSpeckleFilter set, removes from each the consistent regions smaller than
// its valid depth count x filterThreshold. Photos come from the worker's cache when it has one.
// Fails: null_camera when a camera is missing; whatever loading a photo or computePairDepth
// throws.
void computeCameraPairDepths(DepthWorkerContext& worker, const Frame& frame, const CameraPairs& job,
                             std::vector<std::shared_ptr<DepthImage>>& out,
                             const ProgressCallback& progress);

// A surface beyond the region that nearer surfaces hide from a pair's neighbour gets their depth
// in that pair (its smoothing fills the hidden band in both photos alike, so the left-right check
// confirms it), while a pair of the same camera whose neighbour sees the surface there matches it
// beyond the range (computePairDepth's `beyond`). A 4-connected patch of at least
// kBeyondPatchPixels pixels that one pair matched beyond its range therefore clears the depths of
// every pair there, and one pixel around it (the rim that the resampling into the camera's
// geometry loses), that lie in front of that far match, nearer than kBeyondFrontShare of its
// depth; smaller patches are mostly chance far matches on the objects' edges, and a depth near
// the far match's is that surface, matched inside another pair's range.
inline constexpr std::size_t kBeyondPatchPixels = 32;
inline constexpr float kBeyondFrontShare = 0.8f;

// Sets to 0, in every image of `depths`, each depth below kBeyondFrontShare times the nearest
// depth that a patch (kBeyondPatchPixels) of depths not 0 of an image of `beyond` has at that
// pixel or its 8 neighbours; images of `beyond` without pixels are skipped. Returns the count of
// depths cleared. Fails: std::runtime_error "Wrong depth dimensions" when an image of `beyond` with
// pixels, or of `depths`, is not of the first depth image's size.
std::size_t clearDepthsSeenBeyondRange(const std::vector<std::shared_ptr<DepthImage>>& beyond,
                                       std::vector<std::shared_ptr<DepthImage>>& depths);

// The two halves of clearDepthsSeenBeyondRange, so that a camera folds in its pairs' far
// matches one at a time and holds one image of them: addFarPatches lowers `nearest` (one value a
// pixel of `far`, 0 for none) to each depth of a patch of `far` where it is nearer or none is
// there yet (an image without pixels adds nothing); clearDepthsInFrontOfFarPatches clears the
// depths in front of them, with their reach, and returns the count. Fails: std::runtime_error
// "Wrong depth dimensions" when `nearest` is not of the image's size (the depths' for the second).
void addFarPatches(const DepthImage& far, std::vector<float>& nearest);
std::size_t clearDepthsInFrontOfFarPatches(const std::vector<float>& nearest,
                                           std::vector<std::shared_ptr<DepthImage>>& depths);

// Merges equally sized depth images into `out` (the first image's size, calibration and
// transform). `cameras`, when given, holds the neighbour camera of each image, whose distance to
// the first image's centre is that image's baseline; without it every baseline is 1.
// Fails: std::runtime_error "Empty depth maps list", "Wrong array size" (a camera list of another
// length), "Wrong depth dimensions" (images of different sizes).
void mergeDepthImages(const std::vector<std::shared_ptr<DepthImage>>& images,
                      const std::vector<const Camera*>* cameras, DepthImage& out);

// Sets to `invalid` every 4-connected region of consistent depths (depthConsistent with the
// relative tolerance 0.5 x tolerance x angular resolution, or none when tolerance is 0) of fewer
// than minSize pixels. Iterative: regions of any size need no recursion.
void removeDepthSpeckles(DepthImage& depth, std::int64_t minSize, float tolerance, float invalid);

// Clears (to 0) the depths that a near surface's matching spread over the far surface behind it:
// a depth with a depth more than `ratio` times as far within `radius` pixels (a square window)
// whose photo colour lies at most half as far (Euclidean, over up to 3 channels on 0..255) from
// the mean colour of those far pixels as from the mean colour of the window's other pixels at its
// own depth (within `ratio` either way; without such pixels it is kept). The matcher's census
// windows carry a near surface's disparity a few pixels past its outline in every view alike, so
// the neighbouring views' agreement cannot refute it; the photo shows the far surface there.
// `photo` (8-bit, or float on 0..1, or 16-bit; 1 to 4 channels, the first 3 used; other types judge
// nothing) is the reference photo as `photoCalibration` sees it; the depth pixels map to it through
// `depth.calibration` (nearest photo pixel; pixels outside it are not judged). Judged on the depths
// as given, so the result does not depend on the order or the thread count. Returns the count of
// depths cleared.
std::size_t clearDepthSpreadPastEdges(DepthImage& depth, const Image& photo,
                                      const Calibration& photoCalibration, int radius, float ratio);

// Number of depths that are not 0 (NaN counts).
std::int64_t countValidDepths(const DepthImage& depth);

}  // namespace orb
