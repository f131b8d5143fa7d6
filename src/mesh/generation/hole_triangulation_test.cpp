/*
 * Checks an incrementally built triangulation and the natural neighbour weights computed on it.
 * Fixed-seed random sets, lattices and small hand-made sets go through build(), which inserts
 * points in list order, and expectDelaunay() then examines the geometry and the links of the
 * result. The interpolator tests construct an interpolator on a finished triangulation, call
 * weights() for a position and read result() before the next call. Raw weights are divided by
 * their sum before they are compared with positions, linear functions or the coordinates from
 * CGAL. Tags tie a vertex back to its input point, since insertion can reorder vertices.
 */
#include "mesh/generation/hole_triangulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mesh/generation/testing/natural_neighbour_cgal_oracle.h"

namespace orb {
namespace hole_triangulation_test {

using Vertex = HoleTriangulation::Vertex;

// Drops the result of insert(), so a refused point just goes missing; a caller that needs them all
// has to compare vertices().size() with its input size.
HoleTriangulation build(const std::vector<Vertex>& points) {
    HoleTriangulation t;
    for (const Vertex& p : points) {
        (void)t.insert(p, 0);  // refusals are checked by the tests that expect them
    }
    return t;
}

std::vector<Vertex> randomPoints(int n, unsigned seed, float extent) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, extent);
    std::vector<Vertex> points;
    for (int i = 0; i < n; ++i) {
        // The tag is the point's index in the list. Elements of a braced list are evaluated left
        // to right, so x takes the first draw and y the second, and a seed gives the same points
        // on each run.
        points.push_back({u(rng), u(rng), i});
    }
    return points;
}

// The frame of the hole interpolation: four corners enclosing [0, extent]².
std::vector<Vertex> frame(float extent) {
    // For extent 100 the corners lie at -50 and 150, leaving a margin of half the extent on each
    // side. Their tags are negative, so they can't clash with the tags from 0 up that
    // randomPoints() gives.
    const float lo = -extent / 2, hi = extent * 1.5f;
    return {{lo, lo, -1}, {lo, hi, -2}, {hi, lo, -3}, {hi, hi, -4}};
}

// Every triangle counter-clockwise, links symmetric, and no vertex strictly inside any
// triangle's circumcircle (beyond rounding).
void expectDelaunay(const HoleTriangulation& t) {
    const auto& v = t.vertices();
    const auto& tris = t.triangles();
    for (std::size_t i = 0; i < tris.size(); ++i) {
        const auto& tr = tris[i];
        const Vertex &a = v[tr.corner[0]], &b = v[tr.corner[1]], &c = v[tr.corner[2]];
        // Strictly greater than 0, so a triangle of zero area fails as well as a clockwise one. An
        // ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_GT(HoleTriangulation::orient(a.x, a.y, b.x, b.y, c.x, c.y), 0) << "triangle " << i;
        for (int k = 0; k < 3; ++k) {
            const int u = tr.neighbour[k];
            // A negative neighbour marks a hull edge, which has no link to check.
            if (u < 0) {
                continue;
            }
            const auto& ur = tris[static_cast<std::size_t>(u)];
            ASSERT_EQ(ur.neighbour[tr.neighbourEdge[k]], static_cast<int>(i));
            ASSERT_EQ(ur.neighbourEdge[tr.neighbourEdge[k]], k);
            // Edge k starts at corner k, and the neighbour runs the same edge backwards, so its
            // start is this triangle's end. The other end is compared when the outer loop reaches
            // the neighbour, as the links were just shown to be mutual.
            ASSERT_EQ(ur.corner[tr.neighbourEdge[k]], tr.corner[(k + 1) % 3]);
        }
        // The in-circle determinant grows with the fourth power of length, and r below is already
        // a squared length, so the limit uses r * r. With a = (0, 0) and b = (2, 0), r is 4 and
        // the limit is 1e-9 * 16 * 1e3 = 1.6e-5. The triangle's own corners are tested too and
        // need this slack, since they lie on the circle.
        const double scale = std::max({std::abs(a.x), std::abs(a.y), 1.0f}) * 1e-9;
        for (const Vertex& p : v) {
            const double r = std::pow(std::hypot(b.x - a.x, b.y - a.y), 2);
            ASSERT_LE(HoleTriangulation::incircle(a, b, c, p.x, p.y), scale * r * r * 1e3)
                << "vertex " << p.tag << " inside triangle " << i;
        }
    }
}

