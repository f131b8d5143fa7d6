#pragma once

// Writing a camera block back into the chunk it was loaded from: `storeCameras` writes antenna
// offsets, sensor calibrations with covariances and plane rotations, camera poses and the chunk
// transform; `storePoints` writes the tie-point coordinates into the frames' point clouds;
// `triangulatePoints` re-triangulates all tie points of a chunk for the poses it has. These are
// the block operations CameraBlock::storeCameras and storePoints as free functions.
//
// Records whose chunk object no longer exists (no sensor or camera with that key) are skipped.
// Every setter marks the chunk modified and notifies its listeners.
//
// Threads: the calling thread; the chunk objects lock their own mutexes in each setter.

#include <memory>

#include "alignment/bundle/camera_block.h"
#include "alignment/sfm/alignment_params.h"

namespace orb {

class Chunk;
class ProgressCallback;

// Antennas (Antenna::setTransform with [rotation | location; 0 0 0 1]); sensor planes (an
// initialised plane gets its calibration and covariance unless the sensor plane is fixed, and its
// plane rotation (transposed back) in any case; a plane not initialised loses its adjusted
// calibration, covariance and plane rotation); cameras (aligned: [R^T | c; 0 0 0 1], else the
// transform is reset); the chunk transform with the parts whose flags the block has (none clears
// it). A covariance whose size does not match its parameter list, or that names parameters
// outside the calibration, is not stored.
// Fails: std::invalid_argument for a null chunk (nothing written).
void storeCameras(const CameraBlock& block, const std::shared_ptr<Chunk>& chunk);

// For each frame with a point cloud, replaces the point list: tracks the block holds get a valid
// point when the block point is valid (x, y, z as floats, w = 0 for an infinite point, flags 1)
// and none otherwise; points of tracks the block does not hold (tracks of cameras outside the
// block, tracks seen once in the block's images) are kept as they were. The list stays ordered by
// track id. Prints "coordinates applied in <seconds> sec".
// Fails: std::invalid_argument for a null chunk; disk_io_error when a point cloud cannot be read
// (frames stored before keep their new points).
void storePoints(const CameraBlock& block, const std::shared_ptr<Chunk>& chunk);

// Re-triangulates and stores all tie points of the chunk: settings from `params`, a block of all
// cameras, loadPoints, preparePoints, storePoints. The progress callback is accepted and not used.
// Fails: as loadFromChunk, loadPoints and storePoints.
void triangulatePoints(const AlignmentParams& params, const std::shared_ptr<Chunk>& chunk,
                       const ProgressCallback* progress);

}  // namespace orb
