/*
 * Turns a document mesh into the vertex and face lists of a render mesh. Positions and indices are
 * copied, faces with bad indices and unused vertices are removed, and long edges are then split
 * against a threshold taken from the bounding box. That order matters: splitting indexes vertices
 * unchecked, and unused vertices would widen the box and coarsen the result.
 */
#include "mesh/kernels/render_mesh.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "document/components/mesh_model.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"

namespace orb {
namespace {

constexpr std::uint32_t kDropped = std::numeric_limits<std::uint32_t>::max();

float squaredDistance(const MeshRenderer::UVMeshVertex& a, const MeshRenderer::UVMeshVertex& b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float dz = b.z - a.z;
    return dx * dx + dy * dy + dz * dz;
}

MeshRenderer::UVMeshVertex midpoint(const MeshRenderer::UVMeshVertex& p,
                                    const MeshRenderer::UVMeshVertex& q) {
    return {(p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f, (p.z + q.z) * 0.5f,
            (p.u + q.u) * 0.5f, (p.v + q.v) * 0.5f, (p.w + q.w) * 0.5f};
}

// Corner a of face i's longest edge (a to a + 1), or -1 when no edge needs a split.
int edgeToSplit(const RenderMesh& mesh, const MeshRenderer::UVMeshFace& f, float threshold) {
    const auto& p0 = mesh.vertices[f.idx[0]];
    const auto& p1 = mesh.vertices[f.idx[1]];
    const auto& p2 = mesh.vertices[f.idx[2]];
    const float e[3] = {squaredDistance(p0, p1), squaredDistance(p1, p2), squaredDistance(p2, p0)};
    // Ties keep the lower corner: squared lengths 4, 9, 9 give corner 1. The test for a length
    // above 0 below keeps a mesh collapsed to one point, whose threshold is 0 too, from splitting
    // forever.
    int a = 0;
    if (e[1] > e[a]) {
        a = 1;
    }
    if (e[2] > e[a]) {
        a = 2;
    }
    // A non-finite length would never shrink below the threshold: such an edge stays.
    return (e[a] >= threshold && e[a] > 0 && std::isfinite(e[a])) ? a : -1;
}

}  // namespace

// Minimum in elements 0 to 2, maximum in 3 to 5. A NaN coordinate is ignored, since comparing with
// it is false and the old bound stays. Without vertices the box stays inverted.
Box3f renderMeshBounds(const RenderMesh& mesh) {
    const float big = std::numeric_limits<float>::max();
    Box3f box = {big, big, big, -big, -big, -big};
    for (const auto& v : mesh.vertices) {
        const float p[3] = {v.x, v.y, v.z};
        for (int k = 0; k < 3; ++k) {
            box[k] = std::min(box[k], p[k]);
            box[3 + k] = std::max(box[3 + k], p[k]);
        }
    }
    return box;
}

void removeUnusedVertices(RenderMesh& mesh) {
    const std::size_t count = mesh.vertices.size();
    std::vector<std::uint32_t> newIndex(count, kDropped);
    // Faces naming a vertex that does not exist cannot be drawn: they go first.
    std::erase_if(mesh.faces, [count](const MeshRenderer::UVMeshFace& f) {
        return f.idx[0] >= count || f.idx[1] >= count || f.idx[2] >= count;
    });
    for (const auto& f : mesh.faces) {
        for (std::uint32_t i : f.idx) {
            newIndex[i] = 0;
        }
    }
    std::uint32_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (newIndex[i] == kDropped) {
            continue;
        }
        // Packing in place works because kept never exceeds i. With vertices 0, 2 and 3 of four in
        // use, 2 moves to 1 and 3 to 2.
        mesh.vertices[kept] = mesh.vertices[i];
        newIndex[i] = kept++;
    }
    mesh.vertices.resize(kept);
    // Each task writes only its own face, and newIndex is complete by now.
    internal::parallelForEach(mesh.faces.size(), [&](std::size_t i) {
        for (std::uint32_t& v : mesh.faces[i].idx) {
            v = newIndex[v];
        }
    });
}

void tessellateRenderMesh(RenderMesh& mesh) {
    const Box3f box = renderMeshBounds(mesh);
    // A twentieth of the mean box side: a 10 x 20 x 30 box gives 20 * 0.05 = 1. It is squared to
    // match the squared edge lengths.
    const float extent = (((box[3] + box[4] + box[5]) - box[0] - box[1] - box[2]) / 3) * 0.05f;
    const float threshold = extent * extent;
    logOut() << "tessellating mesh... " << std::flush;
    const std::size_t before = mesh.faces.size();
    // After a split i stays, so the shortened face is tested again; the appended half is reached
    // later because the size is read anew.
    for (std::size_t i = 0; i < mesh.faces.size();) {
        const int a = edgeToSplit(mesh, mesh.faces[i], threshold);
        if (a < 0) {
            ++i;
            continue;
        }
        const MeshRenderer::UVMeshFace face = mesh.faces[i];
        const std::uint32_t va = face.idx[a];
        const std::uint32_t vb = face.idx[(a + 1) % 3];
        const std::uint32_t vk = face.idx[(a + 2) % 3];
        const auto m = static_cast<std::uint32_t>(mesh.vertices.size());
        mesh.vertices.push_back(midpoint(mesh.vertices[va], mesh.vertices[vb]));
        // Face (va, vb, vk) becomes (va, m, vk) and (m, vb, vk), both with the old winding. A
        // neighbour sharing the edge adds its own midpoint.
        mesh.faces.push_back({{va, m, vk}});
        mesh.faces[i].idx[a] = m;
    }
    logOut() << "done (" << before << " -> " << mesh.faces.size() << " faces)" << std::endl;
}

void buildRenderMesh(std::shared_ptr<RenderMesh>& holder, const MeshModel* model) {
    // Replaced before the model is checked, so a null model yields an empty mesh, not a null
    // holder.
    holder = std::make_shared<RenderMesh>();
    if (model == nullptr) {
        return;
    }
    const std::shared_ptr<Mesh> source = model->mesh();
    RenderMesh& mesh = *holder;
    mesh.faces.resize(source->faces.size());
    for (std::size_t i = 0; i < source->faces.size(); ++i) {
        mesh.faces[i].idx = source->faces[i].v;
    }
    mesh.vertices.resize(source->vertices.size());
    for (std::size_t i = 0; i < source->vertices.size(); ++i) {
        const auto& p = source->vertices[i].position;
        mesh.vertices[i].x = p.x;
        mesh.vertices[i].y = p.y;
        mesh.vertices[i].z = p.z;
    }
    if (!mesh.vertices.empty()) {
        removeUnusedVertices(mesh);
    } else {
        mesh.faces.clear();  // faces without vertices name nothing that exists
    }
    tessellateRenderMesh(mesh);
}

}  // namespace orb
