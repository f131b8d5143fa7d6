#include "mesh/kernels/splat_kd_tree.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <utility>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace orb {

namespace {

// Entries of a leaf tested at once.
constexpr std::size_t kBallGroup = 4;

// Squared distance from p to the box, zero inside; float32 as the query's distance.
float squaredDistanceToBox(const vector3<float>& p, const vector3<float>& lo,
                           const vector3<float>& hi) {
    float sum = 0;
    for (int a = 0; a < 3; ++a) {
        float d = 0;
        if (p[a] < lo[a]) {
            d = lo[a] - p[a];
        } else if (p[a] > hi[a]) {
            d = p[a] - hi[a];
        }
        sum += d * d;
    }
    return sum;
}

// The split axis: z when its extent exceeds both others, else y when it exceeds x, else x.
int splitAxisOfExtent(const vector3<float>& extent) {
    if (extent.z > extent.x && extent.z > extent.y) {
        return 2;
    }
    return extent.y > extent.x ? 1 : 0;
}

}  // namespace

SplatKdTree::SplatKdTree(const std::vector<Splat>& splats) : splats_(splats) {}

SplatKdTree::~SplatKdTree() {
    if (root_) {
        freeNodes(*root_);
    }
}

void SplatKdTree::freeNodes(Node& node) {
    if (node.children) {
        freeNodes(node.children[0]);
        freeNodes(node.children[1]);
    }
    node.children.reset();
    node.indices.reset();
    node.balls.reset();
    node.count = 0;
    node.flags = 0;
    node.split = 0;
}

void SplatKdTree::build() {
    if (root_) {
        freeNodes(*root_);
    }
    root_ = std::make_unique<Node>();
    builtScale_ = radiusScale_;
    Box box{{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}};
    std::vector<std::int32_t> list;
    list.reserve(splats_.size());
    for (size_t i = 0; i < splats_.size(); ++i) {
        const Splat& s = splats_[i];
        const float reach = std::fabs(s.radius * builtScale_);
        const vector3<float> lo = s.position - vector3<float>(reach, reach, reach);
        const vector3<float> hi = s.position + vector3<float>(reach, reach, reach);
        bool finite = true;
        for (int a = 0; a < 3; ++a) {
            finite = finite && std::isfinite(lo[a]) && std::isfinite(hi[a]);
        }
        if (!finite) {
            continue;
        }
        list.push_back(static_cast<std::int32_t>(i));
        for (int a = 0; a < 3; ++a) {
            box.min[a] = std::min(box.min[a], lo[a]);
            box.max[a] = std::max(box.max[a], hi[a]);
        }
    }
    buildNode(*root_, list, 0, box);
}

void SplatKdTree::makeLeaf(Node& node, const std::vector<std::int32_t>& list) {
    node.flags = kLeafFlag;
    node.count = static_cast<std::uint32_t>(list.size());
    if (!list.empty()) {
        node.indices = std::make_unique<std::int32_t[]>(list.size());
        std::copy(list.begin(), list.end(), node.indices.get());
        const std::size_t groups = (list.size() + kBallGroup - 1) / kBallGroup;
        node.balls = std::make_unique<float[]>(groups * 4 * kBallGroup);  // zeros
        for (std::size_t k = 0; k < list.size(); ++k) {
            const Splat& s = splats_[static_cast<std::size_t>(list[k])];
            float* group = node.balls.get() + (k / kBallGroup) * 4 * kBallGroup;
            const std::size_t lane = k % kBallGroup;
            const float reach = s.radius * builtScale_;
            group[lane] = s.position.x;
            group[kBallGroup + lane] = s.position.y;
            group[2 * kBallGroup + lane] = s.position.z;
            group[3 * kBallGroup + lane] = reach * reach;
        }
    }
}

