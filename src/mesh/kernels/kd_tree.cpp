#include "mesh/kernels/kd_tree.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <limits>
#include <mutex>
#include <numeric>

#include "foundation/parallel_for.h"

namespace orb {

namespace {

// Nodes of at most this many points are split on the worker pool, each subtree on its own; the
// nodes above them are split on the calling thread. A fixed size, so that the same nodes are
// handed out at every thread count.
constexpr std::size_t kSubtreePoints = std::size_t{1} << 15;
// Subtrees built at once, before they join the node list.
constexpr std::size_t kSubtreeBatch = 64;

// Queries for up to this many neighbours keep them in a sorted array on the stack; more go into a
// heap in the result vector.
constexpr std::size_t kSortedNeighbours = 32;

// Far children waiting in a query: one per level of the tree at most, so this many cover the
// trees of depth limit 64 without an allocation.
constexpr int kStackDepth = 65;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The axis of the largest extent; ties keep the earlier axis.
int splitAxisOfBounds(const float lo[3], const float hi[3]) {
    int axis = 0;
    if (hi[1] - lo[1] > hi[0] - lo[0]) {
        axis = 1;
    }
    if (hi[2] - lo[2] > hi[axis] - lo[axis]) {
        axis = 2;
    }
    return axis;
}

// The squared distance from q to the box [lo, hi] (0 inside): on each axis at most one of lo - q
// and q - hi is positive, so no branch is needed. Never more than the squared distance of a point
// of the box computed as the leaf scan computes it, term by term in the same order, so pruning by
// it loses no point.
float boxDistance2(const float lo[3], const float hi[3], const vector3<float>& q) {
    const float dx = std::max(std::max(lo[0] - q.x, q.x - hi[0]), 0.0f);
    const float dy = std::max(std::max(lo[1] - q.y, q.y - hi[1]), 0.0f);
    const float dz = std::max(std::max(lo[2] - q.z, q.z - hi[2]), 0.0f);
    return dx * dx + dy * dy + dz * dz;
}

// The two-cursor partition of positions [first, end) by the coordinate below(i) tells about:
// swap(i, j) exchanges two positions, and placed(i, low) is told once of every position whose
// side is settled (low: below the value), so that the boxes of both sides come with the same
// pass.
template <class Below, class Swap, class Placed>
std::uint64_t partitionPositions(std::uint64_t first, std::uint64_t end, const Below& below,
                                 const Swap& swap, const Placed& placed) {
    std::uint64_t left = first;
    std::uint64_t right = end;
    for (;;) {
        while (left < right && below(left)) {
            placed(left, true);
            ++left;
        }
        while (left < right && !below(right - 1)) {
            placed(right - 1, false);
            --right;
        }
        if (left >= right) {
            return left;
        }
        swap(left, right - 1);
        placed(left, true);
        placed(right - 1, false);
        ++left;
        --right;
    }
}

// Neighbours kept as (squared distance bits, index) keys in ascending order: distances are not
// negative, so their bit patterns order as the floats do and one integer comparison orders a
// pair.
class SortedKeep {
  public:
    explicit SortedKeep(std::size_t k) : k_(k) {}

    float bound() const { return bound_; }

    void offer(float distance2, std::uint32_t index) {
        const std::uint64_t key =
            (std::uint64_t{std::bit_cast<std::uint32_t>(distance2)} << 32) | index;
        std::size_t j = size_;
        if (size_ < k_) {
            ++size_;
        } else if (key < keys_[k_ - 1]) {
            j = k_ - 1;
        } else {
            return;
        }
        while (j > 0 && keys_[j - 1] > key) {
            keys_[j] = keys_[j - 1];
            --j;
        }
        keys_[j] = key;
        if (size_ == k_) {
            bound_ = std::bit_cast<float>(static_cast<std::uint32_t>(keys_[k_ - 1] >> 32));
        }
    }

    // Descending order is a max-heap in pair order.
    void store(std::vector<KdTree::Neighbour>& result) const {
        result.resize(size_);
        for (std::size_t i = 0; i < size_; ++i) {
            const std::uint64_t key = keys_[size_ - 1 - i];
            result[i] = {std::bit_cast<float>(static_cast<std::uint32_t>(key >> 32)),
                         static_cast<std::uint32_t>(key)};
        }
    }

  private:
    std::size_t k_;
    std::size_t size_ = 0;
    float bound_ = kInfinity;
    std::uint64_t keys_[kSortedNeighbours];
};

// Neighbours kept as a max-heap in the result vector, for large k.
class HeapKeep {
  public:
    HeapKeep(std::vector<KdTree::Neighbour>& result, std::size_t k) : result_(result), k_(k) {}

