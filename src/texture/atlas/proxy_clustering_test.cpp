#include "texture/atlas/proxy_clustering.h"

#include "texture/atlas/chart_packer.h"
#include "texture/atlas/chart_segmenter.h"
#include "texture/atlas/testing/chart_fixtures.h"
#include "texture/atlas/testing/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace orb::geom {
namespace proxy_clustering_test {

Chart linked(Chart chart) {
    EXPECT_TRUE(ChartSegmenter::buildTopology(chart));
    return chart;
}

// A planar n x m grid, linked, with texture coordinates equal to its positions.
Chart mappedGrid(int n, int m) {
    Chart chart = linked(testing::makeGrid(n, m));
    for (ChartVertex& v : chart.vertices) {
        v.u = v.x, v.v = v.y;
    }
    return chart;
}

// Texture length of the edges between faces of different labels.
double regionBorderLength(const Chart& chart, const std::vector<std::int32_t>& labels) {
    double length = 0.0;
    for (std::size_t f = 0; f < chart.faces.size(); ++f) {
        const ChartFace& face = chart.faces[f];
        for (int e = 0; e < 3; ++e) {
            const std::int32_t g = face.adj[e];
            if (g > std::int32_t(f) && labels[g] != labels[f]) {
                const ChartVertex& a = chart.vertices[face.v[e]];
                const ChartVertex& b = chart.vertices[face.v[(e + 1) % 3]];
                length += std::hypot(double(a.u) - b.u, double(a.v) - b.v);
            }
        }
    }
    return length;
}

// Labels of a grid split at x = split, by the faces' centroids.
std::vector<std::int32_t> halves(const Chart& chart, float split) {
    std::vector<std::int32_t> labels;
    for (const ChartFace& face : chart.faces) {
        float x = 0.0f;
        for (std::uint32_t v : face.v) {
            x += chart.vertices[v].x / 3.0f;
        }
        labels.push_back(x < split ? 0 : 1);
    }
    return labels;
}

TEST(ProxyClustering, FlatChartTakesEveryInsertion) {
    const Chart chart = mappedGrid(6, 6);
    ProxyClustering clustering(chart);
    EXPECT_EQ(clustering.initialize(), 0.0);
    EXPECT_EQ(clustering.proxyCount(), 1u);
    EXPECT_TRUE(clustering.insertProxies(10, 6, 2, 0.0));
    EXPECT_EQ(clustering.proxyCount(), 11u);
    // Every label owns faces, every face has a label.
    std::set<std::int32_t> seen(clustering.labels().begin(), clustering.labels().end());
    EXPECT_EQ(seen.size(), 11u);
    EXPECT_EQ(*seen.begin(), 0);
}

TEST(ProxyClustering, CubeRegionsFollowItsSides) {
    // With no early stop the proxies settle on the sides: no region mixes normals much.
    const Chart chart = linked(testing::makeCube(2));
    ProxyClustering clustering(chart);
    const double first = clustering.initialize();
    EXPECT_GT(first, 0.5);
    EXPECT_TRUE(clustering.insertProxies(5, 6, 6, -1.0));
    EXPECT_EQ(clustering.proxyCount(), 6u);
    EXPECT_LT(clustering.distortion(), 1e-9);
}

TEST(ProxyClustering, PartitionSplitsComponentsAndRefusesSingleFaces) {
    ChartList parts;
    const Chart single = linked(testing::makeChart({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
    EXPECT_FALSE(ChartPacker::partitionChart(single, parts));
    EXPECT_TRUE(parts.empty());
    // Two separate single faces: no proxy can be added, but the two components split.
    const Chart two = linked(
        testing::makeChart({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}},
                           {{0, 1, 2}, {3, 4, 5}}));
    ASSERT_TRUE(ChartPacker::partitionChart(two, parts));
    EXPECT_EQ(parts.size(), 2u);
}

TEST(ProxyClustering, PartitionOfACylinderKeepsEveryFaceOnce) {
    const Chart chart = linked(testing::makeCylinder(16, 4, 2.0f));
    ChartList parts;
    ASSERT_TRUE(ChartPacker::partitionChart(chart, parts));
    EXPECT_GE(parts.size(), 2u);
    std::multiset<std::int32_t> sources;
    for (const ChartPtr& part : parts) {
        for (const ChartFace& face : part->faces) {
            sources.insert(face.source);
        }
    }
    EXPECT_EQ(sources.size(), chart.faces.size());
    EXPECT_EQ(std::set<std::int32_t>(sources.begin(), sources.end()).size(), chart.faces.size());
}

TEST(ProxyClustering, SmoothingRemovesATooth) {
    const Chart chart = mappedGrid(4, 4);
    std::vector<std::int32_t> labels = halves(chart, 2.0f);
    // One triangle of the right half joins the left one: a tooth in the border.
    for (std::size_t f = 0; f < chart.faces.size(); ++f) {
        const ChartFace& face = chart.faces[f];
        float x = 0, y = 0;
        for (std::uint32_t v : face.v) {
            x += chart.vertices[v].x / 3, y += chart.vertices[v].y / 3;
        }
        if (x > 2.0f && x < 2.5f && y > 1.0f && y < 2.0f) {
            labels[f] = 0;
        }
    }
    const std::vector<std::int32_t> before = labels;
    const double length = regionBorderLength(chart, labels);
    smoothRegionBorders(chart, labels, 100);
    EXPECT_LT(regionBorderLength(chart, labels), length - 0.1);
    EXPECT_NE(labels, before);
    // No passes: nothing changes.
    std::vector<std::int32_t> untouched = before;
    smoothRegionBorders(chart, untouched, 0);
    EXPECT_EQ(untouched, before);
}

TEST(ProxyClustering, SmoothingLeavesStraightBordersAndFlatTexturesAlone) {
    const Chart chart = mappedGrid(4, 4);
    // A straight border: no move shortens it.
    std::vector<std::int32_t> straight = halves(chart, 2.0f);
    const std::vector<std::int32_t> before = straight;
    smoothRegionBorders(chart, straight, 100);
    EXPECT_EQ(straight, before);
    // All texture coordinates equal: every gain is 0.
    Chart flat = chart;
    for (ChartVertex& v : flat.vertices) {
        v.u = v.v = 0.5f;
    }
    std::vector<std::int32_t> jagged = before;
    jagged[0] = 1 - jagged[0];
    const std::vector<std::int32_t> jaggedBefore = jagged;
    smoothRegionBorders(flat, jagged, 100);
    EXPECT_EQ(jagged, jaggedBefore);
}

}  // namespace proxy_clustering_test
}  // namespace orb::geom
