#pragma once

// Test and benchmark support of quadric decimation: the driver that hands a Mesh to the decimator
// in time slices and reads the result back (the steps mesh generation takes), and a bumpy
// icosphere made in code. Flat grids and areas come from
// document/components/testing/mesh_fixtures.h, the scanned bunny from render_test_data.h.
// Header-only, so that the benchmark programs, which link no test support, can use it too.

#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "document/components/mesh.h"
#include "mesh/kernels/decimation_mesh.h"
#include "mesh/kernels/quadric_decimator.h"

namespace orb::decimation_test {

// How a driven decimation ended.
struct DriveResult {
    int calls = 0;           // decimate() calls made
    bool exhausted = false;  // the last call found no contraction left above the target
};

// Fills a DecimationMesh from `mesh` (positions relative to the centre of its box), decimates it
// to `target` faces in slices of `slice` seconds (0: one call), drops the vertices left without
// faces, compacts and writes the live result into `out` (centre added back, colours kept).
// A mesh with no more faces than the target is copied unchanged.
inline DriveResult drive(const Mesh& mesh, std::uint32_t target, float slice, Mesh& out) {
    DriveResult result;
    out.vertices.clear();
    out.faces.clear();
    out.hasVertexColors = mesh.hasVertexColors;
    if (mesh.faces.size() <= target) {
        out.vertices = mesh.vertices;
        out.faces = mesh.faces;
        return result;
    }
    const Box3f box = mesh.bounds();
    const vector3<float> centre{static_cast<float>((double(box[0]) + box[3]) / 2),
                                static_cast<float>((double(box[1]) + box[4]) / 2),
                                static_cast<float>((double(box[2]) + box[5]) / 2)};
    DecimationMesh dm(mesh.vertices.size(), mesh.faces.size());
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        dm.vertices()[i].position = mesh.vertices[i].position - centre;
        dm.vertices()[i].color = mesh.vertices[i].color;
    }
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        dm.faces()[f].corners = mesh.faces[f].v;
    }
    dm.buildAdjacency();
    QuadricDecimator decimator(dm);
    decimator.initialize();
    for (;;) {
        ++result.calls;
        if (!decimator.decimate(target, slice)) {
            result.exhausted = true;
            break;
        }
        if (decimator.liveFaces() <= target) {
            break;
        }
    }
    for (DecimationMesh::Vertex& v : dm.vertices()) {
        if (v.firstFace == DecimationMesh::kNone) {
            v.flags = 0;
        }
    }
    dm.compactVertices();
    for (const DecimationMesh::Vertex& v : dm.vertices()) {
        out.vertices.push_back({v.position + centre, v.color});
    }
    for (const DecimationMesh::Face& f : dm.faces()) {
        if ((f.flags & DecimationMesh::kLive) != 0) {
            out.faces.push_back({f.corners, 0});
        }
    }
    return result;
}

// An icosahedron subdivided `levels` times (20 · 4^levels faces, closed, outward faces) with its
// vertices on the surface r(d) = radius · (1 + bump · sin(5x) sin(4y) sin(3z)) of the unit
// direction d = (x, y, z); bump 0 gives a sphere. Colours follow the direction.
inline void bumpySphere(int levels, double radius, double bump, Mesh& out) {
    std::vector<vector3<double>> p;
    std::vector<std::array<std::uint32_t, 3>> f;
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    for (const auto& v : std::vector<vector3<double>>{{-1, t, 0},
                                                      {1, t, 0},
                                                      {-1, -t, 0},
                                                      {1, -t, 0},
                                                      {0, -1, t},
                                                      {0, 1, t},
                                                      {0, -1, -t},
                                                      {0, 1, -t},
                                                      {t, 0, -1},
                                                      {t, 0, 1},
                                                      {-t, 0, -1},
                                                      {-t, 0, 1}}) {
        p.push_back(v / v.norm());
    }
    f = {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
         {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
         {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (int level = 0; level < levels; ++level) {
        std::unordered_map<std::uint64_t, std::uint32_t> mid;
        mid.reserve(f.size() * 2);
        const auto midpoint = [&](std::uint32_t a, std::uint32_t b) {
            const std::uint64_t key =
                a < b ? (std::uint64_t(a) << 32 | b) : (std::uint64_t(b) << 32 | a);
            const auto [it, added] = mid.try_emplace(key, static_cast<std::uint32_t>(p.size()));
            if (added) {
                const vector3<double> m = p[a] + p[b];
                p.push_back(m / m.norm());
            }
            return it->second;
        };
        std::vector<std::array<std::uint32_t, 3>> next;
        next.reserve(f.size() * 4);
        for (const auto& tri : f) {
            const std::uint32_t ab = midpoint(tri[0], tri[1]);
            const std::uint32_t bc = midpoint(tri[1], tri[2]);
            const std::uint32_t ca = midpoint(tri[2], tri[0]);
            next.push_back({tri[0], ab, ca});
            next.push_back({tri[1], bc, ab});
            next.push_back({tri[2], ca, bc});
            next.push_back({ab, bc, ca});
        }
        f.swap(next);
    }
    out.vertices.clear();
    out.faces.clear();
    out.hasVertexColors = true;
    for (const vector3<double>& d : p) {
        const double r =
            radius * (1.0 + bump * std::sin(5 * d.x) * std::sin(4 * d.y) * std::sin(3 * d.z));
        const auto c = [](double v) { return static_cast<std::uint8_t>(127.5 * (v + 1.0)); };
        out.vertices.push_back({vector3<float>(d * r), {c(d.x), c(d.y), c(d.z)}});
    }
    for (const auto& tri : f) {
        out.faces.push_back({tri, 0});
    }
}

}  // namespace orb::decimation_test
