/*
 * Checks the measures against small charts whose counts and areas can be worked out by hand.
 * Charts for the topology table are linked through ChartSegmenter::buildTopology first, because
 * the summary reads adjacency to tell border edges from inner ones. The pinch tests avoid that
 * call and work on unlinked or hand-linked faces, so that splitPinchedVertices itself meets the
 * shared vertex. They then check which faces were renamed and count the loops with ChartTopology.
 */
#include "texture/atlas/chart_measures.h"

#include "texture/atlas/chart_segmenter.h"
#include "texture/atlas/testing/chart_fixtures.h"

#include <gtest/gtest.h>

#include <cfloat>

namespace orb::geom {
namespace {

using testing::makeChart;

// Takes the chart by value so that a fixture can be linked inside an initialiser; a linking
// failure is reported but does not stop the test.
Chart measuresLinked(Chart chart) {
    EXPECT_TRUE(ChartSegmenter::buildTopology(chart));
    return chart;
}

TEST(ChartMeasures, TopologySummaryOfSmallCharts) {
    struct Case {
        const char* name;
        Chart chart;
        std::uint64_t faces, vertices, edges, loops, longest;
        std::int64_t euler;
        bool shortBorder;
    };
    // The extra vertex is added after linking and belongs to no face. It raises V but not E, so
    // the Euler characteristic becomes 5 + 2 - 5 = 2, the same as for the closed tetrahedron,
    // although this chart has a border.
    Chart withUnused = measuresLinked(testing::makeSquare());
    withUnused.vertices.push_back({9, 9, 9, 0, 0});
    // The longest column holds walk counts, one above the edge count. The annulus has loops of 12
    // and 4 edges, hence 13, and E = (48 + 16) / 2 = 32. The tetrahedron has no border, so its 0
    // passes the limit of 3.
    const Case cases[] = {
        {"single triangle",
         measuresLinked(makeChart({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}})), 1, 3, 3, 1, 4,
         1, false},
        {"square", measuresLinked(testing::makeSquare()), 2, 4, 5, 1, 5, 1, false},
        {"tetrahedron", measuresLinked(testing::makeTetrahedron()), 4, 4, 6, 0, 0, 2, true},
        {"ring", measuresLinked(testing::makeRing()), 8, 8, 16, 2, 5, 0, false},
        {"annulus", measuresLinked(testing::makeSquareAnnulus()), 16, 16, 32, 2, 13, 0, false},
        {"square with an unused vertex", withUnused, 2, 5, 5, 1, 5, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChartTopology t(c.chart);
        EXPECT_EQ(t.faces, c.faces);
        EXPECT_EQ(t.vertices, c.vertices);
        EXPECT_EQ(t.edges, c.edges);
        EXPECT_EQ(t.borderLoops, c.loops);
        EXPECT_EQ(t.longestLoop, c.longest);
        EXPECT_EQ(t.eulerCharacteristic(), c.euler);
        EXPECT_EQ(t.hasShortBorder(3), c.shortBorder);
    }
}

TEST(ChartMeasures, ShortBorderLimitIsInclusive) {
    // The fields are set directly, since hasShortBorder reads only faces and longestLoop.
    ChartTopology slit;
    slit.faces = 2;
    slit.longestLoop = 3;  // two border edges between the same two vertices
    EXPECT_TRUE(slit.hasShortBorder(3));
    EXPECT_FALSE(slit.hasShortBorder(2));
    slit.longestLoop = 4;
    EXPECT_FALSE(slit.hasShortBorder(3));
    // A single face is refused whatever its loop length, even at 0.
    slit.faces = 1;
    slit.longestLoop = 0;
    EXPECT_FALSE(slit.hasShortBorder(3));
}

TEST(ChartMeasures, AreasAndBounds) {
    Chart chart = testing::makeGrid(2, 1);  // area 2
    // The mapping doubles x and mirrors y, so the area becomes 2 * 2 = 4, u spans -1 to 3 and v
    // spans -1 to 0. The mirroring reverses the winding of the faces in texture space, which the
    // absolute areas must hide.
    for (ChartVertex& v : chart.vertices) {
        v.u = 2 * v.x - 1;
        v.v = -v.y;
    }
    EXPECT_DOUBLE_EQ(surfaceArea(chart), 2.0);
    EXPECT_DOUBLE_EQ(uvArea(chart), 4.0);
    const auto [lo, hi] = uvBounds(chart);
    EXPECT_EQ(lo.first, -1.0f);
    EXPECT_EQ(lo.second, -1.0f);
    EXPECT_EQ(hi.first, 3.0f);
    EXPECT_EQ(hi.second, 0.0f);

    // A folded face counts positively.
    std::swap(chart.faces[0].v[1], chart.faces[0].v[2]);
    EXPECT_DOUBLE_EQ(uvArea(chart), 4.0);

    // With all coordinates equal, every face is degenerate and both corners of the bounds
    // coincide.
    for (ChartVertex& v : chart.vertices) {
        v.u = v.v = 0;
    }
    EXPECT_EQ(uvArea(chart), 0.0);
    const auto [zlo, zhi] = uvBounds(chart);
    EXPECT_EQ(zlo, zhi);

    // Without vertices the bounds keep their inverted starting values, so the minimum lies above
    // the maximum.
    const Chart empty;
    EXPECT_EQ(surfaceArea(empty), 0.0);
    EXPECT_EQ(uvBounds(empty).first.first, FLT_MAX);
    EXPECT_EQ(uvBounds(empty).second.second, -FLT_MAX);
}

TEST(ChartMeasures, PinchRepairGivesABowTieTwoLoops) {
    Chart chart = makeChart({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}},
                            {{0, 1, 2}, {0, 3, 4}});
    // Face 0 reaches vertex 0 first and keeps it; face 1 gets the copy, appended after the five
    // vertices as index 5.
    EXPECT_TRUE(splitPinchedVertices(chart));
    ASSERT_EQ(chart.vertices.size(), 6u);
    EXPECT_EQ(chart.faces[0].v[0], 0u);
    EXPECT_EQ(chart.faces[1].v[0], 5u);
    EXPECT_EQ(ChartTopology(chart).borderLoops, 2u);
}

TEST(ChartMeasures, PinchRepairMovesTheWholeSecondFan) {
    // Two fans around vertex 0 touching only there: two triangles, then three.
    Chart chart = makeChart({{0, 0, 0},
                             {1, 0, 0},
                             {1, 1, 0},
                             {0, 1, 0},
                             {-1, 0, 0},
                             {-1, -1, 0},
                             {0, -1, 0},
                             {1, -1, 0}},
                            {{0, 1, 2}, {0, 2, 3}, {0, 4, 5}, {0, 5, 6}, {0, 6, 7}});
    // Link each fan's inner edges by hand (a topology rebuild would split the vertex itself).
    const auto linkEdge = [&](int f, int e, int g, int k) {
        chart.faces[f].adj[e] = g, chart.faces[f].adjEdge[e] = k;
        chart.faces[g].adj[k] = f, chart.faces[g].adjEdge[k] = e;
    };
    // Edge 2 of a face enters vertex 0 and edge 0 leaves it, so each call joins consecutive faces
    // of a fan. Faces 1 and 2 stay unlinked, which keeps the fans apart.
    linkEdge(0, 2, 1, 0);
    linkEdge(2, 2, 3, 0);
    linkEdge(3, 2, 4, 0);
    ASSERT_EQ(testing::chartLinkProblem(chart), "");
    EXPECT_TRUE(splitPinchedVertices(chart));
    ASSERT_EQ(chart.vertices.size(), 9u);
    // Face 2 holds the second border edge leaving vertex 0 and takes copy 8. The walk then crosses
    // its edge 2 to face 3, goes on to face 4 and stops at the border there.
    const std::uint32_t expected[] = {0, 0, 8, 8, 8};
    for (int f = 0; f < 5; ++f) {
        EXPECT_EQ(chart.faces[f].v[0], expected[f]) << "face " << f;
    }
    EXPECT_EQ(ChartTopology(chart).borderLoops, 2u);
}

}  // namespace
}  // namespace orb::geom
