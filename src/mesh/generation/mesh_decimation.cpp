#include "mesh/generation/mesh_decimation.h"

#include <memory>
#include <vector>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/photos/meta_data.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"
#include "mesh/kernels/decimation_mesh.h"
#include "mesh/kernels/quadric_decimator.h"

namespace orb {

namespace {

// Replaces the destination's mesh arrays (and drops its textures and history).
void fillDestination(MeshModel& destination, std::vector<Mesh::Vertex> vertices,
                     std::vector<Mesh::Face> faces, bool hasVertexColors) {
    destination.clearMesh();
    destination.clearTextures();
    const std::shared_ptr<Mesh> mesh = destination.mesh();
    mesh->vertices = std::move(vertices);
    mesh->faces = std::move(faces);
    mesh->hasVertexColors = hasVertexColors;
    mesh->modified = true;
    destination.validate();
    destination.updateStatistics();
}

void copyPath(MeshModel& source, MeshModel& destination) {
    const std::shared_ptr<Mesh> from = source.mesh();
    const std::shared_ptr<Mesh> to = destination.mesh();
    if (from == to) {
        // One mesh: emptying the destination first would empty the source with it. Only the
        // texture data goes.
        to->texVertices.clear();
        to->texFaces.clear();
        destination.clearTextures();
        destination.validate();
        destination.updateStatistics();
        return;
    }
    fillDestination(destination, from->vertices, from->faces, from->hasVertexColors);
}

// Collapses edges until at most `target` faces are live or no contraction is left, reporting
// the share of removed faces.
void collapse(QuadricDecimator& decimator, std::uint64_t n, std::uint64_t target, float timeSlice,
              const ProgressCallback& progress) {
    std::uint64_t last = ~std::uint64_t{0};
    for (;;) {
        if (!decimator.decimate(static_cast<std::uint32_t>(target), timeSlice)) {
            return;
        }
        const std::uint64_t c = decimator.liveFaces();
        if (c <= target) {
            return;
        }
        const std::uint64_t p = (n - c) * 100 / (n - target);
        if (p != last) {
            progress.setProgress(static_cast<double>(p));
            last = p;
        }
    }
}

}  // namespace

void decimateMesh(MeshModel& source, MeshModel& destination, const ProgressCallback& progress,
                  std::uint64_t targetFaces, float timeSlice) {
    const std::shared_ptr<Mesh> from = source.mesh();
    const std::uint64_t n = from->faces.size();
    if (targetFaces >= n) {
        copyPath(source, destination);
        return;
    }
    DecimationMesh work(from->vertices.size(), from->faces.size());
    const Box3 box = source.bounds(Matrix4x4::identity());
    const vector3<float> centre(static_cast<float>((box[0] + box[3]) / 2),
                                static_cast<float>((box[1] + box[4]) / 2),
                                static_cast<float>((box[2] + box[5]) / 2));
    for (std::size_t v = 0; v < from->vertices.size(); ++v) {
        work.vertices()[v].position = from->vertices[v].position - centre;
        work.vertices()[v].color = from->vertices[v].color;
    }
    for (std::size_t f = 0; f < from->faces.size(); ++f) {
        work.faces()[f].corners = from->faces[f].v;
    }
    work.buildAdjacency();
    QuadricDecimator decimator(work);
    decimator.initialize();
    collapse(decimator, n, targetFaces, timeSlice, progress);
    for (auto& v : work.vertices()) {
        if (v.firstFace == DecimationMesh::kNone) {
            v.flags = static_cast<std::uint8_t>(v.flags & ~DecimationMesh::kLive);
        }
    }
    work.compactVertices();
    std::vector<Mesh::Vertex> vertices(work.vertices().size());
    for (std::size_t v = 0; v < vertices.size(); ++v) {
        vertices[v].position = centre + work.vertices()[v].position;
        vertices[v].color = work.vertices()[v].color;
    }
    std::vector<Mesh::Face> faces;
    for (const auto& f : work.faces()) {
        if (f.flags & DecimationMesh::kLive) {
            faces.push_back({f.corners, 0});
        }
    }
    const bool colours = from->hasVertexColors;
    fillDestination(destination, std::move(vertices), std::move(faces), colours);
}

std::shared_ptr<MeshModel> decimatedModel(MeshModel& source, std::uint64_t targetFaces,
                                          const ProgressCallback& progress) {
    const std::shared_ptr<Mesh> mesh = source.mesh();
    if (targetFaces >= mesh->faces.size()) {
        return nullptr;
    }
    auto result = std::make_shared<MeshModel>();
    decimateMesh(source, *result, progress, targetFaces);
    result->mesh()->hasVertexColors = mesh->hasVertexColors;
    result->setColor(source.color());
    if (source.meta()) {
        *result->meta() = *source.meta();
    }
    result->updateStatistics();
    return result;
}

}  // namespace orb
