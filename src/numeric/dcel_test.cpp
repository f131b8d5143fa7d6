/*
 * Checks the half-edge links, the face regions and the outer sides that buildDcel produces, along
 * with the comparator, the event order and the disjoint sets it is built on. Small squares and
 * polylines are compared with index lists worked out by hand, while generated circles and
 * marching-squares contours are held against general rules. Those rules sit in expectConsistent,
 * which several tests run on their result.
 */
#include "numeric/dcel.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "numeric/testing/contour_test_shapes.h"

namespace orb {
namespace dcel_test {

using contour_test::Contours;
using contour_test::failureText;
using contour_test::makeContour;
using contour_test::P;
using Regions = std::vector<std::vector<std::uint64_t>>;
using Indices = std::vector<std::uint64_t>;

// Both squares run counter-clockwise, so the first face of each is its inside. Passing them
// through reversed makes the first face the outside.
const std::vector<P> kOuterSquare{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
const std::vector<P> kInnerSquare{{1, 1}, {2, 1}, {2, 2}, {1, 2}};

std::vector<P> reversed(std::vector<P> v) {
    std::reverse(v.begin(), v.end());
    return v;
}

// The structural invariants every Dcel keeps, and the side rule: the ring of a closed face runs
// with its face on the left, so an outer face has negative signed area.
void expectConsistent(const Dcel& dcel) {
    const auto& h = dcel.halfEdges;
    // Following next must stay on one face and start where the previous half-edge ended; the ring
    // walk below depends on both. A failed ASSERT leaves only this function, so the calling test
    // carries on.
    for (std::uint64_t e = 0; e < h.size(); ++e) {
        ASSERT_EQ(h[h[e].twin].twin, e);
        ASSERT_EQ(h[e].target, h[h[e].twin].origin);
        ASSERT_EQ(h[h[e].next].origin, h[e].target);
        ASSERT_EQ(h[h[e].next].face, h[e].face);
    }
    for (const std::uint64_t f : dcel.contourFaces) {
        const Dcel::Face& face = dcel.faces[f];
        // The single cycle of an open polyline runs out and back along the same points, so it has
        // no area whose sign could be tested.
        if (!face.closed) {
            continue;
        }
        ASSERT_TRUE(face.outer);
        std::vector<P> ring;
        std::uint64_t e = face.edge;
        do {
            ring.push_back(dcel.vertices[h[e].origin]);
            e = h[e].next;
        } while (e != face.edge);
        // For the counter-clockwise outer square the outer ring starts at half-edge 7 and visits
        // (0,0), (0,4), (4,4), (4,0), which is clockwise and thus negative.
        EXPECT_LT(contour_test::signedArea2(ring), 0.0);
    }
}

// Reads the regions from the side of the faces, so a test can check them against the lists in
// dcel.regions.
std::vector<std::uint64_t> faceRegions(const Dcel& dcel) {
    std::vector<std::uint64_t> out;
    for (const auto& f : dcel.faces) {
        out.push_back(f.region);
    }
    return out;
}

TEST(Dcel, IsEmptyForNoContours) {
    const Dcel dcel = buildDcel({});
    EXPECT_TRUE(dcel.vertices.empty());
    EXPECT_TRUE(dcel.halfEdges.empty());
    EXPECT_TRUE(dcel.faces.empty());
    // The unbounded area is not listed unless some face lies in it, so no contours means no
    // regions.
    EXPECT_TRUE(dcel.regions.empty());
    EXPECT_TRUE(dcel.contourFaces.empty());
}

TEST(Dcel, GroupsTheSidesOfNestedSquaresIntoRegions) {
    struct Case {
        const char* name;
        Contours contours;
        Regions regions;
        Indices faceRegions;
        Indices contourFaces;
        std::vector<bool> outer;
    };
    // Contour k of the squares owns faces 2k and 2k + 1. Counter-clockwise, face 0 is inside the
    // outer square and face 3 outside the inner one, so they share the ring between the squares.
    // The polyline from (1,3) to (3,3) adds face 4, whose next edge above is the top side at y =
    // 4, so it joins them. Reversing the squares swaps the faces of each pair, and the ring
    // becomes {1, 2}.
    const Case cases[] = {
        {"counter-clockwise squares",
         {makeContour(kOuterSquare, true), makeContour(kInnerSquare, true)},
         {{0, 3}, {1}, {2}},
         {0, 1, 2, 0},
         {1, 3},
         {false, true, false, true}},
        {"with an open polyline between them",
         {makeContour(kOuterSquare, true), makeContour(kInnerSquare, true),
          makeContour({{1, 3}, {3, 3}}, false)},
         {{0, 3, 4}, {1}, {2}},
         {0, 1, 2, 0, 0},
         {1, 3, 4},
         {false, true, false, true, false}},
        {"clockwise squares",
         {makeContour(reversed(kOuterSquare), true), makeContour(reversed(kInnerSquare), true)},
         {{0}, {1, 2}, {3}},
         {0, 1, 1, 2},
         {0, 2},
         {true, false, true, false}},
        {"a single open polyline",
         {makeContour({{0, 0}, {1, 1}, {2, 0}}, false)},
         {{0}},
         {0},
         {0},
         {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Dcel dcel = buildDcel(c.contours);
        EXPECT_EQ(dcel.regions, c.regions);
        EXPECT_EQ(faceRegions(dcel), c.faceRegions);
        EXPECT_EQ(dcel.contourFaces, c.contourFaces);
        std::vector<bool> outer;
        for (const auto& f : dcel.faces) {
            outer.push_back(f.outer);
        }
        EXPECT_EQ(outer, c.outer);
        expectConsistent(dcel);
    }
}

TEST(Dcel, LinksThePolylineIntoOneCycleThatTurnsAtBothEnds) {
    const Dcel dcel = buildDcel({makeContour({{0, 0}, {1, 0}, {2, 1}}, false, 7.5)});
    ASSERT_EQ(dcel.faces.size(), 1u);
    // Two segments give two half-edges each, and the open contour has a single face for both of
    // its sides.
    ASSERT_EQ(dcel.halfEdges.size(), 4u);
    const auto& h = dcel.halfEdges;
    // Forward 0: (0,0)->(1,0), backward 1; forward 2: (1,0)->(2,1), backward 3.
    EXPECT_EQ(h[0].next, 2u);
    EXPECT_EQ(h[2].next, 3u);  // turns around at the last vertex
    EXPECT_EQ(h[3].next, 1u);
    EXPECT_EQ(h[1].next, 0u);  // and at the first: next(twin(h)) = h at a free end
    EXPECT_EQ(dcel.faces[0].edge, 0u);
    EXPECT_EQ(dcel.faces[0].value, 7.5);
    EXPECT_FALSE(dcel.faces[0].closed);
    EXPECT_EQ(dcel.faces[0].minX, 0.0);
    EXPECT_EQ(dcel.faces[0].maxY, 1.0);
}

TEST(Dcel, DropsRepeatedPointsAndAnExplicitClosingPoint) {
    // The second (4,0) and the second (0,4) equal the point kept before them, and the final (0,0)
    // equals the first point, which leaves the four corners.
    std::vector<P> repeated{{0, 0}, {4, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 4}, {0, 0}};
    const Dcel plain = buildDcel({makeContour(kOuterSquare, true)});
    const Dcel messy = buildDcel({makeContour(repeated, true)});
    EXPECT_EQ(messy.vertices, plain.vertices);
    ASSERT_EQ(messy.halfEdges.size(), plain.halfEdges.size());
    // Dropped points use up no vertex number, so even the indices must agree. HalfEdge declares no
    // equality, hence the comparison through vectors of its fields.
    for (std::size_t e = 0; e < plain.halfEdges.size(); ++e) {
        const auto& a = plain.halfEdges[e];
        const auto& b = messy.halfEdges[e];
        EXPECT_EQ(std::vector<std::uint64_t>({a.origin, a.target, a.next, a.twin, a.face}),
                  std::vector<std::uint64_t>({b.origin, b.target, b.next, b.twin, b.face}));
    }
    EXPECT_EQ(messy.regions, plain.regions);
    EXPECT_EQ(messy.contourFaces, plain.contourFaces);
}

TEST(Dcel, OrdersEdgesOnTheSweepLineFromBottomToTop) {
    const Dcel dcel = buildDcel({makeContour(kOuterSquare, true), makeContour(kInnerSquare, true)});
    // The direction matters: the comparator expects half-edges that run left to right, or upwards
    // when vertical, so each pair of points below is given in that order.
    const auto edgeBetween = [&](P a, P b) {
        for (std::uint64_t e = 0; e < dcel.halfEdges.size(); ++e) {
            if (dcel.vertices[dcel.halfEdges[e].origin] == a &&
                dcel.vertices[dcel.halfEdges[e].target] == b) {
                return e;
            }
        }
        ADD_FAILURE() << "no such half-edge";
        // ADD_FAILURE does not stop the lambda, so it still has to return a value, of the same
        // type as e for the return type to be deduced.
        return std::uint64_t(0);
    };
    // At x = 1 the inner edge starts on the sweep line at (1,1). That point is above the bottom
    // side and below the top side, which decides the first two expectations.
    const EdgesComparator less{&dcel, 1.0};
    const std::uint64_t bottom = edgeBetween({0, 0}, {4, 0});
    const std::uint64_t top = edgeBetween({0, 4}, {4, 4});
    const std::uint64_t innerLeft = edgeBetween({1, 1}, {1, 2});
    EXPECT_TRUE(less(bottom, innerLeft));
    EXPECT_FALSE(less(top, innerLeft));
    EXPECT_FALSE(less(bottom, bottom));
    // At x = 3 neither edge has an endpoint on the sweep line: the bottom side ends at 0 and 4,
    // the inner edge at 1. They share no vertex either, so no case of the comparator applies.
    const EdgesComparator nowhere{&dcel, 3.0};
    EXPECT_EQ(failureText([&] { nowhere(bottom, innerLeft); }),
              "Scanline invariant for DCEL generation EdgesComparator failed!");
}

TEST(Dcel, FindsTheRegionsOfNestedPerturbedCircles) {
    for (unsigned seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        const auto circles = contour_test::nestedCircles(seed);
        const Dcel dcel = buildDcel(circles.contours);
        expectConsistent(dcel);
        const std::size_t n = circles.contours.size();
        ASSERT_EQ(dcel.contourFaces.size(), n);
        // Area of each face: "inside circle i" is i, the unbounded area is n.
        std::map<std::uint64_t, std::size_t> area;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t outerFace = dcel.contourFaces[i];
            // An edge of the outer face has the inner face on its other side, so the twin leads
            // from one to the other.
            const std::uint64_t innerFace =
                dcel.halfEdges[dcel.halfEdges[dcel.faces[outerFace].edge].twin].face;
            ASSERT_NE(outerFace, innerFace);
            ASSERT_TRUE(dcel.faces[outerFace].outer);
            ASSERT_FALSE(dcel.faces[innerFace].outer);
            area[outerFace] = circles.parent[i] < 0 ? n : std::size_t(circles.parent[i]);
            area[innerFace] = i;
        }
        // Every face must have an entry here, because area[a] below would silently insert 0 for a
        // missing one and pass it off as the inside of circle 0.
        ASSERT_EQ(area.size(), dcel.faces.size());
        for (std::uint64_t a = 0; a < dcel.faces.size(); ++a) {
            for (std::uint64_t b = a + 1; b < dcel.faces.size(); ++b) {
                // Region numbers depend on the face order, so only the grouping is compared: two
                // faces share a region exactly when they lie in the same area.
                ASSERT_EQ(dcel.faces[a].region == dcel.faces[b].region, area[a] == area[b])
                    << "faces " << a << " and " << b;
            }
        }
        for (std::size_t r = 0; r < dcel.regions.size(); ++r) {
            ASSERT_TRUE(std::is_sorted(dcel.regions[r].begin(), dcel.regions[r].end()));
            for (const std::uint64_t f : dcel.regions[r]) {
                ASSERT_EQ(dcel.faces[f].region, r);
            }
        }
    }
}

TEST(Dcel, BuildsMarchingSquaresContoursConsistently) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        const auto contours = contour_test::marchingSquares(seed, 50, 40, 8);
        // Guards against a generator that yields next to nothing, which would let the checks below
        // pass without testing much.
        ASSERT_GT(contours.size(), 5u);
        const Dcel dcel = buildDcel(contours);
        expectConsistent(dcel);
        ASSERT_EQ(dcel.contourFaces.size(), contours.size());
    }
}

TEST(Dcel, RejectsContoursWithoutAreaOrWithoutASegment) {
    struct Case {
        const char* name;
        Contours contours;
        const char* message;
    };
    // The collinear ring has no turn at its leftmost point (0,0), so neither face is marked as
    // outer. In the ring of two points both edges run from (0,0) to (1,1); the comparator puts
    // neither below the other, and a removal finds nothing. The repeated point is rejected
    // although a valid square precedes it, since one bad contour fails the whole build.
    const Case cases[] = {
        {"a ring of collinear points",
         {makeContour({{1, 1}, {0, 0}, {2, 2}}, true)},
         "Both contour parts are not outers after DCEL generation!"},
        {"a ring of two points, whose two edges coincide",
         {makeContour({{0, 0}, {1, 1}}, true)},
         "Edge wasn't removed from DCEL scanline - was not found!"},
        {"a single point",
         {makeContour({{3, 3}}, false)},
         "Contour has fewer than two distinct points!"},
        {"a repeated point",
         {makeContour(kOuterSquare, true), makeContour({{9, 9}, {9, 9}, {9, 9}}, true)},
         "Contour has fewer than two distinct points!"},
        {"no points", {makeContour({}, false)}, "Contour has fewer than two distinct points!"},
        {"a null segment", {nullptr}, "Null contour segment!"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureText([&] { buildDcel(c.contours); }), c.message) << c.name;
    }
}

TEST(DisjointSets, JoinsByRankAndCountsTheSets) {
    DisjointSets sets(5);
    EXPECT_EQ(sets.countSets(), 5);
    EXPECT_EQ(sets.unite(0, 1), 0);  // equal ranks: the first root wins
    EXPECT_EQ(sets.unite(2, 0), 0);  // lower rank joins the higher
    EXPECT_EQ(sets.unite(1, 2), 0);  // already joined
    EXPECT_EQ(sets.find(2), 0);
    // What remains is {0, 1, 2}, {3} and {4}.
    EXPECT_EQ(sets.countSets(), 3);
}

TEST(SweepEvent, ProcessesRemovalsBeforeInsertionsAtOnePoint) {
    // The edge numbers are chosen against the expected order, so the index cannot produce it
    // alone. Edge 0 comes first by x despite y = 9 and being a removal; at (1,1) removal 2
    // precedes insertions 9 and 5; edge 1 follows at y = 2.
    const SweepEvent insertLow{5, 1, 1, true}, insertHigh{9, 1, 1, true};
    const SweepEvent removal{2, 1, 1, false}, later{1, 1, 2, true}, left{0, 0, 9, false};
    std::vector<SweepEvent> events{insertLow, later, insertHigh, removal, left};
    std::sort(events.begin(), events.end(), sweepEventBefore);
    std::vector<std::uint64_t> order;
    for (const auto& e : events) {
        order.push_back(e.edge);
    }
    EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 2, 9, 5, 1}));
}

}  // namespace dcel_test

}  // namespace orb
