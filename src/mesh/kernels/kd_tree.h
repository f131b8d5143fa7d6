#pragma once

// A kd-tree over 3D float points for k-nearest-neighbour queries, as the dense-cloud builder and
// the point-spacing estimate of the elevation code use it (leaf size 16, depth limit 64).
//
// The same vector of points is passed to build() and to every query and must not change in
// between. Points are numbered by their position in it (unsigned 32-bit).
// Nodes split at the centre of their box on its longest axis; a node whose points cannot be
// split (all on one side of that centre, e.g. all equal) stays a leaf whatever its size.
//
// Queries read a copy of the points kept in tree order, so that a leaf's points lie side by side
// in memory: the tree holds 16 bytes per point (the copy and the permutation) plus about 40 bytes
// per node (a node per 5 to 10 points at leaf size 16). The KdNode form of the tree (root()) is
// made on its first call, for the callers that walk the tree themselves.
//
// Owns: its nodes, the permutation and the copy of the points. Borrows: the points, for the
// duration of each call.
// Threads: nearestNeighbours() and root() only read (root() makes its nodes once, safely), so any
// number of threads may query one tree at once, each with its own result vector; build() must not
// run concurrently with queries. build() splits the tree's lower levels on the worker pool
// (loopThreads()); the tree is the same at every thread count.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/vector.h"

namespace orb {

// A node: the box of its points, its range [first, first + count) of the permutation and either
// no or exactly two children, which split that range into two consecutive parts.
struct KdNode {
    // The box of the node's points; an empty node has minimum (FLT_MAX, ...) and maximum
    // (-FLT_MAX, ...).
    vector3<float> boxMin;
    vector3<float> boxMax;
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    std::vector<KdNode> children;

    // Sets the range, releases the children and recomputes the box from the points whose indices
    // stand at positions [first, first + count) of `permutation`.
    void setRange(const std::vector<vector3<float>>& points,
                  const std::vector<std::uint32_t>& permutation, std::uint64_t first,
                  std::uint64_t count);

    // The squared distance from q to the box (0 inside), in floats.
    float boxDistance2(const vector3<float>& q) const;
};

class KdTree {
  public:
    // A neighbour found by a query: squared distance, point index. Ordered as a pair, distance
    // first.
    using Neighbour = std::pair<float, std::uint32_t>;

    // An empty tree (no points): queries find nothing.
    KdTree();

    // Replaces the tree by one over all points. A node stays a leaf at depth >= maxDepth or with
    // at most leafSize points. Builds from explicit stacks, without recursion.
    // Fails: false, leaving an empty tree, when there are more points than 32-bit indices can
    // number (2^32 - 1 at most); std::bad_alloc passes through, leaving an empty tree.
    [[nodiscard]] bool build(const std::vector<vector3<float>>& points, std::size_t leafSize,
                             int maxDepth);

    // The min(k, point count) points nearest to `query`, into `result` (emptied first) arranged
    // as a max-heap in pair order (std::push_heap order), so the farthest kept is at the front and
    // callers take them out with std::pop_heap. Of two points at the same distance competing for
    // the last place, the one with the smaller index stays. k = 0 gives an empty result. A
    // squared distance beyond the float range is infinity and still takes a place when fewer
    // points are nearer. `points` must be the vector the tree was built over (the query reads the
    // tree's copy of it).
    void nearestNeighbours(const std::vector<vector3<float>>& points, const vector3<float>& query,
                           std::vector<Neighbour>& result, std::size_t k) const;

    // Reorders permutation positions [first, end) (and the tree's copy of the points with them)
    // so that the points whose coordinate on `axis` (0 x, 1 y, 2 z) is below `value` come first;
    // returns the position of the first point that is not below. A building step: the nodes no
    // longer describe the permutation afterwards.
    std::uint64_t partition(const std::vector<vector3<float>>& points, std::uint64_t first,
                            std::uint64_t end, int axis, float value);

    // The tree as KdNode records, made from the search nodes on the first call.
    const KdNode& root() const;
    // Positions of the points in tree order; node ranges index it.
    const std::vector<std::uint32_t>& permutation() const { return permutation_; }

  private:
    // A node of the search layout: the box of its points, its range of the permutation and the
    // position in nodes_ of its first child (the second follows it), 0 for a leaf (the root is
    // nobody's child).
    struct SearchNode {
        float lo[3];
        float hi[3];
        std::uint32_t first;
        std::uint32_t count;
        std::uint64_t child;
    };
    struct NodeView;  // root() and the flag that makes it once
    class Builder;
    // build() on an empty tree, for a cloud that 32-bit indices can number.
    void buildNodes(const std::vector<vector3<float>>& points, std::size_t leafSize, int maxDepth);
    // Moves a subtree's nodes (its root first, already in nodes_ at `root`) to the end of nodes_.
    void appendSubtree(std::uint64_t root, std::vector<SearchNode>& subtree);
    template <class Keep>
    void search(const vector3<float>& query, Keep& keep) const;

    std::vector<SearchNode> nodes_;        // nodes_[0] is the root
    std::vector<vector3<float>> ordered_;  // ordered_[i] is points[permutation_[i]]
    std::vector<std::uint32_t> permutation_;
    int depth_ = 0;                   // of the deepest node
    std::shared_ptr<NodeView> view_;  // shared by copies, replaced (not changed) by build()
};

}  // namespace orb
