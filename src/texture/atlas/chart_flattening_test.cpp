#include "texture/atlas/chart_flattening.h"

#include "texture/atlas/chart_segmenter.h"
#include "texture/atlas/testing/chart_fixtures.h"
#include "texture/atlas/testing/shapes.h"
#include "texture/atlas/testing/uv_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>

namespace orb::geom {
namespace chart_flattening_test {

using Flatten = std::function<bool(Chart&, std::int32_t, std::int32_t)>;

struct Method {
    std::string name;
    Flatten flatten;
    double capShape;  // bound of the worst face's stretch ratio on the sphere cap
};

// The angle-based methods fit the angles themselves and keep shapes closer than the conformal map.
const Method kMethods[] = {
    {"LSCM", flattenLSCM, 1.18}, {"ABF", flattenABF, 1.11}, {"LinearABF", flattenLinearABF, 1.11}};

// An irregular planar patch: a 6 x 5 grid with jittered interior vertices, turned into a tilted
// plane in 3D so that no coordinate axis is special.
Chart tiltedPatch() {
    Chart chart = testing::makeGrid(6, 5);
    for (std::size_t i = 0; i < chart.vertices.size(); ++i) {
        ChartVertex& v = chart.vertices[i];
        const bool border = v.x == 0 || v.y == 0 || v.x == 6 || v.y == 5;
        const float jx = border ? 0.0f : 0.3f * std::sin(3.1f * float(i));
        const float jy = border ? 0.0f : 0.3f * std::cos(1.7f * float(i));
        const float x = v.x + jx, y = v.y + jy;
        // Orthonormal axes (0.6, 0, 0.8) and (0, 1, 0): a rotation about y.
        v.x = 0.6f * x + 2.0f;
        v.y = y - 1.0f;
        v.z = 0.8f * x + 0.5f;
    }
    EXPECT_TRUE(ChartSegmenter::buildTopology(chart));
    return chart;
}

// A spherical cap of the unit sphere (polar angle up to 60 degrees), linked.
Chart sphereCap() {
    Chart chart = testing::makeGrid(8, 8);
    for (ChartVertex& v : chart.vertices) {
        const double x = (v.x - 4.0) / 8.0 * 1.6, y = (v.y - 4.0) / 8.0 * 1.6;
        const double z = std::sqrt(std::max(0.0, 1.0 - x * x - y * y));
        v.x = float(x), v.y = float(y), v.z = float(z);
    }
    EXPECT_TRUE(ChartSegmenter::buildTopology(chart));
    return chart;
}

double distance3(const ChartVertex& a, const ChartVertex& b) {
    return std::sqrt(double(a.x - b.x) * (a.x - b.x) + double(a.y - b.y) * (a.y - b.y) +
                     double(a.z - b.z) * (a.z - b.z));
}

double distance2(const ChartVertex& a, const ChartVertex& b) {
    return std::hypot(double(a.u) - b.u, double(a.v) - b.v);
}

// Flattens the chart with its border pins; false when there are no pins or the method fails.
bool flattenWithPins(const Method& method, Chart& chart, std::int32_t& a, std::int32_t& b) {
    findPins(chart, a, b);
    return a >= 0 && b >= 0 && method.flatten(chart, a, b);
}

// A 6 x 1 strip: every vertex lies on the border, so only the triangle constraints act.
Chart strip() {
    Chart chart = testing::makeGrid(6, 1);
    EXPECT_TRUE(ChartSegmenter::buildTopology(chart));
    return chart;
}

TEST(ChartFlattening, EveryMethodMapsAFlatPatchByASimilarity) {
    for (const auto& [method, shape] : {std::pair{kMethods[0], 0},
                                        {kMethods[1], 0},
                                        {kMethods[2], 0},
                                        {kMethods[0], 1},
                                        {kMethods[1], 1},
                                        {kMethods[2], 1}}) {
        SCOPED_TRACE(method.name + (shape == 0 ? " patch" : " strip"));
        Chart chart = shape == 0 ? tiltedPatch() : strip();
        std::int32_t a = -1, b = -1;
        ASSERT_TRUE(flattenWithPins(method, chart, a, b));
        EXPECT_NEAR(chart.vertices[a].u, 0.0, 1e-6);
        EXPECT_NEAR(chart.vertices[a].v, 0.0, 1e-6);
        EXPECT_NEAR(chart.vertices[b].u, 0.0, 1e-6);
        EXPECT_NEAR(chart.vertices[b].v, 1.0, 1e-6);
        // Every pair of vertices keeps its distance up to one common scale.
        const double scale = distance2(chart.vertices[a], chart.vertices[b]) /
                             distance3(chart.vertices[a], chart.vertices[b]);
        double worst = 0.0;
        for (std::size_t i = 0; i < chart.vertices.size(); ++i) {
            for (std::size_t j = i + 1; j < chart.vertices.size(); ++j) {
                const double d3 = distance3(chart.vertices[i], chart.vertices[j]) * scale;
                worst = std::max(worst,
                                 std::fabs(distance2(chart.vertices[i], chart.vertices[j]) - d3));
            }
        }
        EXPECT_LT(worst, 1e-4);
        EXPECT_NE(testing::signedUvArea(chart, chart.faces[0]), 0.0);
    }
}

TEST(ChartFlattening, CurvedCapIsFlattenedWithoutFoldsAndLittleDistortion) {
    // A 60-degree cap cannot be flattened isometrically; conformal and angle-based maps keep
    // every face's shape close (its two stretches within a fifth) and none folds.
    for (const Method& method : kMethods) {
        SCOPED_TRACE(method.name);
        Chart chart = sphereCap();
        std::int32_t a = -1, b = -1;
        ASSERT_TRUE(flattenWithPins(method, chart, a, b));
        const double orientation = testing::signedUvArea(chart, chart.faces[0]);
        double worstShape = 1.0;
        for (const ChartFace& face : chart.faces) {
            EXPECT_GT(testing::signedUvArea(chart, face) * orientation, 0.0);
            const testing::Stretch s = testing::faceStretch(chart, face);
            worstShape = std::max(worstShape, s.largest / s.smallest);
        }
        EXPECT_LT(worstShape, method.capShape);
    }
}

TEST(ChartFlattening, SliverCornerNeitherFailsNorFolds) {
    // A planar fan around an interior vertex whose first face has a 0.5 degree corner there.
    const double degree = std::numbers::pi / 180.0;
    const double angles[] = {0.0, 0.5, 60, 120, 180, 240, 300};
    std::vector<std::array<float, 3>> points = {{0, 0, 0}};
    for (double a : angles) {
        points.push_back({float(std::cos(a * degree)), float(std::sin(a * degree)), 0.0f});
    }
    Chart chart;
    for (const auto& p : points) {
        chart.vertices.push_back({p[0], p[1], p[2], 0.0f, 0.0f});
    }
    for (std::uint32_t k = 1; k <= 7; ++k) {
        testing::addFace(chart, 0, k, k % 7 + 1);
    }
    ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
    for (const Method& method : kMethods) {
        SCOPED_TRACE(method.name);
        Chart flat = chart;
        std::int32_t a = -1, b = -1;
        ASSERT_TRUE(flattenWithPins(method, flat, a, b));
        const double orientation = testing::signedUvArea(flat, flat.faces[0]);
        for (const ChartFace& face : flat.faces) {
            EXPECT_GT(testing::signedUvArea(flat, face) * orientation, 0.0);
        }
    }
}

TEST(ChartFlattening, SingleTriangleKeepsItsShapeBetweenPins) {
    Chart chart = testing::makeChart({{0, 0, 0}, {2, 0, 0}, {0.5f, 1, 0}}, {{0, 1, 2}});
    ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
    ASSERT_TRUE(flattenLSCM(chart, 0, 1));
    // Pins 0 and 1 at (0, 0) and (0, 1): the edge of length 2 becomes the unit, so corner 2 lies
    // at distance sqrt(1.25) / 2 from pin 0 and sqrt(3.25) / 2 from pin 1.
    const ChartVertex& c = chart.vertices[2];
    EXPECT_NEAR(std::hypot(c.u, c.v), std::sqrt(1.25) / 2, 1e-6);
    EXPECT_NEAR(std::hypot(c.u, c.v - 1.0), std::sqrt(3.25) / 2, 1e-6);
}

TEST(ChartFlattening, PinsAreTheFarthestVerticesOfTheLongestLoop) {
    // A 6 x 1 strip: the loop runs around it, its main direction is x.
    Chart chart = testing::makeGrid(6, 1);
    ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
    std::int32_t a = -1, b = -1;
    findPins(chart, a, b);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(std::min(chart.vertices[a].x, chart.vertices[b].x), 0.0f);
    EXPECT_EQ(std::max(chart.vertices[a].x, chart.vertices[b].x), 6.0f);
}

TEST(ChartFlattening, PinsOfEqualLoopsLieOnTheLoopOfTheLowestVertex) {
    Chart chart = testing::makeChart(
        {{5, 0, 0}, {6, 0, 0}, {6, 1, 0}, {5, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
        {{4, 5, 6}, {4, 6, 7}, {0, 1, 2}, {0, 2, 3}});
    ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
    std::int32_t a = -1, b = -1;
    findPins(chart, a, b);
    EXPECT_LT(a, 4);
    EXPECT_LT(b, 4);
    EXPECT_NE(a, b);
}

TEST(ChartFlattening, ClosedChartHasNoPinsAndFallsBackToItsExtent) {
    Chart chart = testing::makeSphere(6, 8);
    for (ChartVertex& v : chart.vertices) {
        v.x *= 3.0f, v.y *= 2.0f;  // x the longest extent, z the shortest
    }
    ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
    std::int32_t a = 0, b = 0;
    findPins(chart, a, b);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
    findPinsByExtent(chart, a, b);
    for (const ChartVertex& v : chart.vertices) {
        EXPECT_EQ(v.u, v.x);
        EXPECT_EQ(v.v, v.y);
    }
    EXPECT_EQ(chart.vertices[a].x, -3.0f);
    EXPECT_EQ(chart.vertices[b].x, 3.0f);
}

TEST(ChartFlattening, ExtentFallbackDropsTheShortestAxis) {
    struct Case {
        float dx, dy, dz;
        int uAxis, vAxis;
    };
    const Case cases[] = {
        {1, 3, 2, 1, 2}, {1, 2, 3, 2, 1}, {3, 1, 2, 0, 2},
        {2, 1, 3, 2, 0}, {3, 2, 1, 0, 1}, {2, 3, 1, 1, 0},
    };
    for (const Case& c : cases) {
        // The corners of a box of the given extents.
        Chart chart;
        for (int k = 0; k < 8; ++k) {
            chart.vertices.push_back(
                {(k & 1) * c.dx, (k >> 1 & 1) * c.dy, (k >> 2 & 1) * c.dz, 0.0f, 0.0f});
        }
        std::int32_t a = -1, b = -1;
        findPinsByExtent(chart, a, b);
        for (const ChartVertex& v : chart.vertices) {
            const float p[3] = {v.x, v.y, v.z};
            EXPECT_EQ(v.u, p[c.uAxis]);
            EXPECT_EQ(v.v, p[c.vAxis]);
        }
        EXPECT_EQ(a, 0);  // the first vertex of least u
        EXPECT_EQ(chart.vertices[b].u, std::max({c.dx, c.dy, c.dz}));
    }
}

TEST(ChartFlattening, UnfixedSystemFailsAndLeavesCoordinatesAlone) {
    // A vertex that no face uses has free coordinates without any equation: the normal
    // equations are singular.
    for (const Method& method : kMethods) {
        SCOPED_TRACE(method.name);
        Chart chart = tiltedPatch();
        chart.vertices.push_back({9.0f, 9.0f, 9.0f, 0.0f, 0.0f});
        for (ChartVertex& v : chart.vertices) {
            v.u = 7.0f, v.v = -7.0f;
        }
        EXPECT_FALSE(method.flatten(chart, 0, 3));
        for (const ChartVertex& v : chart.vertices) {
            EXPECT_EQ(v.u, 7.0f);
            EXPECT_EQ(v.v, -7.0f);
        }
    }
}

TEST(ChartFlattening, PinsOutsideTheChartAreRefused) {
    Chart chart = tiltedPatch();
    const auto n = std::int32_t(chart.vertices.size());
    EXPECT_FALSE(flattenLSCM(chart, 0, n));
    EXPECT_FALSE(flattenLSCM(chart, -1, 0));
    EXPECT_FALSE(uvFromAngles(chart, 0, 1, std::vector<double>(2, 1.0)));
}

TEST(ChartFlattening, TriangleLaidOutWithItsEdgeLengths) {
    Chart chart = testing::makeChart({{1, 1, 1}, {1, 4, 1}, {1, 1, 5}}, {{0, 1, 2}});
    ASSERT_TRUE(flattenTriangle(chart));
    EXPECT_EQ(chart.vertices[0].u, 0.0f);
    EXPECT_EQ(chart.vertices[0].v, 0.0f);
    EXPECT_NEAR(chart.vertices[1].u, 3.0, 1e-6);
    EXPECT_EQ(chart.vertices[1].v, 0.0f);
    EXPECT_NEAR(chart.vertices[2].u, 0.0, 1e-6);
    EXPECT_NEAR(chart.vertices[2].v, 4.0, 1e-6);
    Chart two = testing::makeSquare();
    EXPECT_FALSE(flattenTriangle(two));
}

}  // namespace chart_flattening_test
}  // namespace orb::geom
