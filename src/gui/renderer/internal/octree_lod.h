#pragma once

// The screen-space level of detail of the octree renderers (dense clouds, tiled models): which
// nodes a frame draws and which it wants loaded.
//
// From the root, depth first, children in slot order (slot bit 0 the upper half in x, bit 1 in
// y, bit 2 in z): a node whose box is outside the view is skipped with its subtree; otherwise it
// is wanted; a node not loaded is skipped with its subtree; a loaded node whose box covers more
// than `refineArea` square pixels and has children wants all of them and is replaced by them when
// every one is loaded, else drawn itself; a smaller node, or a leaf, is drawn.
//
// Threads: pure on its inputs; the callbacks run on the calling thread.
// Fails: never. Walks iteratively with a stack bounded by the depth; child numbers outside the
// node table, and nodes met twice (a damaged table), are ignored, so a hostile table cannot
// loop or overflow.

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "dense/storage/render_view.h"
#include "foundation/matrix.h"

namespace orb::internal {

struct LodNode {
    std::int32_t node = 0;
    double lower[3] = {0, 0, 0};
    double upper[3] = {0, 0, 0};
    std::vector<int> path;  // child slots from the root
    double area = 0;        // square pixels its box covers
};

struct LodSelection {
    std::vector<LodNode> drawn;     // in traversal order
    std::set<std::int32_t> wanted;  // nodes to keep or load
};

struct LodTree {
    std::int32_t nodeCount = 0;
    double rootLower[3] = {0, 0, 0};
    double rootUpper[3] = {0, 0, 0};
    // Child `slot` of `node`, -1 for none.
    std::function<std::int32_t(std::int32_t node, int slot)> child;
    // Whether the node's data is in memory now.
    std::function<bool(std::int32_t node)> loaded;
    // Children halve their parent along x and y only (a tiled model's flat levels).
    bool flatLevels = false;
};

LodSelection selectLevelOfDetail(const LodTree& tree, const RenderView& view, const Matrix4x4& w,
                                 double refineArea);

}  // namespace orb::internal
