/*
 * Builds randomized forests from small synthetic descriptor blocks and checks their node layout,
 * their search results and their handling of bad input. A search needs caller-owned scratch: a
 * branch queue, plus one mark per indexed vector in which the search leaves the caller's stamp on
 * the vectors it compared. Queries sharing one marks array therefore need distinct stamps, and the
 * tests read the marks back to see which vectors a query touched. Expected neighbours come from a
 * second search of the same forest or from brute force, so they depend on no stored reference
 * data.
 */
#include "alignment/features/descriptor_forest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "alignment/features/testing/descriptor_test_data.h"

namespace orb {
namespace descriptor_forest_test {

TEST(RandomizedDescriptorForest, SingleVectorIsChargedOnce) {
    const float one[3] = {1.0f, 2.0f, 3.0f};
    RandomizedDescriptorForest forest;
    ASSERT_TRUE(forest.build(one, 3, 1, 4));
    // The node block has two slots per vector per tree, 2 * 1 * 4 = 8 here, so the root of tree t
    // is slot 2 * t. With a single vector the root is itself a leaf, marked by left == -1.
    EXPECT_EQ(forest.nodes().size(), 8u);
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(forest.nodes()[static_cast<size_t>(2 * t)].left, -1);
        EXPECT_EQ(forest.treeNodeCount()[static_cast<size_t>(t)], 1);
    }
    BranchQueue queue;
    std::vector<int32_t> marks(1, 0);
    int32_t idx[2];
    float dist[2];
    // All four trees lead to the same vector, yet it is found once and uses up the budget of one.
    EXPECT_EQ(forest.findTwoNearest(one, idx, dist, 1, &queue, marks.data(), 1), 1);
    EXPECT_EQ(idx[0], 0);
    // A fresh stamp makes vector 0 eligible again, so the zero found here is due to the budget and
    // not to the marks.
    EXPECT_EQ(forest.findTwoNearest(one, idx, dist, 0, &queue, marks.data(), 2), 0);
    // The same stamp again skips what it compared before.
    EXPECT_EQ(forest.findTwoNearest(one, idx, dist, 5, &queue, marks.data(), 1), 0);
    // Missing marks are reported as -1, which keeps a refused call distinct from a search that
    // found nothing.
    EXPECT_EQ(forest.findTwoNearest(one, idx, dist, 5, &queue, nullptr, 3), -1);
}

TEST(RandomizedDescriptorForest, BadBlocksGiveAnEmptyForest) {
    const float data[4] = {1, 2, 3, 4};
    RandomizedDescriptorForest forest;
    // The three refusals are, in turn, no data, no trees and a dimension of zero.
    EXPECT_FALSE(forest.build(nullptr, 2, 2, 3));
    EXPECT_FALSE(forest.build(data, 2, 2, 0));
    EXPECT_FALSE(forest.build(data, 0, 2, 3));
    BranchQueue queue;
    std::vector<int32_t> marks(2, 0);
    int32_t idx[2];
    float dist[2];
    // Searching after failed builds is allowed: with valid scratch and budget left it returns 0,
    // not the -1 of missing marks.
    EXPECT_EQ(forest.findTwoNearest(data, idx, dist, 5, &queue, marks.data(), 1), 0);
}

TEST(RandomizedDescriptorForest, TreesUseTheirSlotsAndSplitZerosInHalves) {
    const std::vector<float> zeros(8 * 10, 0.0f);
    RandomizedDescriptorForest forest;
    ASSERT_TRUE(forest.build(zeros.data(), 8, 10, 3));
    EXPECT_EQ(forest.nodes().size(), 60u);
    for (int t = 0; t < 3; ++t) {
        // Ten one-point leaves need nine inner nodes, so 19 of a tree's 20 slots are used.
        // Identical vectors must still be separated down to single points, although no coordinate
        // tells them apart.
        EXPECT_EQ(forest.treeNodeCount()[static_cast<size_t>(t)], 19);
        const ForestNode& root = forest.nodes()[static_cast<size_t>(20 * t)];
        EXPECT_LT(root.dimensionOrPoint, 5) << "all spreads 0: candidates are dimensions 0..4";
        EXPECT_EQ(root.splitValue, 0.0f);
    }
}

// The same seed gives the same forest whatever the thread count; another seed another forest.
TEST(RandomizedDescriptorForest, SeededBuildsAreReproducible) {
    const KeypointSet data = testing::randomDescriptors(500, 64, 4);
    RandomizedDescriptorForest a;
    RandomizedDescriptorForest b;
    RandomizedDescriptorForest c;
    ASSERT_TRUE(a.build(data.descriptors(), 64, 500, 6, 77));
#ifdef _OPENMP
    const int threads = omp_get_max_threads();
    // Only the build of b runs under this limit. The former count is put back afterwards, so that
    // c and later tests in the process are not held to one thread.
    omp_set_num_threads(1);
#endif
    ASSERT_TRUE(b.build(data.descriptors(), 64, 500, 6, 77));
#ifdef _OPENMP
    omp_set_num_threads(threads);
#endif
    ASSERT_TRUE(c.build(data.descriptors(), 64, 500, 6, 78));
    size_t differences = 0;
    for (size_t i = 0; i < a.nodes().size(); ++i) {
        // Split values are compared exactly, without a tolerance: equal seeds must give the same
        // floats, not merely similar trees.
        ASSERT_EQ(a.nodes()[i].dimensionOrPoint, b.nodes()[i].dimensionOrPoint);
        ASSERT_EQ(a.nodes()[i].splitValue, b.nodes()[i].splitValue);
        differences += a.nodes()[i].dimensionOrPoint != c.nodes()[i].dimensionOrPoint ? 1 : 0;
    }
    EXPECT_GT(differences, 0u);
}

// Unit-length rows of coarse bytes (levels 0..levels-1), every `repeat`-th row a copy of the one
// before: many equal coordinates, split values and distances, so that equal bounds meet.
std::vector<float> coarseRows(size_t n, size_t dimension, int levels, size_t repeat,
                              unsigned seed) {
    std::vector<float> rows(n * dimension);
    unsigned state = seed;
    for (size_t i = 0; i < n; ++i) {
        float* row = rows.data() + i * dimension;
        // The test on repeat avoids a modulo by zero, and i > 0 keeps row 0 from reading before
        // the buffer. With repeat 7, rows 7 and 14 copy rows 6 and 13; with repeat 1 all rows
        // equal the first. A copied row does not advance the generator.
        if (repeat > 0 && i > 0 && i % repeat == 0) {
            std::copy(row - dimension, row, row);
            continue;
        }
        double sum = 0.0;
        for (size_t d = 0; d < dimension; ++d) {
            // Unsigned arithmetic wraps modulo 2^32, which gives the same sequence on each run.
            // The value is taken from bit 16 upwards because the lowest bits of such a generator
            // repeat quickly; bit 0 merely alternates.
            state = state * 1103515245u + 12345u;
            row[d] = static_cast<float>((state >> 16) % static_cast<unsigned>(levels));
            sum += static_cast<double>(row[d]) * row[d];
        }
        // A row of zeros stays zero instead of dividing by zero. A binary row with four ones has
        // sum 4 and inverse 0.5, so its non-zero coordinates all become 0.5.
        const double inverse = sum > 0.0 ? 1.0 / std::sqrt(sum) : 0.0;
        for (size_t d = 0; d < dimension; ++d) {
            row[d] = static_cast<float>(row[d] * inverse);
        }
    }
    return rows;
}

// The block queue's scans (four floats at a time, or plain with the vector paths disabled) must
// hand out the heap's branches in the heap's order, ties sent to the heap search.
TEST(RandomizedDescriptorForest, BlockSearchAgreesWithTheHeapSearchToTheBit) {
    struct Case {
        size_t points;
        size_t dimension;
        int levels;
        size_t repeat;
        int trees;
        int32_t checks;
    };
    const Case kCases[] = {
        {1500, 128, 256, 0, 8, 64},  // descriptors as matching has them
        {1500, 128, 3, 7, 8, 64},    // coarse values and copies: equal bounds and distances
        {800, 16, 2, 5, 8, 200},     // binary values: ties everywhere
        {800, 16, 2, 5, 8, 9},       // ties, and the budget ending right after one of them
        {800, 16, 2, 5, 8, 12},      {400, 8, 2, 0, 2, 3},
        {400, 8, 3, 0, 4, 6},        {600, 32, 4, 0, 1, 32},  // one tree
        {600, 32, 4, 3, 32, 64},      // the most roots the block search follows
        {600, 32, 4, 3, 33, 64},      // beyond: the heap search alone
        {1, 16, 4, 0, 8, 64},         // a single point
        {2, 16, 2, 1, 8, 64},         // two equal points
        {300, 16, 4, 0, 8, 1},        // budget of one
        {300, 16, 4, 4, 8, 1000},     // budget beyond the points
        {3000, 16, 256, 0, 8, 2500},  // thousands of branches waiting: the queue grows
    };
    // The vector path switch outlives this test, and a failing ASSERT returns early. Restoring it
    // in a destructor covers that exit as well as the normal one.
    struct PathsOn {
        ~PathsOn() { setDescriptorVectorPathsEnabled(true); }
    } restore;
    for (const bool vector : {true, false}) {
        for (const Case& c : kCases) {
            setDescriptorVectorPathsEnabled(vector);
            SCOPED_TRACE(::testing::Message() << c.points << " points, " << c.dimension << " dims, "
                                              << c.trees << " trees, " << c.checks << " checks, "
                                              << (vector ? "vector" : "plain") << " scans");
            const std::vector<float> data =
                coarseRows(c.points, c.dimension, c.levels, c.repeat, 3);
            const std::vector<float> queries = coarseRows(400, c.dimension, c.levels, 0, 4);
            RandomizedDescriptorForest forest;
            ASSERT_TRUE(forest.build(data.data(), static_cast<int>(c.dimension),
                                     static_cast<int>(c.points), c.trees));
            // The two searches get separate queues and marks. With shared marks the second search
            // would skip what the first had already stamped.
            BranchQueue queue;
            BranchQueue heapQueue;
            std::vector<int32_t> marks(c.points, 0);
            std::vector<int32_t> heapMarks(c.points, 0);
            for (size_t k = 0; k < 400 + c.points; ++k) {
                // The queries, then every data row itself (its own distance 0).
                const float* query = k < 400 ? queries.data() + k * c.dimension
                                             : data.data() + (k - 400) * c.dimension;
                // Stamps start at 1 because the marks start at 0; a stamp of 0 would make all
                // points look compared already.
                const auto stamp = static_cast<int32_t>(k + 1);
                // The starting values are ones no search should produce. When fewer than two
                // neighbours exist, as in the single point case, the comparison below also covers
                // what each search leaves in the unused slot.
                int32_t idx[2] = {-7, -7};
                float dist[2] = {-1.0f, -1.0f};
                int32_t heapIdx[2] = {-7, -7};
                float heapDist[2] = {-1.0f, -1.0f};
                const int found =
                    forest.findTwoNearest(query, idx, dist, c.checks, &queue, marks.data(), stamp);
                const int heapFound = forest.findTwoNearestByHeap(
                    query, heapIdx, heapDist, c.checks, &heapQueue, heapMarks.data(), stamp);
                ASSERT_EQ(found, heapFound) << k;
                for (int j = 0; j < 2; ++j) {
                    ASSERT_EQ(idx[j], heapIdx[j]) << k;
                    // Comparing bit patterns is stricter than ==, which would accept 0.0 against
                    // -0.0.
                    ASSERT_EQ(std::bit_cast<uint32_t>(dist[j]),
                              std::bit_cast<uint32_t>(heapDist[j]))
                        << k;
                }
                // Equal winners could hide a different route through the trees, so the sets of
                // compared points must match too.
                for (size_t p = 0; p < c.points; ++p) {
                    ASSERT_EQ(marks[p] == stamp, heapMarks[p] == stamp) << k << " point " << p;
                }
            }
        }
    }
}

TEST(RandomizedDescriptorForest, BudgetCountsDistinctVectorsAndRecallGrowsWithIt) {
    const KeypointSet data = testing::randomDescriptors(3000, 32, 14);
    const KeypointSet queries = testing::randomDescriptors(300, 32, 15);
    RandomizedDescriptorForest forest;
    ASSERT_TRUE(forest.build(data.descriptors(), 32, 3000, 8));
    BranchQueue queue;
    std::vector<int32_t> marks(3000, 0);
    int32_t stamp = 0;
    double previousRecall = -1.0;
    // The budgets must ascend, since each recall is held against the one before; the starting
    // value of -1 lets the first pass.
    for (int32_t checks : {1, 16, 128, 3000}) {
        size_t correct = 0;
        for (size_t k = 0; k < queries.count(); ++k) {
            int32_t idx[2];
            float dist[2];
            // The stamp keeps counting across budgets, up to 4 * 300 = 1200, so the marks need no
            // clearing between them.
            ++stamp;
            const int found = forest.findTwoNearest(queries.descriptor(k), idx, dist, checks,
                                                    &queue, marks.data(), stamp);
            ASSERT_EQ(found, checks == 1 ? 1 : 2);
            // A vector has a leaf in each of the eight trees but a single mark, so this counts
            // distinct vectors rather than leaves visited.
            size_t compared = 0;
            for (int32_t m : marks) {
                compared += m == stamp ? 1 : 0;
            }
            ASSERT_LE(compared, static_cast<size_t>(checks));
            int32_t expected[2];
            double expectedDistance[2];
            testing::bruteForceTwoNearest(data.descriptors(), 3000, 32, queries.descriptor(k),
                                          expected, expectedDistance);
            correct += idx[0] == expected[0] ? 1 : 0;
        }
        const double recall = static_cast<double>(correct) / queries.count();
        EXPECT_GE(recall, previousRecall) << checks;
        previousRecall = recall;
    }
    // This is the recall at the last budget, 3000, which equals the number of vectors. At least
    // 292 of the 300 nearest neighbours must be right, as 291 / 300 is exactly 0.97.
    EXPECT_GT(previousRecall, 0.97);
}

TEST(RandomizedDescriptorForest, DamagedForestsThrowWhileSearching) {
    const KeypointSet data = testing::randomDescriptors(50, 16, 2);
    struct Case {
        const char* message;
        int field;  // 0 root's dimension, 1 root's left child, 2 a leaf's point
    };
    const Case cases[] = {{"Out of bounds dimension index", 0},
                          {"Out of bounds node index", 1},
                          {"Out of bounds point index", 2}};
    for (const Case& c : cases) {
        // Each case damages a newly built forest, so one kind of damage cannot mask the next.
        RandomizedDescriptorForest forest;
        ASSERT_TRUE(forest.build(data.descriptors(), 16, 50, 1));
        std::vector<ForestNode>& nodes = forest.mutableNodes();
        if (c.field == 0) {
            // Valid dimensions are 0..15, so 16 is the first one out of range.
            nodes[0].dimensionOrPoint = 16;
        } else if (c.field == 1) {
            // One tree over 50 points has 100 slots, so 1000 lies well outside. Both children are
            // changed because the query may descend to either side.
            nodes[0].left = nodes[0].right = 1000;
        } else {
            // Damaging all leaves spares the test from knowing which one the query reaches first.
            for (ForestNode& n : nodes) {
                if (n.left == -1) {
                    n.dimensionOrPoint = -3;
                }
            }
        }
        BranchQueue queue;
        std::vector<int32_t> marks(50, 0);
        int32_t idx[2];
        float dist[2];
        try {
            (void)forest.findTwoNearest(data.descriptor(0), idx, dist, 50, &queue, marks.data(), 1);
            // Reached only when the search returns normally. Both the exception type and its exact
            // text are part of what is checked.
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace descriptor_forest_test

}  // namespace orb
