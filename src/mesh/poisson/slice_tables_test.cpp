/*
 * Checks the numbering of shared corners, edges and faces in the slice and cross-slice tables, and
 * the corner values stored in them. The numbering tests rebuild a geometric key for each slot from
 * the node's offsets and compare it with the number in the table, so they do not depend on how the
 * builder finds neighbours. The reset test reuses one table for two planes. The last test
 * recomputes leaf corner values one at a time and follows them up through the parents' tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

#include "foundation/testing/log_capture.h"
#include "mesh/poisson/cube_tables.h"
#include "mesh/poisson/octree.h"
#include "mesh/poisson/testing/point_streams.h"
#include "mesh/poisson/testing/solved_sphere.h"

namespace orb {
namespace slice_tables_test {

// An adaptive tree: a sphere's points, graded.
struct Tree {
    Octree tree;
    Tree() {
        orb::testing::VectorPointStream stream(
            orb::testing::spherePoints(1500, 0.45f, 0.5f, 0.55f, 0.3f));
        PointSampleSet samples;
        NormalField normals;
        std::vector<float> density;
        std::vector<float> lengths;
        TreeBuildOptions o;
        o.maxDepth = 6;
        o.splatDepth = 4;
        o.fullDepth = 2;
        tree.threads = 3;
        (void)tree.BuildFromPoints(stream, o, samples, normals, density, lengths, nullptr);
    }
};

using Key = std::tuple<int, int, int>;

// Checks that slot numbers and geometric keys correspond one to one, and that the count is the
// number of distinct keys.
void expectOneToOne(const std::vector<std::pair<Key, int>>& slots, int count, const char* what) {
    // Both directions are needed: the first map catches one place given two numbers, the second
    // catches two places sharing a number. emplace leaves an existing entry alone, so the later
    // slots are compared with the first one seen.
    std::map<Key, int> numberOf;
    std::map<int, Key> keyOf;
    for (const auto& [key, number] : slots) {
        ASSERT_GE(number, 0) << what;
        ASSERT_LT(number, count) << what;
        const auto [a, newKey] = numberOf.emplace(key, number);
        EXPECT_EQ(a->second, number) << what << ": one " << what << ", two numbers";
        const auto [b, newNumber] = keyOf.emplace(number, key);
        EXPECT_TRUE(b->second == key) << what << ": one number, two " << what << "s";
    }
    // Together with the range check above, this leaves no gaps: the numbers are exactly 0 to count
    // - 1.
    EXPECT_EQ(static_cast<int>(numberOf.size()), count) << what;
}

TEST(SliceTable, SharedCornersEdgesAndFacesGetOneNumber) {
    Tree t;
    const Octree& tree = t.tree;
    int tablesChecked = 0;
    for (int d = 1; d < tree.levelIndex.levels; ++d) {
        // Depth d has 2^d + 1 planes, including both ends of the cube, hence <= here and < for
        // slabs.
        for (int s = 0; s <= (1 << d); ++s) {
            SliceTable table;
            tree.BuildSliceTable(d, s, table);
            std::vector<std::pair<Key, int>> corners;
            std::vector<std::pair<Key, int>> edges;
            std::vector<std::pair<Key, int>> faces;
            for (int i = 0; i < table.nodeCount; ++i) {
                int x = 0;
                int y = 0;
                int z = 0;
                tree.levelIndex.nodes[static_cast<size_t>(table.start + i)]->offsets(x, y, z);
                // Nodes on both sides of the plane share one table: z == s lies above it, z + 1 ==
                // s below.
                ASSERT_TRUE(z == s || z + 1 == s);
                for (int q = 0; q < 4; ++q) {
                    // Bit 0 of q steps in x and bit 1 in y. The plane is fixed, so z is left out
                    // of the key and the cells above and below must agree on a number.
                    corners.push_back({{x + (q & 1), y + (q >> 1), 0},
                                       table.cornerSlots[static_cast<size_t>(4 * i + q)]});
                }
                // Square edges 0 (y low), 1 (x high), 2 (y high), 3 (x low).
                const Key edgeKeys[4] = {{0, x, y}, {1, x + 1, y}, {0, x, y + 1}, {1, x, y}};
                for (int e = 0; e < 4; ++e) {
                    // The key is the edge's direction (0 along x, 1 along y) and its low end. Edge
                    // 1 of cell (2, 3) and edge 3 of cell (3, 3) both give {1, 3, 3}, so they must
                    // have one number.
                    edges.push_back({edgeKeys[e], table.edgeSlots[static_cast<size_t>(4 * i + e)]});
                }
                faces.push_back({{x, y, 0}, table.faceSlots[static_cast<size_t>(i)]});
            }
            expectOneToOne(corners, table.cornerCount, "corner");
            expectOneToOne(edges, table.edgeCount, "edge");
            expectOneToOne(faces, table.faceCount, "face");
            ++tablesChecked;
        }
    }
    // Depths 1 to 4 give 3 + 5 + 9 + 17 = 34 tables and depth 5 adds 33, so the bound fails if the
    // tree stops short of depth 5.
    EXPECT_GT(tablesChecked, 50);
}

TEST(CrossSliceTable, SharedVerticalEdgesAndFacesGetOneNumber) {
    Tree t;
    const Octree& tree = t.tree;
    for (int d = 1; d < tree.levelIndex.levels; ++d) {
        for (int s = 0; s < (1 << d); ++s) {
            CrossSliceTable table;
            tree.BuildCrossSliceTable(d, s, table);
            std::vector<std::pair<Key, int>> edges;
            std::vector<std::pair<Key, int>> faces;
            for (int i = 0; i < table.nodeCount; ++i) {
                int x = 0;
                int y = 0;
                int z = 0;
                tree.levelIndex.nodes[static_cast<size_t>(table.start + i)]->offsets(x, y, z);
                // A slab holds one layer of cells, so sharing here is between neighbours in x and
                // y alone.
                ASSERT_EQ(z, s);
                for (int q = 0; q < 4; ++q) {
                    edges.push_back({{x + (q & 1), y + (q >> 1), 0},
                                     table.edgeSlots[static_cast<size_t>(4 * i + q)]});
                }
                const Key faceKeys[4] = {{0, x, y}, {1, x + 1, y}, {0, x, y + 1}, {1, x, y}};
                for (int e = 0; e < 4; ++e) {
                    // A vertical face is named by the square edge beneath it, so the plane's edge
                    // keys serve again.
                    faces.push_back({faceKeys[e], table.faceSlots[static_cast<size_t>(4 * i + e)]});
                }
            }
            expectOneToOne(edges, table.edgeCount, "vertical edge");
            expectOneToOne(faces, table.faceCount, "vertical face");
        }
    }
}

TEST(CrossSliceTable, VerticalFacesAreOwnedByTheirLowSide) {
    // Numbers follow the owners' positions: the face between two cells belongs to the cell on its
    // low side, a face on the boundary of the tree's cells to the only cell.
    Tree t;
    const Octree& tree = t.tree;
    for (int d = 2; d < tree.levelIndex.levels; ++d) {
        for (int s = 0; s < (1 << d); ++s) {
            CrossSliceTable table;
            tree.BuildCrossSliceTable(d, s, table);
            std::map<std::pair<int, int>, int> localOf;
            for (int i = 0; i < table.nodeCount; ++i) {
                int x = 0;
                int y = 0;
                int z = 0;
                tree.levelIndex.nodes[static_cast<size_t>(table.start + i)]->offsets(x, y, z);
                // Maps a footprint back to the node's place in the table, to tell whether a low
                // neighbour exists in this slab.
                localOf[{x, y}] = i;
            }
            // Owner slot (4 × owner + square edge) of every face, in the order numbers are given.
            std::map<int, int> numberOfOwnerSlot;
            for (const auto& [xy, i] : localOf) {
                const auto [x, y] = xy;
                // Square edges: 0 y low, 1 x high, 2 y high, 3 x low.
                const bool hasLowY = localOf.count({x, y - 1}) != 0;
                const bool hasLowX = localOf.count({x - 1, y}) != 0;
                // The high faces belong to the cell whether or not it has a neighbour there; a low
                // face does so just when no cell lies beyond it. With cells (2, 3) and (3, 3)
                // present, the face between them is edge 1 of (2, 3), and edge 3 of (3, 3) is not
                // an owner slot.
                const bool owns[4] = {!hasLowY, true, true, !hasLowX};
                for (int e = 0; e < 4; ++e) {
                    if (owns[e]) {
                        numberOfOwnerSlot[4 * i + e] =
                            table.faceSlots[static_cast<size_t>(4 * i + e)];
                    }
                }
            }
            int expected = 0;
            // The map is ordered by owner slot, so this walks the nodes in table order and not in
            // the x, y order of the loop above; the numbers must then count up from 0 by one.
            for (const auto& [slot, number] : numberOfOwnerSlot) {
                EXPECT_EQ(number, expected++) << "depth " << d << " slab " << s << " slot " << slot;
            }
            EXPECT_EQ(expected, table.faceCount);
        }
    }
}

TEST(SliceTable, ResetSizesTheValuesAndClearsTheFlags) {
    Tree t;
    SliceTable table;
    t.tree.BuildSliceTable(3, 4, table);
    Octree::ResetSliceTable(table, true);
    ASSERT_GE(table.cornerValues.size(), static_cast<size_t>(table.cornerCount));
    ASSERT_GE(table.cornerGradients.size(), static_cast<size_t>(table.cornerCount));
    // Dirty the flags so that the second reset has something to clear; a table is reused from one
    // plane to the next, and a stale flag would pass off an old value as set.
    table.cornerSet.assign(table.cornerSet.size(), 1);
    t.tree.BuildSliceTable(3, 2, table);
    Octree::ResetSliceTable(table, false);
    for (int c = 0; c < table.cornerCount; ++c) {
        EXPECT_EQ(table.cornerSet[static_cast<size_t>(c)], 0);
    }
    // Compared with >= because a reused array may stay larger than the present plane needs.
    EXPECT_GE(table.squareIndex.size(), static_cast<size_t>(table.nodeCount));
}

using Solved = ::orb::testing::SolvedSphere;

// Bits 0, 1 and 2 of the corner choose the high side in x, y and z, half a width from the centre.
// Corner 5 is high in x and z and low in y.
vector3<float> cornerPosition(const OctNode& n, int corner) {
    float c[3];
    float w = 0;
    n.cellCenter(c, w);
    return {c[0] + ((corner & 1) - 0.5f) * w, c[1] + (((corner >> 1) & 1) - 0.5f) * w,
            c[2] + (((corner >> 2) & 1) - 0.5f) * w};
}

TEST(SliceCornerValues, EveryLeafCornerIsSetAndHandedUp) {
    const Solved one(1);
    const Solved four(4);
    const float iso = one.iso;
    const int d = 5;
    int handedUp = 0;
    int crossed = 0;
    // Takes both end planes, 0 and 32, the middle one and two odd ones, so both parities of the
    // table pair are used.
    for (int s : {0, 7, 16, 21, 32}) {
        const SliceTablePairs tables = one.cornerValues(d, s, iso);
        const SliceTablePairs parallel = four.cornerValues(d, s, iso);
        const SliceTable& t = tables[d][s & 1];
        // Exact equality: the two solves must agree on the values to the last bit, not within a
        // tolerance.
        EXPECT_EQ(parallel[d][s & 1].cornerValues, t.cornerValues) << s;
        EXPECT_EQ(parallel[d][s & 1].squareIndex, t.squareIndex) << s;
        ReadOnlyNeighbourKey key;
        key.setDepth(d);
        for (int i = 0; i < t.nodeCount; ++i) {
            const OctNode& n = *one.tree.levelIndex.nodes[static_cast<size_t>(t.start + i)];
            if (n.children != nullptr) {
                continue;
            }
            int x = 0;
            int y = 0;
            int z = 0;
            n.offsets(x, y, z);
            // A cell above the plane touches it with its bottom corners 0 to 3, a cell below with
            // its top corners 4 to 7.
            const int side = z == s ? 0 : 1;
            float values[4];
            for (int q = 0; q < 4; ++q) {
                const int corner = q + 4 * side;
                const int c = t.cornerSlots[static_cast<size_t>(4 * i + q)];
                ASSERT_EQ(t.cornerSet[static_cast<size_t>(c)], 1);
                float v = 0;
                vector3<float> g;
                one.tree.GetCornerValueAndGradient(n, corner, key, one.solution, one.accumulated,
                                                   one.cornerTables, one.stencils[d], false, v, g);
                // The tolerance is relative for large values and absolute near zero, since the two
                // sums need not round alike.
                EXPECT_NEAR(t.cornerValues[static_cast<size_t>(c)], v, 1e-5f * (1 + std::abs(v)));
                values[q] = t.cornerValues[static_cast<size_t>(c)];
                // Up the chain of cells that have this corner as their own: same place, same value.
                const OctNode* a = &n;
                // A child in the parent's corner of the same number shares that corner, so the
                // plane is even and halving it is exact. From s = 16 the chain can visit planes 8,
                // 4, 2 and 1 at depths 4, 3, 2 and 1, and stops there because 1 is odd.
                for (int plane = s; a->parent != nullptr && a->childBits() == corner; plane >>= 1) {
                    const OctNode* p = a->parent;
                    const SliceTable& up = tables[static_cast<size_t>(p->depth())]
                                                 [static_cast<size_t>((plane >> 1) & 1)];
                    // The parent lies on the same side of the plane as the child, so q names the
                    // same square corner in its slots.
                    const int slot =
                        up.cornerSlots[static_cast<size_t>(4 * (p->index - up.start) + q)];
                    EXPECT_EQ(up.cornerSet[static_cast<size_t>(slot)], 1);
                    // Exact again: a handed-up value is expected to be the same number, not a
                    // fresh evaluation at the coarser depth.
                    EXPECT_EQ(up.cornerValues[static_cast<size_t>(slot)], values[q]);
                    EXPECT_TRUE(cornerPosition(*p, corner) == cornerPosition(n, corner));
                    ++handedUp;
                    a = p;
                }
            }
            EXPECT_EQ(t.squareIndex[static_cast<size_t>(i)], Square::index(values, iso));
            crossed += Square::crossed(t.squareIndex[static_cast<size_t>(i)]) ? 1 : 0;
        }
    }
    // Guards against a vacuous pass: the chain loop may run zero times for a leaf, and for odd
    // planes it does.
    EXPECT_GT(handedUp, 10);
    EXPECT_GT(crossed, 10);  // the surface runs through these planes
}

}  // namespace slice_tables_test
}  // namespace orb
