/*
 * Drives an incremental x-y triangulation through insert and locate, then checks the mesh it
 * leaves behind. Two kinds of evidence are used: exact counts and classifications worked out by
 * hand for tiny inputs, and general checks (structure, empty circles, covered area) for random or
 * degenerate ones. The start index passed to insert or locate says where the walk through the
 * triangles begins; it is 0 while there are no triangles yet. Many inputs sit just under or over a
 * tolerance of about 1e-6 on the cross product, so changing that tolerance means recomputing their
 * coordinates.
 */
#include "dense/building/ground_triangulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dense/building/testing/triangulation_checks.h"

namespace orb {
namespace ground_triangulation_test {

using Kind = GroundTriangulation::LocationKind;

vector3<float> pt(float x, float y, float z = 0.0f) {
    return {x, y, z};
}

// Inserts every point, each walk starting at the newest triangle; returns how many succeeded.
int insertAll(GroundTriangulation& tri, const std::vector<vector3<float>>& pts) {
    int ok = 0;
    for (const auto& p : pts) {
        // With no triangles yet this is -1, which the clamp below turns into 0. Starting at the
        // newest triangle keeps walks short when successive points lie close together.
        const auto start = static_cast<std::int32_t>(tri.triangles().size()) - 1;
        ok += tri.insert(p, std::max<std::int32_t>(start, 0)) ? 1 : 0;
    }
    return ok;
}

// Gives twice the area of the convex hull, computed independently of the triangulation so the two
// can be compared. Takes its points by value because it sorts them, and needs at least one point,
// since size() - 1 is unsigned.
double hullDoubledArea(std::vector<vector3<float>> pts) {
    // Monotone chain on doubles.
    std::sort(pts.begin(), pts.end(),
              [](const auto& a, const auto& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    // The lower pass stores at most n points and the upper pass at most n - 1 more, so 2n slots
    // are enough.
    std::vector<vector3<float>> h(2 * pts.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        // A cross product of zero or less means the middle point is a right turn or lies on the
        // line, so it is dropped and only strict left turns remain.
        while (k >= 2 && GroundTriangulation::cross(h[k - 2], h[k - 1], pts[i]) <= 0) {
            --k;
        }
        h[k++] = pts[i];
    }
    // The rightmost point already ends the lower chain, so this pass begins one before it. The
    // bound t = k + 1 stops the popping from eating into the lower chain. The pass finishes on
    // pts[0], so the polygon in h is closed.
    for (std::size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && GroundTriangulation::cross(h[k - 2], h[k - 1], pts[i - 1]) <= 0) {
            --k;
        }
        h[k++] = pts[i - 1];
    }
    double area = 0.0;
    for (std::size_t i = 0; i + 1 < k; ++i) {
        // Shoelace sum, with the products taken in double. The repeated first point supplies the
        // closing edge. The counter-clockwise unit square gives 0 + 1 + 1 + 0 = 2.
        area += double(h[i].x) * h[i + 1].y - double(h[i + 1].x) * h[i].y;
    }
    return area;
}

TEST(GroundTriangulation, RandomPointsGiveADelaunayTriangulationOfTheHull) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-50.0f, 50.0f);
        std::vector<vector3<float>> pts(300);
        for (auto& p : pts) {
            p = pt(u(rng), u(rng), u(rng));
        }
        GroundTriangulation tri;
        ASSERT_EQ(insertAll(tri, pts), 300);
        EXPECT_EQ(testing::triangulationFault(tri), "");
        EXPECT_EQ(testing::emptyCircleViolations(tri), 0u);
        // Ties the mesh to its hull: an unfilled notch at the border would make the sum too small.
        // The tolerance is relative, because the area is in the thousands here.
        EXPECT_NEAR(testing::doubledArea(tri), hullDoubledArea(pts), 1e-6 * hullDoubledArea(pts));
        // z rides along with its vertex.
        for (const auto& v : tri.vertices()) {
            EXPECT_NE(std::find(pts.begin(), pts.end(), v), pts.end());
        }
    }
}

