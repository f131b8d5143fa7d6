#include "dense/building/ground_surface.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include "dense/building/testing/synthetic_terrain.h"
#include "dense/building/testing/triangulation_checks.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace ground_surface_test {

using V3 = vector3<float>;

void buildTree(GroundClassifier& c) {
    std::vector<vector2<float>> xy;
    for (const V3& p : c.positions) {
        xy.push_back({p.x, p.y});
    }
    c.tree.build(xy, 16, 64);
}

GroundClassifier classifierOver(const std::vector<V3>& pts) {
    GroundClassifier c;
    c.positions = pts;
    c.states.assign(pts.size(), kGroundCandidate);
    buildTree(c);
    return c;
}

// Height of the surface at (x, y) by linear interpolation in the triangle that holds it.
std::optional<float> surfaceHeight(const GroundTriangulation& s, float x, float y,
                                   std::int32_t& hint) {
    const auto loc = s.locate({x, y, 0.0f}, hint);
    if (loc.triangle < 0 || loc.kind == GroundTriangulation::LocationKind::outside) {
        return std::nullopt;
    }
    hint = loc.triangle;
    const auto& g = s.triangles()[std::size_t(loc.triangle)];
    const V3& a = s.vertices()[std::size_t(g.v[0])];
    const V3& b = s.vertices()[std::size_t(g.v[1])];
    const V3& c = s.vertices()[std::size_t(g.v[2])];
    const V3 p{x, y, 0.0f};
    const double area = GroundTriangulation::cross(a, b, c);
    const double wa = GroundTriangulation::cross(b, c, p) / area;
    const double wb = GroundTriangulation::cross(c, a, p) / area;
    const double wc = 1.0 - wa - wb;
    return float(wa * a.z + wb * b.z + wc * c.z);
}

struct TerrainRun {
    GroundClassifier c;
    GroundTriangulation surface;
    int iterations = 0;
};

TerrainRun estimate(const testing::SyntheticTerrain& t, float cell, float spacing) {
    TerrainRun run;
    run.c = classifierOver(t.points);
    markCoveredPoints(run.c);
    buildInitialSurface(run.c, run.surface, cell);
    std::vector<std::int32_t> choice;
    const SurfaceLimits lim{float(std::tan(M_PI * 15.0 / 180.0)), 1.0f, spacing};
    run.iterations = densifySurface(run.c, run.surface, lim, choice, ProgressCallback());
    return run;
}

TEST(GroundSurface, FollowsSyntheticTerrainUnderBuildingsAndTrees) {
    const auto terrain = testing::makeSyntheticTerrain(120.0f, 0.5f, 3);
    testing::LogCapture log;
    const TerrainRun run = estimate(terrain, 25.0f, 2.0f);
    EXPECT_EQ(testing::triangulationFault(run.surface), "");
    EXPECT_NE(log.out().find("estimating ground surface... *"), std::string::npos) << log.out();
    EXPECT_NE(log.out().find(" sec\n"), std::string::npos);

    // Height error of the surface over the ground, away from building walls and the scan's rim.
    std::vector<float> errors;
    std::int32_t hint = 0;
    for (float x = 3.0f; x <= 117.0f; x += 1.0f) {
        for (float y = 3.0f; y <= 117.0f; y += 1.0f) {
            if (terrain.nearBuilding(x, y, 1.5f)) {
                continue;
            }
            const auto h = surfaceHeight(run.surface, x, y, hint);
            ASSERT_TRUE(h.has_value()) << x << "," << y;
            errors.push_back(std::fabs(*h - testing::SyntheticTerrain::groundHeight(x, y)));
        }
    }
    std::sort(errors.begin(), errors.end());
    const float p95 = errors[errors.size() * 95 / 100];
    EXPECT_LT(p95, 0.05f) << "95th percentile height error";
    EXPECT_LT(errors.back(), 0.25f) << "largest height error";

    // Ground candidates: points within the one-metre band around the surface. Object points less
    // than the band plus the surface tolerance (0.25) above the true ground (wall feet, trunks)
    // are ambiguous by the band's definition and left out of the count.
    std::uint64_t tp = 0, fp = 0, fn = 0;
    for (std::size_t i = 0; i < terrain.points.size(); ++i) {
        const V3& p = terrain.points[i];
        if (!terrain.isGround[i] &&
            p.z - testing::SyntheticTerrain::groundHeight(p.x, p.y) < 1.25f) {
            continue;
        }
        const auto h = surfaceHeight(run.surface, p.x, p.y, hint);
        const bool band = h && p.z - *h < 1.0f && p.z - *h >= -1.0f;
        tp += band && terrain.isGround[i];
        fp += band && !terrain.isGround[i];
        fn += !band && terrain.isGround[i];
    }
    const double precision = double(tp) / double(tp + fp);
    const double recall = double(tp) / double(tp + fn);
    EXPECT_GT(precision, 0.999);
    EXPECT_GT(recall, 0.999);
    // No roof or canopy point became a surface vertex (the ring of filled cells around the scan
    // is synthetic and left out).
    for (const V3& v : run.surface.vertices()) {
        if (v.x < 0.0f || v.y < 0.0f || v.x > 120.0f || v.y > 120.0f) {
            continue;
        }
        const auto h = testing::SyntheticTerrain::groundHeight(v.x, v.y);
        EXPECT_LT(std::fabs(v.z - h), 1.5f) << v.x << "," << v.y << "," << v.z;
    }
}

