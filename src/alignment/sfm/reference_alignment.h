#pragma once

// Similarity fits on a camera block. `alignToReference` places a block in the frame of its
// reference data: a weighted similarity from the camera stations and markers to their reference
// locations (or, without three references, a scale from the scale bars), refined by a limited
// bundle adjustment. `alignGroup` finds the similarity that carries another block into this
// block's frame through the tie points both have triangulated (paired by chunk track id), robustly
// by random sampling and five refits. These are the block operations
// CameraBlock::alignToReference, fitReferenceTransform, adjustTransform and alignGroup as free
// functions taking the block first.
//
// Similarities are row-major 4x4 [[s R, t], [0, 0, 0, 1]] mapping source to target.
//
// Randomness: the samples of ransacSimilarity come from a SampleGenerator seeded with `seed`
// (numeric/sample_generator.h), so a fit does not depend on what other threads drew before.
//
// Threads: the calling thread; the blocks must not be changed by another thread meanwhile.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "alignment/bundle/camera_block.h"
#include "alignment/sfm/alignment_params.h"
#include "foundation/matrix.h"
#include "numeric/sample_generator.h"
#include "numeric/similarity_transform.h"

namespace orb {

// Iteration cap of ransacSimilarity before the confidence lowers it, and the draws allowed to
// find each distinct sample index.
constexpr int kReferenceSampleIterations = 1000;
constexpr int kReferenceSampleDraws = kSampleSlotMaxDraws;
// Refits of alignPointGroups after the sampling.
constexpr int kGroupRefits = 5;
// Lengths at or below this (2^-52) make a scale bar unusable for the scale fallback.
constexpr double kScalebarMinLength = 2.220446049250313e-16;

// Weight of a station or marker reference: cbrt(det W) of its 3x3 location weight, the inverse
// geometric mean of its three accuracies. 0 for the zero matrix (an accuracy of 0) and for a
// determinant that is negative or not finite.
double referenceWeight(const double* locationWeight);

// Why a reference fit was refused, in the words of georeferencing: the source points are the
// cameras' and markers' estimated positions, the target points their reference locations.
// "" for None.
std::string referenceFitRefusalText(SimilarityRefusal refusal);

// fitReferenceTransform, then adjustTransform; returns what fitReferenceTransform returned.
// Fails: passes on the exceptions of the bundle adjuster (allocation).
[[nodiscard]] SimilarityRefusal alignToReference(CameraBlock& block);

// Clears the block transform, triangulates the markers, then fits a weighted similarity (with
// scale) from the stations of aligned cameras with a location reference (one pair per camera) and
// the positioned markers with a reference to their reference locations: on success the block gets
// translation, rotation (unit columns) and scale sqrt(sum of squares of the 3x3 part / 3), all
// three flags set. With fewer than three usable pairs (or all weights 0) the scale alone comes
// from the scale bars whose ends have positions: scale = sum(w D / d) / sum(w) over the bars
// with d and D above kScalebarMinLength, set only when sum(w) > kScalebarMinLength; otherwise the
// block keeps no transform.
// Fails: returns why the similarity was refused (TooFewPoints without any usable pair), None when
// it was fitted; the scale bars are used in every refused case.
[[nodiscard]] SimilarityRefusal fitReferenceTransform(CameraBlock& block);

// Refines the block's similarity by the limited bundle adjustment (50 iterations, tolerance
// 1e-6, silent, no robust loss, tie-point weight 1); cameras, stations, calibrations and points
// stay where they are. Its success is not reported (a block without references is left as it is).
void adjustTransform(CameraBlock& block);

// Random-sampling similarity with one tolerance per pair: up to kReferenceSampleIterations
// three-point fits (the cap lowered to log(1 - confidence) / log(1 - (r/n)^3) for 0 < confidence
// < 1), a pair an inlier when tolerance^2 > |M(source) - target|^2 (strict). Positions are n
// (x, y, z) triples. Returns the best inlier count with M its model and, when mask is not null,
// mask[k] 1 exactly for its inliers; 0 (M and mask untouched) when n < 3 or no sample gave an
// inlier.
std::uint64_t ransacSimilarity(Matrix4x4& M, const double* source, const double* target,
                               std::size_t n, unsigned char* mask, const double* tolerances,
                               double confidence, std::uint64_t seed = 0);

// Robust similarity between paired points (source[k] onto target[k]), using the pairs whose two
// points are valid (bit 0): ransacSimilarity, then kGroupRefits rounds of a least-squares fit over
// the inliers and re-testing them (|M(source) - target|^2 > tolerance^2 drops a pair; the set only
// shrinks). Prints "Aligning groups by n points" and "iteration k: l points, e error" per round.
// Returns the inliers left, M the last fit.
// Fails: 0, with "Not enough points to align" when two or fewer pairs are valid; 0 without a
// message when the sampling finds no model; 0 with "Refit refused: <reason>" when a refit fails
// (M must then be ignored). Also 0 when the three lists differ in length.
std::uint64_t alignPointGroups(const std::vector<BlockPoint>& source,
                               const std::vector<BlockPoint>& target,
                               const std::vector<double>& tolerances, Matrix4x4& M,
                               const AlignmentSettings& settings, std::uint64_t seed = 0);

// The similarity M that maps `other`'s internal coordinates into `block`'s, from the valid finite
// points both blocks hold for the same chunk track (tolerance settings.modelThreshold x the
// footprint of this block's point), by alignPointGroups with settings.confidence. Neither block
// changes.
// Fails: 0 as alignPointGroups (fewer than three common points, no model); M must then be ignored.
std::uint64_t alignGroup(const CameraBlock& block, const CameraBlock& other, Matrix4x4& M,
                         const AlignmentSettings& settings, std::uint64_t seed = 0);

}  // namespace orb
