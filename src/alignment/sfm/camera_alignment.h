#pragma once

// The front door of structure from motion: `alignCameras` aligns a set of cameras of a chunk,
// sequentially (one camera block aligned incrementally, `alignSequential`) or hierarchically (the
// block split over a partition of the match graph and merged again). Cameras aligned before the
// call keep their poses and the calibrations of their sensor planes. Nothing is written into the
// chunk unless the alignment succeeds.
//
// The hierarchical path is reached through `setHierarchicalAligner`, which the library that
// implements it installs; until one is installed that path throws.
//
// Threads: the calling thread (a task's worker thread); the operations parallelise internally.
// The aligner hook may be installed or read from any thread (it is guarded by a mutex), but must
// not be replaced while an alignment runs through it.

#include <functional>
#include <memory>

#include "alignment/sfm/alignment_params.h"
#include "document/model/entity_table.h"

namespace orb {

class Chunk;
class ProgressCallback;

// Status text of the alignment.
constexpr const char* kAlignmentStatus = "Estimating camera locations...";

// An implementation of hierarchical alignment: same arguments and result as alignCameras.
using HierarchicalAligner = std::function<bool(
    const AlignmentParams&, const std::shared_ptr<Chunk>&, const KeySet&, const ProgressCallback&)>;

// Installs (or, with an empty function, removes) the hierarchical aligner.
void setHierarchicalAligner(HierarchicalAligner aligner);

// Sets the status kAlignmentStatus; then alignSequential when any of the cameras is already
// aligned or params.method is sequential, else the hierarchical aligner. Returns that path's
// result. Fails: std::runtime_error "Hierarchical alignment is not available" when the hierarchical
// path is chosen and no aligner is installed (nothing changed); std::invalid_argument for a null
// chunk; the errors of alignSequential.
[[nodiscard]] bool alignCameras(const AlignmentParams& params, const std::shared_ptr<Chunk>& chunk,
                                const KeySet& keys, const ProgressCallback& callback);

// Loads one block of the cameras with the given keys and their tie points, holds the cameras
// aligned before (pose, station, calibration and plane rotation fixed; points seen only by them
// take no part in adjustment), aligns it incrementally and, on success, evaluates the calibration
// covariance and stores cameras and points into the chunk. Cameras that cannot be aligned are
// reported in the log (see incremental_alignment.h) and stored as unaligned.
// Fails: false, the chunk untouched, when the block has no camera or no initial pair is found;
// the exceptions of loading ("Can't read project: ..." and the others), storing and of the
// callback (`aborted`) pass through, the chunk untouched unless storing had begun.
[[nodiscard]] bool alignSequential(const AlignmentParams& params,
                                   const std::shared_ptr<Chunk>& chunk, const KeySet& keys,
                                   const ProgressCallback& callback);

// Never returns: throws std::runtime_error "Not implemented" (the point refinement task calls it
// after matching).
// Rule for that caller: the task makes this check first and fails at once, before matching or any
// other work; called after matching, as now, it throws that finished work away.
[[noreturn]] void throwNotImplemented(const AlignmentParams& params);

// The same, ignoring any further arguments (the caller passes its chunk, point cloud and
// progress). A template rather than a C variadic, which cannot take class objects.
template <typename... Ignored>
[[noreturn]] void throwNotImplemented(const AlignmentParams& params, const Ignored&...) {
    throwNotImplemented(params);
}

}  // namespace orb