TEST(HoleTriangulation, WaitsForAPointOffTheLineAndInsertsTheEarlierOnesAgain) {
    HoleTriangulation t;
    // The points (0, 0), (1, 0) and (2, 0) are accepted although they span no triangle; (1, 1)
    // below is the first off their line.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(t.insert({static_cast<float>(i), 0.0f, i}, 0));
    }
    EXPECT_TRUE(t.triangles().empty());
    EXPECT_TRUE(t.insert({1.0f, 1.0f, 3}, 0));
    ASSERT_EQ(t.vertices().size(), 4u);
    // The last three collected points are vertices 0 to 2; the first comes back as vertex 3.
    EXPECT_EQ(t.vertices()[0].tag, 1);
    EXPECT_EQ(t.vertices()[1].tag, 2);
    EXPECT_EQ(t.vertices()[2].tag, 3);
    EXPECT_EQ(t.vertices()[3].tag, 0);
    EXPECT_EQ(t.triangles().size(), 2u);
    expectDelaunay(t);
}

TEST(HoleTriangulation, RefusesDuplicatesInBothPhases) {
    HoleTriangulation t;
    EXPECT_TRUE(t.insert({0, 0, 0}, 0));
    // Same position but another tag: duplicates are judged by coordinates alone. This one comes
    // before a first triangle exists, the one at (1, 0) after.
    EXPECT_FALSE(t.insert({0, 0, 1}, 0));
    EXPECT_TRUE(t.insert({1, 0, 2}, 0));
    EXPECT_TRUE(t.insert({0, 1, 3}, 0));
    ASSERT_EQ(t.triangles().size(), 1u);
    EXPECT_FALSE(t.insert({1, 0, 4}, 0));
    EXPECT_EQ(t.vertices().size(), 3u);
    EXPECT_EQ(t.triangles().size(), 1u);
}

