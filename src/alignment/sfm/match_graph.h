#pragma once

// The two graphs of hierarchical alignment: `buildMatchGraph` counts the tie-point tracks every
// two cameras of a chunk share (it drives the camera partition), and `buildCameraBlocks` links
// aligned camera blocks that share tracks and groups them into merge groups, each block with the
// transform that carries it into the frame of its group's first block.
//
// Both tables are sparse: memory grows with the camera (block) pairs that share tracks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "alignment/bundle/camera_block.h"
#include "alignment/sfm/alignment_params.h"
#include "alignment/sfm/camera_graph.h"
#include "document/model/entity_table.h"
#include "foundation/matrix.h"

namespace orb {

class Chunk;

// Common track counts by (smaller block index, larger block index); absent: none in common.
using BlockMatchCounts = std::map<std::pair<std::int32_t, std::int32_t>, std::uint64_t>;

// One block of a merge group and the transform (row-major) that maps its internal coordinates
// into the group's reference frame.
struct MergeEntry {
    std::int32_t block = 0;
    Matrix4x4 transform;
};
// The first entry is the reference block, with the identity.
using MergeGroup = std::vector<MergeEntry>;

// Aligns block `other` to block `block` (indices into the block list): returns the number of
// robust common points (0: no alignment) and fills `transform`, which maps `other`'s coordinates
// into `block`'s.
using BlockPairAligner =
    std::function<std::uint64_t(std::int32_t block, std::int32_t other, Matrix4x4& transform)>;

// Counts, for every pair of cameras of `keys` (keys naming no camera are skipped), the chunk
// tracks that both see on plane 0, summed over all frames of the chunk; a track seen several
// times by one camera counts once for each of its pairs. `output` is replaced only after every
// frame has been read. `params` is not read.
// Fails: disk_io_error "Can't read project: <path>" when a frame or point cloud cannot be read;
// `output` is then unchanged.
// Threads: loads the chunk's frames; the chunk must not change meanwhile.
void buildMatchGraph(const AlignmentParams& params, const Chunk& chunk, const KeySet& keys,
                     MatchGraph& output);

// Number of chunk tracks held by valid points in both blocks. Both blocks keep their points in
// ascending chunk track id, one point per track.
// Threads: reads both blocks only.
std::uint64_t countCommonTracks(const CameraBlock& a, const CameraBlock& b);

// Adds to `counts` the common track count (countCommonTracks) of every block pair i < j it does
// not hold yet, when that count is not 0 (pairs without a common track are not stored, so the
// table grows with the pairs that share tracks). One pass over the blocks' valid points: the time
// grows with the points, not with the square of the block count. `params` is not read.
void computeBlockMatchCounts(const AlignmentParams& params,
                             const std::vector<std::shared_ptr<CameraBlock>>& blocks,
                             BlockMatchCounts& counts);

// Merge groups of aligned blocks: pairs sharing tracks are aligned (most common tracks first,
// each pair at most once), pairs with more than 9 robust points are linked, and the star groups
// of the links become merge groups led by their centres. Every block is in exactly one group;
// blocks linked to none form groups of their own, in ascending index. A member whose alignment
// with its group's first block cannot be inverted is reported ("error: singular alignment") and
// becomes a group of its own. No block gives no group. Progress lines go to the log.
// Threads: reads the blocks; none may change them meanwhile.
void buildCameraBlocks(const std::vector<std::shared_ptr<CameraBlock>>& blocks,
                       std::vector<MergeGroup>& output, const BlockPairAligner& aligner);

// The same with `alignGroup` under `settings` as the pair aligner (seeded per pair, so a run
// is repeatable). `params` is not read.
void buildCameraBlocks(const AlignmentParams& params,
                       const std::vector<std::shared_ptr<CameraBlock>>& blocks,
                       std::vector<MergeGroup>& output, const AlignmentSettings& settings);

}  // namespace orb
