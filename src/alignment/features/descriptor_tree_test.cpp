/*
 * Checks the search from the bottom up: the heap of postponed branches, then the distance loops
 * against one another, then trees over tiny, invalid, all-zero and random blocks. A tree only
 * borrows its block, so in each test the vectors are declared before the tree and outlive it. One
 * queue serves successive searches, which carry nothing over from one to the next. Small cases
 * have answers worked out by hand; larger ones are compared with brute force or with a second way
 * of computing the same result.
 */
#include "alignment/features/descriptor_tree.h"
#include "alignment/features/internal/nearest_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "alignment/features/testing/descriptor_test_data.h"
#include "foundation/cpu_features.h"

namespace orb {
namespace descriptor_tree_test {

TEST(BranchQueue, PopsInBoundOrderAndKeepsItsGrownSize) {
    BranchQueue queue(512);
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> uniform(0.0f, 100.0f);
    std::vector<float> bounds;
    // The buffer is full after 512 entries, so the 513th push doubles it to 1024, and all 700 then
    // fit without another growth.
    for (int i = 0; i < 700; ++i) {
        bounds.push_back(uniform(generator));
        queue.push(bounds.back(), i);
    }
    EXPECT_EQ(queue.capacity(), 1024);
    // The sorted copy is the reference order. Exact comparison is right because the heap moves
    // bounds without arithmetic, and only bounds are compared because the heap promises no order
    // among nodes of equal bound.
    std::sort(bounds.begin(), bounds.end());
    for (float b : bounds) {
        ASSERT_FALSE(queue.empty());
        EXPECT_EQ(queue.pop().bound, b);
    }
    EXPECT_TRUE(queue.empty());
    // Clearing resets the count alone, so a queue reused for later queries does not have to grow
    // again.
    queue.clear();
    EXPECT_EQ(queue.capacity(), 1024);
}

TEST(DescriptorDistance, AvxFormGivesTheSse3FormsBits) {
    if ((cpuFeatures() & kCpuAvx) == 0) {
        GTEST_SKIP() << "no AVX on this processor; the SSE3 form runs instead";
    }
    // Block counts odd and even: the AVX loop adds two blocks at a time, the last one alone.
    for (const int dimension : {16, 48, 64, 128}) {
        const KeypointSet set = testing::randomDescriptors(40, static_cast<size_t>(dimension), 5);
        for (size_t i = 0; i < 40; ++i) {
            for (size_t j = 0; j < 40; j += 7) {
                const float* a = set.descriptor(i);
                const float* b = set.descriptor(j);
                // The unbounded sum serves as a bound in its own right: partial sums never exceed
                // it, so that case runs to the end, while half and a tenth of it can stop the loop
                // after an earlier block. When i equals j the sum is 0, and so are the three
                // bounds derived from it.
                const float full = squaredDistanceVector(a, b, dimension, kUnboundedDistance);
                // Unbounded, and bounds that stop the loop early, late or not at all.
                for (const float bound : {kUnboundedDistance, full, full * 0.5f, full * 0.1f}) {
                    // Compared exactly, not within a tolerance: an abandoned sum must match too,
                    // which also requires both forms to stop after the same block.
                    EXPECT_EQ(internal::squaredDistanceAvx(a, b, dimension, bound),
                              squaredDistanceVector(a, b, dimension, bound))
                        << dimension << " " << i << " " << j << " bound " << bound;
                }
            }
        }
    }
}

TEST(DescriptorDistance, VectorAndPlainFormsAgree) {
    if ((cpuFeatures() & kCpuSse3) == 0) {
        GTEST_SKIP() << "no SSE3 on this processor; only the plain form runs";
    }
    const KeypointSet set = testing::randomDescriptors(50, 128, 3);
    for (size_t i = 1; i < 50; ++i) {
        const float* a = set.descriptor(0);
        const float* b = set.descriptor(i);
        const float plain = squaredDistancePlain(a, b, 128, kUnboundedDistance);
        const float vector = squaredDistanceVector(a, b, 128, kUnboundedDistance);
        // The tolerance is relative to the distance, since the two forms add the 128 terms in
        // different groupings and round differently.
        EXPECT_NEAR(plain, vector, 1e-5f * plain);
        // Abandoned sums still reach the bound, so a candidate beyond it is never taken.
        const float bound = plain * 0.5f;
        // The plain loop stops when the sum reaches the bound, the vector loop only when the sum
        // exceeds it, hence GE here and GT below. Half the full distance guarantees that both get
        // there.
        EXPECT_GE(squaredDistancePlain(a, b, 128, bound), bound);
        EXPECT_GT(squaredDistanceVector(a, b, 128, bound), bound);
    }
    EXPECT_EQ(squaredDistancePlain(set.descriptor(3), set.descriptor(3), 128, 1.0f), 0.0f);
    // Dimensions that are not a multiple of 4 use the plain tail.
    const float a[5] = {1, 2, 3, 4, 5};
    const float b[5] = {0, 0, 0, 0, 0};
    // The block of four gives 1 + 4 + 9 + 16 = 30 and the tail adds 25.
    EXPECT_EQ(squaredDistancePlain(a, b, 5, kUnboundedDistance), 55.0f);
}

TEST(BalancedDescriptorTree, SmallBlocksAndBudgets) {
    const float one[2] = {1.0f, 2.0f};
    BalancedDescriptorTree single;
    ASSERT_TRUE(single.build(one, 2, 1));
    EXPECT_EQ(single.nodes()[0].count, 1);
    BranchQueue queue;
    // The -7 marks entries the search has not written; with a single vector the second entry must
    // still hold it afterwards.
    int32_t idx[2] = {-7, -7};
    float dist[2] = {-1.0f, -1.0f};
    const float q[2] = {1.0f, 3.0f};
    // The budget of 5 exceeds the one leaf there is, so the count returned is the number found,
    // not the number allowed. The distance is 0 + (3 - 2)^2 = 1.
    EXPECT_EQ(single.findTwoNearest(q, idx, dist, 5, &queue), 1);
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(dist[0], 1.0f);
    EXPECT_EQ(idx[1], -7) << "only found entries are written";

    // Two vectors: the root splits on the dimension of larger variance at the midpoint.
    const float two[4] = {0.0f, 1.0f, 0.0f, 5.0f};
    BalancedDescriptorTree pair;
    ASSERT_TRUE(pair.build(two, 2, 2));
    EXPECT_EQ(pair.nodes()[0].splitDim, 1);
    EXPECT_EQ(pair.nodes()[0].splitValue, 3.0f);
    // The value 4 lies right of the split at 3, so the first leaf reached is row 1 at distance 1.
    // A second check takes the postponed left cell and adds row 0 at distance 9.
    const float nearSecond[2] = {0.0f, 4.0f};
    EXPECT_EQ(pair.findTwoNearest(nearSecond, idx, dist, 1, &queue), 1);
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(pair.findTwoNearest(nearSecond, idx, dist, 2, &queue), 2);
    EXPECT_EQ(idx[1], 0);
    EXPECT_EQ(pair.findTwoNearest(nearSecond, idx, dist, 0, &queue), 0);
    // Both rows lie at distance 4 from this query, so with a budget of one leaf the answer shows
    // which child was entered first.
    const float onSplit[2] = {0.0f, 3.0f};
    EXPECT_EQ(pair.findTwoNearest(onSplit, idx, dist, 1, &queue), 1);
    EXPECT_EQ(idx[0], 0) << "a query on the split value descends left";
    EXPECT_EQ(pair.findTwoNearest(nullptr, idx, dist, 1, &queue), -1);
    EXPECT_EQ(pair.findTwoNearest(q, idx, dist, 1, nullptr), -1);
}

// A tree that failed to build (bad block) is empty and never searched.
TEST(BalancedDescriptorTree, FailedBuildLeavesAnUnsearchableEmptyTree) {
    const float data[4] = {1, 2, 3, 4};
    struct Case {
        const float* data;
        int dimension;
        int count;
    };
    // One bad argument per case: null block, zero dimension, zero count, negative dimension.
    const Case cases[] = {{nullptr, 2, 2}, {data, 0, 2}, {data, 2, 0}, {data, -1, 2}};
    BranchQueue queue;
    int32_t idx[2];
    float dist[2];
    for (const Case& c : cases) {
        BalancedDescriptorTree tree;
        EXPECT_FALSE(tree.build(c.data, c.dimension, c.count));
        EXPECT_FALSE(tree.built());
        EXPECT_TRUE(tree.nodes().empty());
        // The query, the arrays and the queue are all valid here, so the result is 0 for an empty
        // tree and not the -1 of a null argument.
        EXPECT_EQ(tree.findTwoNearest(data, idx, dist, 10, &queue), 0);
    }
}

TEST(BalancedDescriptorTree, AllZeroVectorsKeepTheUsualShape) {
    const std::vector<float> zeros(16 * 9, 0.0f);
    BalancedDescriptorTree tree;
    ASSERT_TRUE(tree.build(zeros.data(), 16, 9));
    int inner = 0;
    // Nine vectors with one per leaf make 9 leaves and 8 inner nodes, 17 in all. Every variance is
    // 0, so the tie between dimensions must go to dimension 0, and splitting must go on down to
    // single vectors although nothing separates them.
    for (int i = 0; i < 17; ++i) {
        const BalancedTreeNode& n = tree.nodes()[static_cast<size_t>(i)];
        if (n.count > 1) {
            ++inner;
            EXPECT_EQ(n.splitDim, 0);
            EXPECT_EQ(n.splitValue, 0.0f);
        }
    }
    EXPECT_EQ(inner, 8);
    BranchQueue queue;
    int32_t idx[2];
    float dist[2];
    EXPECT_EQ(tree.findTwoNearest(zeros.data(), idx, dist, 100, &queue), 2);
    EXPECT_EQ(dist[0], 0.0f);
    EXPECT_EQ(dist[1], 0.0f);
}

// With a budget of every leaf the search is exact, and the tree is the same for any thread count.
TEST(BalancedDescriptorTree, UnlimitedSearchMatchesBruteForceForAnyThreadCount) {
    const KeypointSet data = testing::randomDescriptors(600, 32, 9);
    const KeypointSet queries = testing::randomDescriptors(60, 32, 10);
    BalancedDescriptorTree tree;
    ASSERT_TRUE(tree.build(data.descriptors(), 32, 600));
    BranchQueue queue;
    for (size_t k = 0; k < queries.count(); ++k) {
        int32_t idx[2];
        float dist[2];
        int32_t expected[2];
        double expectedDistance[2];
        testing::bruteForceTwoNearest(data.descriptors(), 600, 32, queries.descriptor(k), expected,
                                      expectedDistance);
        // 600 checks cover all 600 leaves, so the budget cannot cut the search short.
        ASSERT_EQ(tree.findTwoNearest(queries.descriptor(k), idx, dist, 600, &queue), 2);
        EXPECT_EQ(idx[0], expected[0]);
        EXPECT_EQ(idx[1], expected[1]);
        EXPECT_NEAR(dist[0], expectedDistance[0], 1e-5);
    }
#ifdef _OPENMP
    // The tree above was built with the default thread count. This one uses a single thread, and
    // the saved setting is put back because it would otherwise affect later tests.
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    BalancedDescriptorTree serial;
    ASSERT_TRUE(serial.build(data.descriptors(), 32, 600));
    omp_set_num_threads(threads);
    ASSERT_EQ(serial.nodes().size(), tree.nodes().size());
    for (size_t i = 0; i < tree.nodes().size(); ++i) {
        // In a leaf this is the point number and in an inner node a position in the permutation,
        // so equality means the vectors were also ordered alike.
        EXPECT_EQ(serial.nodes()[i].first, tree.nodes()[i].first);
        EXPECT_EQ(serial.nodes()[i].splitValue, tree.nodes()[i].splitValue);
    }
#endif
}

TEST(BalancedDescriptorTree, PlainAndVectorPathsFindTheSameNeighbours) {
    const KeypointSet data = testing::randomDescriptors(2000, 128, 21);
    const KeypointSet queries = testing::randomDescriptors(200, 128, 22);
    BalancedDescriptorTree tree;
    ASSERT_TRUE(tree.build(data.descriptors(), 128, 2000));
    BranchQueue queue;
    size_t disagreements = 0;
    for (size_t k = 0; k < queries.count(); ++k) {
        int32_t a[2];
        float da[2];
        int32_t b[2];
        float db[2];
        // The switch is process-wide, so each round ends with it on again, as the later tests
        // expect. Both searches get the same budget of 50 leaves out of 2000, so they are
        // approximate and must agree on the path taken as well as on the distances.
        setDescriptorVectorPathsEnabled(false);
        const int na = tree.findTwoNearest(queries.descriptor(k), a, da, 50, &queue);
        setDescriptorVectorPathsEnabled(true);
        const int nb = tree.findTwoNearest(queries.descriptor(k), b, db, 50, &queue);
        ASSERT_EQ(na, 2);
        ASSERT_EQ(nb, 2);
        disagreements += a[0] != b[0] || a[1] != b[1] ? 1 : 0;
        EXPECT_NEAR(da[0], db[0], 1e-5f);
        // A budget of one leaf compares one vector, however many cells wait in the queue.
        EXPECT_EQ(tree.findTwoNearest(queries.descriptor(k), a, da, 1, &queue), 1);
        // The queue is emptied when a search starts, not when it ends, so what remains are the
        // siblings postponed on the way down to the single leaf.
        EXPECT_GT(queue.size(), 0);
    }
    // Sums may differ in the last bits only; a near tie may at most swap rarely.
    EXPECT_LE(disagreements, 1u);
}

}  // namespace descriptor_tree_test

}  // namespace orb
