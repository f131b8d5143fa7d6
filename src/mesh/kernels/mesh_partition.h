#pragma once

// The mesh partition: a tree that splits a render mesh into pieces of bounded face count, so that
// the stages drawing a large model touch only the pieces near the area they draw. Each node
// records an oriented box of its vertices in model coordinates (axes given by the caller's
// rotation, shared by every node) and the rectangle of their (u, v) target coordinates. Only the
// leaves keep faces: splitting a node hands its faces to two children and drops its own mesh, so
// the tree holds each face once.
//
// Threads: build runs on the calling thread; a built tree is only read afterwards, and leaves,
// leavesInBox and mergeLeafMeshes change no node, so many readers may share it.
// Owns: each node owns its mesh and its children.
// Fails: nothing is reported; a node that cannot be split stays a leaf. Only allocation failures
// pass through.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/matrix.h"
#include "mesh/kernels/render_mesh.h"

namespace orb {

// A (u, v) rectangle: minimum u, minimum v, maximum u, maximum v.
using UVRect = std::array<float, 4>;

class MeshPartition {
  public:
    // The largest automatic leaf size.
    static constexpr std::uint64_t kMaxAutoLeafSize = 100000;

    // Splits the root's mesh into a tree, in place, each node split once (MeshPartition::split).
    // `R` maps model coordinates into the frame whose axes the boxes follow (row-major); leafSize
    // 0 chooses leafSizeFor(the root's face count). A root without a mesh stays an empty leaf.
    static void build(MeshPartition& root, const Matrix3x3& R, std::uint64_t leafSize);
    // One node: sets its box (`rotation` = R's inverse, zero when R is singular; `center`, `size`)
    // and `uvBounds` from its vertices; then, when it holds more faces than leafSize, cuts them at
    // the middle of the box's longest axis (ties to the lower axis) by face centroid, a centroid on
    // the cut going to side 0, into two children. A node with a flat longest axis or with all
    // faces on one side stays a leaf, larger than the leaf size.
    static void split(MeshPartition& node, const Matrix3x3& R, std::uint64_t leafSize);
    // The automatic leaf size: faceCount / 1000, at least 1, at most kMaxAutoLeafSize.
    static std::uint64_t leafSizeFor(std::uint64_t faceCount);
    // The nodes of the subtree that hold a mesh, in pre-order (a node before its children, side 0
    // before side 1).
    static std::vector<const MeshPartition*> leaves(const MeshPartition& node);
    // A new mesh (never null) of the faces of every leaf whose uvBounds meet `rect`; rectangles
    // that only touch meet. Empty when no leaf does.
    static std::shared_ptr<RenderMesh> leavesInBox(const MeshPartition& root, const UVRect& rect);

    std::shared_ptr<RenderMesh> mesh;                      // null for an inner node
    std::vector<std::shared_ptr<MeshPartition>> children;  // none, or side 0 then side 1
    Matrix3x3 rotation = Matrix3x3::identity();            // box coordinates to model coordinates
    vector3<double> center;                                // box centre, model coordinates
    vector3<double> size;                                  // full box edge lengths along its axes
    UVRect uvBounds = kEmptyRect;                          // rectangle of the vertices' (u, v)

    static constexpr float kBig = 3.4028235e38f;
    static constexpr UVRect kEmptyRect = {kBig, kBig, -kBig, -kBig};
};

// A new mesh of the flagged leaves' meshes (flags[i] != 0 selects leaves[i]), in list order: each
// leaf's faces with the vertex count merged so far added to their indices, then its vertices.
// Leaves without a mesh, and flags beyond the list, are ignored.
std::shared_ptr<RenderMesh> mergeLeafMeshes(const std::vector<const MeshPartition*>& leaves,
                                            const std::vector<std::uint8_t>& flags);

}  // namespace orb