    float bound() const { return result_.size() < k_ ? kInfinity : result_.front().first; }

    void offer(float distance2, std::uint32_t index) {
        const KdTree::Neighbour candidate{distance2, index};
        if (result_.size() < k_) {
            result_.push_back(candidate);
            std::push_heap(result_.begin(), result_.end());
        } else if (candidate < result_.front()) {
            // Pushing and then popping the largest: the same pairs stay, with less work.
            std::pop_heap(result_.begin(), result_.end());
            result_.back() = candidate;
            std::push_heap(result_.begin(), result_.end());
        }
    }

  private:
    std::vector<KdTree::Neighbour>& result_;
    std::size_t k_;
};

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
    const float lo[3] = {boxMin.x, boxMin.y, boxMin.z};
    const float hi[3] = {boxMax.x, boxMax.y, boxMax.z};
    return orb::boxDistance2(lo, hi, q);
}

struct KdTree::NodeView {
    std::once_flag made;
    KdNode root;
};

// Splits nodes of the search layout over the tree's copy of the points and its permutation.
class KdTree::Builder {
  public:
    Builder(KdTree& tree, std::size_t leafSize, int maxDepth)
        : ordered_(tree.ordered_),
          permutation_(tree.permutation_),
          leafSize_(leafSize),
          maxDepth_(maxDepth) {}

    // A node over positions [first, first + count) whose box is still empty.
    static SearchNode emptyNode(std::uint64_t first, std::uint64_t count) {
        return {{FLT_MAX, FLT_MAX, FLT_MAX},
                {-FLT_MAX, -FLT_MAX, -FLT_MAX},
                static_cast<std::uint32_t>(first),
                static_cast<std::uint32_t>(count),
                0};
    }

    static void growBox(SearchNode& node, const vector3<float>& p) {
        node.lo[0] = std::min(node.lo[0], p.x);
        node.lo[1] = std::min(node.lo[1], p.y);
        node.lo[2] = std::min(node.lo[2], p.z);
        node.hi[0] = std::max(node.hi[0], p.x);
        node.hi[1] = std::max(node.hi[1], p.y);
        node.hi[2] = std::max(node.hi[2], p.z);
    }

    // Partitions positions [first, end) at `value` on axis A and grows the boxes of both sides;
    // the axis is a template parameter so that the loops read one coordinate without a branch.
    template <int A>
    std::uint64_t splitOn(std::uint64_t first, std::uint64_t end, float value, SearchNode& low,
                          SearchNode& high) {
        const auto coordinate = [](const vector3<float>& p) {
            if constexpr (A == 0) {
                return p.x;
            } else if constexpr (A == 1) {
                return p.y;
            } else {
                return p.z;
            }
        };
        return partitionPositions(
            first, end, [&](std::uint64_t i) { return coordinate(ordered_[i]) < value; },
            [&](std::uint64_t i, std::uint64_t j) {
                std::swap(ordered_[i], ordered_[j]);
                std::swap(permutation_[i], permutation_[j]);
            },
            [&](std::uint64_t i, bool isLow) { growBox(isLow ? low : high, ordered_[i]); });
    }

    // A leaf over positions [first, first + count) with the box of their points.
    SearchNode leaf(std::uint64_t first, std::uint64_t count) const {
        SearchNode node = emptyNode(first, count);
        for (std::uint64_t i = first; i < first + count; ++i) {
            growBox(node, ordered_[i]);
        }
        return node;
    }

    // Splits nodes[start] (at depth `depth`) and its descendants, children appended to `nodes`.
    // Nodes of at most `handOut` points that would be split are listed in `handedOut` instead
    // (when it is given). Returns the depth of the deepest node made.
    int grow(std::vector<SearchNode>& nodes, std::uint64_t start, int depth, std::size_t handOut,
             std::vector<std::pair<std::uint64_t, int>>* handedOut) {
        int deepest = depth;
        std::vector<std::pair<std::uint64_t, int>> stack;
        if (splits(nodes[start], depth)) {
            stack.emplace_back(start, depth);
        }
        while (!stack.empty()) {
            const auto [index, level] = stack.back();
            stack.pop_back();
            if (handedOut != nullptr && nodes[index].count <= handOut) {
                handedOut->emplace_back(index, level);
                continue;
            }
            const SearchNode node = nodes[index];
            const int axis = splitAxisOfBounds(node.lo, node.hi);
            const float value = (node.lo[axis] + node.hi[axis]) * 0.5f;
            const std::uint64_t end = std::uint64_t{node.first} + node.count;
            SearchNode low = emptyNode(node.first, 0);
            SearchNode high = emptyNode(0, 0);
            const std::uint64_t split = axis == 0   ? splitOn<0>(node.first, end, value, low, high)
                                        : axis == 1 ? splitOn<1>(node.first, end, value, low, high)
                                                    : splitOn<2>(node.first, end, value, low, high);
            if (split == node.first || split == end) {
                continue;
            }
            low.count = static_cast<std::uint32_t>(split - node.first);
            high.first = static_cast<std::uint32_t>(split);
            high.count = static_cast<std::uint32_t>(end - split);
            const std::uint64_t child = nodes.size();
            nodes[index].child = child;
            nodes.push_back(low);
            nodes.push_back(high);
            deepest = std::max(deepest, level + 1);
            for (std::uint64_t c = child; c < child + 2; ++c) {
                if (splits(nodes[c], level + 1)) {
                    stack.emplace_back(c, level + 1);
                }
            }
        }
        return deepest;
    }

