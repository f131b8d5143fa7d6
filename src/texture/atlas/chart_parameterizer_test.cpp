/*
 * Checks the parameterizer on small grids, sphere caps, a triangle, an annulus and a tetrahedron,
 * mostly by looking at the resulting texture coordinates. The usual path is to build a chart, link
 * it, read its border loop, parameterize and then test where the vertices landed. Flips are found
 * through the sign of each face's texture area, which has to agree over the whole chart. Captured
 * log output separates the refusals that print a message from the silent ones.
 */
#include "texture/atlas/chart_parameterizer.h"

#include "foundation/testing/log_capture.h"
#include "texture/atlas/chart_segmenter.h"
#include "texture/atlas/testing/chart_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

namespace orb::geom {
namespace {

// Positive when the corners run counter-clockwise in the texture plane: (0, 0), (1, 0), (0, 1)
// gives 0.5. The casts move the subtraction to double, so small faces do not lose their sign to
// float rounding.
double paramSignedUvArea(const Chart& chart, const ChartFace& face) {
    const ChartVertex& a = chart.vertices[face.v[0]];
    const ChartVertex& b = chart.vertices[face.v[1]];
    const ChartVertex& c = chart.vertices[face.v[2]];
    return 0.5 *
           ((double(b.u) - a.u) * (double(c.v) - a.v) - (double(b.v) - a.v) * (double(c.u) - a.u));
}

// Every face keeps one orientation: all signed texture areas are non-zero and share one sign.
// Returns that sign, or 0 when some face is flipped or degenerate.
int paramCommonOrientation(const Chart& chart) {
    // Zero means that no face has been seen yet, so a chart without faces also returns 0.
    int sign = 0;
    for (const ChartFace& face : chart.faces) {
        const double area = paramSignedUvArea(chart, face);
        // Areas within 1e-12 of zero count as degenerate, which keeps rounding noise from passing
        // as an orientation.
        const int s = area > 1e-12 ? 1 : (area < -1e-12 ? -1 : 0);
        if (s == 0 || (sign != 0 && s != sign)) {
            return 0;
        }
        sign = s;
    }
    return sign;
}

// A 3 x 3 grid lifted into a gentle dome, linked, with its border vertices in loop order.
Chart paramDome(std::vector<std::uint32_t>& loopOrder) {
    Chart chart = testing::makeGrid(3, 3);
    for (ChartVertex& v : chart.vertices) {
        // The height falls with the squared distance from (1.5, 1.5): 0.2 * 1.75 = 0.35 at (1, 1)
        // and 0.2 * -2.25 = -0.45 at (0, 0). Edge lengths therefore differ, which a flat grid
        // would not test.
        v.z = 0.2f * (2.25f - (v.x - 1.5f) * (v.x - 1.5f) - (v.y - 1.5f) * (v.y - 1.5f));
    }
    EXPECT_TRUE(ChartSegmenter::buildTopology(chart));
    const auto loops = ChartSegmenter::borders(chart);
    EXPECT_EQ(loops.size(), 1u);
    loopOrder.clear();
    // EXPECT_EQ does not stop the helper, so at(0) is what throws if no loop was found, instead of
    // reading past the end.
    for (const HalfEdge& h : loops.at(0)) {
        loopOrder.push_back(chart.faces[h.face].v[h.edge]);
    }
    return chart;
}

// A vertex that is not in the list gives the list's size, which is no valid corner position and
// would make the mapping fall back to the circle.
int paramPositionOf(const std::vector<std::uint32_t>& list, std::uint32_t vertex) {
    return int(std::find(list.begin(), list.end(), vertex) - list.begin());
}

TEST(ChartParameterizer, DefaultOptions) {
    const ChartOptions options;
    EXPECT_EQ(options.weighting, 0);
    EXPECT_EQ(options.iterations, 5);
}

TEST(ChartParameterizer, UniformWeightsPutInteriorVerticesAtTheirNeighboursMean) {
    std::vector<std::uint32_t> loop;
    Chart chart = paramDome(loop);
    const std::set<std::uint32_t> border(loop.begin(), loop.end());
    ChartOptions options;
    // A second pass would rescale the weights by position, and the plain mean checked below would
    // no longer hold.
    options.iterations = 1;
    ASSERT_TRUE(ChartParameterizer::parameterize(options, chart, {}, {}));
    EXPECT_EQ(chart.vertices.size(), 16u);  // no skirt without a border list
    for (std::uint32_t v : border) {
        EXPECT_NEAR(std::hypot(chart.vertices[v].u, chart.vertices[v].v), 1.0, 1e-6);
    }
    for (std::uint32_t i = 0; i < chart.vertices.size(); ++i) {
        if (border.count(i) != 0) {
            continue;
        }
        double u = 0, v = 0;
        int count = 0;
        for (const ChartFace& face : chart.faces) {
            for (int k = 0; k < 3; ++k) {
                // Collects neighbours the way the solver does, by the next corner of each face
                // around the vertex, so a closed fan counts each of them once.
                if (face.v[k] == i) {
                    u += chart.vertices[face.v[(k + 1) % 3]].u;
                    v += chart.vertices[face.v[(k + 1) % 3]].v;
                    ++count;
                }
            }
        }
        EXPECT_NEAR(chart.vertices[i].u, u / count, 1e-5) << i;
        EXPECT_NEAR(chart.vertices[i].v, v / count, 1e-5) << i;
    }
    EXPECT_NE(paramCommonOrientation(chart), 0);
}

TEST(ChartParameterizer, SkirtedChartFillsTheUnitSquareWithoutFlips) {
    struct Case {
        int weighting, iterations;
    };
    // Covers mean-value weights without reweighting, the same weights with four reweightings, and
    // uniform weights with two.
    for (const Case c : {Case{2, 1}, Case{2, 5}, Case{0, 3}}) {
        SCOPED_TRACE("weighting " + std::to_string(c.weighting) + " iterations " +
                     std::to_string(c.iterations));
        std::vector<std::uint32_t> loop;
        Chart chart = paramDome(loop);
        ASSERT_EQ(loop.size(), 12u);
        // The grid's corner vertices in the order the loop meets them. They are looked up because
        // the loop may start at any border vertex.
        const std::vector<int> corners = {paramPositionOf(loop, 0), paramPositionOf(loop, 3),
                                          paramPositionOf(loop, 15), paramPositionOf(loop, 12)};
        ChartOptions options;
        options.weighting = c.weighting;
        options.iterations = c.iterations;
        orb::testing::LogCapture capture;
        ASSERT_TRUE(ChartParameterizer::parameterize(options, chart, loop, corners));
        // Mean-value weights warn about an interior fan edge without a neighbour, so silence shows
        // that the skirt closed the fans of the old border.
        EXPECT_EQ(capture.out(), "");
        // Twelve border vertices add 2 * 12 = 24 vertices and 3 * 12 = 36 faces to the grid's 16
        // and 18.
        ASSERT_EQ(chart.vertices.size(), 16u + 24u);
        ASSERT_EQ(chart.faces.size(), 18u + 36u);
        // The outer copies of the corners sit on the square's corners, in border order.
        const float expected[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k) {
            // The outer copy of loop position p has index 16 + 2p, as midpoints take the odd
            // places: position 3 is vertex 22.
            const ChartVertex& v = chart.vertices[16 + 2 * corners[k]];
            EXPECT_NEAR(v.u, expected[k][0], 1e-6);
            EXPECT_NEAR(v.v, expected[k][1], 1e-6);
        }
        for (std::uint32_t i = 16; i < 40; ++i) {  // the skirt's ring lies on the square's sides
            const ChartVertex& v = chart.vertices[i];
            const bool onSide = std::fabs(v.u) < 1e-6 || std::fabs(v.u - 1) < 1e-6 ||
                                std::fabs(v.v) < 1e-6 || std::fabs(v.v - 1) < 1e-6;
            EXPECT_TRUE(onSide) << i;
        }
        // The old border is now solved like the interior, so its vertices too must be proper
        // averages and may not touch the sides.
        for (std::uint32_t i = 0; i < 16; ++i) {  // the chart itself lies strictly inside
            EXPECT_GT(chart.vertices[i].u, 0.0f);
            EXPECT_LT(chart.vertices[i].u, 1.0f);
            EXPECT_GT(chart.vertices[i].v, 0.0f);
            EXPECT_LT(chart.vertices[i].v, 1.0f);
        }
        const auto skirtFaces = std::count_if(chart.faces.begin(), chart.faces.end(),
                                              [](const ChartFace& f) { return f.source == -1; });
        EXPECT_EQ(skirtFaces, 36);
        EXPECT_EQ(paramCommonOrientation(chart), 1);  // loop order keeps the chart's orientation
    }
}

// A cap of the unit sphere down to `rings` rings below the pole, `segments` around: a curved disc.
Chart paramSphereCap(int rings, int segments, double lowestPolarAngle) {
    Chart chart;
    // The pole is vertex 0; the rings follow, numbered outwards from 1.
    chart.vertices.push_back({0, 0, 1, 0, 0});
    for (int r = 1; r <= rings; ++r) {
        // Rings are evenly spaced in angle, and the last one lies exactly at lowestPolarAngle.
        const double polar = lowestPolarAngle * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double azimuth = 2 * 3.141592653589793 * s / segments;
            chart.vertices.push_back({float(std::sin(polar) * std::cos(azimuth)),
                                      float(std::sin(polar) * std::sin(azimuth)),
                                      float(std::cos(polar)), 0, 0});
        }
    }
    const auto at = [segments](int r, int s) {
        // The remainder joins the last segment to the first: with 40 segments, at(2, 40) is 1 + 40
        // + 0 = 41, the same as at(2, 0). Ring 0 has no slot here, because the pole is a single
        // vertex.
        return std::uint32_t(1 + (r - 1) * segments + (s % segments));
    };
    const auto addFace = [&chart](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        ChartFace face;
        face.source = std::int32_t(chart.faces.size());
        face.v[0] = a, face.v[1] = b, face.v[2] = c;
        chart.faces.push_back(face);
    };
    for (int s = 0; s < segments; ++s) {
        // The fan around the pole and the quads below are wound counter-clockwise seen from
        // outside the sphere, so the orientation expected after flattening is 1.
        addFace(0, at(1, s), at(1, s + 1));
    }
    for (int r = 1; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            // Each quad between two rings is split along the diagonal from (r, s) to (r + 1, s +
            // 1), which both triangles share in opposite directions.
            addFace(at(r, s), at(r + 1, s), at(r + 1, s + 1));
            addFace(at(r, s), at(r + 1, s + 1), at(r, s + 1));
        }
    }
    return chart;
}

