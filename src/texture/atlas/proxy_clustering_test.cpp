#include "texture/atlas/proxy_clustering.h"

#include "texture/atlas/chart_measures.h"
#include "texture/atlas/chart_packer.h"
#include "texture/atlas/chart_segmenter.h"
#include "texture/atlas/testing/chart_fixtures.h"
#include "texture/atlas/testing/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <queue>
#include <set>
#include <string>
#include <tuple>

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

// The flood as its rule reads, plainly: from the seeds, faces join regions in order of least
// deviation from the region's proxy, ties to the lower face, then the lower label.
std::vector<std::int32_t> plainFlood(const Chart& chart, const ProxyClustering& clustering) {
    std::vector<std::int32_t> labels(chart.faces.size(), -1);
    using Candidate = std::tuple<double, std::int32_t, std::int32_t>;  // deviation, face, label
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    const auto offer = [&](std::int32_t face, std::int32_t label) {
        for (std::int32_t g : chart.faces[face].adj) {
            if (g >= 0 && labels[g] < 0) {
                queue.emplace(clustering.deviation(std::size_t(g), label), g, label);
            }
        }
    };
    const std::vector<std::int32_t>& seeds = clustering.seeds();
    for (std::size_t label = 0; label < seeds.size(); ++label) {
        if (seeds[label] >= 0) {
            labels[seeds[label]] = std::int32_t(label);
        }
    }
    for (std::size_t label = 0; label < seeds.size(); ++label) {
        if (seeds[label] >= 0) {
            offer(seeds[label], std::int32_t(label));
        }
    }
    while (!queue.empty()) {
        const auto [deviation, face, label] = queue.top();
        queue.pop();
        if (labels[face] < 0) {
            labels[face] = label;
            offer(face, label);
        }
    }
    return labels;
}

// An n x n grid whose inner vertices are lifted by a fixed pseudo-random amount of up to `bump`.
Chart bumpyGrid(int n, float bump) {
    Chart chart = testing::makeGrid(n, n);
    std::uint32_t state = 12345u;
    for (ChartVertex& v : chart.vertices) {
        state = state * 1664525u + 1013904223u;
        v.z = bump * float(state >> 8) / float(1u << 24);
    }
    return chart;
}

// An n x n grid folded into ridges along y, two squares a slope: few distinct normals, so many
// faces, side by side, share each deviation, none of them zero.
Chart ridgedGrid(int n) {
    Chart chart = testing::makeGrid(n, n);
    for (ChartVertex& v : chart.vertices) {
        const int x = int(v.x) % 4;
        v.z = 0.5f * float(x < 2 ? x : 4 - x);
    }
    return chart;
}

// The grid beside `count` separate single faces, each its own component (and so its own label).
Chart withLoneFaces(Chart chart, int count) {
    for (int k = 0; k < count; ++k) {
        const auto first = std::uint32_t(chart.vertices.size());
        const float x = 100.0f + 3.0f * float(k);
        chart.vertices.push_back({x, 0, 0, 0, 0});
        chart.vertices.push_back({x + 1, 0, 0.1f * float(k % 7), 0, 0});
        chart.vertices.push_back({x, 1, 0, 0, 0});
        ChartFace face;
        face.source = std::int32_t(chart.faces.size());
        face.v[0] = first, face.v[1] = first + 1, face.v[2] = first + 2;
        chart.faces.push_back(face);
    }
    return chart;
}

TEST(ProxyClustering, GrowthFollowsThePlainFlood) {
    // A flat grid ties every deviation (faces and labels decide), a bumpy one orders by
    // deviation, a ridged one ties many at each of a few levels; lone faces take the labels past
    // what one byte holds.
    struct Case {
        const char* name;
        Chart chart;
        std::size_t leastLabels;
    };
    const Case cases[] = {
        {"flat", linked(testing::makeGrid(12, 12)), 2},
        {"bumpy", linked(bumpyGrid(40, 0.8f)), 2},
        {"ridged", linked(ridgedGrid(30)), 2},
        {"bumpy, 254 lone faces", linked(withLoneFaces(bumpyGrid(16, 0.8f), 254)), 256},
        {"bumpy, 300 lone faces", linked(withLoneFaces(bumpyGrid(16, 0.8f), 300)), 302},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyClustering clustering(c.chart);
        (void)clustering.initialize();
        for (int round = 0; round < 6; ++round) {
            // One proxy more at the worst face, then seeds, growth and fit as a relaxation does.
            ASSERT_TRUE(clustering.insertProxies(1, 1, 1000, -1.0));
            clustering.selectSeeds();
            const std::vector<std::int32_t> expected = plainFlood(c.chart, clustering);
            clustering.grow();
            ASSERT_EQ(clustering.labels(), expected) << "round " << round;
            clustering.fitProxies();
        }
        EXPECT_GE(clustering.proxyCount(), c.leastLabels);
    }
}

