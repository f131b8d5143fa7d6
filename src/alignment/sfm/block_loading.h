#pragma once

// Filling a camera block from a chunk: `loadFromChunk` takes the sensors, cameras, antenna
// offsets, reference data, markers, scale bars and chunk transform of a set of camera keys;
// `loadPoints` takes the tie-point tracks and observations of the block's images from the point
// clouds of the chunk's frames, and the coordinates of the points the chunk has; `initPoints`
// rebuilds the point records from the tracks. These are the block operations
// CameraBlock::loadFromChunk, loadPoints and initPoints as free functions.
//
// Chunk track ids: the id of a track is the sum of PointCloud::trackCount of the earlier frames
// that have a point cloud plus the track's id within its frame.
//
// Weights (see camera_block.h): every accuracy becomes weightFromAccuracy(accuracy); an accuracy
// of 0 switches its term off and never becomes 1/0. Location weights are
// diag(w) * (L^T)^-1, L the local frame's rotation at the reference location; a local frame that
// cannot be inverted leaves the camera or marker without a location reference. A marker with an
// accuracy of 0 on some axis gets the zero weight and `exactReference`. Rotation-reference and
// antenna accuracies of 0 give weight 0 for that angle or axis (no reference there).
//
// Hostile data: projections whose pixel is not finite, or whose track id is not below the
// frame's track count, are skipped; a non-finite or negative key point size counts as 0 (errors
// compared unscaled); a camera transform that is not finite or has a zero homogeneous scale
// leaves the camera unaligned; marker projections that are not finite are skipped; frames whose
// track ids would pass 2^32 - 1 are left out (their tracks are not loaded).
//
// The plane layout of multi-plane sensors is not part of the document model: every plane other
// than 0 takes its own plane rotation (or is estimated).
//
// Threads: the block is used by the calling thread only; loadPoints runs an OpenMP loop over the
// images per frame (each builds its own list; lists are merged under a critical section).
// Document objects are read through their own locked accessors.

#include <memory>
#include <set>

#include "alignment/bundle/camera_block.h"
#include "document/model/entity_table.h"

namespace orb {

class Chunk;

// Appends to an empty block everything but the point arrays for the cameras with the given keys
// (cameras without a sensor are left out), then triangulates the markers. The block holds one
// marker per marker of each frame, frame by frame in the order of Chunk::frames and
// Frame::markers; unticked camera and marker references are not loaded, nor camera positions
// without an altitude (CameraReference::hasAltitude).
// Fails: std::invalid_argument when the block is not empty (nothing changed) or the chunk is
// null; vertical_datum_missing / vertical_datum_range from the coordinate system (the block is
// then partly filled and must be discarded).
void loadFromChunk(CameraBlock& block, const std::shared_ptr<Chunk>& chunk, const KeySet& keys);

// Rebuilds tracks, ofs, obs, fre and points for the block's images and fills the coordinates of
// the valid chunk points (any order of the chunk's point lists). The camera side is kept.
// Fails: disk_io_error "Can't read project: <path>" when a point cloud cannot be read, and the
// other exceptions of the document (re-thrown after the parallel loop by their kind);
// std::invalid_argument for a null chunk.
void loadPoints(CameraBlock& block, const std::shared_ptr<Chunk>& chunk);

// Rebuilds `points` from tracks and ofs: one invalid point at the origin per track with
// observations, in track order.
void initPoints(CameraBlock& block);

}  // namespace orb