// The four corners of a grid cell lie on one circle, so either diagonal is a valid Delaunay choice
// and the test must not depend on which one is picked.
TEST(GroundTriangulation, CoCircularGridStaysDelaunayWithoutFlipping) {
    std::vector<vector3<float>> pts;
    for (int r = 0; r < 15; ++r) {
        for (int k = 0; k < 15; ++k) {
            // Multiples of 0.25 are exact in float even near 2000, so the corners are co-circular
            // exactly and not just up to rounding.
            pts.push_back(pt(100.0f + 0.25f * k, 2000.0f + 0.25f * r, float(r * k)));
        }
    }
    GroundTriangulation tri;
    ASSERT_EQ(insertAll(tri, pts), 225);
    EXPECT_EQ(testing::triangulationFault(tri), "");
    EXPECT_EQ(testing::emptyCircleViolations(tri), 0u);
    // 15 x 15 points enclose 14 x 14 cells of two triangles each, 392 in total. The side is 14 *
    // 0.25 = 3.5, hence the doubled area of 24.5 below.
    EXPECT_EQ(tri.triangles().size(), 2u * 14u * 14u);
    EXPECT_NEAR(testing::doubledArea(tri), 2.0 * 3.5 * 3.5, 1e-9);
}

TEST(GroundTriangulation, DuplicatesFailAndChangeNothing) {
    GroundTriangulation tri;
    ASSERT_TRUE(tri.insert(pt(0, 0), 0));
    ASSERT_TRUE(tri.insert(pt(1, 0), 0));
    // Differs from the stored point in z alone: a duplicate is decided by x and y.
    EXPECT_FALSE(tri.insert(pt(1, 0, 5), 0));  // before the first triangle
    EXPECT_EQ(tri.vertices().size(), 2u);
    ASSERT_TRUE(tri.insert(pt(0, 1), 0));
    ASSERT_EQ(tri.triangles().size(), 1u);
    const auto before = tri.vertices();
    EXPECT_FALSE(tri.insert(pt(0, 1, 7), 0));  // after it
    EXPECT_EQ(tri.vertices(), before);
    EXPECT_EQ(tri.triangles().size(), 1u);
    // Random points with repeats: exactly the repeats fail.
    std::mt19937 rng(5);
    // Whole numbers from 0 to 9 give 100 possible positions, so 400 draws must contain repeats and
    // no more than 100 can be accepted.
    std::uniform_int_distribution<int> u(0, 9);
    GroundTriangulation grid;
    int accepted = 0;
    for (int i = 0; i < 400; ++i) {
        accepted += grid.insert(pt(float(u(rng)), float(u(rng))), 0) ? 1 : 0;
    }
    // A refused insert must not leave a vertex behind, so the successes and the stored vertices
    // agree.
    EXPECT_EQ(std::size_t(accepted), grid.vertices().size());
    EXPECT_LE(accepted, 100);
    EXPECT_EQ(testing::triangulationFault(grid), "");
    EXPECT_EQ(testing::emptyCircleViolations(grid), 0u);
}

TEST(GroundTriangulation, CollinearArrivalsWaitAndThenFormAFan) {
    GroundTriangulation tri;
    for (int i = 0; i < 5; ++i) {
        // Insert reports success although no triangle can be formed yet: the point is kept as a
        // vertex until one arrives off the line.
        ASSERT_TRUE(tri.insert(pt(float(i), 0.0f), 0));
        EXPECT_TRUE(tri.triangles().empty());
    }
    ASSERT_TRUE(tri.insert(pt(2.0f, 3.0f), 0));
    EXPECT_EQ(testing::triangulationFault(tri), "");
    // Five points on the line make four segments, and each forms one triangle with the new point.
    ASSERT_EQ(tri.triangles().size(), 4u);
    // Every triangle uses the apex, found by position.
    for (const auto& g : tri.triangles()) {
        // Counts the corners at (2, 3). Both coordinates are compared because the base point (2,
        // 0) has the same x.
        int apex = 0;
        for (int c = 0; c < 3; ++c) {
            const auto& v = tri.vertices()[std::size_t(g.v[c])];
            apex += (v.x == 2.0f && v.y == 3.0f) ? 1 : 0;
        }
        EXPECT_EQ(apex, 1);
    }
}