  private:
    bool splits(const SearchNode& node, int depth) const {
        return depth < maxDepth_ && node.count > leafSize_;
    }

    std::vector<vector3<float>>& ordered_;
    std::vector<std::uint32_t>& permutation_;
    std::size_t leafSize_;
    int maxDepth_;
};

KdTree::KdTree() : nodes_(1), view_(std::make_shared<NodeView>()) {
    nodes_[0] = {{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}, 0, 0, 0};
}

bool KdTree::build(const std::vector<vector3<float>>& points, std::size_t leafSize, int maxDepth) {
    *this = KdTree();
    // Indices are 32-bit; a larger cloud would be numbered wrongly, so it gets no tree at all.
    if (points.size() > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    // Built aside, so that an allocation failure half way leaves this tree empty, not with
    // children that were never made.
    KdTree fresh;
    fresh.buildNodes(points, leafSize, maxDepth);
    *this = std::move(fresh);
    return true;
}

void KdTree::buildNodes(const std::vector<vector3<float>>& points, std::size_t leafSize,
                        int maxDepth) {
    ordered_ = points;
    permutation_.resize(points.size());
    std::iota(permutation_.begin(), permutation_.end(), std::uint32_t{0});
    Builder builder(*this, leafSize, maxDepth);
    nodes_[0] = builder.leaf(0, points.size());

    // The upper levels on this thread, then each subtree below them on the worker pool into its
    // own node list (its root first), appended in the order they were handed out.
    std::vector<std::pair<std::uint64_t, int>> handedOut;
    depth_ = builder.grow(nodes_, 0, 0, kSubtreePoints, &handedOut);
    // In batches, so that few subtrees wait beside the node list at once.
    const int threads = internal::loopThreads();
    std::vector<std::vector<SearchNode>> subtrees;
    std::vector<int> depths;
    std::uint64_t pointsLeft = points.size();
    for (std::size_t b = 0; b < handedOut.size(); b += kSubtreeBatch) {
        const std::size_t m = std::min(kSubtreeBatch, handedOut.size() - b);
        subtrees.assign(m, {});
        depths.assign(m, 0);
        internal::parallelFor(m, 1, threads, [&](std::size_t j) {
            const auto [index, depth] = handedOut[b + j];
            // Leaves hold leafSize / 2 points or more on most clouds: room for that.
            const std::size_t count = nodes_[index].count;
            subtrees[j].reserve(
                std::min(2 * count, 4 * count / std::max<std::size_t>(1, leafSize)) + 1);
            subtrees[j].push_back(nodes_[index]);
            depths[j] = builder.grow(subtrees[j], 0, depth, 0, nullptr);
        });
        std::uint64_t batchPoints = 0;
        std::size_t batchNodes = 0;
        for (std::size_t j = 0; j < m; ++j) {
            depth_ = std::max(depth_, depths[j]);
            batchPoints += nodes_[handedOut[b + j].first].count;
            batchNodes += subtrees[j].size() - 1;
            appendSubtree(handedOut[b + j].first, subtrees[j]);
        }
        pointsLeft -= std::min(pointsLeft, batchPoints);
        if (b == 0 && batchPoints > 0) {
            // The rest will need about as many nodes per point as this batch did.
            nodes_.reserve(nodes_.size() + std::size_t(double(pointsLeft) * 1.05 *
                                                       double(batchNodes) / double(batchPoints)));
        }
    }
}

void KdTree::appendSubtree(std::uint64_t root, std::vector<SearchNode>& subtree) {
    if (subtree.size() > 1) {
        // Position i >= 1 of the subtree's list lands at offset + i - 1.
        const std::uint64_t offset = nodes_.size();
        nodes_[root].child = offset + subtree[0].child - 1;
        for (std::size_t i = 1; i < subtree.size(); ++i) {
            if (subtree[i].child != 0) {
                subtree[i].child += offset - 1;
            }
            nodes_.push_back(subtree[i]);
        }
    }
    std::vector<SearchNode>().swap(subtree);
}

std::uint64_t KdTree::partition(const std::vector<vector3<float>>& points, std::uint64_t first,
                                std::uint64_t end, int axis, float value) {
    const bool copied = ordered_.size() == permutation_.size();
    return partitionPositions(
        first, end, [&](std::uint64_t i) { return points[permutation_[i]][axis] < value; },
        [&](std::uint64_t i, std::uint64_t j) {
            std::swap(permutation_[i], permutation_[j]);
            if (copied) {
                std::swap(ordered_[i], ordered_[j]);
            }
        },
        [](std::uint64_t, bool) {});
}

// Depth first, nearer child first, pruning by the farthest kept neighbour as it shrinks. A node or
// point at exactly that distance is still visited: it may hold a smaller index, which wins the
// tie. Which nodes are visited never changes the result, only how fast it is found.
template <class Keep>
void KdTree::search(const vector3<float>& q, Keep& keep) const {
    struct Pending {
        float distance2;
        std::uint64_t node;
    };
    Pending local[kStackDepth];
    std::vector<Pending> deep;
    Pending* stack = local;
    if (depth_ >= kStackDepth) {
        deep.resize(std::size_t(depth_) + 1);
        stack = deep.data();
    }
    std::size_t pending = 0;
    std::uint64_t index = 0;
    float distance2 = boxDistance2(nodes_[0].lo, nodes_[0].hi, q);
    for (;;) {
        float bound = keep.bound();
        while (distance2 <= bound && nodes_[index].child != 0) {
            const std::uint64_t c = nodes_[index].child;
            const float d0 = boxDistance2(nodes_[c].lo, nodes_[c].hi, q);
            const float d1 = boxDistance2(nodes_[c + 1].lo, nodes_[c + 1].hi, q);
            const bool highFirst = d1 <= d0;
            const float far = highFirst ? d0 : d1;
            if (far <= bound) {
                stack[pending++] = {far, highFirst ? c : c + 1};
            }
            index = highFirst ? c + 1 : c;
            distance2 = highFirst ? d1 : d0;
        }
        if (distance2 <= bound) {
            const SearchNode& leaf = nodes_[index];
            const vector3<float>* p = ordered_.data() + leaf.first;
            for (std::uint32_t i = 0; i < leaf.count; ++i) {
                const float dx = p[i].x - q.x;
                const float dy = p[i].y - q.y;
                const float dz = p[i].z - q.z;
                const float d2 = dx * dx + dy * dy + dz * dz;
                if (!(d2 > bound)) {
                    keep.offer(d2, permutation_[leaf.first + i]);
                    bound = keep.bound();
                }
            }
        }
        if (pending == 0) {
            return;
        }
        --pending;
        index = stack[pending].node;
        distance2 = stack[pending].distance2;
    }
}

void KdTree::nearestNeighbours(const std::vector<vector3<float>>& /*points: the copy is read*/,
                               const vector3<float>& query, std::vector<Neighbour>& result,
                               std::size_t k) const {
    result.clear();
    if (k == 0 || nodes_.empty() || nodes_[0].count == 0) {
        return;  // k = 0: nothing to keep, and no farthest kept pair to bound the search by
    }
    k = std::min<std::size_t>(k, nodes_[0].count);
    if (k <= kSortedNeighbours) {
        SortedKeep keep(k);
        search(query, keep);
        keep.store(result);
    } else {
        HeapKeep keep(result, k);
        search(query, keep);
    }
}

const KdNode& KdTree::root() const {
    static const KdNode none = [] {
        KdNode n;
        n.setRange({}, {}, 0, 0);
        return n;
    }();
    if (view_ == nullptr || nodes_.empty()) {
        return none;  // a moved-from tree
    }
    std::call_once(view_->made, [this] {
        std::vector<std::pair<std::uint64_t, KdNode*>> stack{{0, &view_->root}};
        while (!stack.empty()) {
            const auto [index, node] = stack.back();
            stack.pop_back();
            const SearchNode& s = nodes_[index];
            node->boxMin = {s.lo[0], s.lo[1], s.lo[2]};
            node->boxMax = {s.hi[0], s.hi[1], s.hi[2]};
            node->first = s.first;
            node->count = s.count;
            if (s.child != 0) {
                node->children.resize(2);
                stack.emplace_back(s.child, &node->children[0]);
                stack.emplace_back(s.child + 1, &node->children[1]);
            }
        }
    });
    return view_->root;
}

}  // namespace orb
