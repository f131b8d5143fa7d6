#include "texture/atlas/chart_segmenter.h"

#include "texture/atlas/chart_measures.h"
#include "texture/atlas/testing/chart_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace orb::geom {
namespace chart_segmenter_test {

using testing::chartLinkProblem;
using testing::countBorderEdges;
using testing::makeChart;

TEST(ChartSegmenter, LinksTheTwoTrianglesOfASquare) {
    Chart chart = testing::makeSquare();
    ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
    EXPECT_EQ(chartLinkProblem(chart), "");
    EXPECT_EQ(countBorderEdges(chart), 4);
    EXPECT_EQ(chart.vertices.size(), 4u);
    EXPECT_EQ(chart.faces[0].adj[2], 1);  // edge 2 -> 0 of (0, 1, 2) is the diagonal
}

TEST(ChartSegmenter, LinksEveryInnerEdgeOfAGridAndSortsFacesByArea) {
    Chart chart = testing::makeGrid(3, 2);
    // Enlarge the last face so that the sort must move it, source included.
    chart.vertices.push_back({2, 2, 5, 0, 0});
    chart.faces.back().v[2] = std::uint32_t(chart.vertices.size() - 1);
    const std::int32_t bigSource = chart.faces.back().source;
    ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
    EXPECT_EQ(chart.faces[0].source, bigSource);
    for (std::size_t f = 1; f < chart.faces.size(); ++f) {
        EXPECT_GE(faceArea(chart, chart.faces[f - 1]), faceArea(chart, chart.faces[f]));
    }
    EXPECT_EQ(chartLinkProblem(chart), "");
}

TEST(ChartSegmenter, EmptyChartIsFineAndGivesNoParts) {
    Chart chart;
    EXPECT_TRUE(ChartSegmenter::buildTopology(chart));
    EXPECT_TRUE(ChartSegmenter::charts(chart).empty());
    EXPECT_TRUE(ChartSegmenter::split(chart, {}).empty());
    EXPECT_TRUE(ChartSegmenter::borders(chart).empty());
}

TEST(ChartSegmenter, RejectsFacesWithBadVertexIndices) {
    struct Case {
        const char* name;
        std::uint32_t bad[3];
    };
    const Case cases[] = {{"repeated index", {1, 2, 1}},
                          {"index just past the vertex list", {1, 2, 4}},
                          {"index far outside", {1, 2, 4000000000u}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chart chart = testing::makeSquare();
        ChartFace bad;
        std::copy(std::begin(c.bad), std::end(c.bad), bad.v);
        chart.faces.push_back(bad);
        EXPECT_FALSE(ChartSegmenter::buildTopology(chart));
        for (const ChartFace& face : chart.faces) {
            EXPECT_EQ(face.adj[0], -1);
            EXPECT_EQ(face.adj[1], -1);
            EXPECT_EQ(face.adj[2], -1);
        }
    }
}

TEST(ChartSegmenter, SmallerFaceOfAReusedDirectedEdgeGetsCopies) {
    // Both faces run 0 -> 1; the second is smaller.
    Chart chart = makeChart({{0, 0, 0}, {2, 0, 0}, {1, 2, 0}, {1, -1, 0}}, {{0, 1, 2}, {0, 1, 3}});
    ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
    ASSERT_EQ(chart.vertices.size(), 6u);
    EXPECT_EQ(chart.faces[0].source, 0);
    EXPECT_EQ(chart.faces[1].v[0], 4u);
    EXPECT_EQ(chart.faces[1].v[1], 5u);
    EXPECT_EQ(chart.faces[1].v[2], 3u);
    EXPECT_EQ(countBorderEdges(chart), 6);
}

TEST(ChartSegmenter, NonManifoldEdgeKeepsTheTwoConsistentFacesLinked) {
    // Three faces on edge 0-1: (0,1,2) largest, (1,0,3) opposite, (0,1,4) smallest and reusing
    // 0->1.
    Chart chart = makeChart({{0, 0, 0}, {2, 0, 0}, {1, 3, 0}, {1, -2, 0}, {1, 0, 1}},
                            {{0, 1, 4}, {1, 0, 3}, {0, 1, 2}});
    ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
    ASSERT_EQ(chart.faces[0].source, 2);
    ASSERT_EQ(chart.faces[1].source, 1);
    ASSERT_EQ(chart.faces[2].source, 0);
    EXPECT_EQ(chart.faces[0].adj[0], 1);
    EXPECT_EQ(chart.faces[1].adj[0], 0);
    EXPECT_EQ(chart.faces[2].adj[0], -1);
    EXPECT_EQ(chart.faces[2].adj[1], -1);
    EXPECT_EQ(chart.faces[2].adj[2], -1);
    EXPECT_GE(chart.faces[2].v[0], 5u);
    EXPECT_GE(chart.faces[2].v[1], 5u);
    EXPECT_EQ(chartLinkProblem(chart), "");
}

TEST(ChartSegmenter, PinchedVertexIsSplitAndLargerFanKeepsIt) {
    // A bow tie: two triangles touching at vertex 0; the second is larger.
    Chart chart = makeChart({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-2, 0, 0}, {0, -2, 0}},
                            {{0, 1, 2}, {0, 3, 4}});
    ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
    ASSERT_EQ(chart.vertices.size(), 6u);
    EXPECT_EQ(chart.faces[0].source, 1);
    EXPECT_EQ(chart.faces[0].v[0], 0u);
    EXPECT_EQ(chart.faces[1].v[0], 5u);
    const ChartList parts = ChartSegmenter::charts(chart);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]->faces[0].source, 1);
    EXPECT_EQ(parts[1]->faces[0].source, 0);
    for (const ChartPtr& part : parts) {
        EXPECT_EQ(part->vertices.size(), 3u);
        EXPECT_FALSE(part->parameterized);
    }
}

