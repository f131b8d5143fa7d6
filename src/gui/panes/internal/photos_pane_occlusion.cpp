/*
 * Finds the nearest forward hit of a ray among the triangles of a mesh without testing them all.
 * The constructor copies the usable triangles, and build() arranges them into a binary tree of
 * boxes in which each leaf owns a contiguous run of order_, a permutation of triangle indices.
 * nearestHit walks the tree with its own stack and drops subtrees whose box the line misses, while
 * nearestHitEveryFace loops over the plain list. Both use the same triangle test, and nothing is
 * modified after construction.
 */
#include "gui/panes/internal/photos_pane_occlusion.h"

#include <algorithm>
#include <cmath>

#include "numeric/vector_kernels.h"

namespace orb::internal {

namespace {

constexpr std::uint32_t kLeafSize = 4;
// Relative and absolute widening of every box against single-precision rounding.
constexpr float kBoxSlack = 1e-4f;

float axisOf(const vector3<float>& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// The barycentric coordinates are discarded. `at` can be negative for a triangle behind the
// origin, so callers check its sign.
bool hitTriangle(const std::array<vector3<float>, 3>& t, const vector3<float>& origin,
                 const vector3<float>& direction, float& at) {
    float u = 0;
    float v = 0;
    return intersectRayTriangle(origin, direction, t[0], t[1], t[2], at, u, v);
}

}  // namespace

// A face is copied only if its three indices are in range, so triangles_ can be shorter than
// `faces`, and the vertices are not needed afterwards.
OcclusionTree::OcclusionTree(const std::vector<Mesh::Vertex>& vertices,
                             const std::vector<Mesh::Face>& faces) {
    triangles_.reserve(faces.size());
    for (const Mesh::Face& face : faces) {
        if (face.v[0] >= vertices.size() || face.v[1] >= vertices.size() ||
            face.v[2] >= vertices.size()) {
            continue;
        }
        triangles_.push_back({vertices[face.v[0]].position, vertices[face.v[1]].position,
                              vertices[face.v[2]].position});
    }
    build();
}

void OcclusionTree::build() {
    order_.resize(triangles_.size());
    for (std::uint32_t i = 0; i < order_.size(); ++i) {
        order_[i] = i;
    }
    if (triangles_.empty()) {
        return;
    }
    std::vector<vector3<float>> centres(triangles_.size());
    for (std::size_t i = 0; i < triangles_.size(); ++i) {
        const auto& t = triangles_[i];
        centres[i] = {(t[0].x + t[1].x + t[2].x) / 3, (t[0].y + t[1].y + t[2].y) / 3,
                      (t[0].z + t[1].z + t[2].z) / 3};
    }
    // Iterative build: each entry is (node, first, count); nodes are split at the median of
    // their longest axis until leaves hold a few triangles.
    struct Range {
        std::uint32_t node, first, count;
    };
    // The root's slot must exist before the loop, because a popped range writes its node into a
    // slot reserved earlier: here for the root, at the parent's split for a child.
    nodes_.push_back(Node{});
    std::vector<Range> stack{{0, 0, std::uint32_t(triangles_.size())}};
    while (!stack.empty()) {
        const Range r = stack.back();
        stack.pop_back();
        Node node;
        for (int a = 0; a < 3; ++a) {
            node.lo[a] = std::numeric_limits<float>::max();
            node.hi[a] = std::numeric_limits<float>::lowest();
        }
        for (std::uint32_t i = r.first; i < r.first + r.count; ++i) {
            for (const vector3<float>& p : triangles_[order_[i]]) {
                for (int a = 0; a < 3; ++a) {
                    node.lo[a] = std::min(node.lo[a], axisOf(p, a));
                    node.hi[a] = std::max(node.hi[a], axisOf(p, a));
                }
            }
        }
        for (int a = 0; a < 3; ++a) {
            // The slack grows with the coordinates, as rounding errors do: bounds -1 and 1 widen
            // by 0.0003 on each side. The added 1 gives a flat box at coordinate 0 some thickness
            // too.
            const float slack = kBoxSlack * (std::fabs(node.lo[a]) + std::fabs(node.hi[a]) + 1);
            node.lo[a] -= slack;
            node.hi[a] += slack;
        }
        if (r.count <= kLeafSize) {
            node.first = r.first;
            node.count = r.count;
            nodes_[r.node] = node;
            continue;
        }
        int axis = 0;
        for (int a = 1; a < 3; ++a) {
            if (node.hi[a] - node.lo[a] > node.hi[axis] - node.lo[axis]) {
                axis = a;
            }
        }
        // Splitting by count, not by coordinate, ends the loop even when all centres coincide: 5
        // triangles give 2 and 3, so neither child is empty. nth_element only partitions the run,
        // which is enough here.
        const std::uint32_t half = r.count / 2;
        std::nth_element(order_.begin() + r.first, order_.begin() + r.first + half,
                         order_.begin() + r.first + r.count, [&](std::uint32_t x, std::uint32_t y) {
                             return axisOf(centres[x], axis) < axisOf(centres[y], axis);
                         });
        // The two children are pushed side by side, so one index describes both. The finished node
        // is stored before push_back, which may move the array.
        node.first = std::uint32_t(nodes_.size());
        node.count = 0;
        nodes_[r.node] = node;
        nodes_.push_back(Node{});
        nodes_.push_back(Node{});
        stack.push_back({node.first, r.first, half});
        stack.push_back({node.first + 1, r.first + half, r.count - half});
    }
}

bool OcclusionTree::crossesBox(const Node& node, const vector3<float>& origin,
                               const vector3<float>& direction) const {
    // Slabs over the whole line (t of either sign): intersectRayTriangle reports hits behind the
    // origin too, and the caller keeps only t > 0.
    double tmin = -std::numeric_limits<double>::infinity();
    double tmax = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
        const double o = axisOf(origin, a);
        const double d = axisOf(direction, a);
        // The line runs parallel to this slab, so dividing by d could give infinity or NaN; the
        // origin's coordinate alone decides.
        if (d == 0) {
            if (o < node.lo[a] || o > node.hi[a]) {
                return false;
            }
            continue;
        }
        double t0 = (node.lo[a] - o) / d;
        double t1 = (node.hi[a] - o) / d;
        if (t0 > t1) {
            std::swap(t0, t1);
        }
        tmin = std::max(tmin, t0);
        tmax = std::min(tmax, t1);
        if (tmin > tmax) {
            return false;
        }
    }
    // A box wholly behind the origin has a negative tmax and is dropped. With the origin inside,
    // tmin is negative but tmax positive, so the box is kept.
    return tmax > 0;
}

float OcclusionTree::nearestHit(const vector3<float>& origin,
                                const vector3<float>& direction) const {
    float nearest = std::numeric_limits<float>::max();
    if (nodes_.empty()) {
        return nearest;
    }
    std::vector<std::uint32_t> stack{0};
    while (!stack.empty()) {
        const Node& node = nodes_[stack.back()];
        stack.pop_back();
        if (!crossesBox(node, origin, direction)) {
            continue;
        }
        if (node.count == 0) {
            stack.push_back(node.first);
            stack.push_back(node.first + 1);
            continue;
        }
        for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
            float t = 0;
            // Visiting order does not matter, since the minimum over all reached leaves is kept;
            // without a hit the initial largest float is returned.
            if (hitTriangle(triangles_[order_[i]], origin, direction, t) && t > 0 && t < nearest) {
                nearest = t;
            }
        }
    }
    return nearest;
}

float OcclusionTree::nearestHitEveryFace(const vector3<float>& origin,
                                         const vector3<float>& direction) const {
    float nearest = std::numeric_limits<float>::max();
    for (const Triangle& triangle : triangles_) {
        float t = 0;
        if (hitTriangle(triangle, origin, direction, t) && t > 0 && t < nearest) {
            nearest = t;
        }
    }
    return nearest;
}

}  // namespace orb::internal
