/*
 * Gives each corner of the target mesh a texture coordinate by picking a nearby source face and
 * evaluating that face's uv mapping at the corner's position. transferTexCoords validates the
 * source, builds a TriangleGrid over its faces and looks up the source face nearest to each target
 * centroid. Each corner then picks the closest face from the row that candidateSets made for that
 * nearest face, and interpolate computes the coordinates. One index names a source face in the
 * mesh, the corner array, the grid and the candidate rows, so their orders must stay equal.
 */
#include "texture/tex_coords_transfer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "foundation/exceptions.h"
#include "texture/internal/vector_widen.h"
#include "texture/triangle_grid.h"

namespace orb {

namespace {

using Vec3f = vector3<float>;

// Faces in compressed rows: the faces of row r are items[offsets[r] .. offsets[r + 1]).
struct FaceRows {
    // Once filled, holds one entry more than there are rows; an empty row shows as two equal
    // neighbours.
    std::vector<size_t> offsets;
    std::vector<uint32_t> items;
};

// Checks every index up front because candidateSets and the transfer loop later index with them
// without bounds checks.
void requireTexCoords(const Mesh& source) {
    bool ok = !source.faces.empty() && source.texFaces.size() == source.faces.size();
    for (size_t f = 0; ok && f < source.texFaces.size(); ++f) {
        for (const uint32_t t : source.texFaces[f].t) {
            ok = ok && t < source.texVertices.size();
        }
    }
    if (!ok) {
        throw std::runtime_error("Missing uv coordinates");
    }
}

// For every source face, the faces reachable from it in at most two steps through shared texture
// vertices (itself included), ascending.
FaceRows candidateSets(const std::vector<Mesh::TexFace>& texFaces, size_t texVertexCount) {
    FaceRows byVertex;  // the faces using each texture vertex, ascending
    byVertex.offsets.assign(texVertexCount + 1, 0);
    for (const auto& tf : texFaces) {
        for (const uint32_t t : tf.t) {
            // Counts go one slot late so that the running sum turns them into row starts. Faces
            // {0, 1, 2} and {0, 2, 3} count 2, 1, 2, 1 and give offsets 0, 2, 3, 5, 6, so vertex 2
            // owns items 3 and 4.
            ++byVertex.offsets[t + 1];
        }
    }
    for (size_t i = 0; i < texVertexCount; ++i) {
        byVertex.offsets[i + 1] += byVertex.offsets[i];
    }
    byVertex.items.resize(byVertex.offsets.back());
    // A separate write cursor per row leaves the offsets intact while the rows fill.
    std::vector<size_t> fill(byVertex.offsets.begin(), byVertex.offsets.end() - 1);
    for (size_t f = 0; f < texFaces.size(); ++f) {
        for (const uint32_t t : texFaces[f].t) {
            byVertex.items[fill[t]++] = static_cast<uint32_t>(f);
        }
    }
    // Takes one step outwards. The output is cleared first, so it must not be the input vector. A
    // face sharing an edge arrives through two vertices, hence the sort and unique.
    auto expand = [&](const std::vector<uint32_t>& faces, std::vector<uint32_t>& out) {
        out.clear();
        for (const uint32_t f : faces) {
            for (const uint32_t t : texFaces[f].t) {
                out.insert(out.end(), byVertex.items.begin() + byVertex.offsets[t],
                           byVertex.items.begin() + byVertex.offsets[t + 1]);
            }
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    };
    FaceRows sets;
    sets.offsets.reserve(texFaces.size() + 1);
    sets.offsets.push_back(0);
    std::vector<uint32_t> one(1), ring, ring2;
    for (size_t f = 0; f < texFaces.size(); ++f) {
        one[0] = static_cast<uint32_t>(f);
        expand(one, ring);
        expand(ring, ring2);
        sets.items.insert(sets.items.end(), ring2.begin(), ring2.end());
        sets.offsets.push_back(sets.items.size());
    }
    return sets;
}

// Texture coordinates at p in the plane of the face (corners pos, coordinates uv), in single
// precision; a point beside the face extrapolates.
Mesh::TexVertex interpolate(const std::array<Vec3f, 3>& pos,
                            const std::array<Mesh::TexVertex, 3>& uv, const Vec3f& p) {
    const Vec3f e1 = pos[1] - pos[0];
    const Vec3f e2 = pos[2] - pos[0];
    const Vec3f n = e2.cross(e1);
    const float len = std::sqrt(n.dot(n));
    // A degenerate face gets a zero normal, which makes h, u and g zero as well; both weights
    // vanish and the result is the uv of corner 0 instead of a division by zero.
    const Vec3f nHat = len < 1e-20f ? Vec3f{0, 0, 0} : n / len;
    const Vec3f h = nHat.cross(e2);
    // h lies in the plane at right angles to e2, so beta is 0 along e2 and 1 at corner 1. Any
    // offset along the normal drops out of both weights: with corners (0,0,0), (1,0,0), (0,1,0)
    // and p = (0.2, 0.2, 5), beta and gamma are 0.2 and corner 0 weighs 0.6.
    const float u = e1.dot(h);
    const float g = u == 0 ? 0.0f : 1.0f / u;
    const Vec3f d = p - pos[0];
    const float beta = d.dot(h) * g;
    const float gamma = nHat.dot(d.cross(e1)) * g;
    return {uv[2].u * gamma + (uv[1].u * beta + uv[0].u * (1 - beta - gamma)),
            uv[2].v * gamma + (uv[1].v * beta + uv[0].v * (1 - beta - gamma))};
}

}  // namespace

void transferTexCoords(const std::shared_ptr<MeshModel>& source,
                       const std::shared_ptr<MeshModel>& target, const ProgressCallback& progress) {
    if (!source || !target) {
        throw null_model();
    }
    const std::shared_ptr<Mesh> sourceMesh = source->mesh();
    const std::shared_ptr<Mesh> targetMesh = target->mesh();
    const Mesh& S = *sourceMesh;
    Mesh& T = *targetMesh;
    // Runs before the target is written, so a refusal leaves it as it was. A target without faces
    // accepts a source without coordinates.
    if (!T.faces.empty()) {
        requireTexCoords(S);
    }

    // The grid box covers the target and, when it has vertices, the source.
    std::array<float, 6> box = T.bounds();
    const std::array<float, 6> sourceBox = S.bounds();
    if (sourceBox[0] <= sourceBox[3] && sourceBox[1] <= sourceBox[4] &&
        sourceBox[2] <= sourceBox[5]) {
        for (int a = 0; a < 3; ++a) {
            box[a] = std::min(box[a], sourceBox[a]);
            box[3 + a] = std::max(box[3 + a], sourceBox[3 + a]);
        }
    }
    std::vector<std::array<Vec3f, 3>> corners(S.faces.size());
    for (size_t f = 0; f < S.faces.size(); ++f) {
        for (int c = 0; c < 3; ++c) {
            corners[f][c] = S.vertices[S.faces[f].v[c]].position;
        }
    }
    TriangleGrid grid;
    grid.build(corners, box);
    progress.setProgress(65);

    // The new texture data is built aside and installed at the end, so the source may be the
    // target itself.
    const auto& sTexVertices = S.texVertices;
    const auto& sTexFaces = S.texFaces;
    // Without target faces the source was not validated, so its indices must not be followed here.
    const FaceRows candidates =
        T.faces.empty() ? FaceRows{} : candidateSets(sTexFaces, sTexVertices.size());

    std::vector<Mesh::TexFace> texFaces(T.faces.size());
    std::vector<Mesh::TexVertex> texVertices;
    std::unordered_map<uint64_t, uint32_t> made;  // (target vertex, source face) -> texture vertex
    for (size_t t = 0; t < T.faces.size(); ++t) {
        const auto& v = T.faces[t].v;
        const Vec3f centroid =
            (T.vertices[v[0]].position + T.vertices[v[1]].position + T.vertices[v[2]].position) /
            3.0f;
        int32_t d = grid.nearest(internal::widen(centroid));
        // The search gives -1 when no distance compares as smaller, as with a NaN centroid. Face 0
        // exists, since a source without faces was refused above.
        if (d < 0) {
            d = 0;
        }
        // The page follows the centroid's face alone, even where a corner below takes its
        // coordinates from another candidate.
        texFaces[t].page = sTexFaces[static_cast<size_t>(d)].page;
        for (int c = 0; c < 3; ++c) {
            const Vec3f& p = T.vertices[v[c]].position;
            uint32_t chosen = static_cast<uint32_t>(d);
            double best = std::numeric_limits<double>::max();
            for (size_t i = candidates.offsets[d]; i < candidates.offsets[d + 1]; ++i) {
                const uint32_t f = candidates.items[i];
                const double dist = grid.triangles[f].distance2(internal::widen(p));
                // Rows ascend and the comparison is strict, so the lowest face index wins a tie.
                // Target faces with the same candidates thus agree on a shared corner and can
                // reuse its texture vertex.
                if (dist < best) {
                    best = dist;
                    chosen = f;
                }
            }
            // Both halves are 32 bits wide, so distinct pairs cannot collide: vertex 2 with face 5
            // gives 2 * 2^32 + 5.
            const uint64_t key = (static_cast<uint64_t>(v[c]) << 32) | chosen;
            const auto [it, isNew] =
                made.try_emplace(key, static_cast<uint32_t>(texVertices.size()));
            if (isNew) {
                const auto& tf = sTexFaces[chosen];
                texVertices.push_back(interpolate(
                    corners[chosen],
                    {sTexVertices[tf.t[0]], sTexVertices[tf.t[1]], sTexVertices[tf.t[2]]}, p));
            }
            texFaces[t].t[c] = it->second;
        }
    }
    // sTexFaces and sTexVertices may refer to these same vectors, so nothing may read the source
    // after this point.
    T.texFaces = std::move(texFaces);
    T.texVertices = std::move(texVertices);
    T.modified = true;
    progress.setProgress(100);
}

}  // namespace orb