TEST(GroundSurface, SameResultAtEveryThreadCount) {
    const auto terrain = testing::makeSyntheticTerrain(60.0f, 0.5f, 5);
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const TerrainRun one = estimate(terrain, 15.0f, 2.0f);
    omp_set_num_threads(4);
    const TerrainRun four = estimate(terrain, 15.0f, 2.0f);
    omp_set_num_threads(threads);
    EXPECT_EQ(one.c.states, four.c.states);
    EXPECT_EQ(one.surface.vertices(), four.surface.vertices());
    EXPECT_EQ(one.iterations, four.iterations);
}

// A point p with `n` points steeply above it in every quadrant but `shortQuadrant`, which gets
// `shortCount`.
std::vector<V3> coveredScene(int n, int shortQuadrant, int shortCount) {
    std::vector<V3> pts = {{0.0f, 0.0f, 0.0f}};
    for (int q = 0; q < 4; ++q) {
        const float sx = (q & 1) ? 1.0f : -1.0f;
        const float sy = (q & 2) ? 1.0f : -1.0f;
        const int count = q == shortQuadrant ? shortCount : n;
        for (int k = 0; k < count; ++k) {
            // Horizontal distance 0.5 to 0.59, height 3: slope 5 to 6, between 4 and 10.
            const float d = 0.5f + 0.01f * float(k);
            pts.push_back({sx * d * 0.6f, sy * d * 0.8f, 3.0f});
        }
    }
    return pts;
}

TEST(GroundSurface, CoverNeedsMoreThanTenSteepPointsInEachQuadrant) {
    struct Case {
        int shortCount;
        bool covered;
    };
    for (const Case& k : {Case{11, true}, Case{10, false}}) {
        GroundClassifier c = classifierOver(coveredScene(11, 2, k.shortCount));
        testing::LogCapture log;
        markCoveredPoints(c);
        EXPECT_EQ(c.states[0] == kGroundSettled, k.covered) << k.shortCount;
        EXPECT_EQ(log.out().rfind("initializing... done in ", 0), 0u) << log.out();
    }
    // Four quadrants of 12 points at horizontal distance 0.5 (or 0.15) and height dz: slope 6
    // counts; slope 3.8, slope 10.4 and a rise below one metre (slope 6.6) do not.
    struct Rise {
        float dz, dist;
        bool covered;
    };
    for (const Rise& r : {Rise{3.0f, 0.5f, true}, Rise{1.9f, 0.5f, false}, Rise{5.2f, 0.5f, false},
                          Rise{0.99f, 0.15f, false}}) {
        std::vector<V3> pts = {{0.0f, 0.0f, 0.0f}};
        for (int q = 0; q < 4; ++q) {
            for (int k = 0; k < 12; ++k) {
                const float sx = (q & 1) ? 1.0f : -1.0f, sy = (q & 2) ? 1.0f : -1.0f;
                pts.push_back({sx * 0.6f * r.dist, sy * 0.8f * r.dist, r.dz + 1e-4f * float(k)});
            }
        }
        GroundClassifier c = classifierOver(pts);
        markCoveredPoints(c);
        EXPECT_EQ(c.states[0] == kGroundSettled, r.covered) << r.dz << " over " << r.dist;
    }
}

