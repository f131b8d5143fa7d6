#include "mesh/kernels/kd_tree.h"

#include <algorithm>
#include <cfloat>
#include <limits>
#include <numeric>

namespace orb {

namespace {

// Enough for the queue of most queries, so that it is allocated once.
constexpr std::size_t kQueueReserve = 64;

float squaredDistance(const vector3<float>& a, const vector3<float>& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

float axisDistance2(float q, float lo, float hi) {
    if (q < lo) {
        return (q - lo) * (q - lo);
    }
    if (q > hi) {
        return (q - hi) * (q - hi);
    }
    return 0.0f;
}

// The axis of the largest extent; ties keep the earlier axis.
int splitAxis(const KdNode& node) {
    const vector3<float> extent = node.boxMax - node.boxMin;
    int axis = 0;
    if (extent.y > extent.x) {
        axis = 1;
    }
    if (extent.z > extent[axis]) {
        axis = 2;
    }
    return axis;
}

}  // namespace

void KdNode::setRange(const std::vector<vector3<float>>& points,
                      const std::vector<std::uint32_t>& permutation, std::uint64_t first_,
                      std::uint64_t count_) {
    first = first_;
    count = count_;
    children.clear();
    children.shrink_to_fit();
    boxMin = {FLT_MAX, FLT_MAX, FLT_MAX};
    boxMax = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (std::uint64_t i = first; i < first + count; ++i) {
        const vector3<float>& p = points[permutation[i]];
        for (int a = 0; a < 3; ++a) {
            boxMin[a] = std::min(boxMin[a], p[a]);
            boxMax[a] = std::max(boxMax[a], p[a]);
        }
    }
}

float KdNode::boxDistance2(const vector3<float>& q) const {
    return axisDistance2(q.x, boxMin.x, boxMax.x) + axisDistance2(q.y, boxMin.y, boxMax.y) +
           axisDistance2(q.z, boxMin.z, boxMax.z);
}

KdTree::KdTree() {
    root_.setRange({}, permutation_, 0, 0);
}

bool KdTree::build(const std::vector<vector3<float>>& points, std::size_t leafSize, int maxDepth) {
    permutation_.clear();
    root_.setRange(points, permutation_, 0, 0);
    // Indices are 32-bit; a larger cloud would be numbered wrongly, so it gets no tree at all.
    if (points.size() > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    permutation_.resize(points.size());
    std::iota(permutation_.begin(), permutation_.end(), std::uint32_t{0});
    root_.setRange(points, permutation_, 0, points.size());

    std::vector<std::pair<KdNode*, int>> stack{{&root_, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth >= maxDepth || node->count <= leafSize) {
            continue;
        }
        const int axis = splitAxis(*node);
        const float value = (node->boxMin[axis] + node->boxMax[axis]) * 0.5f;
        const std::uint64_t end = node->first + node->count;
        const std::uint64_t split = partition(points, node->first, end, axis, value);
        if (split == node->first || split == end) {
            continue;
        }
        node->children.resize(2);
        node->children[0].setRange(points, permutation_, node->first, split - node->first);
        node->children[1].setRange(points, permutation_, split, end - split);
        if (depth + 1 < maxDepth) {
            for (KdNode& child : node->children) {
                if (child.count > leafSize) {
                    stack.emplace_back(&child, depth + 1);
                }
            }
        }
    }
    return true;
}

std::uint64_t KdTree::partition(const std::vector<vector3<float>>& points, std::uint64_t first,
                                std::uint64_t end, int axis, float value) {
    std::uint64_t left = first;
    std::uint64_t right = end;
    for (;;) {
        while (left < right && points[permutation_[left]][axis] < value) {
            ++left;
        }
        while (left < right && !(points[permutation_[right - 1]][axis] < value)) {
            --right;
        }
        if (left >= right) {
            return left;
        }
        std::swap(permutation_[left], permutation_[right - 1]);
        ++left;
        --right;
    }
}

void KdTree::nearestNeighbours(const std::vector<vector3<float>>& points,
                               const vector3<float>& query, std::vector<Neighbour>& result,
                               std::size_t k) const {
    result.clear();
    if (k == 0) {
        return;  // nothing to keep, and no farthest kept pair to bound the search by
    }
    // Nodes waiting, keyed by their negated squared box distance: the closest box on top.
    using Queued = std::pair<float, const KdNode*>;
    std::vector<Queued> queue;
    queue.reserve(kQueueReserve);
    queue.emplace_back(0.0f, &root_);
    auto enqueue = [&queue](float distance2, const KdNode* node) {
        queue.emplace_back(-distance2, node);
        std::push_heap(queue.begin(), queue.end());
    };
    while (!queue.empty()) {
        const float bound = result.size() < k ? FLT_MAX : result.front().first;
        std::pop_heap(queue.begin(), queue.end());
        const KdNode* node = queue.back().second;
        // Queued children carry their box distance in the key; the root is measured here.
        float distance2 = node == &root_ ? root_.boxDistance2(query) : -queue.back().first;
        queue.pop_back();
        if (distance2 > bound) {
            continue;
        }
        // A child exactly at the bound is still queued: it may hold a point at the distance of the
        // farthest kept one but with a smaller index, which must win the last place.
        while (!node->children.empty()) {
            const KdNode* c0 = &node->children[0];
            const KdNode* c1 = &node->children[1];
            const float d0 = c0->boxDistance2(query);
            const float d1 = c1->boxDistance2(query);
            if (d1 <= d0) {
                if (d0 <= bound) {
                    enqueue(d0, c0);
                }
                node = c1;
                distance2 = d1;
            } else {
                if (d1 <= bound) {
                    enqueue(d1, c1);
                }
                node = c0;
                distance2 = d0;
            }
        }
        if (node->count == 0 || distance2 > bound) {
            continue;
        }
        for (std::uint64_t i = node->first; i < node->first + node->count; ++i) {
            const std::uint32_t index = permutation_[i];
            const Neighbour candidate{squaredDistance(points[index], query), index};
            if (result.size() < k) {
                result.push_back(candidate);
                std::push_heap(result.begin(), result.end());
            } else if (candidate < result.front()) {
                // Pushing and then popping the largest: the same pairs stay, with less work.
                std::pop_heap(result.begin(), result.end());
                result.back() = candidate;
                std::push_heap(result.begin(), result.end());
            }
        }
    }
}

}  // namespace orb
