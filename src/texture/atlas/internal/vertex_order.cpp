#include "texture/atlas/internal/vertex_order.h"

#include <suitesparse/cholmod.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace orb::internal {
namespace {

// A fill-reducing order of the vertices: ranks[v] is the place of vertex v in it. Empty on a
// failure of CHOLMOD's.
std::vector<std::uint32_t> minimumDegreeRanks(const geom::Chart& chart) {
    const std::size_t n = chart.vertices.size();
    std::vector<std::uint32_t> ranks;
    if (n == 0 || n > std::size_t(std::numeric_limits<int>::max() / 2) ||
        chart.faces.size() > std::size_t(std::numeric_limits<int>::max() / 3)) {
        return ranks;
    }
    // The upper triangle of the vertex graph's pattern, each edge once and each column sorted:
    // cholmod_amd hands the pattern to AMD's core, which takes every entry once; an edge listed
    // once per face that holds it wrote past AMD's workspace (the tiled model's atlases of a
    // drone survey freed an invalid pointer).
    std::vector<std::pair<int, int>> edges;  // (column, row), row < column
    edges.reserve(3 * chart.faces.size());
    for (const geom::ChartFace& face : chart.faces) {
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t a = face.v[e], b = face.v[(e + 1) % 3];
            if (a != b && a < n && b < n) {
                edges.emplace_back(int(std::max(a, b)), int(std::min(a, b)));
            }
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<int> count(n + 1, 0);
    for (const auto& [column, row] : edges) {
        ++count[std::size_t(column) + 1];
    }
    for (std::size_t j = 0; j < n; ++j) {
        count[j + 1] += count[j];
    }
    cholmod_common common;
    cholmod_start(&common);
    common.print = 0;
    common.try_catch = 1;
    cholmod_sparse* A = cholmod_allocate_sparse(n, n, std::size_t(std::max(count[n], 1)), 1, 1, 1,
                                                CHOLMOD_PATTERN, &common);
    if (A != nullptr) {
        std::copy(count.begin(), count.end(), static_cast<int*>(A->p));
        auto* rows = static_cast<int*>(A->i);
        for (std::size_t k = 0; k < edges.size(); ++k) {
            rows[k] = edges[k].second;
        }
        std::vector<int> perm(n);
        if (cholmod_amd(A, nullptr, 0, perm.data(), &common) != 0 && common.status == CHOLMOD_OK) {
            ranks.resize(n);
            for (std::size_t k = 0; k < n; ++k) {
                ranks[std::size_t(perm[k])] = std::uint32_t(k);
            }
        }
    }
    cholmod_free_sparse(&A, &common);
    cholmod_finish(&common);
    return ranks;
}

}  // namespace

const std::vector<std::uint32_t>& vertexRanks(geom::Chart& chart) {
    if (chart.vertexRanks.size() != chart.vertices.size()) {
        chart.vertexRanks = minimumDegreeRanks(chart);
    }
    return chart.vertexRanks;
}

}  // namespace orb::internal
