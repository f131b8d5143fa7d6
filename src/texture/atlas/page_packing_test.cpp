#include "texture/atlas/page_packing.h"

#include "texture/atlas/chart_measures.h"
#include "texture/atlas/testing/chart_fixtures.h"
#include "texture/atlas/testing/uv_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace orb::geom {
namespace page_packing_test {

// A planar w x h rectangle (two faces) in the z = 0 plane whose texture coordinates are its
// positions turned by `angle`.
ChartPtr rectangleChart(float w, float h, double angle = 0.0) {
    auto chart = std::make_shared<Chart>(
        testing::makeChart({{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {0, h, 0}}, {{0, 1, 2}, {0, 2, 3}}));
    const double c = std::cos(angle), s = std::sin(angle);
    for (ChartVertex& v : chart->vertices) {
        v.u = float(c * v.x - s * v.y);
        v.v = float(s * v.x + c * v.y);
    }
    return chart;
}

std::pair<float, float> extents(const Chart& chart) {
    const auto [lo, hi] = uvBounds(chart);
    return {hi.first - lo.first, hi.second - lo.second};
}

TEST(PagePacking, MinAreaRectangleOfATurnedRectangle) {
    const double angle = 0.3;
    const double c = std::cos(angle), s = std::sin(angle);
    std::vector<vector2<float>> ccw;
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {3.0, 0.0}, {3.0, 1.0}, {0.0, 1.0}}) {
        ccw.push_back({float(c * x - s * y + 5), float(s * x + c * y - 2)});
    }
    const std::vector<vector2<float>> cw(ccw.rbegin(), ccw.rend());
    for (const auto& polygon : {ccw, cw}) {
        const Rectangle r = minAreaRectangle(polygon);
        EXPECT_NEAR(std::fabs(r.side1.cross(r.side2)), 3.0, 1e-4);
        EXPECT_NEAR(r.side1.dot(r.side2), 0.0, 1e-4);
        // One side runs along the rectangle's edges (angle 0.3 modulo a quarter turn).
        const double a = std::atan2(r.side1.y, r.side1.x);
        EXPECT_NEAR(std::remainder(a - angle, std::numbers::pi / 2), 0.0, 1e-4);
    }
    EXPECT_EQ(minAreaRectangle({}).side1.norm(), 0.0f);
}

TEST(PagePacking, OrientChartStandsUprightAtTheGivenScale) {
    ChartPtr chart = rectangleChart(3.0f, 1.0f, 0.7);
    for (ChartVertex& v : chart->vertices) {
        v.u *= 5.0f, v.v *= 5.0f;  // texture area 25 times the surface area
    }
    orientChart(*chart, 0.5);
    const auto [w, h] = extents(*chart);
    EXPECT_NEAR(w, 0.5, 1e-5);
    EXPECT_NEAR(h, 1.5, 1e-5);
    EXPECT_NEAR(uvArea(*chart), 0.25 * surfaceArea(*chart), 1e-5);
    EXPECT_EQ(chart->vertices[0].u, 0.0f);
    EXPECT_EQ(chart->vertices[0].v, 0.0f);

    ChartPtr fixed = rectangleChart(3.0f, 1.0f, 0.0);
    fixed->fixedOrientation = true;
    orientChart(*fixed, 1.0);
    const auto [fw, fh] = extents(*fixed);
    EXPECT_NEAR(fw, 3.0, 1e-5);
    EXPECT_NEAR(fh, 1.0, 1e-5);
}

TEST(PagePacking, GutterGrowsWithTheColumns) {
    const std::pair<std::int32_t, double> cases[] = {{1024, 4}, {513, 4}, {512, 2},
                                                     {257, 2},  {256, 1}, {16, 1}};
    for (const auto& [columns, gutterColumns] : cases) {
        PackPage page;
        page.reset(columns, 2.0);
        EXPECT_DOUBLE_EQ(page.gutter, gutterColumns * 2.0 / columns) << columns;
        EXPECT_EQ(page.horizon.size(), std::size_t(columns));
    }
}

TEST(PagePacking, AutomaticSizingFillsPagesWithoutOverlap) {
    for (std::uint64_t pages : {1u, 3u}) {
        SCOPED_TRACE(pages);
        ChartList charts;
        for (int k = 0; k < 30; ++k) {
            charts.push_back(
                rectangleChart(0.2f + 0.05f * float(k % 7), 0.1f + 0.1f * float(k % 5), 0.37 * k));
        }
        PagePacker packer;
        ASSERT_TRUE(packer.pack(charts, pages, 256, 0.0));
        std::vector<int> used(pages, 0);
        for (const ChartPtr& chart : charts) {
            ASSERT_GE(chart->page, 0);
            ASSERT_LT(chart->page, std::int32_t(pages));
            ++used[chart->page];
            for (const ChartVertex& v : chart->vertices) {
                EXPECT_GE(v.u, -1e-6f);
                EXPECT_LE(v.u, 1.0f + 1e-6f);
                EXPECT_GE(v.v, -1e-6f);
                EXPECT_LE(v.v, 1.0f + 1e-6f);
            }
        }
        double fill = 0.0;
        for (std::int32_t p = 0; p < std::int32_t(pages); ++p) {
            EXPECT_GT(used[p], 0);
            const testing::Overlap overlap = testing::pageOverlap(charts, p, 512);
            EXPECT_EQ(overlap.between, 0u);
            EXPECT_EQ(overlap.within, 0u);
            fill += double(overlap.covered) / (512.0 * 512.0);
        }
        EXPECT_GT(fill / double(pages), 0.4);  // the size search leaves pages well used
    }
}

