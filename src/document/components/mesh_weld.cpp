/*
 * Merges equal positions and equal texture coordinates of a mesh and renumbers the faces that
 * refer to them. Both public functions copy their values into float arrays and hand these to one
 * shared template, which sorts them and returns a table from old to new index plus the old index
 * of each survivor. The survivors form the new array, and every face index goes through the table.
 * The array and the faces have to change together, since the sort moves even vertices that had no
 * duplicate.
 */
#include "document/components/mesh_weld.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "document/components/mesh.h"

namespace orb {

namespace {

// The new index of every item after sorting by key and merging equal keys; `unique` receives
// the old index of the first item of each run, in order. Keys holding a NaN sort last, in their
// own order, each its own run: a comparison with a NaN would break the sort's ordering.
template <std::size_t N>
std::vector<std::uint32_t> weldOrder(const std::vector<std::array<float, N>>& keys,
                                     std::vector<std::uint32_t>& unique) {
    const auto hasNaN = [](const std::array<float, N>& k) {
        return std::any_of(k.begin(), k.end(), [](float x) { return std::isnan(x); });
    };
    std::vector<std::uint32_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0u);
    // The sort has to be stable: equal keys keep their old order, so the first of a run is the
    // copy with the lowest old index, and that one survives.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const bool na = hasNaN(keys[a]);
        const bool nb = hasNaN(keys[b]);
        if (na || nb) {
            // A key with a NaN goes after one without, and two such keys count as equivalent,
            // which keeps the ordering consistent.
            return !na && nb;
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (keys[a][i] != keys[b][i]) {
                return keys[a][i] < keys[b][i];
            }
        }
        return false;
    });
    std::vector<std::uint32_t> newIndex(keys.size());
    unique.clear();
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::array<float, N>& k = keys[order[i]];
        // Equal keys are adjacent after the sort, so comparing with the last survivor is enough.
        // For single values 5, 2, 5 the order is 1, 0, 2, `unique` becomes 1, 0 and the new
        // indices are 1, 0, 1.
        const bool same = !unique.empty() && !hasNaN(k) && k == keys[unique.back()];
        if (!same) {
            unique.push_back(order[i]);
        }
        newIndex[order[i]] = std::uint32_t(unique.size() - 1);
    }
    return newIndex;
}

}  // namespace

void mergeDuplicateVertices(Mesh& mesh) {
    if (mesh.faces.empty()) {
        return;
    }
    std::vector<std::array<float, 3>> keys(mesh.vertices.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto& p = mesh.vertices[i].position;
        keys[i] = {p.x, p.y, p.z};
    }
    std::vector<std::uint32_t> unique;
    const std::vector<std::uint32_t> newIndex = weldOrder(keys, unique);
    std::vector<Mesh::Vertex> vertices(unique.size());
    for (std::size_t i = 0; i < unique.size(); ++i) {
        vertices[i] = mesh.vertices[unique[i]];
    }
    for (Mesh::Face& f : mesh.faces) {
        for (std::uint32_t& v : f.v) {
            // An index past the old array stays invalid, because the new array is never longer.
            v = v < newIndex.size() ? newIndex[v] : v;
        }
    }
    mesh.vertices = std::move(vertices);
}

void mergeDuplicateTextureVertices(Mesh& mesh) {
    if (mesh.texFaces.empty()) {
        return;
    }
    std::vector<std::array<float, 2>> keys(mesh.texVertices.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i] = {mesh.texVertices[i].u, mesh.texVertices[i].v};
    }
    std::vector<std::uint32_t> unique;
    const std::vector<std::uint32_t> newIndex = weldOrder(keys, unique);
    std::vector<Mesh::TexVertex> texVertices(unique.size());
    for (std::size_t i = 0; i < unique.size(); ++i) {
        texVertices[i] = mesh.texVertices[unique[i]];
    }
    for (Mesh::TexFace& f : mesh.texFaces) {
        for (std::uint32_t& t : f.t) {
            // Only the corner indices change. The page is not part of the key, so faces on
            // different pages can come to share a coordinate.
            t = t < newIndex.size() ? newIndex[t] : t;
        }
    }
    mesh.texVertices = std::move(texVertices);
}

}  // namespace orb
