#include "texture/atlas/chart_checker.h"

#include "texture/atlas/testing/chart_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orb::geom {
namespace chart_checker_test {

// A planar n x m grid whose texture coordinates are its positions times `scale`.
Chart mappedGrid(int n, int m, float scale = 1.0f) {
    Chart chart = testing::makeGrid(n, m);
    for (ChartVertex& v : chart.vertices) {
        v.u = v.x * scale, v.v = v.y * scale;
    }
    return chart;
}

TEST(ChartChecker, UndistortedGridPasses) {
    Chart chart = mappedGrid(5, 5);  // 50 faces
    ChartChecker checker;
    EXPECT_DOUBLE_EQ(checker.scalingRatio(chart), 1.0);
    EXPECT_TRUE(checker.check(chart, 256));
    EXPECT_GT(checker.fill, 0.99);
    EXPECT_LT(checker.overlap, 0.001);
}

TEST(ChartChecker, NonFiniteCoordinateFailsEvenOneFace) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), INFINITY}) {
        Chart chart = testing::makeChart({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
        chart.vertices[1].u = 1.0f, chart.vertices[2].v = 1.0f;
        ChartChecker checker;
        EXPECT_TRUE(checker.check(chart, 64));
        chart.vertices[2].u = bad;
        EXPECT_FALSE(checker.check(chart, 64));
    }
}

TEST(ChartChecker, TenFacesPassWhateverTheirOverlap) {
    Chart chart = mappedGrid(5, 1);  // 10 faces
    for (ChartVertex& v : chart.vertices) {
        v.u = float(int(v.x) % 2);  // every quad folded onto the first
    }
    ChartChecker checker;
    EXPECT_TRUE(checker.check(chart, 64));
    Chart eleven = testing::makeGrid(11, 1);  // 22 faces folded the same way fail
    for (ChartVertex& v : eleven.vertices) {
        v.u = float(int(v.x) % 2), v.v = v.y;
    }
    EXPECT_FALSE(checker.check(eleven, 64));
}

// A small chart passes unchecked, but not with a face squeezed to one texture point (it would
// get no texels), nor with all of them squeezed.
TEST(ChartChecker, SmallChartWithAFaceSqueezedToAPointFails) {
    Chart chart = mappedGrid(5, 1);  // 10 faces
    ChartChecker checker;
    EXPECT_TRUE(checker.check(chart, 64));
    Chart squeezed = chart;
    const ChartFace& face = squeezed.faces[4];
    for (std::uint32_t v : face.v) {
        squeezed.vertices[v].u = squeezed.vertices[face.v[0]].u;
        squeezed.vertices[v].v = squeezed.vertices[face.v[0]].v;
    }
    EXPECT_FALSE(checker.check(squeezed, 64));
    Chart all = chart;
    for (ChartVertex& v : all.vertices) {
        v.u = v.v = 0.5f;
    }
    EXPECT_FALSE(checker.check(all, 64));
}

TEST(ChartChecker, ThresholdsReachedExactlyStillPass) {
    // The last column of quads of a 5 x 5 grid twice as wide in texture (scaling ratio 2), and
    // face 0 twice for some overlap.
    Chart chart = mappedGrid(5, 5);
    for (ChartVertex& v : chart.vertices) {
        v.u = v.x >= 5.0f ? 6.0f : v.u;
    }
    chart.faces.push_back(chart.faces[0]);
    ChartChecker checker;
    const double ratio = checker.scalingRatio(chart);
    EXPECT_NEAR(ratio, 2.0, 1e-6);
    checker.coverage(chart, 256);
    const double fill = checker.fill, overlap = checker.overlap;
    ASSERT_GT(overlap, 0.0);
    struct Case {
        double maxScaling, minFillRatio, maxOverlap;
        bool passes;
    };
    const Case cases[] = {
        {ratio, fill, overlap, true},
        {std::nextafter(ratio, 0.0), fill, overlap, false},
        {ratio, std::nextafter(fill, 2.0), overlap, false},
        {ratio, fill, std::nextafter(overlap, 0.0), false},
    };
    for (const Case& c : cases) {
        checker.maxScaling = c.maxScaling;
        checker.minFillRatio = c.minFillRatio;
        checker.maxOverlap = c.maxOverlap;
        EXPECT_EQ(checker.check(chart, 256), c.passes);
    }
}

TEST(ChartChecker, FacesOnOneTextureTriangleCountAsDoubled) {
    // 50 faces of a grid, then face 0 a second time on the same texture triangle.
    Chart chart = mappedGrid(5, 5);
    ChartChecker checker;
    checker.coverage(chart, 100);
    const double single = checker.overlap;
    chart.faces.push_back(chart.faces[0]);
    checker.coverage(chart, 100);
    EXPECT_EQ(single, 0.0);
    // The doubled triangle covers about half a cell of the 5 x 5 grid: 1 / 50 of the raster.
    EXPECT_NEAR(checker.overlap, 0.02, 0.004);
    EXPECT_FALSE(checker.check(chart, 100));
    checker.maxOverlap = 0.03;
    EXPECT_TRUE(checker.check(chart, 100));
}

TEST(ChartChecker, ThinLShapeFillsTooLittle) {
    // Arms a tenth of the bounding square wide: 10 x 10 cells, of which row 0 and column 0 kept.
    Chart chart = testing::makeGrid(10, 10, [](int i, int j) { return i > 0 && j > 0; });
    for (ChartVertex& v : chart.vertices) {
        v.u = v.x, v.v = v.y;
    }
    ChartChecker checker;
    EXPECT_FALSE(checker.check(chart, 200));
    EXPECT_NEAR(checker.fill, 0.19, 0.01);
    checker.minFillRatio = 0.18;
    EXPECT_TRUE(checker.check(chart, 200));
}

TEST(ChartChecker, CountsSaturateAt255) {
    // 300 copies of one texture triangle: every cell under it is covered and doubled once.
    Chart chart;
    chart.vertices = {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {0, 1, 0, 0, 1}};
    for (int k = 0; k < 300; ++k) {
        chart.faces.push_back(testing::makeChart({}, {{0, 1, 2}}).faces[0]);
    }
    ChartChecker checker;
    checker.coverage(chart, 64);
    EXPECT_NEAR(checker.fill, 0.5, 0.02);
    EXPECT_DOUBLE_EQ(checker.fill, checker.overlap);
}

TEST(ChartChecker, PositionThatIsNotANumberFails) {
    Chart chart = mappedGrid(5, 5);
    chart.vertices[20].z = std::numeric_limits<float>::quiet_NaN();
    ChartChecker checker;
    EXPECT_TRUE(std::isnan(checker.scalingRatio(chart)));
    EXPECT_FALSE(checker.check(chart, 64));
}

TEST(ChartChecker, CollinearCoordinatesFail) {
    Chart chart = mappedGrid(5, 5);
    for (ChartVertex& v : chart.vertices) {
        v.v = 0.0f;
    }
    ChartChecker checker;
    EXPECT_FALSE(std::isfinite(checker.scalingRatio(chart)));
    EXPECT_FALSE(checker.check(chart, 64));
    checker.coverage(chart, 64);
    EXPECT_EQ(checker.fill, 1.0);
    EXPECT_EQ(checker.overlap, 0.0);
}

}  // namespace chart_checker_test
}  // namespace orb::geom
