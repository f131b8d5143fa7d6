/*
 * Cuts a render mesh into a binary tree by face centroid and gathers chosen leaves back into one
 * mesh. Building walks the tree with an explicit stack: each node is measured in the rotated
 * frame, then either stays a leaf or hands its faces to two newly indexed child meshes. Queries
 * list the mesh-holding nodes, flag those whose (u, v) rectangle meets the request and merge them.
 * A null mesh marks an inner node, and both halves rely on that.
 */
#include "mesh/kernels/mesh_partition.h"

#include <algorithm>
#include <limits>

#include "numeric/rotation.h"

namespace orb {
namespace {

double rowDot(const Matrix3x3& R, int k, double x, double y, double z) {
    return R(k, 0) * x + R(k, 1) * y + R(k, 2) * z;
}

// Sets the node's box and rectangle from its vertices; returns the box centre in the rotated frame.
vector3<double> measureNode(MeshPartition& node, const Matrix3x3& R) {
    // The limits start crossed so that the first vertex sets both. Without vertices they stay
    // crossed, and the (u, v) rectangle stays the empty one.
    const double big = std::numeric_limits<double>::max();
    double lo[3] = {big, big, big};
    double hi[3] = {-big, -big, -big};
    UVRect uv = MeshPartition::kEmptyRect;
    if (node.mesh) {
        for (const auto& v : node.mesh->vertices) {
            for (int k = 0; k < 3; ++k) {
                const double a = rowDot(R, k, v.x, v.y, v.z);
                lo[k] = std::min(lo[k], a);
                hi[k] = std::max(hi[k], a);
            }
            uv[0] = std::min(uv[0], v.u);
            uv[1] = std::min(uv[1], v.v);
            uv[2] = std::max(uv[2], v.u);
            uv[3] = std::max(uv[3], v.v);
        }
    }
    vector3<double> c;
    for (int k = 0; k < 3; ++k) {
        c[k] = (lo[k] + hi[k]) * 0.5;
        node.size[k] = hi[k] - lo[k];
    }
    Matrix3x3 inv;
    if (!invert(R, inv)) {
        inv = Matrix3x3();  // a singular frame has no box axes
    }
    node.rotation = inv;
    node.center = inv * c;
    node.uvBounds = uv;
    // Returned before the mapping back to model coordinates, so that the caller can compare it
    // directly with rotated centroids.
    return c;
}

// A child mesh of the listed faces and the vertices they use, in the parent's vertex order.
std::shared_ptr<RenderMesh> sideMesh(const RenderMesh& parent,
                                     const std::vector<std::uint32_t>& faceList) {
    constexpr std::uint32_t kUnused = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> newIndex(parent.vertices.size(), kUnused);
    for (std::uint32_t f : faceList) {
        for (std::uint32_t i : parent.faces[f].idx) {
            // Zero only marks the vertex as used; the next loop replaces it with the real index.
            // If the faces use parent vertices 1, 3 and 4, these become 0, 1 and 2. Face indices
            // must lie within the parent's vertices, as nothing checks them here.
            newIndex[i] = 0;
        }
    }
    auto child = std::make_shared<RenderMesh>();
    for (std::size_t i = 0; i < newIndex.size(); ++i) {
        if (newIndex[i] != kUnused) {
            newIndex[i] = static_cast<std::uint32_t>(child->vertices.size());
            child->vertices.push_back(parent.vertices[i]);
        }
    }
    child->faces.reserve(faceList.size());
    for (std::uint32_t f : faceList) {
        MeshRenderer::UVMeshFace face;
        for (int k = 0; k < 3; ++k) {
            face.idx[k] = newIndex[parent.faces[f].idx[k]];
        }
        child->faces.push_back(face);
    }
    return child;
}

}  // namespace

std::uint64_t MeshPartition::leafSizeFor(std::uint64_t faceCount) {
    // 250000 faces give 250; 500 faces divide to 0 and are raised to 1.
    return std::clamp<std::uint64_t>(faceCount / 1000, 1, kMaxAutoLeafSize);
}

void MeshPartition::build(MeshPartition& root, const Matrix3x3& R, std::uint64_t leafSize) {
    // Fixed once, before the first split takes the root's mesh away, so every node is held to the
    // same limit.
    if (leafSize == 0) {
        leafSize = leafSizeFor(root.mesh ? root.mesh->faces.size() : 0);
    }
    std::vector<MeshPartition*> stack = {&root};
    while (!stack.empty()) {
        MeshPartition* node = stack.back();
        stack.pop_back();
        split(*node, R, leafSize);
        for (const auto& child : node->children) {
            stack.push_back(child.get());
        }
    }
}

void MeshPartition::split(MeshPartition& node, const Matrix3x3& R, std::uint64_t leafSize) {
    const vector3<double> c = measureNode(node, R);
    if (!node.mesh || node.mesh->faces.size() <= leafSize) {
        return;
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k) {
        if (node.size[k] > node.size[axis]) {
            axis = k;
        }
    }
    if (node.size[axis] == 0) {
        return;
    }
    // The cut is the box's middle along the axis (not a median of the faces).
    const double cut = c[axis];
    const RenderMesh& mesh = *node.mesh;
    std::vector<std::uint32_t> sides[2];
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& p0 = mesh.vertices[mesh.faces[f].idx[0]];
        const auto& p1 = mesh.vertices[mesh.faces[f].idx[1]];
        const auto& p2 = mesh.vertices[mesh.faces[f].idx[2]];
        const double gx = static_cast<double>(p0.x + p1.x + p2.x) / 3;
        const double gy = static_cast<double>(p0.y + p1.y + p2.y) / 3;
        const double gz = static_cast<double>(p0.z + p1.z + p2.z) / 3;
        sides[rowDot(R, axis, gx, gy, gz) > cut ? 1 : 0].push_back(static_cast<std::uint32_t>(f));
    }
    // A lone child would repeat its parent and the build would never end. This can happen although
    // the box has extent: on an axis from 0 to 10 the cut is 5, yet a single face with corners at
    // 0, 1 and 10 has its centroid at 3.67, so side 1 is empty.
    if (sides[0].empty() || sides[1].empty()) {
        return;
    }
    for (const auto& side : sides) {
        auto child = std::make_shared<MeshPartition>();
        child->mesh = sideMesh(mesh, side);
        node.children.push_back(std::move(child));
    }
    // Dropped last, because the sides are still copied from this mesh in the loop above.
    node.mesh.reset();
}

