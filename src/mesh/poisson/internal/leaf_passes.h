#pragma once

// Parallel passes of the extraction over the leaves of one slab.

#include <algorithm>
#include <iterator>
#include <vector>

#include "foundation/parallel_for.h"
#include "mesh/poisson/octree.h"

namespace orb::internal {

// Runs collect(key, leaf, out) for the leaves among the depth-d nodes [first, first + count) in
// static contiguous chunks (one neighbourhood key and one output list per chunk) and returns the
// lists joined in chunk order: the items of a one-thread run, in its order, at every thread count.
// Fails: rethrows what collect throws, after the loop.
template <class Item, class Collect>
std::vector<Item> collectLeaves(const Octree& tree, int depth, int first, int count,
                                Collect&& collect) {
    if (count <= 0) {
        return {};
    }
    const int threads = std::max(tree.threads, 1);
    std::vector<std::vector<Item>> parts(static_cast<size_t>(threads));
    parallelParts(static_cast<size_t>(count), threads, [&](size_t part, size_t begin, size_t end) {
        ReadOnlyNeighbourKey key;
        key.setDepth(depth);
        for (size_t i = begin; i < end; ++i) {
            const OctNode& node = *tree.levelIndex.nodes[static_cast<size_t>(first) + i];
            if (node.children == nullptr) {
                collect(key, node, parts[part]);
            }
        }
    });
    std::vector<Item> joined;
    for (auto& part : parts) {
        joined.insert(joined.end(), std::make_move_iterator(part.begin()),
                      std::make_move_iterator(part.end()));
    }
    return joined;
}

}  // namespace orb::internal
