#pragma once

// The last stage of hierarchical alignment, apart from the chunk: of the blocks the merge passes
// left, the largest is the reference; when it is fully referenced every other fully referenced
// block is carried into its frame through the chunk transforms and all are joined into one block,
// the smallest being dropped after each failed join; otherwise the largest stays alone.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "alignment/bundle/camera_block.h"
#include "foundation/matrix.h"

namespace orb::internal {

using BlockList = std::vector<std::shared_ptr<CameraBlock>>;
// Blocks to join, each with the matrix from its own frame into the first block's frame.
using BlockMembers = std::vector<std::pair<const CameraBlock*, Matrix4x4>>;
// Builds and refines the joined block, reporting progress over [from, to]; null when it fails
// (the members are left as they were).
using BlockJoin =
    std::function<std::shared_ptr<CameraBlock>(const BlockMembers&, double from, double to)>;

// The block's chunk transform as the 4x4 matrix T x R x S, each part only when its flag is set.
Matrix4x4 chunkTransformMatrix(const CameraBlock& block);

// The result of the last stage: the block to store, and whether `join` made it (a block that
// stays alone needs its points loaded again).
struct FinalBlock {
    std::shared_ptr<CameraBlock> block;
    bool joined = false;
};

// Drops the blocks without an aligned camera, orders the rest by camera count (largest first,
// equal counts in their order), prints "N blocks: c1 c2 ...", and joins them as described above:
// block i is carried by inverse(M_0) x M_i, M the chunk transform matrices. `base` (the progress
// reached) becomes 95 / blocks and moves half way to 100 for each join. `blocks` is consumed.
// Fails: a null block when no block has an aligned camera.
FinalBlock joinFinalBlocks(BlockList& blocks, const BlockJoin& join, double& base);

}  // namespace orb::internal
