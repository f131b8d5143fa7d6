#pragma once

// The render mesh: the plain triangle mesh from which elevation models and mesh-based orthophotos
// are drawn. Each vertex holds its position in the model's own (chunk) coordinates and three target
// coordinates (u, v, w) that the callers fill: the planar output position relative to an origin in
// u and v, the height relative to it in w. Each face holds three vertex indices, nothing else.
//
// buildRenderMesh copies a model's faces and positions, drops unused vertices and splits long
// faces, so that no edge is longer than 5 % of the mean extent of the mesh's box.
//
// Threads: the functions run on the calling thread (buildRenderMesh renumbers faces in a parallel
// loop of its own); a mesh is changed by one thread at a time and may be read by many.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "document/components/mesh.h"

namespace orb {

class MeshModel;

namespace geom {

// A triangle mesh of vertex records V and face records F.
template <class V, class F>
struct BaseTriMesh {
    std::vector<V> vertices;
    std::vector<F> faces;
};

}  // namespace geom

// The vertex and face records of the render mesh.
struct MeshRenderer {
    // Position (model coordinates) and target coordinates; all zero when made.
    struct UVMeshVertex {
        float x = 0, y = 0, z = 0;
        float u = 0, v = 0, w = 0;
    };
    // Three vertex indices in the winding of the model's face.
    struct UVMeshFace {
        std::array<std::uint32_t, 3> idx{};
    };
};

using RenderMesh = geom::BaseTriMesh<MeshRenderer::UVMeshVertex, MeshRenderer::UVMeshFace>;

// Stores a new empty render mesh in `holder` (releasing the one it held), then, unless `model` is
// null, fills it from the model's mesh: its faces and positions in order (u, v, w zero), without
// the vertices that no face uses, tessellated by tessellateRenderMesh. Faces naming a vertex the
// mesh does not have are left out.
// Fails: only allocation failures pass through.
void buildRenderMesh(std::shared_ptr<RenderMesh>& holder, const MeshModel* model);

// Splits, in place, every face whose longest edge is at least sqrt(T) long, T = (mean extent of
// the box * 0.05)^2 computed in floats, at the middle of that edge (ties go to the edge from
// corner 0 to 1, then 1 to 2), until every edge is shorter (or of zero length). New vertices (all
// six floats the mean of the edge's ends) and faces are appended; both halves keep the winding.
// Edges whose squared length is not finite are never split. Prints "tessellating mesh... " and
// "done (<before> -> <after> faces)" on the log.
void tessellateRenderMesh(RenderMesh& mesh);

// The box of the vertex positions; without vertices the start box (minimum the largest float,
// maximum its negative).
Box3f renderMeshBounds(const RenderMesh& mesh);

// Drops the vertices that no face uses, keeping the others in order, and renumbers the faces.
// Faces naming a vertex the mesh does not have are dropped.
void removeUnusedVertices(RenderMesh& mesh);

}  // namespace orb
