#include "numeric/contour_simplify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "numeric/testing/contour_test_shapes.h"

namespace orb {
namespace contour_simplify_test {

using contour_test::Contours;
using contour_test::makeContour;
using contour_test::P;

std::vector<P> reversedRing(const std::vector<P>& ring) {
    std::vector<P> out{ring[0]};
    out.insert(out.end(), ring.rbegin(), ring.rend() - 1);
    return out;
}

// Simplifies every contour of the set in contourFaces order, as contour generation does.
Contours simplifyAll(Dcel& dcel, double tolerance) {
    Contours out;
    for (const std::uint64_t f : dcel.contourFaces) {
        out.push_back(simplifyDcel(dcel, f, tolerance));
    }
    return out;
}

TEST(ContourSimplification, MeasuresDistancesToSegments) {
    struct Case {
        P a, b, p;
        double expected;
    };
    const Case cases[] = {
        {{0, 0}, {4, 0}, {2, 3}, 3.0},  // above the interior
        {{0, 0}, {4, 0}, {7, 4}, 5.0},  // beyond the end
        {{0, 0}, {4, 0}, {-3, -4}, 5.0},
        {{1, 1}, {1, 1}, {4, 5}, 5.0},  // zero-length segment
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(pointSegmentDistance(c.a, c.b, c.p), c.expected);
    }
    EXPECT_EQ(segmentDistance({0, 0}, {4, 0}, {2, -1}, {2, 1}), 0.0);  // crossing
    EXPECT_DOUBLE_EQ(segmentDistance({0, 0}, {4, 0}, {5, 3}, {9, 3}), std::sqrt(10.0));
}

TEST(ContourSimplification, DecidesSegmentIntersectionsExactly) {
    struct Case {
        const char* name;
        P p1, p2, q1, q2;
        bool expected;
    };
    const Case cases[] = {
        {"proper crossing", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true},
        {"disjoint", {0, 0}, {1, 0}, {0, 1}, {1, 1}, false},
        {"touching at an endpoint", {0, 0}, {1, 0}, {1, 0}, {2, 5}, true},
        {"endpoint on the interior", {0, 0}, {2, 0}, {1, 0}, {1, 3}, true},
        {"collinear overlapping", {0, 0}, {2, 0}, {1, 0}, {3, 0}, true},
        {"collinear apart", {0, 0}, {1, 0}, {2, 0}, {3, 0}, false},
        {"collinear vertical overlapping", {0, 0}, {0, 2}, {0, 1}, {0, 5}, true},
        {"near miss by one ulp", {0, 0}, {1, 1}, {0.5, std::nextafter(0.5, 1.0)}, {0, 1}, false},
        {"point on segment", {1, 1}, {1, 1}, {0, 0}, {2, 2}, true},
        {"point off segment", {1, 1.5}, {1, 1.5}, {0, 0}, {2, 2}, false},
        {"point beyond the segment's end", {3, 3}, {3, 3}, {0, 0}, {2, 2}, false},
        {"segment through a point", {0, 0}, {2, 2}, {1, 1}, {1, 1}, true},
        {"equal points", {1, 1}, {1, 1}, {1, 1}, {1, 1}, true},
        {"different points", {1, 1}, {1, 1}, {1, 2}, {1, 2}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(segmentsIntersect(c.p1, c.p2, c.q1, c.q2), c.expected) << c.name;
        EXPECT_EQ(segmentsIntersect(c.q1, c.q2, c.p1, c.p2), c.expected) << c.name << " swapped";
        EXPECT_EQ(contour_test::exactSegmentsTouch(c.p1, c.p2, c.q1, c.q2), c.expected) << c.name;
    }
}

TEST(ContourSimplification, WalksTheChainsOfFaces) {
    const std::vector<P> square{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const std::vector<P> line{{10, 0}, {11, 1}, {12, 0}};
    Dcel dcel = buildDcel({makeContour(square, true), makeContour(line, false)});
    const std::uint64_t outer = dcel.contourFaces[0], open = dcel.contourFaces[1];
    EXPECT_EQ(faceEdgeCount(dcel, outer), 4u);
    EXPECT_EQ(faceEdgeCount(dcel, open), 2u);
    EXPECT_EQ(facePolyline(dcel, outer, false), reversedRing(square));
    auto closedRing = reversedRing(square);
    closedRing.push_back(square[0]);
    EXPECT_EQ(facePolyline(dcel, outer, true), closedRing);
    EXPECT_EQ(facePolyline(dcel, open, false), line);
    EXPECT_EQ(facePolyline(dcel, open, true), line);
}

TEST(ContourSimplification, ReturnsTrianglesAndSingleSegmentsUnchanged) {
    const std::vector<P> triangle{{0, 0}, {4, 0}, {2, 0.1}};
    Dcel dcel =
        buildDcel({makeContour(triangle, true, 3.5), makeContour({{5, 5}, {9, 5}}, false, 1)});
    const auto tri = simplifyDcel(dcel, dcel.contourFaces[0], 100.0);
    EXPECT_EQ(tri->vertices, reversedRing(triangle));
    EXPECT_TRUE(tri->polygon);
    EXPECT_EQ(tri->value, 3.5);
    const auto seg = simplifyDcel(dcel, dcel.contourFaces[1], 100.0);
    EXPECT_EQ(seg->vertices, (std::vector<P>{{5, 5}, {9, 5}}));
    EXPECT_FALSE(seg->polygon);
}

TEST(ContourSimplification, ReducesAThinRingToItsFirstAndFarthestPoints) {
    const std::vector<P> diamond{{0, 0}, {5, -0.1}, {10, 0}, {5, 0.1}};
    Dcel dcel = buildDcel({makeContour(diamond, true, 2.0)});
    const auto out = simplifyDcel(dcel, dcel.contourFaces[0], 0.5);
    EXPECT_EQ(out->vertices, (std::vector<P>{{0, 0}, {10, 0}}));
    EXPECT_TRUE(out->polygon);
    // The Dcel now holds the simplified ring on both sides.
    EXPECT_EQ(faceEdgeCount(dcel, dcel.contourFaces[0]), 2u);
    EXPECT_EQ(facePolyline(dcel, dcel.contourFaces[0], false), out->vertices);
    const std::uint64_t inner =
        dcel.halfEdges[dcel.halfEdges[dcel.faces[dcel.contourFaces[0]].edge].twin].face;
    EXPECT_EQ(faceEdgeCount(dcel, inner), 2u);
}

TEST(ContourSimplification, GoesThroughTheFullSimplificationFromFourEdges) {
    const std::vector<P> square{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    Dcel dcel = buildDcel({makeContour(square, true)});
    const auto out = simplifyDcel(dcel, dcel.contourFaces[0], 0.1);
    EXPECT_EQ(out->vertices, reversedRing(square));  // corners are far from every chord
    EXPECT_NE(out->vertices.back(), out->vertices.front());
}

TEST(ContourSimplification, SplitsAtTheLaterOfEquallyFarPoints) {
    // Points 1 and 2 are both 1 away from the chord; splitting at 2 lets point 1 go.
    Dcel dcel = buildDcel({makeContour({{0, 0}, {1, 1}, {2, 1}, {3, 0}}, false)});
    const auto out = simplifyDcel(dcel, dcel.contourFaces[0], 0.5);
    EXPECT_EQ(out->vertices, (std::vector<P>{{0, 0}, {2, 1}, {3, 0}}));
}

TEST(ContourSimplification, AcceptsOrRefusesChordsByWhatTheyMeet) {
    const std::vector<P> tent{{0, 0}, {5, 1}, {10, 0}};
    const std::vector<P> straight{{0, 0}, {10, 0}};
    struct Case {
        const char* name;
        Contours others;
        std::vector<P> expected;
    };
    const Case cases[] = {
        {"alone", {}, straight},
        {"a neighbour crossing the chord", {makeContour({{5, 0.5}, {5, -3}}, false)}, tent},
        {"a neighbour touching the chord's end",
         {makeContour({{10, 0}, {12, -3}}, false)},
         straight},
        {"a neighbour's edge identical to the chord", {makeContour(straight, false)}, tent},
        {"a small contour between chain and chord",
         {makeContour({{4.5, 0.2}, {5.5, 0.2}, {5.5, 0.4}, {4.5, 0.4}}, true)},
         straight},
    };
    for (const Case& c : cases) {
        Contours all{makeContour(tent, false)};
        all.insert(all.end(), c.others.begin(), c.others.end());
        Dcel dcel = buildDcel(all);
        const auto out = simplifyDcel(dcel, dcel.contourFaces[0], 2.0);
        EXPECT_EQ(out->vertices, c.expected) << c.name;
    }
}

TEST(ContourSimplification, TestsLaterContoursAgainstTheSimplifiedShapeOfEarlierOnes) {
    const auto lower = makeContour({{0, 0}, {5, 1}, {10, 0}}, false);
    const auto upper = makeContour({{2, 0.9}, {5, 1.5}, {8, 0.9}}, false);
    {
        // Against the traced shape, the upper chord would pass below the lower apex.
        Dcel dcel = buildDcel({lower, upper});
        const auto out = simplifyDcel(dcel, dcel.contourFaces[1], 1.2);
        EXPECT_EQ(out->vertices, upper->vertices);
    }
    Dcel dcel = buildDcel({lower, upper});
    const Contours out = simplifyAll(dcel, 1.2);
    EXPECT_EQ(out[0]->vertices, (std::vector<P>{{0, 0}, {10, 0}}));
    EXPECT_EQ(out[1]->vertices, (std::vector<P>{{2, 0.9}, {8, 0.9}}));
}

TEST(ContourSimplification, SimplifiesNeighboursOfARingThatCollapsedToTwoPoints) {
    // The first ring comes back as two points; its two edges then lie on one segment, which the
    // sweeps of the following contours must still handle.
    const auto thin = makeContour({{0, 0}, {5, -0.1}, {10, 0}, {5, 0.1}}, true);
    const auto above = makeContour({{0, 1}, {5, 1.2}, {10, 1}}, false);
    const auto aroundTip = makeContour({{9, 0.5}, {10.5, 0}, {9, -0.5}}, false);
    Dcel dcel = buildDcel({thin, above, aroundTip});
    const Contours out = simplifyAll(dcel, 2.0);
    EXPECT_EQ(out[0]->vertices, (std::vector<P>{{0, 0}, {10, 0}}));
    EXPECT_EQ(out[1]->vertices, (std::vector<P>{{0, 1}, {10, 1}}));
    EXPECT_EQ(out[2]->vertices, aroundTip->vertices);  // its chord would cross the collapsed ring
    EXPECT_EQ(contour_test::countCrossings(out), 0);
}

TEST(ContourSimplification, TestsVerticalChordsAgainstEdgesOnTheirOwnAbscissa) {
    // Two bumps ending on one vertical line, the inner one simplified first to a vertical chord.
    // The outer chord would overlap it and must be refused.
    const auto inner = makeContour({{0, 16}, {3, 17.5}, {0, 19}}, false);
    const auto outer = makeContour({{0, 15}, {5, 17.5}, {0, 20}}, false);
    // And a collapsed edge ending on the vertical chord of a later ring.
    const auto tilted = makeContour({{20, 10.5}, {20.5, 13}, {21, 15.5}, {20.4, 13}}, true);
    const auto ring = makeContour({{21, 6}, {21.5, 12}, {21, 17.5}, {22, 12}}, true);
    Dcel dcel = buildDcel({inner, outer, tilted, ring});
    const Contours out = simplifyAll(dcel, 10.0);
    EXPECT_EQ(out[0]->vertices, (std::vector<P>{{0, 16}, {0, 19}}));
    EXPECT_EQ(out[1]->vertices, outer->vertices);
    EXPECT_EQ(out[2]->vertices.size(), 2u);
    EXPECT_GT(out[3]->vertices.size(), 2u);
    EXPECT_EQ(contour_test::countCrossings(out), 0);
}

TEST(ContourSimplification, KeepsTrackOfContoursThatAChordPassedBy) {
    // The middle ring collapses onto its chord and leaves the small ring outside it; the outer
    // ring's chord would then cross the small ring, which it must see as a neighbour now.
    const auto small = makeContour({{4, 1}, {6, 1}, {6, 2}, {4, 2}}, true);
    const auto middle = makeContour({{0, 0}, {5, -3}, {10, 0}, {5, 3}}, true);
    const auto outer = makeContour({{-3, 1.5}, {5, -6}, {13, 1.5}, {5, 7}}, true);
    Dcel dcel = buildDcel({small, middle, outer});
    const std::uint64_t smallOuter = dcel.contourFaces[0];
    const Contours out = simplifyAll(dcel, 60.0);
    EXPECT_EQ(out[0]->vertices, (std::vector<P>{{4, 1}, {6, 2}}));
    EXPECT_EQ(out[1]->vertices, (std::vector<P>{{0, 0}, {10, 0}}));
    EXPECT_GT(out[2]->vertices.size(), 2u);
    EXPECT_EQ(contour_test::countCrossings(out), 0);
    // The small ring now shares its region with the outside of the middle one.
    EXPECT_EQ(dcel.faces[smallOuter].region, dcel.faces[dcel.contourFaces[1]].region);
}

TEST(ContourSimplification, RefusesNegativeOrNanTolerances) {
    Dcel dcel = buildDcel({makeContour({{0, 0}, {1, 1}, {2, 0}, {3, 1}}, false)});
    EXPECT_THROW(simplifyDcel(dcel, 0, -1.0), std::invalid_argument);
    EXPECT_THROW(simplifyDcel(dcel, 0, std::nan("")), std::invalid_argument);
    EXPECT_EQ(faceEdgeCount(dcel, 0), 3u);
}

// The properties every simplification must keep, checked on a whole contour set: no crossings
// are created, each result keeps its level, closed state and first point, keeps a subsequence of
// the traced points, every dropped point lies within the tolerance of the chord that replaced it,
// and the Dcel holds the result.
void expectSoundSimplification(const Contours& input, double tolerance) {
    ASSERT_EQ(contour_test::countCrossings(input), 0) << "the fixture itself crosses";
    Dcel dcel = buildDcel(input);
    std::vector<std::vector<P>> traced;
    for (const std::uint64_t f : dcel.contourFaces) {
        traced.push_back(facePolyline(dcel, f, true));
    }
    const Contours out = simplifyAll(dcel, tolerance);
    ASSERT_EQ(out.size(), input.size());
    EXPECT_EQ(contour_test::countCrossings(out), 0);
    std::size_t before = 0, after = 0;
    for (std::size_t c = 0; c < out.size(); ++c) {
        const auto& s = *out[c];
        const auto& t = traced[c];
        before += input[c]->vertices.size();
        after += s.vertices.size();
        ASSERT_EQ(s.value, input[c]->value);
        ASSERT_EQ(s.polygon, input[c]->polygon);
        ASSERT_EQ(s.vertices.front(), input[c]->vertices.front());
        ASSERT_GE(s.vertices.size(), 2u);
        if (s.polygon) {
            ASSERT_NE(s.vertices.back(), s.vertices.front());
        }
        std::vector<std::size_t> kept;
        std::size_t next = 0;
        for (const P& p : s.vertices) {
            while (next < t.size() && !(t[next] == p)) {
                ++next;
            }
            ASSERT_LT(next, t.size()) << "contour " << c << " is not a subsequence";
            kept.push_back(next++);
        }
        kept.push_back(t.size() - 1);  // the closing point of a ring, the end of a line
        for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
            for (std::size_t i = kept[k] + 1; i < kept[k + 1]; ++i) {
                ASSERT_LE(pointSegmentDistance(t[kept[k]], t[kept[k + 1]], t[i]), tolerance)
                    << "contour " << c;
            }
        }
        ASSERT_EQ(facePolyline(dcel, dcel.contourFaces[c], false), s.vertices);
    }
    EXPECT_LT(after, before);
}

TEST(ContourSimplification, CreatesNoCrossingsInNestedPerturbedCircles) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        for (const double tolerance : {5.0, 40.0, 400.0}) {
            expectSoundSimplification(contour_test::nestedCircles(seed).contours, tolerance);
        }
    }
}

TEST(ContourSimplification, CreatesNoCrossingsInMarchingSquaresContours) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        const auto contours = contour_test::marchingSquares(seed, 60, 45, 10);
        for (const double tolerance : {0.3, 2.0, 60.0}) {
            expectSoundSimplification(contours, tolerance);
        }
    }
}

TEST(ContourSimplification, KeepsEveryCornerOfAWideningZigzag) {
    // Every span's farthest point sits next to its end, so the ranges nest as deep as the
    // contour is long.
    std::vector<P> points;
    for (int i = 0; i < 3000; ++i) {
        points.push_back({double(i), (i % 2 ? -1.0 : 1.0) * i});
    }
    Dcel dcel = buildDcel({makeContour(points, false)});
    const auto out = simplifyDcel(dcel, 0, 0.1);
    EXPECT_EQ(out->vertices, points);
}

}  // namespace contour_simplify_test

}  // namespace orb