TEST(GroundSurface, NarrowCloudGetsOneCellInsteadOfDividingByZero) {
    // 0.5 and 0.97 of a cell across give no whole cell; 1.0 gives one.
    for (float width : {0.5f, 0.97f, 1.0f}) {
        std::vector<V3> pts;
        for (int i = 0; i <= 20; ++i) {
            for (int j = 0; j <= 20; ++j) {
                const float x = width * 10.0f * float(i) / 20.0f;
                pts.push_back({x, 10.0f * float(j) / 20.0f, 0.1f * x});
            }
        }
        GroundClassifier c = classifierOver(pts);
        GroundTriangulation surface;
        buildInitialSurface(c, surface, 10.0f);
        ASSERT_FALSE(surface.triangles().empty()) << width;
        for (const V3& v : surface.vertices()) {
            EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) << width;
        }
        EXPECT_EQ(testing::triangulationFault(surface), "");
    }
}

TEST(GroundSurface, RefusesCellSidesThatMakeNoGrid) {
    GroundClassifier c = classifierOver({{0, 0, 0}, {100, 0, 0}, {0, 100, 0}});
    for (float cell : {0.0f, -1.0f, NAN, INFINITY, 1e-4f}) {
        GroundTriangulation surface;
        EXPECT_THROW(buildInitialSurface(c, surface, cell), std::runtime_error) << cell;
    }
    GroundClassifier empty = classifierOver({});
    GroundTriangulation surface;
    buildInitialSurface(empty, surface, 10.0f);
    EXPECT_TRUE(surface.vertices().empty());
}

TEST(GroundSurface, RefusesRecordsWhoseArraysDisagree) {
    GroundClassifier c = classifierOver({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}});
    c.states.pop_back();
    EXPECT_THROW(markCoveredPoints(c), std::runtime_error);
    c.states.push_back(kGroundCandidate);
    c.positions.push_back({5, 5, 0});
    c.states.push_back(kGroundCandidate);
    GroundTriangulation surface;
    EXPECT_THROW(buildInitialSurface(c, surface, 5.0f), std::runtime_error);
    std::vector<std::int32_t> choice;
    EXPECT_THROW(densifySurface(c, surface, {}, choice, ProgressCallback()), std::runtime_error);
}

TEST(GroundSurface, GridTakesTheLowestPointOfEachCellAndFillsDiagonally) {
    // Cells of 10 over [0, 30]: margin 0.1, nx = ny = 3, so 5 by 5 cells with the outer ring.
    // Seeds: cell (1, 1) takes its lowest point (4, 4, 1), cell (3, 1) takes (4, 24, 3) and cell
    // (3, 3) takes (30, 30, 5). Cell (2, 2) has all three as diagonal neighbours: mean 3.
    std::vector<V3> pts = {{0.0f, 0.0f, 5.0f},
                           {30.0f, 30.0f, 5.0f},
                           {3.0f, 3.0f, 2.0f},
                           {4.0f, 4.0f, 1.0f},
                           {4.0f, 24.0f, 3.0f}};
    GroundClassifier c = classifierOver(pts);
    GroundTriangulation surface;
    buildInitialSurface(c, surface, 10.0f);
    EXPECT_EQ(c.states[0], kGroundCandidate) << "not the lowest of its cell";
    EXPECT_EQ(c.states[2], kGroundCandidate) << "not the lowest of its cell";
    EXPECT_EQ(c.states[3], kGroundSettled);
    EXPECT_EQ(c.states[4], kGroundSettled);
    EXPECT_EQ(c.states[1], kGroundSettled);
    EXPECT_EQ(testing::triangulationFault(surface), "");
    const auto& v = surface.vertices();
    const auto centre = std::find_if(v.begin(), v.end(), [](const V3& p) {
        return std::fabs(p.x - 15.0f) < 1e-3f && std::fabs(p.y - 15.0f) < 1e-3f;
    });
    ASSERT_NE(centre, v.end());
    EXPECT_EQ(centre->z, 3.0f);
    // The other colour of the checkerboard has no seed: none of its cells gets a vertex. Seeds
    // and fills: 3 + 10 of the 13 cells of one colour.
    EXPECT_EQ(v.size(), 13u);
}

