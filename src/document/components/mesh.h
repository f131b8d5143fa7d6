#pragma once

// The triangle mesh of a model: vertices with colour, faces with flags, texture coordinates and
// texture faces with their page, read lazily from the model archive's "mesh.ply" entry.
//
// Conventions: positions are 32-bit floats in the model's own (chunk) coordinates; face indices
// are unsigned 32-bit positions in `vertices`; texture face i belongs to face i and indexes
// `texVertices`; bit 0 of a face's `flags` marks it selected, the other bits travel with the face.
// A validated mesh (validate()) has every face index below the vertex count and either no
// texture faces or exactly one per face with indices below the texture coordinate count; every
// operation below except validate and vertexNormals expects one.
//
// Threads: load may run on several threads at once (one reads, the others wait under the pool
// mutex of the mesh); every other operation runs on one thread at a time. The parallel loops
// finish before their operation returns.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/model/region.h"
#include "foundation/progress.h"
#include "foundation/vector.h"

namespace orb {

// A float box: minimum x, y, z then maximum x, y, z.
using Box3f = std::array<float, 6>;

class Mesh {
  public:
    // Position and colour; the colour means something only when hasVertexColors is set.
    struct Vertex {
        vector3<float> position;
        std::array<std::uint8_t, 3> color{};
        bool operator==(const Vertex&) const = default;
    };
    // Three vertex indices and the flags (bit 0: selected).
    struct Face {
        std::array<std::uint32_t, 3> v{};
        std::uint32_t flags = 0;
        bool operator==(const Face&) const = default;
    };
    struct TexVertex {
        float u = 0;
        float v = 0;
        bool operator==(const TexVertex&) const = default;
    };
    // Three texture coordinate indices and the id of the texture page the face samples.
    struct TexFace {
        std::array<std::uint32_t, 3> t{};
        std::int32_t page = 0;
        bool operator==(const TexFace&) const = default;
    };

    static constexpr std::uint32_t kSelected = 1;

    // An empty mesh made in memory: loaded and modified, entry size and offset 0.
    Mesh() = default;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    // Loads the arrays from the "mesh.ply" entry (entrySize bytes at local-header entryOffset) of
    // the model archive at `archivePath`, without reading the archive's directory, then
    // validates them. True at once when loaded. Reports the reading progress 0..100.
    // Fails: false when the archive cannot be opened, the entry size is 0 or past entryBound
    // (checked before anything inflates), or the entry is not a readable binary PLY triangle
    // mesh; the mesh is then left empty and unloaded, and `reason`, when given, says which.
    [[nodiscard]] bool load(const std::string& archivePath, const ProgressCallback& progress,
                            std::string* reason = nullptr);

    // Repairs the mesh in place, printing a "Warning: ..." line in the log per repair:
    // texture faces without texture coordinates are dropped (silently); faces without vertices
    // are dropped (silently); texture faces whose count differs from the faces' are dropped with
    // the texture coordinates ("UV faces count mismatch fixed"); vertex indices and texture
    // indices out of range become 0 ("<n> invalid vertex indices fixed", "<n> invalid uv indices
    // fixed").
    void validate();
    // One unit normal per vertex: the area-weighted sum of the normals of its faces, (0, 0, 0)
    // where that sum is shorter than 1e-20. Faces with an index out of range are skipped.
    void vertexNormals(std::vector<vector3<float>>& normals) const;
    // The box of the vertices; without vertices the start box (minimum at the largest float,
    // maximum at its negative).
    Box3f bounds() const;
    // The largest page of the texture faces (at least 0) plus 1; 1 without texture faces.
    std::uint32_t textureCount() const;
    // The 10th percentile (index floor(n / 10) of the ascending values) of the root mean square
    // edge length of the faces, computed in floats; 0 without faces.
    double resolution() const;

    // Number of faces with bit 0 of flags set.
    std::size_t selectedFaceCount() const;
    // Clears, respectively flips, bit 0 of every face.
    void clearSelection();
    void invertSelection();
    // Selects every unselected face that shares a vertex with a selected one, `rings` times;
    // respectively deselects every selected face that shares a vertex with an unselected one.
    // Fails: false, nothing changed, for a mesh without vertices or faces; rings <= 0 changes
    // nothing and gives true.
    [[nodiscard]] bool growSelection(int rings);
    [[nodiscard]] bool shrinkSelection(int rings);
    // The nearest face that the ray from `origin` through `target` meets at or beyond the origin
    // (either side of the face), or -1; `hit` receives the hit point (untouched for -1).
    std::int64_t pick(const vector3<float>& origin, const vector3<float>& target,
                      vector3<float>& hit) const;

    // A new mesh (loaded, modified) with copies of the four arrays and hasVertexColors.
    std::shared_ptr<Mesh> copy() const;
    // A new mesh of the faces whose texture face has `page` (pairs up to the smaller of the two
    // counts): their vertices and texture coordinates in ascending order, the faces in order with
    // their flags, texture faces with page 0; hasVertexColors false. Empty for an unused page.
    std::shared_ptr<Mesh> pageMesh(std::int32_t page) const;
    // Keeps the part of the mesh where normal . v - offset >= 0 (a vertex within `tolerance` of
    // the plane counts as on it): faces wholly outside are dropped, crossing faces are cut at the
    // plane (a cut giving a quadrangle adds a second face with flags 0; neighbours share the
    // crossing vertex, whose colour is interpolated), unused vertices are dropped in order.
    // Texture data is left as it is (callers drop it first). Nothing happens to a mesh without
    // vertices or faces.
    void clipByPlane(const vector3<double>& normal, double offset, double tolerance);
    // Drops the texture data and clips by the region's six faces (normals into the box).
    void cropToRegion(const Region& region, double tolerance);
    // A new mesh of the faces whose local box meets the region (vertices in ascending order,
    // faces in order with their flags, hasVertexColors; no texture data), cropped to it.
    std::shared_ptr<Mesh> cropped(const Region& region, double tolerance) const;
    // A new mesh of the listed faces in list order (vertices numbered by first use), with their
    // flags and hasVertexColors; no texture data. Fails: indices out of range are skipped.
    std::shared_ptr<Mesh> subset(const std::vector<std::size_t>& faceIndices) const;

    std::vector<Vertex> vertices;
    std::vector<Face> faces;
    std::vector<TexVertex> texVertices;
    std::vector<TexFace> texFaces;
    bool hasVertexColors = false;
    std::uint64_t entrySize = 0;    // bytes of "mesh.ply" in the model archive; 0 when not stored
    std::uint64_t entryOffset = 0;  // local-header offset of that entry
    // The most bytes "mesh.ply" may state: what the face and vertex counts of the model's
    // description can take (MeshModel::load sets it); 0 for no bound.
    std::uint64_t entryBound = 0;
    std::atomic<bool> loaded{true};
    bool modified = true;
};

// The record sizes the data-size weights count (16 per vertex, face and texture face, 8 per
// texture coordinate).
static_assert(sizeof(Mesh::Vertex) == 16);
static_assert(sizeof(Mesh::Face) == 16);
static_assert(sizeof(Mesh::TexVertex) == 8);
static_assert(sizeof(Mesh::TexFace) == 16);

}  // namespace orb
