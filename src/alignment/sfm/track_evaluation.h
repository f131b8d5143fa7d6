#pragma once

// Extending the tie points of an aligned camera block into the cameras that border it in the
// camera match graph, so that blocks can later be joined by the tracks they share: the bordering
// cameras are added for a moment, the tracks are rebuilt with their observations, points are
// triangulated (and the bordering cameras resected once), and the cameras are cut away again.
// This is the block operation CameraBlock::evaluateTracks as a free function.

#include <cstdint>
#include <functional>
#include <memory>

#include "alignment/bundle/camera_block.h"
#include "alignment/sfm/alignment_params.h"
#include "alignment/sfm/camera_graph.h"
#include "document/model/entity_table.h"

namespace orb {

class Chunk;

// One resection pass over the block's cameras that are not aligned (the incremental alignment's
// addCamerasOnce); returns the number of cameras it posed.
using CameraResectionPass = std::function<std::uint64_t(CameraBlock& block)>;

// Keys of the cameras outside the block that share at least one track (a non-zero count in
// `graph`) with an aligned camera of the block.
KeySet borderingCameras(const CameraBlock& block, const MatchGraph& graph);

// Extends the block's points into its bordering cameras: appends those cameras (stations,
// sensor planes and images as loading makes them, not aligned, no references), reloads tracks
// and observations of all the block's images from the chunk, rebuilds the points and
// triangulates them (updatePoints at settings.modelThreshold); when `resect` is given and poses
// a camera, triangulates again; then updates footprints and cuts images, cameras, sensors,
// stations and antennas back to their former sizes. Afterwards only `points` and `tracks` are
// meaningful (obs, ofs and fre may name cut images) until the next loadPoints. Returns true.
// Fails: disk_io_error "Can't read project: <path>" when a frame or point cloud cannot be read,
// std::invalid_argument for a null chunk, vertical datum errors of the chunk's coordinate system
// while the bordering cameras are read; the block must then be reloaded.
// Threads: the calling thread (the projection loading runs an OpenMP loop); the chunk must not
// change meanwhile.
bool evaluateTracks(CameraBlock& block, const std::shared_ptr<Chunk>& chunk,
                    const MatchGraph& graph, const AlignmentSettings& settings,
                    const CameraResectionPass& resect = {});

}  // namespace orb