TEST(ProxyClustering, RelaxationGivesWhatEveryRoundWouldGive) {
    // An insertion relaxed for some rounds beside the same insertion relaxed for one round and
    // the other rounds run by hand, on charts that settle within eight rounds (the rounds left are
    // then not run) and that do not (every round counts).
    struct Case {
        const char* name;
        Chart chart;
        int insertions;  // before the one compared
    };
    const Case cases[] = {
        {"flat", linked(testing::makeGrid(12, 12)), 3},
        {"gentle", linked(bumpyGrid(30, 0.05f)), 2},
        {"bumpy", linked(bumpyGrid(40, 0.8f)), 4},
        {"rough", linked(bumpyGrid(24, 3.0f)), 6},
        {"small gentle", linked(bumpyGrid(12, 0.05f)), 1},  // settles after one round
        {"cube", linked(testing::makeCube(3)), 2},
        {"sphere", linked(testing::makeSphere(12, 16)), 5},  // settles after six rounds
    };
    int settled = 0, unsettled = 0;
    for (const Case& c : cases) {
        for (int rounds = 1; rounds <= 8; ++rounds) {
            SCOPED_TRACE(std::string(c.name) + ", rounds " + std::to_string(rounds));
            ProxyClustering byHand(c.chart), relaxed(c.chart);
            for (ProxyClustering* clustering : {&byHand, &relaxed}) {
                (void)clustering->initialize();
                ASSERT_TRUE(clustering->insertProxies(c.insertions, 1, 1000, -1.0));
            }
            ASSERT_TRUE(relaxed.insertProxies(1, rounds, 1000, -1.0));
            ASSERT_TRUE(byHand.insertProxies(1, 1, 1000, -1.0));
            bool settles = false;
            for (int k = 1; k < rounds; ++k) {
                byHand.selectSeeds();
                const std::vector<std::int32_t> before = byHand.labels();
                byHand.grow();
                settles |= byHand.labels() == before;
                byHand.fitProxies();
            }
            if (rounds == 8) {
                ++(settles ? settled : unsettled);
            }
            EXPECT_EQ(relaxed.labels(), byHand.labels());
            EXPECT_EQ(relaxed.seeds(), byHand.seeds());
            EXPECT_EQ(relaxed.proxyCount(), byHand.proxyCount());
            EXPECT_EQ(relaxed.distortion(), byHand.distortion());
        }
    }
    // Both ways through were taken in eight rounds.
    EXPECT_GE(settled, 4);
    EXPECT_GE(unsettled, 3);
}

// Whether every proxy is the normalised sum of its faces' area-weighted normals, taken in face
// order from the labels as they stand (the deviations of a few faces from each proxy show it).
void expectProxiesFitTheLabels(const Chart& chart, const ProxyClustering& clustering) {
    const std::vector<std::int32_t>& labels = clustering.labels();
    std::vector<vector3<double>> sums(clustering.proxyCount(), vector3<double>{0, 0, 0});
    std::vector<vector3<double>> normals;
    std::vector<double> areas;
    for (std::size_t f = 0; f < chart.faces.size(); ++f) {
        const ChartFace& face = chart.faces[f];
        const vector3<double> p0 = vector3<double>(position(chart.vertices[face.v[0]]));
        const vector3<double> n =
            (vector3<double>(position(chart.vertices[face.v[1]])) - p0)
                .cross(vector3<double>(position(chart.vertices[face.v[2]])) - p0);
        normals.push_back(n / n.norm());
        areas.push_back(n.norm() / 2);
        if (labels[f] >= 0) {
            ASSERT_LT(std::size_t(labels[f]), sums.size());
            sums[labels[f]] += n * 0.5;
        }
    }
    for (std::size_t label = 0; label < sums.size(); ++label) {
        const vector3<double> proxy = sums[label] / sums[label].norm();
        for (std::size_t f = 0; f < chart.faces.size(); f += 7) {
            ASSERT_EQ(clustering.deviation(f, std::int32_t(label)),
                      areas[f] * (normals[f] - proxy).norm2())
                << "label " << label << ", face " << f;
        }
    }
}