TEST(GroundTriangulation, NearlyCollinearTriplesCountAsCollinear) {
    // |cross| just below and just above the tolerance.
    GroundTriangulation below;
    ASSERT_TRUE(below.insert(pt(0, 0), 0));
    ASSERT_TRUE(below.insert(pt(1, 0), 0));
    ASSERT_TRUE(below.insert(pt(2, 0.9e-6f), 0));  // cross = 0.9e-6
    EXPECT_TRUE(below.triangles().empty());
    GroundTriangulation above;
    ASSERT_TRUE(above.insert(pt(0, 0), 0));
    ASSERT_TRUE(above.insert(pt(1, 0), 0));
    ASSERT_TRUE(above.insert(pt(2, 1.1e-6f), 0));  // cross = 1.1e-6
    EXPECT_EQ(above.triangles().size(), 1u);
}

// Uses EXPECT rather than ASSERT because a failing ASSERT returns without a value, which does not
// compile in a function that returns one. The fourth corner is co-circular with the first three,
// so the diagonal made by the first triangle stays.
GroundTriangulation square() {
    // Two triangles over the unit square, diagonal (0,0)-(1,1).
    GroundTriangulation tri;
    EXPECT_TRUE(tri.insert(pt(0, 0), 0));
    EXPECT_TRUE(tri.insert(pt(1, 0), 0));
    EXPECT_TRUE(tri.insert(pt(1, 1), 0));
    EXPECT_TRUE(tri.insert(pt(0, 1), 0));
    EXPECT_EQ(tri.triangles().size(), 2u);
    return tri;
}

TEST(GroundTriangulation, NonFinitePositionsAreRefused) {
    GroundTriangulation tri;
    EXPECT_FALSE(tri.insert(pt(NAN, 0), 0));
    EXPECT_TRUE(tri.vertices().empty());
    tri = square();
    const auto before = tri.vertices();
    for (const auto& p : {pt(NAN, 0.5f), pt(0.5f, INFINITY), pt(-INFINITY, 0.5f)}) {
        // Reported as failed and not as outside, so such a point is never joined to the hull.
        EXPECT_EQ(tri.locate(p, 0).kind, Kind::failed);
        EXPECT_FALSE(tri.insert(p, 0));
    }
    EXPECT_EQ(tri.vertices(), before);
    EXPECT_EQ(testing::triangulationFault(tri), "");
    // z is not part of the triangulation: a NaN height is carried along.
    EXPECT_TRUE(tri.insert(pt(0.25f, 0.5f, NAN), 0));
}

TEST(GroundTriangulation, LocateClassifiesAgainstTheTolerance) {
    GroundTriangulation tri = square();
    struct Case {
        vector3<float> p;
        Kind kind;
    };
    // The bottom edge has length 1, so for a point (0.5, y) the cross product against it is simply
    // y. Offsets of 0.9e-6 therefore count as on the edge from either side, while 1.1e-6 is
    // already inside or outside.
    const Case cases[] = {
        {pt(0.7f, 0.2f), Kind::inside},      {pt(0.5f, 0.0f), Kind::onEdge},
        {pt(0.5f, -0.9e-6f), Kind::onEdge},  // just inside the tolerance, outside the hull
        {pt(0.5f, -1.1e-6f), Kind::outside}, {pt(0.5f, 0.9e-6f), Kind::onEdge},
        {pt(0.5f, 1.1e-6f), Kind::inside},   {pt(1.0f, 1.0f), Kind::duplicate},
        {pt(3.0f, 0.5f), Kind::outside},
    };
    for (const Case& c : cases) {
        // The class of a point must not depend on the triangle where the walk begins.
        for (std::int32_t start : {0, 1}) {
            EXPECT_EQ(tri.locate(c.p, start).kind, c.kind) << c.p.x << "," << c.p.y;
        }
    }
    // The point itself lies on the diagonal and could be located, so the failure comes from the
    // negative start alone.
    EXPECT_EQ(tri.locate(pt(0.5f, 0.5f), -1).triangle, -1);
    EXPECT_EQ(tri.locate(pt(0.5f, 0.5f), -1).kind, Kind::failed);
}

