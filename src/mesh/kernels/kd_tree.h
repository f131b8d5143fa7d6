#pragma once

// A kd-tree over 3D float points for k-nearest-neighbour queries, as the dense-cloud builder and
// the point-spacing estimate of the elevation code use it (leaf size 16, depth limit 64).
//
// The tree does not hold the points: the same vector is passed to build() and to every query and
// must not change in between. Points are numbered by their position in it (unsigned 32-bit).
// Nodes split at the centre of their box on its longest axis; a node whose points cannot be
// split (all on one side of that centre, e.g. all equal) stays a leaf whatever its size.
//
// Owns: its nodes and the permutation. Borrows: the points, for the duration of each call.
// Threads: nearestNeighbours() only reads, so any number of threads may query one tree at once,
// each with its own result vector; build() must not run concurrently with queries.

#include <cstddef>
#include <cstdint>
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
    // at most leafSize points. Builds from an explicit stack, without recursion.
    // Fails: false, leaving an empty tree, when there are more points than 32-bit indices can
    // number (2^32 - 1 at most).
    [[nodiscard]] bool build(const std::vector<vector3<float>>& points, std::size_t leafSize,
                             int maxDepth);

    // The min(k, point count) points nearest to `query`, into `result` (emptied first) arranged
    // as a max-heap in pair order (std::push_heap order), so the farthest kept is at the front and
    // callers take them out with std::pop_heap. Of two points at the same distance competing for
    // the last place, the one with the smaller index stays. k = 0 gives an empty result.
    // `points` must be the vector the tree was built over.
    void nearestNeighbours(const std::vector<vector3<float>>& points, const vector3<float>& query,
                           std::vector<Neighbour>& result, std::size_t k) const;

    // Reorders permutation positions [first, end) so that the points whose coordinate on `axis`
    // (0 x, 1 y, 2 z) is below `value` come first; returns the position of the first point that
    // is not below.
    std::uint64_t partition(const std::vector<vector3<float>>& points, std::uint64_t first,
                            std::uint64_t end, int axis, float value);

    const KdNode& root() const { return root_; }
    // Positions of the points in tree order; node ranges index it.
    const std::vector<std::uint32_t>& permutation() const { return permutation_; }

  private:
    KdNode root_;
    std::vector<std::uint32_t> permutation_;
};

}  // namespace orb
