#include "texture/atlas/internal/vertex_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "texture/atlas/testing/chart_fixtures.h"

namespace orb::internal {
namespace vertex_order_test {

// A chart without ranks gets a permutation of its vertices, stored in the chart; ranks of one per
// vertex are kept as they are; ranks that no longer match the vertex count are worked out again.
TEST(VertexRanks, OrdersUnrankedChartsOnceAndKeepsGivenRanks) {
    geom::Chart grid = geom::testing::makeGrid(12, 9);
    const std::vector<std::uint32_t> ranks = vertexRanks(grid);
    ASSERT_EQ(ranks.size(), grid.vertices.size());
    EXPECT_EQ(grid.vertexRanks, ranks);
    std::vector<std::uint32_t> sorted = ranks;
    std::sort(sorted.begin(), sorted.end());
    for (std::uint32_t k = 0; k < sorted.size(); ++k) {
        ASSERT_EQ(sorted[k], k);
    }
    // A minimum degree order eliminates a corner (two neighbours) before the centre (six).
    EXPECT_LT(ranks[0], ranks[6 * 13 + 4]);
    std::vector<std::uint32_t> given(grid.vertices.size(), 5u);
    given[3] = 1;
    grid.vertexRanks = given;
    EXPECT_EQ(vertexRanks(grid), given);
    grid.vertices.push_back(grid.vertices[0]);
    EXPECT_EQ(vertexRanks(grid).size(), grid.vertices.size());
    geom::Chart empty;
    EXPECT_TRUE(vertexRanks(empty).empty());
}

// Unknowns follow their vertices' ranks, equal ranks in unknown order; no ranks, no order.
TEST(VertexRanks, OrderByRanksKeepsUnknownOrderWithinARank) {
    const std::vector<std::uint32_t> ranks{2, 0, 1};
    // Two unknowns per vertex, as the least-squares problems have them.
    const std::vector<std::int32_t> order =
        orderByRanks(ranks, 6, [](std::size_t k) { return k / 2; });
    EXPECT_EQ(order, (std::vector<std::int32_t>{2, 3, 4, 5, 0, 1}));
    EXPECT_TRUE(orderByRanks({}, 6, [](std::size_t k) { return k / 2; }).empty());
}

}  // namespace vertex_order_test
}  // namespace orb::internal