TEST(ChartParameterizer, CurvedCapMapsIntoTheSquareWithoutFlips) {
    // A cap reaching past the equator (deep, so the flattening has real work) and a shallow one.
    for (const double lowest : {2.4, 0.8}) {
        SCOPED_TRACE("lowest polar angle " + std::to_string(lowest));
        Chart chart = paramSphereCap(12, 40, lowest);
        ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
        const auto loops = ChartSegmenter::borders(chart);
        ASSERT_EQ(loops.size(), 1u);
        std::vector<std::uint32_t> loop;
        for (const HalfEdge& h : loops[0]) {
            loop.push_back(chart.faces[h.face].v[h.edge]);
        }
        ASSERT_EQ(loop.size(), 40u);
        // Remembered before the skirt adds its 80 vertices, which lie on the square's sides and
        // would fail the strict bounds below.
        const std::size_t chartVertices = chart.vertices.size();
        ChartOptions options;
        options.weighting = 2;
        options.iterations = 5;
        orb::testing::LogCapture capture;
        // The 40 border edges are equally long, so these positions give four sides of ten edges
        // before the skirt doubles them.
        ASSERT_TRUE(ChartParameterizer::parameterize(options, chart, loop, {0, 10, 20, 30}));
        EXPECT_EQ(capture.out(), "");
        EXPECT_EQ(paramCommonOrientation(chart), 1);
        for (std::size_t i = 0; i < chartVertices; ++i) {
            ASSERT_GT(chart.vertices[i].u, 0.0f) << i;
            ASSERT_LT(chart.vertices[i].u, 1.0f) << i;
            ASSERT_GT(chart.vertices[i].v, 0.0f) << i;
            ASSERT_LT(chart.vertices[i].v, 1.0f) << i;
        }
    }
}

