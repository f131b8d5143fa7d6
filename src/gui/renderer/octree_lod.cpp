/*
 * Walks the tree from its root with an explicit stack and splits its nodes into two results. Nodes
 * whose box is in view go into wanted, loaded or not, and the loaded ones are then either drawn or
 * replaced by their children. A parent is drawn until all its usable children are loaded, so
 * refining leaves no holes. Boxes are not read from the tree but halved on the way down.
 */
#include "gui/renderer/internal/octree_lod.h"

#include "gui/renderer/view_geometry.h"

namespace orb::internal {

namespace {

// Bit a of slot picks the upper half on axis a. In a box from 0 to 8 on each axis, slot 5 (binary
// 101) gives x 4..8, y 0..4, z 4..8; with flat set, z stays 0..8.
void childBox(const double lower[3], const double upper[3], int slot, bool flat,
              double childLower[3], double childUpper[3]) {
    for (int a = 0; a < 3; ++a) {
        if (flat && a == 2) {
            childLower[a] = lower[a];
            childUpper[a] = upper[a];
            continue;
        }
        const double mid = (lower[a] + upper[a]) / 2;
        const bool high = (slot >> a) & 1;
        childLower[a] = high ? mid : lower[a];
        childUpper[a] = high ? upper[a] : mid;
    }
}

}  // namespace

LodSelection selectLevelOfDetail(const LodTree& tree, const RenderView& view, const Matrix4x4& w,
                                 double refineArea) {
    LodSelection result;
    if (tree.nodeCount <= 0) {
        return result;
    }
    std::vector<char> seen(static_cast<std::size_t>(tree.nodeCount), 0);
    std::vector<LodNode> stack;
    LodNode root;
    root.node = 0;
    for (int a = 0; a < 3; ++a) {
        root.lower[a] = tree.rootLower[a];
        root.upper[a] = tree.rootUpper[a];
    }
    stack.push_back(root);
    auto valid = [&](std::int32_t n) { return n >= 0 && n < tree.nodeCount; };
    while (!stack.empty()) {
        LodNode item = std::move(stack.back());
        stack.pop_back();
        // A child listed twice is pushed twice; the second copy is dropped here. Together with the
        // test on children below, this also ends the walk when links form a cycle.
        if (seen[static_cast<std::size_t>(item.node)]) {
            continue;
        }
        seen[static_cast<std::size_t>(item.node)] = 1;
        if (!isBoxVisible(view, w, item.lower, item.upper)) {
            continue;
        }
        result.wanted.insert(item.node);
        item.area = projectedBoxArea(view, w, item.lower, item.upper);
        if (!tree.loaded(item.node)) {
            continue;
        }
        std::int32_t children[8];
        bool hasChild = false;
        for (int s = 0; s < 8; ++s) {
            children[s] = tree.child(item.node, s);
            if (!valid(children[s]) || seen[static_cast<std::size_t>(children[s])]) {
                children[s] = -1;
            }
            hasChild = hasChild || children[s] >= 0;
        }
        if (item.area > refineArea && hasChild) {
            bool allLoaded = true;
            for (const std::int32_t c : children) {
                if (c >= 0) {
                    // Wanted even when out of view, since one unloaded child is enough to keep the
                    // parent drawn.
                    result.wanted.insert(c);
                    allLoaded = tree.loaded(c) && allLoaded;  // every child looked up
                }
            }
            if (allLoaded) {
                // Pushed in reverse so that slot 0 is taken first.
                for (int s = 7; s >= 0; --s) {
                    if (children[s] < 0) {
                        continue;
                    }
                    LodNode c;
                    c.node = children[s];
                    childBox(item.lower, item.upper, s, tree.flatLevels, c.lower, c.upper);
                    c.path = item.path;
                    c.path.push_back(s);
                    stack.push_back(std::move(c));
                }
                continue;
            }
        }
        result.drawn.push_back(std::move(item));
    }
    return result;
}

}  // namespace orb::internal
