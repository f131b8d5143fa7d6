#pragma once

// Starting the incremental alignment of a camera block: the image pairs are ranked by the tie-point
// observations they share, the relative pose of the best-ranked pairs is estimated from their
// common tie points, and the pair with the most robust points (inliers triangulated with a clear
// intersection angle) becomes the block's frame: its first image at the origin with the identity
// rotation, its second at unit distance. Pairs of images on one station have no base and are used
// only when no other pair succeeds, for their relative rotation alone. `initialPair`,
// `pairRelativePose` and `pairRelativeRotation` are the block operations CameraBlock::initialPair,
// pairRelativePose and pairRelativeRotation as free functions.
//
// Rotations are world-to-camera with the first image as the world frame: the rotation out is that
// of the second image and the centre out the second image's centre in the first image's frame.
//
// Randomness: RANSAC samples come from a SampleGenerator (numeric/sample_generator.h) seeded from
// `seed`, so results do not depend on other threads.
// Threads: the calling thread only.

#include <cstdint>
#include <vector>

#include "alignment/bundle/camera_block.h"
#include "alignment/sfm/alignment_params.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

// Relative pose from pixel matches of two calibrated images: essential-matrix RANSAC on the rays
// (thresholds filterThreshold x angular resolution), decomposition, refinement of pose and points
// for pinhole and fisheye types (from the sampled pose and from the rotation-only fit with the
// base along 13 directions that span the sphere, keeping the pose with clearly the smallest
// truncated epipolar distances: a short base otherwise settles in the wrong valley), inlier
// re-marking; the centre out lies at (about) unit distance. Without `everyStart` only the sampled
// pose is refined (a first estimate, which a short base may leave in the wrong valley). Returns
// the number of inliers whose two rays meet at an angle above angleThreshold
// (|cos| < cos(angleThreshold)), or -1 when the inputs differ in length or are empty, or fewer
// than max(8, matchLevel) inliers remain, or the pair has no base: fewer than max(8, matchLevel)
// robust inliers, or fewer than one inlier in five robust.
std::int32_t estimateRelativePose(const std::vector<vector2<double>>& pixels1,
                                  const std::vector<vector2<double>>& pixels2,
                                  const Calibration& calibration1, const Calibration& calibration2,
                                  Matrix3x3& R, vector3<double>& centre,
                                  const AlignmentSettings& settings, std::uint64_t seed = 0,
                                  bool everyStart = true);

// Relative rotation of two images on one centre: the rays of image 1 resected into image 2
// (resectRotation, robust path, no focal fit). Returns the inlier count, or -1 for mismatched or
// empty inputs or 2 inliers or fewer.
std::int32_t estimateRelativeRotation(const std::vector<vector2<double>>& pixels1,
                                      const std::vector<vector2<double>>& pixels2,
                                      const Calibration& calibration1,
                                      const Calibration& calibration2, Matrix3x3& R,
                                      const AlignmentSettings& settings, std::uint64_t seed = 0);

// The tie-point matches of images i and j (by track), then estimateRelativePose /
// estimateRelativeRotation with their sensors' calibrations. -1 without matches or for image
// indices outside the block.
std::int32_t pairRelativePose(const CameraBlock& block, std::uint64_t i, std::uint64_t j,
                              Matrix3x3& R, vector3<double>& centre,
                              const AlignmentSettings& settings, std::uint64_t seed = 0,
                              bool everyStart = true);
std::int32_t pairRelativeRotation(const CameraBlock& block, std::uint64_t i, std::uint64_t j,
                                  Matrix3x3& R, const AlignmentSettings& settings,
                                  std::uint64_t seed = 0);

// Chooses and sets up the initial pair: the pairs of images on different stations whose sensor
// planes both have rotationFixed, strongest co-observation first, stopping when a pair's count
// cannot beat the best robust count; else the pairs on one station by relative rotation. A pair
// is ranked by its sampled start (pairRelativePose without everyStart); one whose count would beat
// the best is estimated again from every start and competes with that count (printed as
// "pair K1 and K2 from every start: R robust"). Prints
// "pair K1 and K2: R robust from C" per evaluated pair and "adding photos K1 and K2 (R robust)"
// when settings.verbose is not 0. The co-observation counts are kept per pair that shares a point
// (memory grows with those pairs). Returns false, the block unchanged, when no pair succeeds.
[[nodiscard]] bool initialPair(CameraBlock& block, const AlignmentSettings& settings,
                               std::uint64_t seed = 0);

}  // namespace orb