TEST(ProxyClustering, ProxiesFitTheLabelsAsTheyStand) {
    // After the first partition, after each insertion's relaxation, after a growth by hand, and
    // after a first partition made again.
    const Chart chart = linked(bumpyGrid(20, 0.6f));
    ProxyClustering clustering(chart);
    (void)clustering.initialize();
    expectProxiesFitTheLabels(chart, clustering);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(clustering.insertProxies(1, 2, 1000, -1.0));
        expectProxiesFitTheLabels(chart, clustering);
        clustering.selectSeeds();
        clustering.grow();
        clustering.fitProxies();
        expectProxiesFitTheLabels(chart, clustering);
    }
    // A first partition again, after a growth.
    (void)clustering.initialize();
    expectProxiesFitTheLabels(chart, clustering);
}

TEST(ProxyClustering, FirstRegionsAreTheComponentsNumberedByTheirFirstFace) {
    // Two bumpy grids and lone faces of different sizes: sorted by area, their faces interleave,
    // so the components' first faces come in no order of place.
    Chart chart = withLoneFaces(bumpyGrid(9, 0.9f), 12);
    const Chart other = bumpyGrid(7, 1.7f);
    const auto offset = std::uint32_t(chart.vertices.size());
    for (const ChartVertex& v : other.vertices) {
        chart.vertices.push_back({v.x + 50, v.y, v.z, 0, 0});
    }
    for (ChartFace face : other.faces) {
        for (std::uint32_t& v : face.v) {
            v += offset;
        }
        chart.faces.push_back(face);
    }
    chart = linked(chart);
    std::vector<int> expected;
    const int components = labelComponents(chart, expected);
    ASSERT_EQ(components, 14);
    ASSERT_NE(expected.front(), expected.back());
    ProxyClustering clustering(chart);
    (void)clustering.initialize();
    EXPECT_EQ(clustering.labels(), std::vector<std::int32_t>(expected.begin(), expected.end()));
    EXPECT_EQ(clustering.proxyCount(), std::size_t(components));
}

TEST(ProxyClustering, WorstRegionAndFaceAndDistortionFollowTheirRules) {
    // The worst region: the largest summed deviation among regions of more than one face; its
    // worst face: the largest deviation in it (the first face of equal ones); the distortion:
    // all deviations summed in face order over the area. Checked
    // after the first partition and after each insertion, on a bumpy grid and on a ridged one
    // whose faces tie in their deviations.
    struct Case {
        const char* name;
        Chart chart;
    };
    const Case cases[] = {
        {"bumpy", linked(bumpyGrid(24, 0.8f))},
        {"ridged", linked(ridgedGrid(24))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyClustering clustering(c.chart);
        (void)clustering.initialize();
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const std::vector<std::int32_t>& labels = clustering.labels();
            std::vector<double> sums(clustering.proxyCount(), 0.0);
            std::vector<int> counts(clustering.proxyCount(), 0);
            double total = 0.0;
            for (std::size_t f = 0; f < labels.size(); ++f) {
                const double d = clustering.deviation(f, labels[f]);
                sums[labels[f]] += d;
                ++counts[labels[f]];
                total += d;
            }
            std::int32_t region = -1;
            for (std::size_t label = 0; label < sums.size(); ++label) {
                if (counts[label] > 1 && (region < 0 || sums[label] > sums[region])) {
                    region = std::int32_t(label);
                }
            }
            std::int32_t face = -1;
            for (std::size_t f = 0; f < labels.size(); ++f) {
                if (labels[f] == region && (face < 0 || clustering.deviation(f, region) >
                                                            clustering.deviation(face, region))) {
                    face = std::int32_t(f);
                }
            }
            ASSERT_GE(region, 0);
            EXPECT_EQ(clustering.worstRegion(), region);
            EXPECT_EQ(clustering.worstFace(), face);
            EXPECT_EQ(clustering.distortion(), total / surfaceArea(c.chart));
            ASSERT_TRUE(clustering.insertProxies(1, 2, 1000, -1.0));
        }
    }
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
