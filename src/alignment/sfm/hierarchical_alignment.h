#pragma once

// Hierarchical alignment: the cameras of a chunk are split into groups along the camera match
// graph, each group is aligned as a camera block of its own, the aligned blocks are merged pass by
// pass wherever they share enough tie points, the blocks still apart are joined through their
// chunk transforms when the largest one is fully referenced, and the one block that results is
// filtered, adjusted and stored into the chunk. Chunk cameras outside that block stay as they were.
//
// Cameras that cannot take part (no common tie point with any other camera, or a part of the
// match graph that no track links to the rest) and cameras the final block does not hold or
// could not align are left unaligned and reported: "N cameras left unaligned: l1, l2, ..." (labels,
// "#key" for a camera without one), printed whatever the verbosity, and listed in the
// HierarchicalReport. A partial alignment is thus never passed off as a complete one.
//
// Output: the lines of the partition, of every block operation, "scheduled K merging groups" per
// merge pass, "merging failed" for a merge whose refinement fails (or whose transform cannot carry
// a member; the members are kept as they were), "N blocks: c1 c2 ..." and "final block size: C".
//
// Threads: the calling thread (OpenMP loops run inside the block operations); the chunk must not
// change meanwhile. Randomness: every block's robust estimators draw from generators seeded by the
// block's group index, never from the process-wide rand().

#include <cstdint>
#include <memory>
#include <vector>

#include "alignment/sfm/alignment_params.h"
#include "document/model/entity_table.h"

namespace orb {

class Chunk;
class ProgressCallback;

// Share of the progress the block stages report before the final filtering.
constexpr double kHierarchicalBaseProgress = 95.0;

// What a hierarchical alignment left unaligned, by camera key (ascending within each list).
// Threads: a plain value; one thread at a time.
struct HierarchicalReport {
    std::vector<EntityKey> unmatched;     // no common tie point with any other camera
    std::vector<EntityKey> disconnected;  // in a part of the match graph apart from the rest
    std::uint64_t disconnectedComponents = 0;
    std::vector<EntityKey> outsideFinalBlock;  // in a block that could not be joined to the final
    std::vector<EntityKey> notAligned;         // in the final block but not aligned by it
    std::uint64_t blocks = 0;                  // blocks after the merge passes
    std::uint64_t finalBlockCameras = 0;       // cameras of the stored block
};

// Aligns the cameras of `keys` (keys naming no camera are skipped) block by block and stores the
// final block's cameras, calibrations, chunk transform and tie points into the chunk. Progress
// goes to `callback` (95 / blocks after every stage, 100 at the end). `report`, when given, is
// filled (also on false).
// Fails: false, nothing stored, when no camera of the selection shares a tie point with another
// (no block is made); std::invalid_argument for a null chunk; disk_io_error "Can't read project:
// <path>" when a frame or point cloud cannot be read and `aborted` from the callback pass through,
// nothing stored unless storing had begun.
[[nodiscard]] bool alignHierarchical(const AlignmentParams& params,
                                     const std::shared_ptr<Chunk>& chunk, const KeySet& keys,
                                     const ProgressCallback& callback,
                                     HierarchicalReport* report = nullptr);

// Installs alignHierarchical as the hierarchical path of alignCameras (camera_alignment.h).
// Threads: any thread, not while an alignment runs.
void installHierarchicalAligner();

}  // namespace orb
