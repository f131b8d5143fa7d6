#pragma once

// Triangulation and filtering of the tie points and markers of a camera block. A point is never
// erased here: the operations set or clear bit 0 (kPointValid) of a point's flags and write its
// position, `infinite` and `footprint`. Points with bit 1 (kPointInFixedCamerasOnly) are never
// triangulated and never tested by the far, inaccurate, invisible and weak filters.
//
// Terms. The viewing rotation of an image is M = P * R (P the plane rotation of its sensor plane,
// R its camera's rotation) and c the centre of its camera's station; the camera-frame vector of a
// point X is M (X - c), or M X for an infinite point (X a unit direction). A usable observation
// lies in an image whose camera is aligned and whose sensor plane is initialised. The scaled
// residual of an observation is Calibration::projectBounded(v, (x, y)) divided by the
// observation's size (undivided when the size is 0); its square is dx^2 + dy^2.
//
// These are the block operations CameraBlock::preparePoints, updatePoints, addPoints,
// removeFarPoints, removeInaccuratePoints, removeInvisiblePoints, removeWeakPoints,
// removeShortTracks, removeOutliers, invalidatePoints, updateFootprints and triangulateMarkers,
// written as free functions that take the block first.
//
// Damaged blocks: observations whose image (or the records that image names) lies outside the
// arrays, and points whose track lies outside the offset table, are treated as absent; nothing is
// read out of bounds. Observations that are not finite numbers never make a point valid (their
// residual comparisons fail).
//
// Fails: nothing is reported; std::bad_alloc passes through. Counts are numbers of points whose
// valid bit the operation changed.
// Threads: the block is used by the calling thread only; addPoints and the four filters run
// OpenMP loops over the points inside, each iteration writing only its own point.

#include <cstdint>

#include "alignment/bundle/camera_block.h"
#include "alignment/sfm/alignment_params.h"

namespace orb {

// The bound of every removeInaccuratePoints call.
constexpr double kInaccuracyBound = 1e-6;

// Full re-triangulation: invalidatePoints, updatePoints(settings.modelThreshold),
// removeShortTracks(settings.minImages), updateFootprints.
void preparePoints(CameraBlock& block, const AlignmentSettings& settings);

// addPoints(threshold), then the far, inaccurate (kInaccuracyBound), invisible and weak filters;
// when settings.verbose is not 0 prints "adding A points, F far (T threshold), I inaccurate,
// V invisible, W weak"; then triangulateMarkers. Returns added minus removed.
std::int64_t updatePoints(CameraBlock& block, const AlignmentSettings& settings, double threshold);

// Triangulates every point with neither bit 0 nor bit 1 from its usable observations (two at
// least): a finite point by multi-view DLT when they come from several stations, a direction (the
// normalised mean of the viewing rays) when all share one station. The point becomes valid when
// threshold^2 > the mean squared scaled residual. Returns the number of points made valid.
std::uint64_t addPoints(CameraBlock& block, double threshold);

// Far filter: invalidates a candidate (bit 0 set, bit 1 clear) with a usable observation whose
// squared scaled residual exceeds threshold^2.
std::uint64_t removeFarPoints(CameraBlock& block, double threshold);

// Inaccurate filter: for a finite candidate, N = sum over the observations in aligned cameras of
// A^T A (A the derivative of the pixel by the point); invalidated when fewer than two such
// observations, or when the smallest singular value of N over the norm of all three is below the
// bound.
std::uint64_t removeInaccuratePoints(CameraBlock& block, double bound);

// Invisible filter: invalidates a candidate with a usable observation in a plane of calibration
// type 0 to 3 whose depth (third coordinate of the camera-frame vector) is 0 or negative.
std::uint64_t removeInvisiblePoints(CameraBlock& block);

// Weak filter (only with more than two aligned cameras): invalidates a candidate seen by exactly
// two usable observations whose cameras are linked neither by a shared station nor by a valid
// point with three or more usable observations. The links are kept per camera pair that such
// points join (memory grows with those pairs, not with the square of the camera count).
std::uint64_t removeWeakPoints(CameraBlock& block);

// Invalidates valid points (bit 1 not looked at) with fewer observations in aligned cameras than
// `minimum`.
std::uint64_t removeShortTracks(CameraBlock& block, std::uint64_t minimum);

// Far, inaccurate and invisible filters with a report of their own ("removing N points, F far
// (T threshold), I inaccurate, V invisible" when settings.verbose is not 0); returns the sum.
std::uint64_t removeOutliers(CameraBlock& block, const AlignmentSettings& settings,
                             double threshold);

// Clears bit 0 of every point.
void invalidatePoints(CameraBlock& block);

// footprint of every valid point = mean over observations in aligned cameras of (depth along the
// camera body's optical axis) x (1/f of the plane, 0 when f <= 0); 0 without such observations.
void updateFootprints(CameraBlock& block);

// Positions of the markers from their projections in aligned cameras: a finite point by DLT when
// they span several stations, a direction when one station; hasPosition false with fewer than
// two. Projections that are not finite numbers or name images outside the block are ignored.
void triangulateMarkers(CameraBlock& block);

}  // namespace orb