GroundTriangulation flatSquare(float size, float z = 0.0f) {
    GroundTriangulation s;
    EXPECT_TRUE(s.insert({0, 0, z}, 0));
    EXPECT_TRUE(s.insert({size, 0, z}, 0));
    EXPECT_TRUE(s.insert({size, size, z}, 0));
    EXPECT_TRUE(s.insert({0, size, z}, 0));
    return s;
}

std::int64_t choose(const std::vector<V3>& pts, const GroundTriangulation& s, std::int32_t t,
                    const SurfaceLimits& lim, std::vector<std::uint32_t>* close = nullptr) {
    const GroundClassifier c = classifierOver(pts);
    std::vector<std::uint32_t> tooClose;
    const auto k = selectSurfaceCandidate(c, s, t, lim, tooClose);
    if (close) {
        *close = tooClose;
    }
    return k;
}

std::int32_t triangleHolding(const GroundTriangulation& s, float x, float y) {
    return s.locate({x, y, 0.0f}, 0).triangle;
}

TEST(GroundSurface, CandidateAngleAndDistanceLimitsIncludeTheirBounds) {
    const GroundTriangulation s = flatSquare(100.0f);
    // (94, 8) lies exactly 10 from the corner (100, 0), its nearest vertex; tanA * 10 = 2.5.
    const std::int32_t t = triangleHolding(s, 94.0f, 8.0f);
    SurfaceLimits lim{0.25f, 100.0f, 0.0f};
    EXPECT_EQ(choose({{94.0f, 8.0f, 2.5f}}, s, t, lim), 0);
    EXPECT_EQ(choose({{94.0f, 8.0f, std::nextafter(2.5f, 3.0f)}}, s, t, lim), -1);
    // Distance limit: exactly maxDist passes, just above does not.
    lim = {10.0f, 2.0f, 0.0f};
    EXPECT_EQ(choose({{94.0f, 8.0f, 2.0f}}, s, t, lim), 0);
    EXPECT_EQ(choose({{94.0f, 8.0f, std::nextafter(2.0f, 3.0f)}}, s, t, lim), -1);
    // Below the plane passes whatever the depth, and the lowest wins.
    lim = {0.1f, 0.5f, 0.0f};
    EXPECT_EQ(
        choose({{94.0f, 8.0f, 0.3f}, {70.0f, 20.0f, -50.0f}, {75.0f, 25.0f, -3.0f}}, s, t, lim), 1);
}

TEST(GroundSurface, MirrorTestAcceptsASteepPointWhereTheGroundRisesBeyondAVertex) {
    // Flat for x > 0, rising as z = -x / 2 for x < 0. The point (1, 0, 0.4) is too steep for
    // its flat triangle (0.4 over 1), but its mirror (-1, 0, 0.4) through the vertex at the origin
    // lies 0.09 from the rising plane, gently enough.
    GroundTriangulation s;
    for (const V3& v :
         {V3{0, 0, 0}, V3{10, -10, 0}, V3{10, 10, 0}, V3{-10, -10, 5}, V3{-10, 10, 5}}) {
        ASSERT_TRUE(s.insert(v, 0));
    }
    const std::int32_t t = triangleHolding(s, 1.0f, 0.0f);
    const std::vector<V3> pts = {{1.0f, 0.0f, 0.4f}};
    // The mirror test reaches 4 spacings: nearest vertex 1 away needs spacing 0.25 at least.
    EXPECT_EQ(choose(pts, s, t, {0.27f, 1.0f, 0.25f}), 0);
    EXPECT_EQ(choose(pts, s, t, {0.27f, 1.0f, 0.2499f}), -1);
    // Where the far side is flat as well, the mirror fails.
    GroundTriangulation flat = flatSquare(10.0f);
    const std::vector<V3> inFlat = {{6.0f, 5.0f, 0.4f}};
    ASSERT_TRUE(flat.insert({5.0f, 5.0f, 0.0f}, 0));
    EXPECT_EQ(choose(inFlat, flat, triangleHolding(flat, 6.0f, 5.0f), {0.27f, 1.0f, 0.5f}), -1);
}