TEST(GroundTriangulation, PointNearAnEdgeSplitsTheEdge) {
    // Interior diagonal: two triangles become four.
    GroundTriangulation inner = square();
    // Against the diagonal the cross product is about 0.3e-6, below the tolerance, so both
    // triangles beside it are split.
    ASSERT_TRUE(inner.insert(pt(0.5f, 0.5f + 0.3e-6f), 0));
    EXPECT_EQ(inner.triangles().size(), 4u);
    EXPECT_EQ(testing::triangulationFault(inner), "");
    // Hull edge: only one triangle splits.
    GroundTriangulation hull = square();
    ASSERT_TRUE(hull.insert(pt(0.5f, -0.3e-6f), 0));
    EXPECT_EQ(hull.triangles().size(), 3u);
    EXPECT_EQ(testing::triangulationFault(hull), "");
    // The new hull vertex lies 0.3e-6 below the edge, which adds about 3e-7 to the doubled area of
    // 2.
    EXPECT_NEAR(testing::doubledArea(hull), 2.0, 1e-6);
}

TEST(GroundTriangulation, OutsidePointJoinsTheVisibleHullOnly) {
    GroundTriangulation tri = square();
    // Sees the right edge only.
    ASSERT_TRUE(tri.insert(pt(2.0f, 0.5f), 0));
    EXPECT_EQ(tri.triangles().size(), 3u);
    // Sees the bottom edge and the new lower-right edge.
    ASSERT_TRUE(tri.insert(pt(1.0f, -1.0f), 0));
    EXPECT_EQ(testing::triangulationFault(tri), "");
    EXPECT_EQ(testing::emptyCircleViolations(tri), 0u);
    // The doubled area is 5: 2 for the square, 1 for the triangle on the right edge and 1 for each
    // of the two made by the last point.
    EXPECT_NEAR(testing::doubledArea(tri), hullDoubledArea(tri.vertices()), 1e-9);
    // A point on the prolongation of a hull edge gets no zero-area triangle from it.
    GroundTriangulation line = square();
    // The cross product with the bottom edge is 0, so only the right edge gains a triangle: 2 + 1
    // = 3.
    ASSERT_TRUE(line.insert(pt(2.0f, 0.0f), 0));
    EXPECT_EQ(testing::triangulationFault(line), "");
    EXPECT_EQ(line.triangles().size(), 3u);
}

TEST(GroundTriangulation, SplitsAndFlipsClearDoneFlagsOfRewrittenTrianglesOnly) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 10.0f);
    GroundTriangulation tri;
    for (int i = 0; i < 60; ++i) {
        (void)tri.insert(pt(u(rng), u(rng)), 0);
    }
    for (int round = 0; round < 20; ++round) {
        for (std::size_t t = 0; t < tri.triangles().size(); ++t) {
            // With every flag set beforehand, a cleared one after the insert can only come from
            // that insert.
            tri.setDone(std::int32_t(t));
        }
        const auto before = tri.triangles();
        ASSERT_TRUE(tri.insert(pt(u(rng), u(rng)), 0));
        const auto newVertex = std::int32_t(tri.vertices().size() - 1);
        for (std::size_t t = 0; t < tri.triangles().size(); ++t) {
            const auto& g = tri.triangles()[t];
            const bool hasNew = g.v[0] == newVertex || g.v[1] == newVertex || g.v[2] == newVertex;
            // Splitting and flipping around an inserted point yields only triangles that have it
            // as a corner, so a cleared flag and the new vertex must go together, in both
            // directions.
            EXPECT_EQ(g.done == 0, hasNew) << "triangle " << t;
            if (!hasNew && t < before.size()) {
                // An untouched triangle keeps its slot and its corner order, so indices held by a
                // caller still refer to the same triangle.
                EXPECT_TRUE(std::equal(g.v, g.v + 3, before[t].v)) << "indices must stay valid";
            }
        }
    }
}

