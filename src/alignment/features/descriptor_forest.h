#pragma once

// Randomized kd-forests over a block of descriptor vectors (RandomizedDescriptorForest): the
// approximate two-nearest-neighbour search of pair matching.
//
// Borrows: the descriptor block. Threads: a forest is built once (its trees in parallel on the
// worker pool); then any number of threads may search it, each with its own queue and marks.
// Fails: false or an empty forest for unusable input; std::bad_alloc; std::runtime_error from a
// search of a damaged forest.

#include <cstdint>
#include <vector>

#include "alignment/features/descriptor_tree.h"

namespace orb {

// One node of a randomized forest (16 bytes).
struct ForestNode {
    int32_t dimensionOrPoint = 0;  // split dimension at an inner node, point number at a leaf
    float splitValue = 0.0f;
    int32_t left = -1;  // node index of the left child, -1 at a leaf
    int32_t right = -1;
};

// The seed of forests built without an explicit one.
inline constexpr uint64_t kDefaultForestSeed = 0x5eed'f0e5'7ULL;

// Several randomized kd-trees over one descriptor block (see descriptor_tree.h for the block, the
// result and the distance forms). Each tree shuffles the vectors and splits every node at the
// mean of a dimension drawn among the five of largest spread (measured on at most 100 vectors).
// All trees are searched through one queue and one budget; a vector reached through several trees
// is compared once. Every tree draws from its own generator seeded by (seed, tree number), so a
// forest is the same for a given seed whatever the thread count.
// Borrows: the descriptor block. Threads: build once; then any number of threads may search at
// once, each with its own BranchQueue and visit marks.
class RandomizedDescriptorForest {
  public:
    RandomizedDescriptorForest() = default;

    // Sizes the forest for treeCount trees over the block (2 x pointCount node slots per tree).
    // Fails: throws std::bad_alloc.
    void allocate(const float* data, int dimension, int pointCount, int treeCount);
    // Builds tree t from the generator seeded by (seed, t).
    void buildTree(int t, uint64_t seed);
    // Empties the forest, then allocates it when the arguments allow a build, so that its trees
    // can be built one by one with buildTree (by a caller that runs the trees of several forests
    // in one parallel loop). Fails: false, leaving the forest empty (a search then finds nothing),
    // for a null block, dimension <= 0, pointCount <= 0, treeCount <= 0 or more node slots than
    // int32 numbers; throws std::bad_alloc.
    [[nodiscard]] bool prepare(const float* data, int dimension, int pointCount, int treeCount);
    // prepare, then every tree (in parallel). A tree depends only on the block, the seed and its
    // number, so the forest is the same whichever thread builds which tree. Fails: as prepare.
    [[nodiscard]] bool build(const float* data, int dimension, int pointCount, int treeCount,
                             uint64_t seed = kDefaultForestSeed);

    // The two vectors nearest to `query` comparing at most `checks` distinct vectors. `marks`
    // holds at least pointCount ints owned by the caller; `stamp` is non-zero and different for
    // every query run with the same marks (marks are never cleared in between). Returns the
    // number found (0, 1 or 2); 0 for an empty forest or checks <= 0; -1 for a null argument.
    // Fails: throws std::runtime_error "Out of bounds node index", "Out of bounds dimension
    // index" or "Out of bounds point index" when the forest refers outside itself.
    // The branches wait in blocks that a pop scans for the least bound (see the .cpp); where two
    // of one bound would meet, the query is searched again by findTwoNearestByHeap, whose result
    // it then takes, so the two agree to the bit (marks included). The scans have a plain form,
    // taken while the vector paths are disabled (setDescriptorVectorPathsEnabled). Threads: also
    // keeps scratch of its own per thread. Fails: also std::bad_alloc when that scratch cannot
    // grow.
    int findTwoNearest(const float* query, int32_t indices[2], float distances[2], int32_t checks,
                       BranchQueue* queue, int32_t* marks, int32_t stamp) const;
    // The same search with the branches in `queue` (a binary heap): the form findTwoNearest must
    // agree with, kept for the queries it hands over and for the tests that compare the two.
    int findTwoNearestByHeap(const float* query, int32_t indices[2], float distances[2],
                             int32_t checks, BranchQueue* queue, int32_t* marks,
                             int32_t stamp) const;

    int treeCount() const { return static_cast<int>(treeBase_.size()); }
    int pointCount() const { return pointCount_; }
    int dimension() const { return dimension_; }
    const std::vector<ForestNode>& nodes() const { return nodes_; }
    std::vector<ForestNode>& mutableNodes() { return nodes_; }
    const std::vector<int32_t>& treeNodeCount() const { return treeNodeCount_; }

  private:
    const float* data_ = nullptr;  // Borrows: the descriptor block
    int32_t pointCount_ = 0;
    int32_t dimension_ = 0;
    std::vector<ForestNode> nodes_;
    std::vector<int32_t> treeBase_;
    std::vector<int32_t> treeNodeCount_;
};

}  // namespace orb