TEST(ChartSegmenter, ChartsRenumbersComponentsDensely) {
    Chart chart = testing::makeSquare();
    const Chart tetra = testing::makeTetrahedron();
    for (const ChartVertex& v : tetra.vertices) {
        chart.vertices.push_back({v.x + 5, v.y, v.z, 0, 0});
    }
    for (ChartFace face : tetra.faces) {
        for (std::uint32_t& v : face.v) {
            v += 4;
        }
        chart.faces.push_back(face);
    }
    ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
    const ChartList parts = ChartSegmenter::charts(chart);
    ASSERT_EQ(parts.size(), 2u);
    std::size_t faces = 0;
    for (const ChartPtr& part : parts) {
        EXPECT_EQ(chartLinkProblem(*part), "");
        faces += part->faces.size();
        for (const ChartFace& face : part->faces) {
            for (std::uint32_t v : face.v) {
                EXPECT_LT(v, part->vertices.size());
            }
        }
    }
    EXPECT_EQ(faces, 6u);
    EXPECT_EQ(parts[0]->faces.size() + parts[1]->faces.size(), 6u);
}

TEST(ChartSegmenter, SplitCutsAlongLabelsAndRepairsPinches) {
    // Four triangles around vertex 0; alternate labels leave each part pinched at the centre.
    Chart chart = makeChart({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}},
                            {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}});
    ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
    // Ranks by position (the centre 42, the others their x + 2y + 10): the copy of the centre
    // keeps the centre's.
    for (const ChartVertex& v : chart.vertices) {
        chart.vertexRanks.push_back(v.x == 0 && v.y == 0 ? 42u : std::uint32_t(v.x + 2 * v.y + 10));
    }
    std::vector<int> labels(4);
    for (std::size_t f = 0; f < 4; ++f) {
        labels[f] = chart.faces[f].source % 2 == 0 ? 0 : 2;
    }
    const ChartList parts = ChartSegmenter::split(chart, labels);
    ASSERT_EQ(parts.size(), 2u);  // label 1 is carried by no face
    for (const ChartPtr& part : parts) {
        ASSERT_EQ(part->faces.size(), 2u);
        EXPECT_EQ(countBorderEdges(*part), 6);
        EXPECT_EQ(part->vertices.size(), 6u);  // the centre was copied for the second triangle
        EXPECT_EQ(ChartTopology(*part).borderLoops, 2u);
        ASSERT_EQ(part->vertexRanks.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            const ChartVertex& v = part->vertices[i];
            EXPECT_EQ(part->vertexRanks[i],
                      v.x == 0 && v.y == 0 ? 42u : std::uint32_t(v.x + 2 * v.y + 10));
        }
    }
    EXPECT_EQ(parts[0]->faces[0].source % 2, 0);
    EXPECT_EQ(parts[1]->faces[0].source % 2, 1);
}