TEST(GroundSurface, SpacingRetiresPointsNearVerticesOnlyWhenPositive) {
    const GroundTriangulation s = flatSquare(100.0f);
    const std::int32_t t = triangleHolding(s, 99.0f, 1.5f);
    std::vector<std::uint32_t> close;
    // 1.9 from the corner (100, 0) with spacing 2: too close.
    const std::vector<V3> pts = {{100.0f - 1.9f * 0.6f, 1.9f * 0.8f, 0.0f}};
    EXPECT_EQ(choose(pts, s, t, {1.0f, 1.0f, 2.0f}, &close), -1);
    EXPECT_EQ(close, std::vector<std::uint32_t>{0});
    EXPECT_EQ(choose(pts, s, t, {1.0f, 1.0f, 1.8f}, &close), 0);
    EXPECT_TRUE(close.empty());
    EXPECT_EQ(choose(pts, s, t, {1.0f, 1.0f, 0.0f}, &close), 0);
    EXPECT_TRUE(close.empty());
}

TEST(GroundSurface, DensificationRetiresPointsStuckAtAVertexPosition) {
    // A sloped triangle; a point straight below a vertex passes the angle test, but its
    // insertion can never succeed. Another acceptable point of the same triangle must still join.
    GroundTriangulation base;
    ASSERT_TRUE(base.insert({0, 0, 5}, 0));
    ASSERT_TRUE(base.insert({10, 0, 0}, 0));
    ASSERT_TRUE(base.insert({0, 10, 0}, 0));
    const std::vector<V3> pts = {{0.0f, 0.0f, 3.0f}, {2.0f, 2.0f, 3.2f}};
    GroundClassifier c = classifierOver(pts);
    std::vector<std::int32_t> choice;
    GroundTriangulation s = base;
    testing::LogCapture log;
    const SurfaceLimits lim{0.5f, 1.0f, 0.0f};
    ASSERT_EQ(choose(pts, s, 0, lim), 0) << "the point below the vertex is the lowest accepted";
    (void)densifySurface(c, s, lim, choice, ProgressCallback());
    EXPECT_EQ(c.states[0], kGroundTooClose);
    EXPECT_EQ(c.states[1], kGroundSettled);
    EXPECT_EQ(s.vertices().size(), 4u);
}

TEST(GroundSurface, DensificationStopsAtTheFirstIdleIterationAndHonoursAbort) {
    std::vector<V3> pts;
    for (int i = 1; i < 50; ++i) {
        for (int j = 1; j < 50; ++j) {
            pts.push_back({float(i) * 2.0f, float(j) * 2.0f, 0.01f * float((i * 7 + j * 3) % 5)});
        }
    }
    GroundClassifier c = classifierOver(pts);
    GroundTriangulation s = flatSquare(100.0f);
    std::vector<std::int32_t> choice;
    testing::LogCapture log;
    const int iterations = densifySurface(c, s, {0.3f, 1.0f, 0.0f}, choice, ProgressCallback());
    const std::string out = log.out();
    const auto stars = std::count(out.begin(), out.end(), '*');
    EXPECT_EQ(stars + 1, iterations);
    // Every settled point is a vertex; the few left are lattice points exactly on an edge of a
    // bent sliver along the rim, whose projection misses both triangles.
    const auto settled = std::count(c.states.begin(), c.states.end(), kGroundSettled);
    const auto left = std::count(c.states.begin(), c.states.end(), kGroundCandidate);
    EXPECT_EQ(std::size_t(settled) + 4, s.vertices().size());
    EXPECT_EQ(std::size_t(settled + left), pts.size());
    EXPECT_LT(left, 50);

    class AbortAtOnce : public ProgressCallback {
      public:
        void checkAborted() const override { throw aborted(); }
    };
    GroundClassifier c2 = classifierOver(pts);
    GroundTriangulation s2 = flatSquare(100.0f);
    EXPECT_THROW(densifySurface(c2, s2, {0.3f, 1.0f, 0.0f}, choice, AbortAtOnce()), aborted);
}

}  // namespace ground_surface_test
}  // namespace orb
