#pragma once

#include "texture/atlas/chart.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace orb::internal {

// The chart's elimination ranks (Chart::vertexRanks), one per vertex: kept when the chart has
// one per vertex (a part keeps those of the chart it was split from), otherwise a fill-reducing
// order of its vertex graph (vertices joined along the faces' edges, by CHOLMOD's approximate
// minimum degree) is worked out and stored in the chart. Every system of a flattening couples the
// unknowns of vertices that share a face, so one order of the vertices serves them all.
// Fails: an empty list (the chart's ranks left empty) when the order cannot be worked out (an
// allocation fails, too many vertices for 32-bit indices); the systems then get CHOLMOD's own.
const std::vector<std::uint32_t>& vertexRanks(geom::Chart& chart);

// The unknowns [0, count) in the order of their vertices' ranks, equal ranks in unknown order;
// vertexOf(k) names the vertex of unknown k. Empty when `ranks` is.
template <class VertexOf>
std::vector<std::int32_t> orderByRanks(const std::vector<std::uint32_t>& ranks, std::size_t count,
                                       VertexOf vertexOf) {
    std::vector<std::int32_t> order;
    if (ranks.empty()) {
        return order;
    }
    order.resize(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return ranks[vertexOf(std::size_t(a))] < ranks[vertexOf(std::size_t(b))];
    });
    return order;
}

}  // namespace orb::internal