TEST(ChartSegmenter, SplitPartsHoldTheirFacesAndVerticesInOrder) {
    // A 20 x 20 grid: one large part (its vertices read off marks) and small parts of strips
    // (their vertices sorted), under labels close together (counted into place) and the same
    // labels far apart (sorted). Every part holds its faces in face order and their vertices
    // once each, in the order of the grid's vertex indices; the two forms of labels give the same
    // parts.
    Chart chart = testing::makeGrid(20, 20);
    ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
    ASSERT_EQ(chart.vertices.size(), 441u);  // no copies: the grid's indices are j * 21 + i
    std::vector<int> near(chart.faces.size()), far(chart.faces.size());
    for (std::size_t f = 0; f < chart.faces.size(); ++f) {
        const ChartFace& face = chart.faces[f];
        const ChartVertex& corner = chart.vertices[face.v[0]];
        near[f] = corner.x < 3 ? 1 + int(corner.y) % 4 : 0;
        far[f] = near[f] * 1000003;
    }
    const auto original = [](const ChartVertex& v) {
        return std::uint32_t(v.y) * 21 + std::uint32_t(v.x);
    };
    // Unranked, the parts are unranked too; ranked, each part's vertices keep their ranks.
    EXPECT_TRUE(ChartSegmenter::split(chart, near)[0]->vertexRanks.empty());
    const auto rankOf = [](std::uint32_t index) { return (index * 7919u) % 441u; };
    for (const ChartVertex& v : chart.vertices) {
        chart.vertexRanks.push_back(rankOf(original(v)));
    }
    const ChartList parts = ChartSegmenter::split(chart, near);
    ASSERT_EQ(parts.size(), 5u);
    for (int label = 0; label < 5; ++label) {
        SCOPED_TRACE("label " + std::to_string(label));
        const Chart& part = *parts[std::size_t(label)];
        std::vector<std::int32_t> sources, expectedSources;
        std::vector<std::uint32_t> used;
        for (std::size_t f = 0; f < chart.faces.size(); ++f) {
            if (near[f] == label) {
                expectedSources.push_back(chart.faces[f].source);
                used.insert(used.end(), std::begin(chart.faces[f].v), std::end(chart.faces[f].v));
            }
        }
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        for (const ChartFace& face : part.faces) {
            sources.push_back(face.source);
        }
        EXPECT_EQ(sources, expectedSources);
        std::vector<std::uint32_t> vertices, expectedRanks;
        for (const ChartVertex& v : part.vertices) {
            vertices.push_back(original(v));
            expectedRanks.push_back(rankOf(original(v)));
        }
        EXPECT_EQ(vertices, used);
        EXPECT_EQ(part.vertexRanks, expectedRanks);
        EXPECT_EQ(chartLinkProblem(part), "");
    }
    EXPECT_GE(parts[0]->faces.size(), chart.vertices.size() / 8);  // the large form was taken
    EXPECT_LT(parts[1]->faces.size(), chart.vertices.size() / 8);  // and the small one
    const ChartList farParts = ChartSegmenter::split(chart, far);
    ASSERT_EQ(farParts.size(), parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
        ASSERT_EQ(farParts[k]->faces.size(), parts[k]->faces.size());
        for (std::size_t f = 0; f < parts[k]->faces.size(); ++f) {
            EXPECT_EQ(farParts[k]->faces[f].source, parts[k]->faces[f].source);
            EXPECT_TRUE(std::equal(std::begin(farParts[k]->faces[f].v),
                                   std::end(farParts[k]->faces[f].v),
                                   std::begin(parts[k]->faces[f].v)));
        }
        ASSERT_EQ(farParts[k]->vertices.size(), parts[k]->vertices.size());
        for (std::size_t v = 0; v < parts[k]->vertices.size(); ++v) {
            EXPECT_EQ(original(farParts[k]->vertices[v]), original(parts[k]->vertices[v]));
        }
    }
}

TEST(ChartSegmenter, SplitDropsNegativeLabels) {
    Chart chart = testing::makeGrid(2, 1);
    ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
    const ChartList parts = ChartSegmenter::split(chart, {-1, 0, 0, -1});
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->faces.size(), 2u);
    EXPECT_EQ(chartLinkProblem(*parts[0]), "");
}

