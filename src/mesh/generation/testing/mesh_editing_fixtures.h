#pragma once

// Test support of the model edits (hole closing, smoothing, decimation): spheres with round
// holes of known size, radial noise made in code, and plain measures of a mesh's borders.
// Header-only.

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "document/components/mesh.h"
#include "mesh/kernels/testing/decimation_fixtures.h"

namespace orb::mesh_editing_test {

// A cap of the unit sphere: the directions d with dot(d, axis) > cosine.
struct Cap {
    vector3<double> axis;
    double cosine;
};

// A sphere of `radius` (an icosahedron subdivided `levels` times) without the faces whose three
// corners all lie in one of the caps: one round hole per cap (caps kept apart by the caller). The
// vertices of removed faces stay, unused.
inline void holedSphere(int levels, double radius, const std::vector<Cap>& caps, Mesh& out) {
    decimation_test::bumpySphere(levels, radius, 0.0, out);
    out.hasVertexColors = false;
    std::vector<Mesh::Face> kept;
    for (const Mesh::Face& f : out.faces) {
        bool inCap = false;
        for (const Cap& cap : caps) {
            bool all = true;
            for (const std::uint32_t v : f.v) {
                const vector3<float>& p = out.vertices[v].position;
                const vector3<double> d = vector3<double>(p.x, p.y, p.z) / radius;
                const vector3<double> a = cap.axis / cap.axis.norm();
                all = all && d.x * a.x + d.y * a.y + d.z * a.z > cap.cosine;
            }
            inCap = inCap || all;
        }
        if (!inCap) {
            kept.push_back(f);
        }
    }
    out.faces = kept;
}

// Every vertex moved along its direction from the centre by up to `amplitude` (a fixed
// pseudo-random sequence of `seed`).
inline void addRadialNoise(Mesh& mesh, double amplitude, unsigned seed) {
    unsigned state = seed * 2654435761u + 7;
    for (Mesh::Vertex& v : mesh.vertices) {
        state = state * 1664525u + 1013904223u;
        const double u = double(state >> 8) / double(1u << 24) * 2 - 1;
        const vector3<double> p(v.position.x, v.position.y, v.position.z);
        const double r = p.norm();
        const vector3<double> q = p * ((r + amplitude * u) / r);
        v.position = vector3<float>(float(q.x), float(q.y), float(q.z));
    }
}

// The mesh without the vertices no face uses (faces renumbered), so that distances between
// surfaces are not measured from points that lie on none.
inline void usedPart(const Mesh& mesh, Mesh& out) {
    out.vertices.clear();
    out.faces.clear();
    std::vector<std::int64_t> index(mesh.vertices.size(), -1);
    for (const Mesh::Face& f : mesh.faces) {
        Mesh::Face g = f;
        for (std::uint32_t& v : g.v) {
            if (index[v] < 0) {
                index[v] = std::int64_t(out.vertices.size());
                out.vertices.push_back(mesh.vertices[v]);
            }
            v = std::uint32_t(index[v]);
        }
        out.faces.push_back(g);
    }
}

// Directed edges used by more than one face (0 on a consistently oriented manifold) and edges of
// one face only (the border).
struct EdgeCounts {
    std::size_t repeatedDirected = 0;
    std::size_t border = 0;
};
inline EdgeCounts edgeCounts(const Mesh& mesh) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> undirected;
    for (const Mesh::Face& f : mesh.faces) {
        for (int s = 0; s < 3; ++s) {
            const std::uint32_t a = f.v[std::size_t(s)];
            const std::uint32_t b = f.v[std::size_t((s + 1) % 3)];
            ++directed[{a, b}];
            ++undirected[{std::min(a, b), std::max(a, b)}];
        }
    }
    EdgeCounts c;
    for (const auto& [e, n] : directed) {
        c.repeatedDirected += n > 1 ? 1 : 0;
    }
    for (const auto& [e, n] : undirected) {
        c.border += n == 1 ? 1 : 0;
    }
    return c;
}

}  // namespace orb::mesh_editing_test