std::vector<const MeshPartition*> MeshPartition::leaves(const MeshPartition& node) {
    std::vector<const MeshPartition*> result;
    std::vector<const MeshPartition*> stack = {&node};
    while (!stack.empty()) {
        const MeshPartition* n = stack.back();
        stack.pop_back();
        if (n->mesh) {
            result.push_back(n);
        }
        // Pushed in reverse so that side 0 is popped first.
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
            stack.push_back(it->get());
        }
    }
    return result;
}

std::shared_ptr<RenderMesh> MeshPartition::leavesInBox(const MeshPartition& root,
                                                       const UVRect& rect) {
    const std::vector<const MeshPartition*> list = leaves(root);
    std::vector<std::uint8_t> flags(list.size(), 0);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const UVRect& b = list[i]->uvBounds;
        // A leaf is taken whole, so faces outside the rectangle can come with it. The strict
        // comparisons let u ranges 0 to 1 and 1 to 2 meet.
        const bool apart = rect[0] > b[2] || b[0] > rect[2] || rect[1] > b[3] || b[1] > rect[3];
        flags[i] = apart ? 0 : 1;
    }
    return mergeLeafMeshes(list, flags);
}

std::shared_ptr<RenderMesh> mergeLeafMeshes(const std::vector<const MeshPartition*>& leaves,
                                            const std::vector<std::uint8_t>& flags) {
    auto merged = std::make_shared<RenderMesh>();
    const std::size_t n = std::min(leaves.size(), flags.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (flags[i] == 0 || leaves[i] == nullptr || !leaves[i]->mesh) {
            continue;
        }
        const RenderMesh& leaf = *leaves[i]->mesh;
        // Taken before this leaf's vertices are appended: after a first leaf of 4 vertices, face 0
        // 1 2 becomes 4 5 6. Vertices that neighbouring leaves both hold are repeated, not joined.
        const auto offset = static_cast<std::uint32_t>(merged->vertices.size());
        // Each face is copied, so the shared leaf keeps its own indices.
        for (auto face : leaf.faces) {
            for (auto& idx : face.idx) {
                idx += offset;
            }
            merged->faces.push_back(face);
        }
        merged->vertices.insert(merged->vertices.end(), leaf.vertices.begin(), leaf.vertices.end());
    }
    return merged;
}

}  // namespace orb
