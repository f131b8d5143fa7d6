#pragma once

// A tree of axis-aligned boxes over the x-y positions of points, answering which points lie in a
// rectangle: the ground classification asks this for every grid cell and every surface triangle.
//
// The tree does not hold the points, only a permutation of their indices in which the points of
// every node are contiguous. Every node holds the exact box of its own points (not the half of
// its parent that it was split into). A node splits at the middle of its box's longer side
// (y when strictly taller than wide, else x): child 0 takes the points below the split value,
// child 1 those at or above it. A node stays a leaf at depth 64 or with 16 points or fewer (the
// values the classification passes), and also when all its points fall on one side, so points
// sharing one x-y position are never split however many there are.
//
// Owns: its nodes and the index permutation.
// Threads: build() on one thread; afterwards any number of threads may query at once.
// Fails: build() throws std::length_error for more points than 32-bit indices can number and
// std::bad_alloc when memory runs out, leaving the tree empty.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/vector.h"

namespace orb {

class PlanarPointTree {
  public:
    struct Node {
        // Exact box of the node's points; an empty node keeps +3.4028235e38 as minima and
        // -3.4028235e38 as maxima.
        float minx = 3.4028235e38f;
        float miny = 3.4028235e38f;
        float maxx = -3.4028235e38f;
        float maxy = -3.4028235e38f;
        // The node's entries are index[first] ... index[first + count - 1].
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        // Empty (a leaf) or exactly two: below and at-or-above the split value.
        std::vector<Node> children;

        // Whether the closed rectangle meets the node's box; touching along an edge counts.
        bool meets(float x0, float y0, float x1, float y1) const {
            return !(x0 > maxx || minx > x1 || y0 > maxy || miny > y1);
        }
    };

    // Replaces the content by a tree over xy (point i at xy[i]). Nodes stay leaves at
    // depth >= maxDepth or with count <= leafSize. Builds from an explicit stack, no recursion.
    void build(const std::vector<vector2<float>>& xy, std::size_t leafSize, int maxDepth);

    // Calls fn(pointIndex) for every entry of every leaf whose box meets the closed rectangle
    // [x0, x1] x [y0, y1]. The caller tests each point itself: a leaf box may reach beyond the
    // rectangle. Order: nodes come off a stack on which child 0 is pushed before child 1, so
    // child 1's subtree is visited first; a leaf yields its entries in stored order. Callers that
    // keep the first of equal candidates rely on this order.
    template <class Fn>
    void forEachInRect(float x0, float y0, float x1, float y1, Fn&& fn) const {
        std::vector<const Node*> stack;
        stack.push_back(&root_);
        while (!stack.empty()) {
            const Node* node = stack.back();
            stack.pop_back();
            if (!node->meets(x0, y0, x1, y1)) {
                continue;
            }
            if (!node->children.empty()) {
                stack.push_back(&node->children[0]);
                stack.push_back(&node->children[1]);
                continue;
            }
            for (std::uint64_t k = 0; k < node->count; ++k) {
                fn(index_[node->first + k]);
            }
        }
    }

    const Node& root() const { return root_; }
    // The permutation of point indices; node ranges index it.
    const std::vector<std::uint32_t>& index() const { return index_; }

  private:
    Node root_;
    std::vector<std::uint32_t> index_;
};

}  // namespace orb