TEST(HoleTriangulation, StaysDelaunayThroughSplitsHullExtensionsAndFlips) {
    struct Case {
        std::vector<Vertex> points;
        const char* what;
    };
    std::vector<Vertex> lattice;  // cocircular quadruples and points on edges
    for (int j = 0; j < 9; ++j) {
        for (int i = 0; i < 9; ++i) {
            lattice.push_back({static_cast<float>(i), static_cast<float>(j), j * 9 + i});
        }
    }
    // The frame goes in first, so the random points land inside an existing hull and split
    // triangles instead of extending it.
    std::vector<Vertex> framed = frame(100.0f);
    for (const Vertex& p : randomPoints(300, 5, 100.0f)) {
        framed.push_back(p);
    }
    const Case cases[] = {{randomPoints(400, 1, 1000.0f), "random, hull grows"},
                          {lattice, "lattice"},
                          {framed, "framed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HoleTriangulation t = build(c.points);
        // build() hides refusals, so this count is what shows that no point of the set was turned
        // away.
        EXPECT_EQ(t.vertices().size(), c.points.size());
        expectDelaunay(t);
    }
}

// Normalised weights of (x, y), checked to be finite and non-negative.
std::vector<double> normalisedWeights(NaturalNeighbourInterpolator& nn, const HoleTriangulation& t,
                                      float x, float y, std::vector<int>* vertices = nullptr) {
    // EXPECT is used because ASSERT can't appear in a function that returns a value; a failure is
    // recorded and the function carries on.
    EXPECT_TRUE(nn.weights(x, y)) << x << ", " << y;
    double sum = 0;
    for (const auto& w : nn.result()) {
        EXPECT_TRUE(std::isfinite(w.weight));
        EXPECT_GE(w.weight, 0.0);
        sum += w.weight;
    }
    EXPECT_GT(sum, 0.0);
    // One slot per vertex, so vertices the query doesn't use read as 0 and callers can index by
    // vertex number.
    std::vector<double> out(t.vertices().size(), 0.0);
    for (const auto& w : nn.result()) {
        // Assigned, not added: a vertex listed twice would lose a share and leave the total below
        // 1, which the linear function test would notice.
        out[static_cast<std::size_t>(w.vertex)] = w.weight / sum;
        if (vertices) {
            vertices->push_back(w.vertex);
        }
    }
    return out;
}

TEST(NaturalNeighbourInterpolator, WeightsSumToOneAndReproduceLinearFunctions) {
    std::vector<Vertex> points = frame(100.0f);
    for (const Vertex& p : randomPoints(200, 9, 100.0f)) {
        points.push_back(p);
    }
    // Spacing 2 makes the four corners of each cell cocircular, and the frame keeps queries on the
    // border of [0, 8]² inside the hull.
    std::vector<Vertex> lattice = frame(8.0f);
    for (int j = 0; j <= 8; j += 2) {
        for (int i = 0; i <= 8; i += 2) {
            lattice.push_back({static_cast<float>(i), static_cast<float>(j), j * 9 + i});
        }
    }
    for (const auto* set : {&points, &lattice}) {
        const HoleTriangulation t = build(*set);
        const float extent = set == &points ? 100.0f : 8.0f;
        NaturalNeighbourInterpolator nn(t);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(0.0f, extent);
        for (int q = 0; q < 300; ++q) {
            // Lattice queries include cell positions collinear with many vertices.
            const float x = set == &lattice && q % 2 ? std::floor(u(rng)) + 0.5f : u(rng);
            // Odd q puts x at the middle of a unit cell and every third q puts y on a whole
            // number. At q = 3, draws of 3.7 and 4.2 become (3.5, 4), which lies on the vertex row
            // y = 4.
            const float y = set == &lattice && q % 3 == 0 ? std::floor(u(rng)) : u(rng);
            const std::vector<double> w = normalisedWeights(nn, t, x, y);
            double fx = 0, fy = 0, f = 0, total = 0;
            for (std::size_t v = 0; v < w.size(); ++v) {
                const Vertex& p = t.vertices()[v];
                total += w[v];
                fx += w[v] * p.x;
                fy += w[v] * p.y;
                f += w[v] * (3.0 * p.x - 2.0 * p.y + 7.0);
            }
            EXPECT_NEAR(total, 1.0, 1e-12);
            EXPECT_NEAR(fx, x, 1e-6 * extent) << x << ", " << y;
            EXPECT_NEAR(fy, y, 1e-6 * extent) << x << ", " << y;
            // The slopes 3 and -2 magnify position errors, so the limit is ten times that for x
            // and y; at extent 100 it is 1e-3 against 1e-4.
            EXPECT_NEAR(f, 3.0 * x - 2.0 * y + 7.0, 1e-5 * extent) << x << ", " << y;
        }
    }
}

TEST(NaturalNeighbourInterpolator, QueryOnAnInteriorEdgeMatchesOneBesideIt) {
    // Two triangles sharing the edge from (0, 0) to (2, 2).
    const HoleTriangulation t = build({{0, 0, 0}, {2, 0, 1}, {0, 2, 2}, {2, 2, 3}, {3, 1, 4}});
    NaturalNeighbourInterpolator nn(t);
    std::vector<int> onVertices, besideVertices;
    const std::vector<double> on = normalisedWeights(nn, t, 1.0f, 1.0f, &onVertices);
    // A step of 1e-4 off the edge may change a weight by at most 1e-3, so a jump between the
    // on-edge and in-triangle cases would show.
    const std::vector<double> beside = normalisedWeights(nn, t, 1.0f, 1.0001f, &besideVertices);
    for (std::size_t v = 0; v < on.size(); ++v) {
        EXPECT_NEAR(on[v], beside[v], 1e-3) << "vertex " << v;
    }
    EXPECT_GT(on[static_cast<std::size_t>(0)] + on[3], 0.0);
}

TEST(NaturalNeighbourInterpolator, RefusesQueriesOutsideOrOnTheHullAndTakesVerticesAsThey) {
    const HoleTriangulation t = build({{0, 0, 0}, {4, 0, 1}, {0, 4, 2}, {4, 4, 3}});
    NaturalNeighbourInterpolator nn(t);
    EXPECT_FALSE(nn.weights(5.0f, 1.0f));    // outside
    EXPECT_FALSE(nn.weights(2.0f, 0.0f));    // on a hull edge
    EXPECT_FALSE(nn.weights(-1e-3f, 2.0f));  // just outside
    EXPECT_TRUE(nn.weights(1e-3f, 2.0f));    // just inside
    // A corner of the hull is accepted although points along hull edges are refused; the answer is
    // that single vertex with a weight of exactly 1.
    ASSERT_TRUE(nn.weights(4.0f, 4.0f));
    ASSERT_EQ(nn.result().size(), 1u);
    EXPECT_EQ(t.vertices()[static_cast<std::size_t>(nn.result()[0].vertex)].tag, 3);
    EXPECT_EQ(nn.result()[0].weight, 1.0);
}

TEST(NaturalNeighbourInterpolator, GivesTheSameWeightsForRepeatedQueriesFromAnyStart) {
    std::vector<Vertex> points = frame(10.0f);
    for (const Vertex& p : randomPoints(50, 2, 10.0f)) {
        points.push_back(p);
    }
    const HoleTriangulation t = build(points);
    NaturalNeighbourInterpolator reused(t);
    for (int q = 0; q < 20; ++q) {
        const float x = 0.37f * static_cast<float>(q % 7) + 1.0f, y = 0.41f * static_cast<float>(q);
        // A new interpolator for each query has no earlier state, so exact equality with the
        // reused one, order included, shows that past queries leave no trace in the results.
        NaturalNeighbourInterpolator fresh(t);
        ASSERT_TRUE(fresh.weights(x, y));
        ASSERT_TRUE(reused.weights(x, y));
        ASSERT_EQ(fresh.result().size(), reused.result().size());
        for (std::size_t i = 0; i < fresh.result().size(); ++i) {
            EXPECT_EQ(fresh.result()[i].vertex, reused.result()[i].vertex);
            EXPECT_EQ(fresh.result()[i].weight, reused.result()[i].weight);
        }
        // A walk from elsewhere finds the same triangle and the same weights.
        const auto last = static_cast<std::int32_t>(t.triangles().size() - 1);
        // The third argument is the triangle the walk starts from, here the last in the list.
        ASSERT_TRUE(reused.weights(x, y, last));
        ASSERT_EQ(fresh.result().size(), reused.result().size());
        for (std::size_t i = 0; i < fresh.result().size(); ++i) {
            EXPECT_EQ(fresh.result()[i].vertex, reused.result()[i].vertex);
            EXPECT_EQ(fresh.result()[i].weight, reused.result()[i].weight);
        }
    }
}

TEST(NaturalNeighbourInterpolator, AgreesWithCgalsSibsonCoordinates) {
    if (!natural_neighbour_oracle::available()) {
        GTEST_SKIP() << "CGAL's interpolation headers are missing (libcgal-dev)";
    }
    // No frame here, so some queries fall outside the hull and the refusals get compared too.
    const std::vector<Vertex> points = randomPoints(150, 21, 50.0f);
    const HoleTriangulation t = build(points);
    std::vector<std::array<double, 2>> plain, queries;
    for (const Vertex& p : points) {
        plain.push_back({p.x, p.y});
    }
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(0.0f, 50.0f);
    std::vector<std::array<float, 2>> at;
    for (int q = 0; q < 400; ++q) {
        at.push_back({u(rng), u(rng)});
        // Widening float to double is exact, so both sides are asked about the same position.
        queries.push_back({at.back()[0], at.back()[1]});
    }
    const auto expected = natural_neighbour_oracle::sibsonCoordinates(plain, queries);
    NaturalNeighbourInterpolator nn(t);
    int inside = 0;
    for (std::size_t q = 0; q < queries.size(); ++q) {
        const bool ours = nn.weights(at[q][0], at[q][1]);
        // An empty coordinate list from the oracle means the query has no answer there, and
        // weights() must refuse exactly those queries.
        ASSERT_EQ(ours, !expected[q].empty()) << "query " << q;
        if (!ours) {
            continue;
        }
        ++inside;
        std::vector<double> w(points.size(), 0.0);
        double sum = 0;
        for (const auto& r : nn.result()) {
            const auto tag =
                static_cast<std::size_t>(t.vertices()[static_cast<std::size_t>(r.vertex)].tag);
            // The oracle numbers points by input order, which the tag holds, so weights are filed
            // by tag and not by vertex index.
            w[tag] += r.weight;
            sum += r.weight;
        }
        std::vector<double> peer(points.size(), 0.0);
        for (const auto& [index, c] : expected[q]) {
            peer[index] = c;
        }
        for (std::size_t i = 0; i < points.size(); ++i) {
            ASSERT_NEAR(w[i] / sum, peer[i], 1e-7) << "query " << q << ", point " << i;
        }
    }
    // Guards against a run in which nearly all queries are refused and hardly any weights are
    // compared; at least 301 of the 400 must be inside.
    EXPECT_GT(inside, 300);
}

}  // namespace hole_triangulation_test
}  // namespace orb
