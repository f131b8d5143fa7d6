#pragma once

// Bundle adjustment of a camera block alternated with point triangulation and filtering: one
// adjustment (`optimize`), an evaluation that only stores the calibration covariances (`adjust`),
// rounds of adjustment and point update with optional sigma filtering (`refineBlock`), the
// re-triangulation and filtering of an aligned block (`filterPoints`) and the refinement of a
// block appended from several aligned blocks, whose duplicated antennas and sensor planes are
// merged (`refine`, `mergeAntennas`, `mergeSensors`). These are the block operations
// CameraBlock::optimize, adjust, refineBlock, pointVariance, filterPoints, refine, mergeAntennas
// and mergeSensors as free functions taking the block first.
//
// Output: "optimized in T seconds" after every refineBlock; the per-step lines of the point
// filters when settings.verbose is not 0.
//
// The forms that take a `const ProgressCallback*` report through a ProgressSFM over it; a bare
// nullptr is ambiguous between the two forms, so callers without a sink pass a typed null.
//
// Threads: the calling thread (the parallel work is inside the adjuster and the point filters);
// the progress sink is called from the calling thread. The optimiser is destroyed on every path.
// Fails: nothing of its own; the exceptions of the adjuster and of the progress callback
// (`aborted`) pass through.

#include <cstdint>

#include "alignment/bundle/block_optimizer.h"
#include "alignment/bundle/camera_block.h"
#include "alignment/bundle/problem.h"
#include "alignment/sfm/alignment_params.h"
#include "camera/calibration.h"

namespace orb {

class ProgressCallback;

// Rounds of refineBlock.
constexpr int kRefineRounds = 5;
// Point variance below or at this leaves the sigma-filtering threshold unchanged.
constexpr double kMinPointVariance = 1e-8;

// One bundle adjustment: verbosity 2 when verbose else 1, the block's tiepointWeight, no
// covariance. A block without an aligned camera is left as it is. progress may be null.
void optimize(CameraBlock& block, std::int32_t maxIterations, RobustKind robustKind,
              bool adaptiveFitting, bool verbose, SFM::Progress* progress, double tolerance,
              double robustScale);
// The same reporting to an application callback (may be null).
void optimize(CameraBlock& block, std::int32_t maxIterations, RobustKind robustKind,
              bool adaptiveFitting, bool verbose, const ProgressCallback* callback,
              double tolerance, double robustScale);

// Evaluates the block without iterations and stores each plane's calibration covariance;
// poses, calibrations and points do not change.
void adjust(CameraBlock& block);

// sqrt(S / (n + 1)) with S the sum of the squared scaled residuals of the n usable observations
// of the valid points (bit 1 not looked at): the RMS reprojection error in key point sizes; 0 for
// an empty block.
double pointVariance(const CameraBlock& block);

// removeWeakPoints, then up to kRefineRounds rounds of removeInvalid, optimize (robust loss off,
// tolerance 1e-6, round r reporting r x 20 .. (r + 1) x 20 percent of progress) and a point
// update. With sigmaFiltering the threshold becomes settings.sigma x pointVariance when that is
// smaller (and the variance above kMinPointVariance) and all five rounds run; without it the
// rounds stop when updatePoints adds no more points than it removes. Progress 100 at the end,
// then "optimized in T seconds". progress may be null.
void refineBlock(CameraBlock& block, std::int32_t maxIterations, bool sigmaFiltering,
                 const AlignmentSettings& settings, SFM::Progress* progress, double threshold);

// Re-triangulates and filters all points of an aligned block: invalidatePoints, updatePoints,
// refineBlock (20 iterations, settings.filterSigma), removeShortTracks, removeInvalid.
void filterPoints(CameraBlock& block, const AlignmentSettings& settings, SFM::Progress* progress);
void filterPoints(CameraBlock& block, const AlignmentSettings& settings,
                  const ProgressCallback* callback);

// Refines a block appended from several aligned blocks: re-triangulation, alignToReference,
// refineBlock (progress 0 .. 80), mergeAntennas, mergeSensors, removeInvalid, optimize (80 .. 100),
// removeShortTracks, removeInvalid. Returns true when the point variance v is acceptable:
// -0.01 < v < settings.modelThreshold (false for a NaN).
[[nodiscard]] bool refine(CameraBlock& block, const AlignmentSettings& settings,
                          SFM::Progress* progress);
[[nodiscard]] bool refine(CameraBlock& block, const AlignmentSettings& settings,
                          const ProgressCallback* callback);

// Merges the antennas of one sensor key into one record: location and rotation averaged with the
// number of cameras of each as weight (the mean rotation projected back onto a rotation through
// its rotation vector); antennas without cameras are dropped and the cameras renumbered.
void mergeAntennas(CameraBlock& block);

// Merges the sensor planes of one (key, plane) pair into one record: the terms f .. p4 and the
// plane rotation (through rotation vectors) averaged with the number of images of each as weight,
// fitFlags ORed, the other values those of the first plane; planes without images are dropped and
// the images renumbered. Prints the calibration line of every plane held before the merge.
void mergeSensors(CameraBlock& block);

// One line: "f F, cx CX, cy CY, k1 K1, k2 K2, k3 K3" (six significant digits).
void printCalibration(const Calibration& calibration);

}  // namespace orb