TEST(ChartParameterizer, ThreeCornersPlaceTheBorderOnTheCircle) {
    std::vector<std::uint32_t> loop;
    Chart chart = paramDome(loop);
    ChartOptions options;
    options.iterations = 1;
    // Three corners cannot define a square, so this takes the circle although a skirt is grown.
    ASSERT_TRUE(ChartParameterizer::parameterize(options, chart, loop, {0, 3, 6}));
    for (std::uint32_t i = 16; i < chart.vertices.size(); ++i) {
        EXPECT_NEAR(std::hypot(chart.vertices[i].u, chart.vertices[i].v), 1.0, 1e-6);
    }
    // Vertex 16 is the outer copy of loop[0] and so the first border vertex. Its angle is exactly
    // 0, which allows comparison without a tolerance.
    EXPECT_EQ(chart.vertices[16].u, 0.0f);
    EXPECT_EQ(chart.vertices[16].v, 1.0f);
    // The circle runs clockwise along the list while the square runs counter-clockwise, so just a
    // common sign is asked for, not a particular one.
    EXPECT_NE(paramCommonOrientation(chart), 0);
}

TEST(ChartParameterizer, ChartsWithoutASingleBorderAreRefused) {
    Chart annulus = testing::makeSquareAnnulus();
    ASSERT_TRUE(ChartSegmenter::buildTopology(annulus));
    orb::testing::LogCapture capture;
    // The annulus has two border loops, one outside and one around the hole. With an empty list no
    // choice between them is made.
    EXPECT_FALSE(ChartParameterizer::parameterize(ChartOptions(), annulus, {}, {}));
    EXPECT_EQ(capture.out(), "error: no single border found\n");

    Chart tetra = testing::makeTetrahedron();
    ASSERT_TRUE(ChartSegmenter::buildTopology(tetra));
    capture.clear();
    // A closed surface has no loop at all. The message shows that the tetrahedron got past the
    // size check and was refused for its missing border.
    EXPECT_FALSE(ChartParameterizer::parameterize(ChartOptions(), tetra, {}, {}));
    EXPECT_EQ(capture.out(), "error: no single border found\n");
}