TEST(ChartSegmenter, BordersOfSquareClosedSurfaceAndAnnulus) {
    Chart square = testing::makeSquare();
    ASSERT_TRUE(ChartSegmenter::buildTopology(square));
    const auto loops = ChartSegmenter::borders(square);
    ASSERT_EQ(loops.size(), 1u);
    ASSERT_EQ(loops[0].size(), 4u);
    EXPECT_EQ(square.faces[loops[0][0].face].v[loops[0][0].edge], 0u);
    for (std::size_t i = 0; i < 4; ++i) {
        const HalfEdge& a = loops[0][i];
        const HalfEdge& b = loops[0][(i + 1) % 4];
        EXPECT_EQ(square.faces[a.face].v[(a.edge + 1) % 3], square.faces[b.face].v[b.edge]);
    }

    Chart tetra = testing::makeTetrahedron();
    ASSERT_TRUE(ChartSegmenter::buildTopology(tetra));
    EXPECT_TRUE(ChartSegmenter::borders(tetra).empty());

    Chart annulus = testing::makeSquareAnnulus();
    ASSERT_TRUE(ChartSegmenter::buildTopology(annulus));
    const auto rings = ChartSegmenter::borders(annulus);
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_EQ(rings[0].size(), 12u);  // outer loop starts at vertex 0
    EXPECT_EQ(rings[1].size(), 4u);
}

TEST(ChartSegmenter, FillsATriangularHoleWithOneLinkedFace) {
    // A triangle with a triangular hole: outer corners 0..2, inner corners 3..5.
    Chart chart =
        makeChart({{0, 0, 0}, {4, 0, 0}, {2, 4, 0}, {1.5f, 1, 0}, {2.5f, 1, 0}, {2, 2, 0}},
                  {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}, {2, 0, 3}, {2, 3, 5}});
    ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
    const auto loops = ChartSegmenter::borders(chart);
    ASSERT_EQ(loops.size(), 2u);
    ASSERT_TRUE(ChartSegmenter::fillHole(chart, loops[1]));
    ASSERT_EQ(chart.faces.size(), 7u);
    EXPECT_EQ(chart.faces.back().source, -1);
    for (std::int32_t a : chart.faces.back().adj) {
        EXPECT_GE(a, 0);
    }
    EXPECT_EQ(chartLinkProblem(chart), "");
    EXPECT_EQ(ChartSegmenter::borders(chart).size(), 1u);
    EXPECT_EQ(ChartTopology(chart).eulerCharacteristic(), 1);
}

TEST(ChartSegmenter, SquareHoleIsCutAtTheFirstOfEqualEars) {
    Chart chart = testing::makeSquareAnnulus();
    ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
    const auto loops = ChartSegmenter::borders(chart);
    ASSERT_EQ(loops.size(), 2u);
    const BorderLoop& hole = loops[1];
    const auto start = [&](const HalfEdge& h) { return chart.faces[h.face].v[h.edge]; };
    const std::uint32_t p = start(hole[3]), q = start(hole[0]), r = start(hole[1]);
    const std::size_t before = chart.faces.size();
    ASSERT_TRUE(ChartSegmenter::fillHole(chart, hole));
    ASSERT_EQ(chart.faces.size(), before + 2);
    const ChartFace& first = chart.faces[before];
    EXPECT_EQ(first.v[0], r);
    EXPECT_EQ(first.v[1], q);
    EXPECT_EQ(first.v[2], p);
    EXPECT_EQ(chartLinkProblem(chart), "");
    EXPECT_EQ(ChartSegmenter::borders(chart).size(), 1u);
}

TEST(ChartSegmenter, FillHoleRefusesShortOrForeignLoops) {
    Chart chart = testing::makeSquare();
    ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
    const BorderLoop loop = ChartSegmenter::borders(chart)[0];
    EXPECT_FALSE(ChartSegmenter::fillHole(chart, {loop[0], loop[1]}));
    EXPECT_FALSE(ChartSegmenter::fillHole(chart, {loop[0], loop[1], HalfEdge{7, 0}}));
    EXPECT_EQ(chart.faces.size(), 2u);
}

}  // namespace chart_segmenter_test

}  // namespace orb::geom