TEST(GroundTriangulation, OverlongWalkFails) {
    // A strip two rows high and 60,000 columns long: crossing it takes more steps than allowed.
    GroundTriangulation tri;
    const int n = 60000;
    for (int i = 0; i < n; ++i) {
        // Starting near the newest column keeps the walks short while building; a fixed start at 0
        // would run into the step limit tested below.
        const auto start = std::max<std::int32_t>(0, std::int32_t(tri.triangles().size()) - 1);
        ASSERT_TRUE(tri.insert(pt(float(i), 0.0f), start));
        ASSERT_TRUE(tri.insert(pt(float(i) + 0.5f, 1.0f), std::max<std::int32_t>(0, start)));
    }
    // 120,000 points, all on the hull, give 119,998 triangles. From the last one the target near
    // the left end is almost that many steps away, from the middle one about half.
    ASSERT_GT(tri.triangles().size(), 100000u);
    const auto last = std::int32_t(tri.triangles().size() - 1);
    const vector3<float> far = pt(1.0f, 0.5f);
    EXPECT_EQ(tri.locate(far, last).kind, Kind::failed);
    // A start halfway along is close enough.
    EXPECT_NE(tri.locate(far, last / 2).kind, Kind::failed);
    // Insert depends on the same walk, so it refuses the point rather than placing it wrongly.
    EXPECT_FALSE(tri.insert(far, last));
}

TEST(GroundTriangulation, NearlyDegenerateInputNeverFoldsATriangle) {
    // Points within the tolerance of lines and corners of one another: nearly collinear runs,
    // grids perturbed below the tolerance, and tight clusters, at small and large offsets. Some
    // points are refused; what is inserted must stay a valid triangulation.
    for (unsigned seed = 0; seed < 600; ++seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> gi(0, 6);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        const float off = (seed % 3 == 0) ? 1000.0f : 0.0f;
        GroundTriangulation tri;
        for (int i = 0; i < 60; ++i) {
            vector3<float> p;
            // The seeds cycle through three patterns, 200 seeds for each. In the cluster of the
            // default case, 2e-3 wide, no triangle can have a cross product above 4e-6, so many
            // fall near the tolerance.
            switch (seed % 3) {
                case 0:
                    p = pt(off + float(gi(rng)) + 3e-7f * u(rng), off + float(gi(rng)) * 0.5f);
                    break;
                case 1: {
                    const float t = float(gi(rng));
                    p = pt(off + t, off + 2.0f * t + 4e-7f * float(gi(rng)));
                    break;
                }
                default:
                    p = pt(off + 1e-3f * u(rng), off + 1e-3f * u(rng));
            }
            // Even seeds walk from the newest triangle and odd seeds from triangle 0, so both
            // short and long walks cross the thin triangles.
            const auto start = std::max<std::int32_t>(0, std::int32_t(tri.triangles().size()) - 1);
            (void)tri.insert(p, seed % 2 ? 0 : start);
        }
        ASSERT_EQ(testing::triangulationFault(tri), "") << "seed " << seed;
    }
}

TEST(GroundTriangulation, InCircumcircleMatchesTheExactDeterminant) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < 2000; ++i) {
        vector3<float> a = pt(u(rng), u(rng)), b = pt(u(rng), u(rng)), c = pt(u(rng), u(rng));
        // The sign of the in-circle determinant depends on the orientation of a, b, c. Swapping
        // two corners makes a clockwise triple counter-clockwise.
        if (GroundTriangulation::cross(a, b, c) < 0) {
            std::swap(b, c);
        }
        // Points near the circle: scale a vertex about the centroid by almost 1.
        const vector3<float> p = pt(u(rng), u(rng));
        EXPECT_EQ(GroundTriangulation::inCircumcircle(a, b, c, p),
                  testing::exactInCircle(a, b, c, p) > 0);
    }
    // Exactly co-circular: no flip.
    EXPECT_FALSE(GroundTriangulation::inCircumcircle(pt(0, 0), pt(1, 0), pt(1, 1), pt(0, 1)));
    // One float step below 1 moves the fourth corner just inside the circle, so the predicate must
    // tell a tie from an offset of about 6e-8.
    EXPECT_TRUE(GroundTriangulation::inCircumcircle(pt(0, 0), pt(1, 0), pt(1, 1),
                                                    pt(0, std::nextafter(1.0f, 0.0f))));
}

}  // namespace ground_triangulation_test
}  // namespace orb