void SplatKdTree::buildNode(Node& node, std::vector<std::int32_t>& list, int depth,
                            const Box& box) {
    const size_t count = list.size();
    if (count < static_cast<size_t>(kMinSplitSize)) {
        makeLeaf(node, list);
        return;
    }
    // Magnitudes: the ball tests square the reach, so a negative radius or scale acts as its
    // magnitude there, and a negative mean would never stop the splitting while every node holds
    // as many overlapping balls as before.
    float radiusSum = 0;
    for (std::int32_t i : list) {
        radiusSum += std::fabs(splats_[i].radius);
    }
    const float meanReach = radiusSum * std::fabs(builtScale_) / static_cast<float>(count);
    const vector3<float> extent = box.max - box.min;
    const float largest = std::max(extent.x, std::max(extent.y, extent.z));
    if (kLeafExtentInRadii * meanReach > largest || depth >= kMaxDepth) {
        makeLeaf(node, list);
        return;
    }

    const int axis = splitAxisOfExtent(extent);
    const float split = (box.min[axis] + box.max[axis]) * 0.5f;
    Box low = box;
    Box high = box;
    low.max[axis] = split;
    high.min[axis] = split;

    std::vector<std::int32_t> lowList;
    std::vector<std::int32_t> highList;
    lowList.reserve(count);
    highList.reserve(count);
    for (std::int32_t i : list) {
        const Splat& s = splats_[i];
        const float reach = s.radius * builtScale_;
        const float reach2 = reach * reach;
        if (reach2 > squaredDistanceToBox(s.position, low.min, low.max)) {
            lowList.push_back(i);
        }
        if (reach2 > squaredDistanceToBox(s.position, high.min, high.max)) {
            highList.push_back(i);
        }
    }
    std::vector<std::int32_t>().swap(list);

    node.split = split;
    node.flags = static_cast<std::uint8_t>(axis);
    node.children = std::make_unique<Node[]>(2);
    buildNode(node.children[0], lowList, depth + 1, low);
    buildNode(node.children[1], highList, depth + 1, high);
}

void SplatKdTree::query(const vector3<float>& q, std::vector<SplatNeighbour>& out) const {
    out.clear();
    const Node* node = root_.get();
    if (node == nullptr) {
        return;
    }
    while (!node->isLeaf()) {
        node = &node->children[q[node->axis()] - node->split < 0 ? 0 : 1];
    }
    // Every lane forms (dx dx + dy dy) + dz dz as the plain test would, and the test is the
    // strict reach^2 > d2 (false for NaN), so the answer is the same bit for bit.
    const float* balls = node->balls.get();
    float d2[kBallGroup];
    for (std::uint32_t first = 0; first < node->count; first += kBallGroup) {
        const float* group = balls + static_cast<std::size_t>(first) * 4;
        unsigned inside = 0;
#if defined(__SSE__)
        const __m128 dx = _mm_sub_ps(_mm_set1_ps(q.x), _mm_loadu_ps(group));
        const __m128 dy = _mm_sub_ps(_mm_set1_ps(q.y), _mm_loadu_ps(group + kBallGroup));
        const __m128 dz = _mm_sub_ps(_mm_set1_ps(q.z), _mm_loadu_ps(group + 2 * kBallGroup));
        const __m128 sum =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        _mm_storeu_ps(d2, sum);
        inside = static_cast<unsigned>(
            _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(group + 3 * kBallGroup), sum)));
#else
        for (std::size_t lane = 0; lane < kBallGroup; ++lane) {
            const float dx = q.x - group[lane];
            const float dy = q.y - group[kBallGroup + lane];
            const float dz = q.z - group[2 * kBallGroup + lane];
            d2[lane] = dx * dx + dy * dy + dz * dz;
            inside |= group[3 * kBallGroup + lane] > d2[lane] ? 1u << lane : 0u;
        }
#endif
        for (; inside != 0; inside &= inside - 1) {
            const auto lane = static_cast<std::uint32_t>(__builtin_ctz(inside));
            const std::int32_t i = node->indices[first + lane];
            const Splat& s = splats_[static_cast<std::size_t>(i)];
            out.push_back({i, s.position, s.normal, s.radius, d2[lane], 0.0f});
        }
    }
}

}  // namespace orb