TEST(PagePacking, TallestChartGoesFirstToTheBottomLeft) {
    ChartList charts = {rectangleChart(0.3f, 0.3f), rectangleChart(0.2f, 1.0f),
                        rectangleChart(0.5f, 0.4f)};
    for (const ChartPtr& chart : charts) {
        chart->fixedOrientation = true;
    }
    PagePacker packer;
    ASSERT_TRUE(packer.pack(charts, 1, 1024, 0.0));
    EXPECT_EQ(packer.charts[0].chart, charts[1].get());
    EXPECT_EQ(packer.charts[0].page, 0);
    // Offset 0 and height 0: the chart's margin box starts at the page's corner.
    const double* T = packer.charts[0].transform;
    EXPECT_NEAR(T[2] + packer.charts[0].minX, packer.pages[0].gutter, 1e-9);
    EXPECT_NEAR(T[5] + packer.charts[0].minY, packer.pages[0].gutter, 1e-9);
}

TEST(PagePacking, FixedScaleShrinksChartsLargerThanAPage) {
    // Bounds 0.45 x 1.8 at scale 1 exceed 0.9: scaled by 0.5 to 0.225 x 0.9, on pages of side 1.
    ChartList charts = {rectangleChart(0.45f, 1.8f), rectangleChart(0.2f, 0.3f)};
    charts[0]->fixedOrientation = true;
    PagePacker packer;
    ASSERT_TRUE(packer.pack(charts, 1, 256, 1.0));
    const auto [w, h] = extents(*charts[0]);
    EXPECT_NEAR(w, 0.225, 1e-5);
    EXPECT_NEAR(h, 0.9, 1e-5);
    const auto [w2, h2] = extents(*charts[1]);
    EXPECT_NEAR(std::min(w2, h2), 0.2, 0.03);  // kept at scale 1 (up to its placing rotation)
}

TEST(PagePacking, RefusesWhatNoPageSizeCanHold) {
    // Each case ends (no endless size search) and reports failure; the first case is the one
    // just inside.
    struct Case {
        const char* name;
        float width, height;
        std::uint64_t pages;
        std::int32_t columns;
        bool packs;
    };
    const Case cases[] = {
        {"tiny chart, one page", 1e-6f, 1e-6f, 1, 64, true},
        {"no pages", 0.5f, 0.5f, 0, 64, false},
        {"charts without extent", 0.0f, 0.0f, 1, 64, false},
        {"no columns", 0.5f, 0.5f, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChartList charts = {rectangleChart(c.width, c.height), rectangleChart(c.width, c.height)};
        PagePacker packer;
        EXPECT_EQ(packer.pack(charts, c.pages, c.columns, 0.0), c.packs);
    }
    ChartList broken = {rectangleChart(0.5f, 0.5f)};
    broken[0]->vertices[2].u = std::numeric_limits<float>::quiet_NaN();
    PagePacker packer;
    EXPECT_FALSE(packer.pack(broken, 1, 64, 0.0));
    EXPECT_FALSE(packer.pack(broken, 1, 64, 1.0));
}

// The offset a 3 x 1 rectangle takes on a 64-column page whose horizon is high (no room) except
// in two flat stretches of eight columns: where nothing is wasted under the chart the cost is the
// least, and of equal costs the first offset wins. A stretch with one column lower by `dip`
// wastes that much: the other stretch is then the better, however small the dip.
std::int64_t offsetTaken(double firstHeight, double dip, double secondHeight) {
    PackPage page;
    page.reset(64, 64.0);
    std::fill(page.horizon.begin(), page.horizon.end(), 63.5);
    for (std::size_t c = 4; c < 12; ++c) {
        page.horizon[c] = firstHeight;
    }
    page.horizon[8] -= dip;
    for (std::size_t c = 40; c < 48; ++c) {
        page.horizon[c] = secondHeight;
    }
    const std::vector<double> before = page.horizon;
    ChartPtr chart = rectangleChart(3.0f, 1.0f);
    PagePacker packer;
    PackedChart record;
    record.chart = chart.get();
    const auto [lo, hi] = uvBounds(*chart);
    record.minX = lo.first, record.minY = lo.second, record.maxX = hi.first,
    record.maxY = hi.second;
    if (!packer.placeChart(page, record, 1)) {
        return -1;
    }
    for (std::size_t c = 0; c < before.size(); ++c) {
        if (page.horizon[c] != before[c]) {
            return std::int64_t(c);
        }
    }
    return -1;
}

TEST(PagePacking, LeastWasteWinsAndTiesGoToTheFirstOffset) {
    EXPECT_EQ(offsetTaken(10.0, 0.0, 10.0), 4);    // equal: the first
    EXPECT_EQ(offsetTaken(10.0, 0.0, 20.0), 4);    // equal cost higher up: still the first
    EXPECT_EQ(offsetTaken(10.0, 1e-9, 10.0), 40);  // the smallest waste loses the tie
    EXPECT_EQ(offsetTaken(10.0, 0.25, 20.0), 40);
}

}  // namespace page_packing_test
}  // namespace orb::geom
