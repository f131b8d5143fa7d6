#pragma once

// A kd-tree over splats (points with a normal and a support radius) answering one question fast:
// which splats' balls contain a point. The ball of a splat is centred at its position with radius
// splat radius × the tree's radius scale. Every leaf stores every splat whose ball reaches the
// leaf's box, so a query walks down to the one leaf that holds the point and tests only its splats,
// with no backtracking. The MLS surface (mls_surface.h) runs one query per evaluation.
//
// Conventions: positions and radii are float32 in the caller's frame; all distance tests are in
// float32 and strict (a point exactly on the ball's sphere is outside); a point exactly on a
// splitting plane belongs to the upper child.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/vector.h"

namespace orb {

// One oriented point of the surface to fit; owned by the caller's array.
struct Splat {
    vector3<float> position;
    // Oriented surface normal (expected of unit length).
    vector3<float> normal;
    // Support radius before the tree's radius scale.
    float radius = 0;
};

// One answer of SplatKdTree::query; the MLS surface completes its weight.
struct SplatNeighbour {
    std::int32_t index = 0;  // position of the splat in the array
    vector3<float> position;
    vector3<float> normal;
    float radius = 0;           // the splat's radius, unscaled
    float squaredDistance = 0;  // from the query point to the position
    float weight = 0;           // 0 from the query
};

// Borrows: the splat array given to the constructor; it must outlive the tree and must neither
// change nor be reallocated between build and the last query.
// Owns: all its nodes, in one array, and every leaf's indices and balls, in a few large blocks.
// Threads: build() splits the subtrees below a fixed size on the worker pool (loopThreads()); the
// tree is the same at every thread count. Afterwards any number of threads may query at once,
// each with its own output list; build() must not run concurrently with queries.
// Fails: nothing is reported; allocation failures pass through as std::bad_alloc.
class SplatKdTree {
  public:
    // Nodes stop splitting at this depth and below this many splats.
    static constexpr int kMaxDepth = 48;
    static constexpr int kMinSplitSize = 24;
    // A node whose box is less than this many mean scaled radii across is not split.
    static constexpr double kLeafExtentInRadii = 5.0;

    // A node of the tree, pointing into the tree's arrays (valid until the next build). Inner
    // nodes have exactly two children, the first below the splitting plane and the second at or
    // above it; leaves list the indices of the splats whose balls reach their box, in ascending
    // order (none, and null pointers, when empty).
    struct Node {
        float split = 0;          // inner node: coordinate of the splitting plane
        std::uint8_t flags = 0;   // bits 0-1: split axis (0 x, 1 y, 2 z); bit 2: leaf
        std::uint32_t count = 0;  // leaf: number of indices
        const Node* children = nullptr;
        const std::int32_t* indices = nullptr;
        // Leaf: the balls of `indices` for the query's test, in groups of four entries stored
        // as x[4], y[4], z[4] and squared scaled radius[4] (the last group padded with radius
        // 0, which contains nothing), so that four are tested at once without visiting the
        // splat array.
        const float* balls = nullptr;

        bool isLeaf() const { return (flags & kLeafFlag) != 0; }
        int axis() const { return flags & kAxisMask; }
    };
    static constexpr std::uint8_t kAxisMask = 3;
    static constexpr std::uint8_t kLeafFlag = 4;

    // Refers to `splats` (not copied); no node until build.
    explicit SplatKdTree(const std::vector<Splat>& splats);
    // A temporary array would be gone before the first query.
    explicit SplatKdTree(std::vector<Splat>&&) = delete;
    SplatKdTree(const SplatKdTree&) = delete;
    SplatKdTree& operator=(const SplatKdTree&) = delete;
    ~SplatKdTree();

    // Scale applied to every splat radius to form its ball (default 1; the MLS mesher sets 3).
    // Takes effect at the next build.
    void setRadiusScale(float scale) { radiusScale_ = scale; }
    float radiusScale() const { return radiusScale_; }

    // (Re)builds the tree over the current contents of the array, releasing any earlier nodes.
    // A negative radius or scale acts as its magnitude, as in the query's squared test.
    // Splats whose ball has a non-finite bound (a position or scaled radius that is infinite or
    // NaN) are left out: they would make every box unbounded, and a NaN or infinite position is
    // never inside a query's reach anyway. An empty array gives a root leaf without indices.
    void build();

    // Replaces the contents of `out` with the splats whose scaled balls strictly contain `q`, in
    // the order their leaf stores them, each with weight 0. Empty before the first build and for a
    // point outside the box of all balls. The tree is not changed.
    void query(const vector3<float>& q, std::vector<SplatNeighbour>& out) const;

    // The root, or null before the first build: for inspection.
    const Node* root() const { return nodes_.empty() ? nullptr : nodes_.data(); }

  private:
    class Builder;

    const std::vector<Splat>& splats_;
    float radiusScale_ = 1.0f;
    float builtScale_ = 1.0f;  // the scale the nodes were built with, which queries use
    std::vector<Node> nodes_;  // nodes_[0] is the root; a node's children are side by side
    // The leaves' indices and balls, in blocks that never move: the nodes point into them.
    std::vector<std::unique_ptr<std::int32_t[]>> indexBlocks_;
    std::vector<std::unique_ptr<float[]>> ballBlocks_;
};

}  // namespace orb
