#include "texture/atlas/internal/vertex_order.h"

#include <suitesparse/cholmod.h>

#include <cstddef>
#include <limits>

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
    // The upper triangle of the vertex graph's pattern, one entry per face edge (an edge shared
    // by two faces is listed twice, which AMD does not mind).
    std::vector<int> count(n + 1, 0);
    for (const geom::ChartFace& face : chart.faces) {
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t a = face.v[e], b = face.v[(e + 1) % 3];
            if (a != b && a < n && b < n) {
                ++count[std::max(a, b) + 1];
            }
        }
    }
    for (std::size_t j = 0; j < n; ++j) {
        count[j + 1] += count[j];
    }
    cholmod_common common;
    cholmod_start(&common);
    common.print = 0;
    common.try_catch = 1;
    cholmod_sparse* A = cholmod_allocate_sparse(n, n, std::size_t(std::max(count[n], 1)), 0, 1, 1,
                                                CHOLMOD_PATTERN, &common);
    if (A != nullptr) {
        std::copy(count.begin(), count.end(), static_cast<int*>(A->p));
        std::vector<int> next(count.begin(), count.end() - 1);
        auto* rows = static_cast<int*>(A->i);
        for (const geom::ChartFace& face : chart.faces) {
            for (int e = 0; e < 3; ++e) {
                const std::uint32_t a = face.v[e], b = face.v[(e + 1) % 3];
                if (a != b && a < n && b < n) {
                    rows[next[std::max(a, b)]++] = int(std::min(a, b));
                }
            }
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
