#pragma once

// Incremental alignment of a camera block: from the cameras already aligned (or, with fewer than
// two, from an initial pair) cameras are added by resection, points triangulated and filtered and
// the block refined, until no camera can be added; a final refinement with sigma filtering, the
// point clean-up and a calibration report close the run. These are the block operations
// CameraBlock::alignIncremental, align and addCamerasOnce as free functions taking the block first
// (printCalibration is in block_refinement.h).
//
// Self-calibration while the block grows (growth_calibration.h): each sensor plane's calibration
// is held at its present value until the block determines it (settings.growthCalibration), so
// that parallel views of flat ground do not let the focal length run away before oblique or
// turned views join; the fit flags stay as set here. A calibration growth still holds at its end
// is released in a refinement of its own before the final one, and stays free where that pays
// and the block determines it (releaseHeldCalibrations). Every adjustment, the final one
// included, that leaves a free calibration implausible is undone and run again with that plane
// held.
//
// Cameras that cannot be aligned (no tie point at all, or a part of the block that shares no tie
// point with the aligned part) are left unaligned and reported at the end of the run: "N cameras
// without tie points: k1, k2, ..." and "N cameras not aligned: k1, k2, ..." (camera keys), printed
// whatever settings.verbose says, so a partial alignment is never passed off as a complete one.
// unalignedCameras gives the same list to callers.
//
// Output: "processing block: N photos", the per-step lines of the called operations when
// settings.verbose is not 0, the calibration line of every sensor plane, "finished sfm in T
// seconds".
//
// Randomness: the robust estimators draw from generators seeded from `seed` (never the
// process-wide rand()), so a run gives the same result whatever the thread count.
//
// Threads: the calling thread (the parallel work is inside the called operations); the progress
// sink is called from the calling thread only.
// Fails: nothing of its own; the exceptions of the adjuster and of the progress callback
// (`aborted`) pass through.

#include <cstdint>
#include <vector>

#include "alignment/bundle/camera_block.h"
#include "alignment/bundle/problem.h"
#include "alignment/sfm/alignment_params.h"

namespace orb {

class ProgressCallback;

// Fit-flag bits added when adaptive fitting is off: before growing (f, k1, k2) and before the
// final refinement (f, cx, cy, k1, k2, k3, p1, p2). Planes of the ideal (pinhole) type, which has
// no distortion, take only their f, cx, cy, b1 and b2 bits.
constexpr std::int32_t kGrowthFitFlags = 0x61;
constexpr std::int32_t kFinalFitFlags = 0x6e7;
// Iteration limit of each adjustment of the refinement that releases a calibration growth held to
// its end (as the final refinement's).
constexpr std::int32_t kReleaseIterations = 20;
// Share of the progress the growth loop reports; the final refinement reports the rest.
constexpr double kGrowthProgress = 95.0;

// Aligns as many cameras of the block as it can. Starting from a new pair, every point is
// invalidated first (loaded coordinates belong to the frame of an earlier alignment). Returns false
// when the block has no camera (nothing printed), no initial pair was found, or the growth ended
// with no camera aligned (the pair removed again by refinement); every camera is then unaligned
// and every station without position. True otherwise, also when some cameras stayed unaligned
// (reported, see above). progress may be null.
[[nodiscard]] bool alignIncremental(CameraBlock& block, const AlignmentSettings& settings,
                                    SFM::Progress* progress, std::uint64_t seed = 0);

// alignIncremental reporting to an application callback (may be null).
[[nodiscard]] bool align(CameraBlock& block, const AlignmentSettings& settings,
                         const ProgressCallback* callback, std::uint64_t seed = 0);

// One pass of addCameras with fresh attempt counters; returns whether it added a camera or plane.
[[nodiscard]] bool addCamerasOnce(CameraBlock& block, const AlignmentSettings& settings,
                                  std::uint64_t seed = 0);

// Why a camera is unaligned.
struct UnalignedCameras {
    std::vector<std::int32_t> withoutTiePoints;  // keys of cameras no observation refers to
    std::vector<std::int32_t> notConnected;      // keys of the other unaligned cameras
};

// The unaligned cameras of the block, by key in block order.
UnalignedCameras unalignedCameras(const CameraBlock& block);

// Prints the two report lines of unalignedCameras (each only when not empty).
void reportUnalignedCameras(const CameraBlock& block);

}  // namespace orb
