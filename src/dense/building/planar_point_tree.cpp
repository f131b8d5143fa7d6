/*
 * Builds the box tree by repeatedly reordering one index array in place, so a node is just a range
 * of that array plus the box of its points. Each split partitions the node's own range, which
 * leaves the ranges of other pending nodes untouched. Boxes are computed right after the
 * partition, because the next split of a child takes its axis and value from them.
 */
#include "dense/building/planar_point_tree.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace orb {
namespace {

// Starts from an inverted box, so the first point sets both ends and an empty range stays
// inverted.
void computeBox(PlanarPointTree::Node& node, const std::vector<vector2<float>>& xy,
                const std::vector<std::uint32_t>& index) {
    node.minx = node.miny = 3.4028235e38f;
    node.maxx = node.maxy = -3.4028235e38f;
    for (std::uint64_t k = node.first; k < node.first + node.count; ++k) {
        const vector2<float>& p = xy[index[k]];
        node.minx = std::min(node.minx, p.x);
        node.miny = std::min(node.miny, p.y);
        node.maxx = std::max(node.maxx, p.x);
        node.maxy = std::max(node.maxy, p.y);
    }
}

// Moves the entries of [first, end) whose coordinate is below `value` to the front, scanning from
// both ends; returns the position of the first entry at or above it.
std::uint64_t partition(const std::vector<vector2<float>>& xy, std::vector<std::uint32_t>& index,
                        std::uint64_t first, std::uint64_t end, int axis, float value) {
    // Throughout, entries before i are below the value and entries from j on are not; the unsorted
    // rest lies between them.
    std::uint64_t i = first;
    std::uint64_t j = end;
    while (true) {
        while (i < j && xy[index[i]][axis] < value) {
            ++i;
        }
        while (i < j && !(xy[index[j - 1]][axis] < value)) {
            --j;
        }
        if (i >= j) {
            return i;
        }
        std::swap(index[i], index[j - 1]);
        ++i;
        --j;
    }
}

}  // namespace

void PlanarPointTree::build(const std::vector<vector2<float>>& xy, std::size_t leafSize,
                            int maxDepth) {
    // Cleared before the size check, so a length_error leaves an empty tree and not the previous
    // one.
    root_ = Node{};
    index_.clear();
    if (xy.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("Index overflow");
    }
    index_.resize(xy.size());
    for (std::size_t i = 0; i < xy.size(); ++i) {
        index_[i] = static_cast<std::uint32_t>(i);
    }
    root_.first = 0;
    root_.count = xy.size();
    computeBox(root_, xy, index_);

    std::vector<std::pair<Node*, int>> stack;
    stack.emplace_back(&root_, 0);
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth >= maxDepth || node->count <= leafSize) {
            continue;
        }
        const int axis = (node->maxy - node->miny) > (node->maxx - node->minx) ? 1 : 0;
        const float value =
            axis == 1 ? (node->miny + node->maxy) * 0.5f : (node->minx + node->maxx) * 0.5f;
        const std::uint64_t end = node->first + node->count;
        const std::uint64_t j = partition(xy, index_, node->first, end, axis, value);
        // All points fell on one side, so a split would repeat the same range. For equal positions
        // the split value is the coordinate itself and nothing lies below it.
        if (j == node->first || j == end) {
            continue;
        }
        // Sized once and not resized again during the build, so the child pointers put on the
        // stack stay valid.
        node->children.resize(2);
        Node& lower = node->children[0];
        Node& upper = node->children[1];
        lower.first = node->first;
        lower.count = j - node->first;
        upper.first = j;
        upper.count = end - j;
        computeBox(lower, xy, index_);
        computeBox(upper, xy, index_);
        if (depth + 1 < maxDepth) {
            if (lower.count > leafSize) {
                stack.emplace_back(&lower, depth + 1);
            }
            if (upper.count > leafSize) {
                stack.emplace_back(&upper, depth + 1);
            }
        }
    }
}

}  // namespace orb
