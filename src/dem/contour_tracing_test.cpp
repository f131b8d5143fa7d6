#include "dem/contour_tracing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace orb {
namespace contour_tracing_test {

constexpr float kNoData = -32767.0f;

// Traces one level over a small raster (rows of values) and joins it.
std::vector<std::shared_ptr<contours::Segment>> trace(const std::vector<std::vector<float>>& rows,
                                                      float level) {
    ContourLevel traced(level);
    for (size_t b = 0; b + 1 < rows.size(); ++b) {
        for (size_t a = 0; a + 1 < rows[b].size(); ++a) {
            ContourCell cell;
            const float v[4] = {rows[b][a], rows[b][a + 1], rows[b + 1][a], rows[b + 1][a + 1]};
            for (int c = 0; c < 4; ++c) {
                cell.value[c] = v[c];
                cell.valid[c] = v[c] != kNoData;
            }
            traced.traceCell(static_cast<std::int64_t>(a), static_cast<std::int64_t>(b), cell);
        }
    }
    std::vector<std::shared_ptr<contours::Segment>> out;
    traced.joinChains(out);
    return out;
}

TEST(ContourTracing, APeakGivesOneRingThroughItsFourNeighbourEdges) {
    const auto out = trace({{0, 0, 0}, {0, 4, 0}, {0, 0, 0}}, 1);
    ASSERT_EQ(out.size(), 1u);
    const auto& ring = *out[0];
    EXPECT_TRUE(ring.polygon);
    EXPECT_EQ(ring.value, 1);
    ASSERT_EQ(ring.vertices.size(), 4u);  // a ring does not repeat its first point
    // The level crosses each line to a neighbour a quarter of the way from it (1 of 4).
    std::vector<std::pair<double, double>> points;
    for (size_t i = 0; i < 4; ++i) {
        points.emplace_back(ring.vertices[i].x, ring.vertices[i].y);
    }
    std::sort(points.begin(), points.end());
    const std::vector<std::pair<double, double>> expected{
        {0.25, 1}, {1, 0.25}, {1, 1.75}, {1.75, 1}};
    EXPECT_EQ(points, expected);
    // Corners above the level lie on the right of each step (y grows downwards): the ring turns
    // clockwise on screen, so its shoelace sum in these coordinates is positive.
    double area = 0;
    for (size_t i = 0; i < ring.vertices.size(); ++i) {
        const auto& a = ring.vertices[i];
        const auto& b = ring.vertices[(i + 1) % ring.vertices.size()];
        area += a.x * b.y - b.x * a.y;
    }
    EXPECT_GT(area, 0);
}

TEST(ContourTracing, APixelOnTheLevelIsSharedNotAbove) {
    // Column 1 equals the level: the line runs through its pixel centres.
    const auto out = trace({{0, 2, 4}, {0, 2, 4}, {0, 2, 4}}, 2);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0]->polygon);
    ASSERT_EQ(out[0]->vertices.size(), 3u);
    for (const auto& v : out[0]->vertices) {
        EXPECT_EQ(v.x, 1);
    }
}

TEST(ContourTracing, SaddlesDecideByTheCentre) {
    // High corners (4) top left and bottom right, low ones (0) top right and bottom left: the
    // centre is 2. Above the level it joins the high corners, so each piece cuts off a low
    // corner; at or below the level the pieces cut off the high corners.
    struct Case {
        float level;
        bool cutsLowCorners;
    };
    const Case cases[] = {{1.0f, true}, {1.99f, true}, {2.0f, false}, {3.0f, false}};
    for (const Case& c : cases) {
        const auto out = trace({{4, 0}, {0, 4}}, c.level);
        ASSERT_EQ(out.size(), 2u) << c.level;
        for (const auto& piece : out) {
            ASSERT_EQ(piece->vertices.size(), 2u);
            const double mx = (piece->vertices[0].x + piece->vertices[1].x) / 2;
            const double my = (piece->vertices[0].y + piece->vertices[1].y) / 2;
            const double low = std::min(std::hypot(mx - 1, my), std::hypot(mx, my - 1));
            const double high = std::min(std::hypot(mx, my), std::hypot(mx - 1, my - 1));
            EXPECT_EQ(low < high, c.cutsLowCorners) << c.level;
        }
    }
}

TEST(ContourTracing, NoDataEndsLinesAndSingleCellsGiveTwoPointLines) {
    // The right column has no data: the line stops at the last valid cell.
    const auto out = trace({{0, 2, kNoData}, {0, 2, kNoData}}, 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0]->polygon);
    ASSERT_EQ(out[0]->vertices.size(), 2u);
    EXPECT_EQ(out[0]->vertices[0].x, 0.5);
    EXPECT_EQ(out[0]->vertices[1].x, 0.5);
    // Data ending in the middle: no line at all through cells with a missing corner.
    EXPECT_TRUE(trace({{0, kNoData}, {4, 4}}, 1).empty());
}

TEST(ContourTracing, ALoopOverTwoVerticesIsAnOpenLine) {
    // Two segments between the same two vertices, in both directions.
    ContourLevel level(1);
    ContourCell a;
    // Case 1 then case 14 over the same cell give 0->2 and 2->0.
    for (int c = 0; c < 4; ++c) {
        a.valid[c] = true;
    }
    a.value[0] = 2;
    a.value[1] = a.value[2] = a.value[3] = 0;
    level.traceCell(0, 0, a);
    ContourCell b = a;
    b.value[0] = 0;
    b.value[1] = b.value[2] = b.value[3] = 2;
    level.traceCell(0, 0, b);
    ASSERT_EQ(level.segments().size(), 2u);
    std::vector<std::shared_ptr<contours::Segment>> out;
    level.joinChains(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0]->polygon);
    EXPECT_EQ(out[0]->vertices.size(), 2u);
}

}  // namespace contour_tracing_test
}  // namespace orb