TEST(ChartParameterizer, SingleTriangleNeedsItsSkirt) {
    const Chart triangle = testing::makeChart({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    Chart bare = triangle;
    ASSERT_TRUE(ChartSegmenter::buildTopology(bare));
    // Three vertices and one face are below the minimum of four and two.
    EXPECT_FALSE(ChartParameterizer::parameterize(ChartOptions(), bare, {}, {}));

    Chart skirted = triangle;
    ASSERT_TRUE(ChartSegmenter::buildTopology(skirted));
    ChartOptions options;
    options.iterations = 1;
    ASSERT_TRUE(ChartParameterizer::parameterize(options, skirted, {0, 1, 2}, {}));
    // The skirt adds 2 * 3 vertices and 3 * 3 faces, giving 9 and 10. The triangle's own corners
    // are then the three unknowns.
    EXPECT_EQ(skirted.vertices.size(), 9u);
    EXPECT_EQ(skirted.faces.size(), 10u);
    EXPECT_NE(paramCommonOrientation(skirted), 0);
}

TEST(ChartParameterizer, OpenFanEdgeWarnsOnceAndStillSolves) {
    // The hole's vertices become interior once the outer border grows its skirt.
    Chart annulus = testing::makeSquareAnnulus();
    ASSERT_TRUE(ChartSegmenter::buildTopology(annulus));
    const auto loops = ChartSegmenter::borders(annulus);
    ASSERT_EQ(loops.size(), 2u);
    std::vector<std::uint32_t> outer;
    for (const HalfEdge& h : loops[0]) {
        outer.push_back(annulus.faces[h.face].v[h.edge]);
    }
    ChartOptions options;
    // Missing neighbours are looked for just when mean-value weights are computed, so uniform
    // weights would stay silent here.
    options.weighting = 2;
    options.iterations = 1;
    orb::testing::LogCapture capture;
    EXPECT_TRUE(ChartParameterizer::parameterize(options, annulus, outer, {}));
    // The hole has several open edges, but they set one shared flag, so the message appears once.
    // Those edges keep weight 1 and the solve goes on.
    EXPECT_EQ(capture.out(), "warning: unexpected border edges found\n");
}

TEST(ChartParameterizer, RefusesABorderListThatCannotBeLinked) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> border;
        bool accepted;
        const char* printed;
    };
    const Case cases[] = {
        {"the border loop", {0, 1, 3, 2}, true, ""},
        {"a vertex named twice in a row",
         {0, 1, 1, 3, 2},
         false,
         "error: invalid chart topology\n"},
        {"a vertex outside the chart", {0, 1, 3, 4}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chart chart = testing::makeSquare();  // vertices 0 (0,0), 1 (1,0), 2 (0,1), 3 (1,1)
        ASSERT_TRUE(ChartSegmenter::buildTopology(chart));
        ChartOptions options;
        options.iterations = 1;
        orb::testing::LogCapture capture;
        EXPECT_EQ(ChartParameterizer::parameterize(options, chart, c.border, {}), c.accepted);
        EXPECT_EQ(capture.out(), c.printed);
    }
}

TEST(ChartParameterizer, SquareBorderFollowsArcLength) {
    // Border of a 2 x 1 grid: six vertices, corners at the grid's corners.
    Chart chart = testing::makeGrid(2, 1);
    // Once around the two rows 0, 1, 2 and 3, 4, 5. The mapping is called directly, without a
    // skirt, so the grid's own vertices receive the coordinates.
    const std::vector<std::uint32_t> border = {0, 1, 2, 5, 4, 3};
    ASSERT_TRUE(mapBorderToSquare(chart, border, {0, 2, 3, 5}));
    // Vertex 1 is one unit along a side of length 2, so t = 0.5. The short sides have no vertex
    // between their corners.
    const float expected[6][2] = {{0, 0}, {0.5f, 0}, {1, 0}, {1, 1}, {0.5f, 1}, {0, 1}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(chart.vertices[border[i]].u, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(chart.vertices[border[i]].v, expected[i][1]) << i;
    }
    // Starting at another corner rotates the square.
    ASSERT_TRUE(mapBorderToSquare(chart, border, {3, 5, 0, 2}));
    EXPECT_FLOAT_EQ(chart.vertices[5].u, 0);
    EXPECT_FLOAT_EQ(chart.vertices[5].v, 0);
    EXPECT_FLOAT_EQ(chart.vertices[0].u, 1);
    EXPECT_FLOAT_EQ(chart.vertices[0].v, 1);
    EXPECT_FALSE(mapBorderToSquare(chart, border, {0, 2, 3}));
    // Valid positions end at 5 for six vertices, so 6 is the first one refused.
    EXPECT_FALSE(mapBorderToSquare(chart, border, {0, 2, 3, 6}));
}

}  // namespace
}  // namespace orb::geom
