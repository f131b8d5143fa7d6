#include "mesh/kernels/kd_tree.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "foundation/parallel_for.h"

namespace orb {
namespace kd_tree_test {

using KdPoints = std::vector<vector3<float>>;
using KdNeighbours = std::vector<KdTree::Neighbour>;

// KdPoints on a coarse lattice, so that many share a coordinate and many queries meet equal
// distances.
KdPoints kdLatticePoints(std::size_t n, int side, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> cell(0, side - 1);
    KdPoints points(n);
    for (auto& p : points) {
        p = {float(cell(rng)), float(cell(rng)), float(cell(rng)) * 0.5f};
    }
    return points;
}

// The k smallest (squared distance, index) pairs by brute force, ascending.
KdNeighbours kdBruteForce(const KdPoints& points, const vector3<float>& q, std::size_t k) {
    KdNeighbours all;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const vector3<float> d = points[i] - q;
        all.emplace_back(d.x * d.x + d.y * d.y + d.z * d.z, std::uint32_t(i));
    }
    std::sort(all.begin(), all.end());
    all.resize(std::min(k, all.size()));
    return all;
}

// The query's result, checked to be a max-heap, taken out by popping as callers do.
KdNeighbours kdQuery(const KdTree& tree, const KdPoints& points, const vector3<float>& q,
                     std::size_t k) {
    KdNeighbours heap;
    tree.nearestNeighbours(points, q, heap, k);
    EXPECT_TRUE(std::is_heap(heap.begin(), heap.end()));
    KdNeighbours ascending;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end());
        ascending.push_back(heap.back());
        heap.pop_back();
    }
    std::reverse(ascending.begin(), ascending.end());
    return ascending;
}

// Every node's box holds its points, children split the range in two consecutive parts, and a
// leaf is small, at the depth limit, or has points that cannot be split.
void kdCheckNode(const KdNode& node, const KdTree& tree, const KdPoints& points, int depth,
                 std::size_t leafSize, int maxDepth) {
    for (std::uint64_t i = node.first; i < node.first + node.count; ++i) {
        const vector3<float>& p = points[tree.permutation()[i]];
        for (int a = 0; a < 3; ++a) {
            ASSERT_GE(p[a], node.boxMin[a]);
            ASSERT_LE(p[a], node.boxMax[a]);
        }
    }
    if (node.children.empty()) {
        const bool allEqual = node.boxMin == node.boxMax;
        EXPECT_TRUE(node.count <= leafSize || depth >= maxDepth || allEqual)
            << node.count << " points at depth " << depth;
        return;
    }
    ASSERT_EQ(node.children.size(), 2u);
    EXPECT_EQ(node.children[0].first, node.first);
    EXPECT_EQ(node.children[1].first, node.first + node.children[0].count);
    EXPECT_EQ(node.children[0].count + node.children[1].count, node.count);
    EXPECT_GT(node.children[0].count, 0u);
    EXPECT_GT(node.children[1].count, 0u);
    for (const KdNode& child : node.children) {
        kdCheckNode(child, tree, points, depth + 1, leafSize, maxDepth);
    }
}

TEST(KdTree, NearestNeighboursMatchBruteForceWithTies) {
    struct Case {
        std::size_t n;
        int side;
        std::size_t k;
    };
    const Case cases[] = {{2000, 8, 16}, {2000, 8, 1}, {500, 3, 40}, {5000, 40, 7}, {10, 4, 3}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        const KdPoints points = kdLatticePoints(c.n, c.side, seed++);
        KdTree tree;
        ASSERT_TRUE(tree.build(points, 16, 64));
        kdCheckNode(tree.root(), tree, points, 0, 16, 64);
        // Queries on lattice points, between them and outside the cloud.
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> cell(-2, 2 * c.side + 2);
        for (int q = 0; q < 200; ++q) {
            const vector3<float> query{cell(rng) * 0.5f, cell(rng) * 0.5f, cell(rng) * 0.25f};
            ASSERT_EQ(kdQuery(tree, points, query, c.k), kdBruteForce(points, query, c.k))
                << "n " << c.n << " side " << c.side << " k " << c.k << " query " << q;
        }
    }
}

TEST(KdTree, LeafSizeAndDepthLimitShapeTheTree) {
    const KdPoints points = kdLatticePoints(3000, 50, 9);
    struct Case {
        std::size_t leafSize;
        int maxDepth;
    };
    for (const Case& c : {Case{16, 64}, Case{1, 64}, Case{16, 1}, Case{16, 0}, Case{100, 3}}) {
        KdTree tree;
        ASSERT_TRUE(tree.build(points, c.leafSize, c.maxDepth));
        EXPECT_EQ(tree.root().count, points.size());
        kdCheckNode(tree.root(), tree, points, 0, c.leafSize, c.maxDepth);
        std::vector<std::uint32_t> sorted = tree.permutation();
        std::sort(sorted.begin(), sorted.end());
        for (std::uint32_t i = 0; i < sorted.size(); ++i) {
            ASSERT_EQ(sorted[i], i);
        }
        const vector3<float> q{10.3f, 20.7f, 5.1f};
        EXPECT_EQ(kdQuery(tree, points, q, 16), kdBruteForce(points, q, 16));
    }
}

TEST(KdTree, SmallAndDegenerateCloudsStayOneLeaf) {
    // 16 points (the leaf size) and 17 equal points cannot be split; 17 distinct ones can.
    KdPoints sixteen = kdLatticePoints(16, 100, 3);
    KdPoints equal(17, vector3<float>{1.5f, -2.0f, 3.0f});
    KdPoints seventeen = kdLatticePoints(17, 100, 4);
    seventeen[0] = {-50, 0, 0};
    struct Case {
        const KdPoints* points;
        bool leaf;
    };
    for (const Case& c : {Case{&sixteen, true}, Case{&equal, true}, Case{&seventeen, false}}) {
        KdTree tree;
        ASSERT_TRUE(tree.build(*c.points, 16, 64));
        EXPECT_EQ(tree.root().children.empty(), c.leaf) << c.points->size();
        const vector3<float> q{0, 0, 0};
        EXPECT_EQ(kdQuery(tree, *c.points, q, 5), kdBruteForce(*c.points, q, 5));
    }
}

TEST(KdTree, QueryEdgeCases) {
    const KdPoints points = kdLatticePoints(100, 1000, 5);
    KdTree tree;
    ASSERT_TRUE(tree.build(points, 4, 64));

    // A query on a point finds it at distance 0.
    const KdNeighbours self = kdQuery(tree, points, points[37], 3);
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self.front(), (KdTree::Neighbour{0.0f, 37u}));

    // k beyond the point count gives every point.
    EXPECT_EQ(kdQuery(tree, points, {1, 2, 3}, 1000).size(), points.size());

    // k = 0 gives nothing, and a result left from before is emptied.
    KdNeighbours result{{1.0f, 1u}};
    tree.nearestNeighbours(points, {1, 2, 3}, result, 0);
    EXPECT_TRUE(result.empty());

    // An empty tree finds nothing.
    KdTree empty;
    const KdPoints none;
    empty.nearestNeighbours(none, {0, 0, 0}, result, 4);
    EXPECT_TRUE(result.empty());
    ASSERT_TRUE(empty.build(none, 16, 64));
    empty.nearestNeighbours(none, {0, 0, 0}, result, 4);
    EXPECT_TRUE(result.empty());
}

TEST(KdTree, EqualDistancesKeepTheSmallerIndex) {
    // KdPoints 0 and 1 lie at distance 1 of the query, in different leaves; only one fits.
    KdPoints points = {{5, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {3, 0, 0}};
    for (int i = 0; i < 40; ++i) {
        points.push_back({float(10 + i), 0, 0});
    }
    KdTree tree;
    ASSERT_TRUE(tree.build(points, 1, 64));
    const KdNeighbours two = kdQuery(tree, points, {0, 0, 0}, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], (KdTree::Neighbour{1.0f, 1u}));
    EXPECT_EQ(two[1], (KdTree::Neighbour{1.0f, 2u}));
    const KdNeighbours one = kdQuery(tree, points, {0, 0, 0}, 1);
    EXPECT_EQ(one, (KdNeighbours{{1.0f, 1u}}));
    const KdNeighbours near4 = kdQuery(tree, points, {4, 0, 0}, 2);
    EXPECT_EQ(near4, (KdNeighbours{{1.0f, 0u}, {1.0f, 3u}}));
}

TEST(KdTree, ConcurrentQueriesFindWhatOneThreadFinds) {
    // The spacing estimate asks for the 16 nearest of every point from a parallel loop.
    const KdPoints points = kdLatticePoints(20000, 30, 12);
    KdTree tree;
    ASSERT_TRUE(tree.build(points, 16, 64));
    std::vector<KdNeighbours> serial(points.size()), parallel(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        tree.nearestNeighbours(points, points[i], serial[i], 16);
    }
    internal::parallelFor(points.size(), 64, 4, [&](std::size_t i) {
        tree.nearestNeighbours(points, points[i], parallel[i], 16);
    });
    for (std::size_t i = 0; i < points.size(); ++i) {
        ASSERT_EQ(parallel[i], serial[i]) << i;
    }
}

TEST(KdTree, PartitionPutsPointsBelowTheValueFirst) {
    KdPoints points = kdLatticePoints(300, 10, 6);
    KdTree tree;
    ASSERT_TRUE(tree.build(points, 1000, 64));  // one leaf: the permutation is 0..n-1
    for (float value : {-1.0f, 0.0f, 4.0f, 4.5f, 9.0f, 20.0f}) {
        const std::uint64_t split = tree.partition(points, 10, 290, 1, value);
        for (std::uint64_t i = 10; i < 290; ++i) {
            EXPECT_EQ(points[tree.permutation()[i]].y < value, i < split) << value << " " << i;
        }
    }
    // The one leaf still covers every point, so queries still find the true neighbours: the
    // points the tree keeps in its own order moved with the permutation.
    const vector3<float> q{4.2f, 5.1f, 2.0f};
    EXPECT_EQ(kdQuery(tree, points, q, 20), kdBruteForce(points, q, 20));
}

// Sets the thread count of the worker pool's loops for a scope.
class KdThreads {
  public:
    explicit KdThreads(int n) : saved_(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~KdThreads() { omp_set_num_threads(saved_); }
    KdThreads(const KdThreads&) = delete;
    KdThreads& operator=(const KdThreads&) = delete;

  private:
    int saved_;
};

// Both trees have the same nodes, boxes and ranges.
void kdExpectSameNodes(const KdNode& a, const KdNode& b) {
    ASSERT_EQ(a.first, b.first);
    ASSERT_EQ(a.count, b.count);
    ASSERT_EQ(a.boxMin, b.boxMin);
    ASSERT_EQ(a.boxMax, b.boxMax);
    ASSERT_EQ(a.children.size(), b.children.size());
    for (std::size_t c = 0; c < a.children.size(); ++c) {
        kdExpectSameNodes(a.children[c], b.children[c]);
    }
}

TEST(KdTree, ContinuousAndDegenerateCloudsMatchBruteForce) {
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    KdPoints random(3000);
    for (auto& p : random) {
        p = {u(rng), u(rng), u(rng)};
    }
    // All on one line along a diagonal, so every split cuts the same line.
    KdPoints line(2000);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const float t = u(rng);
        line[i] = {t, 2 * t, -t};
    }
    // Most points equal: one unsplittable leaf of 1500 beside a few others.
    KdPoints equal(1500, vector3<float>{1, 1, 1});
    for (int i = 0; i < 60; ++i) {
        equal.push_back({u(rng), u(rng), u(rng)});
    }
    std::shuffle(equal.begin(), equal.end(), rng);
    // k on both sides of the number kept sorted on the stack (32) and beyond the count.
    const std::size_t ks[] = {1, 16, 32, 33, 100};
    for (const KdPoints* points : {&random, &line, &equal}) {
        KdTree tree;
        ASSERT_TRUE(tree.build(*points, 16, 64));
        kdCheckNode(tree.root(), tree, *points, 0, 16, 64);
        for (int q = 0; q < 60; ++q) {
            // Cloud points (distance 0 and, in the equal cloud, 1500-fold ties) and free points.
            const vector3<float> query = q % 2 == 0
                                             ? (*points)[std::size_t(q) * 17 % points->size()]
                                             : vector3<float>{u(rng), u(rng), u(rng)};
            for (std::size_t k : ks) {
                ASSERT_EQ(kdQuery(tree, *points, query, k), kdBruteForce(*points, query, k))
                    << points->size() << " points, query " << q << ", k " << k;
            }
        }
    }
}

TEST(KdTree, TreesDeeperThanTheQueryStackMatchBruteForce) {
    // Points at 2^-i: each centre split cuts off one or two points, so the tree is nearly as
    // deep as the cloud is long, deeper than the 65 pending children a query keeps on its stack.
    KdPoints points;
    for (int i = 0; i <= 126; ++i) {
        points.push_back({std::ldexp(1.0f, -i), 0.0f, 0.0f});
    }
    KdTree tree;
    ASSERT_TRUE(tree.build(points, 1, 1000));
    int depth = 0;
    for (const KdNode* node = &tree.root(); !node->children.empty(); ++depth) {
        const bool low = node->children[0].count >= node->children[1].count;
        node = &node->children[low ? 0 : 1];
    }
    EXPECT_GT(depth, 70);
    for (const vector3<float> q : {vector3<float>{0, 0, 0}, vector3<float>{0.3f, 0, 0},
                                   vector3<float>{1e-30f, 1, 0}, vector3<float>{2, -1, 1}}) {
        for (std::size_t k : {1, 5, 40, 120}) {
            ASSERT_EQ(kdQuery(tree, points, q, k), kdBruteForce(points, q, k)) << q.x << " " << k;
        }
    }
}

TEST(KdTree, DistancesBeyondTheFloatRangeStillFillTheResult) {
    // Squared distances of these points overflow to infinity: k = n must still give every point,
    // the farthest last, and the near ones first.
    KdPoints points = {{0, 0, 0}, {1, 0, 0}, {3e19f, 0, 0}, {-3e19f, 0, 0}, {0, 2e19f, 0}};
    for (int i = 0; i < 40; ++i) {
        points.push_back({float(i) * 1e18f, float(i % 3) * 1e19f, 0});
    }
    KdTree tree;
    ASSERT_TRUE(tree.build(points, 2, 64));
    for (std::size_t k : {std::size_t(5), points.size()}) {
        const KdNeighbours found = kdQuery(tree, points, {0.5f, 0, 0}, k);
        EXPECT_EQ(found, kdBruteForce(points, {0.5f, 0, 0}, k)) << k;
    }
    EXPECT_TRUE(std::isinf(kdQuery(tree, points, {0, 0, 0}, points.size()).back().first));
}

TEST(KdTree, SameTreeAtEveryThreadCount) {
    // Large enough that the lower levels are split on the worker pool.
    std::mt19937 rng(33);
    std::uniform_real_distribution<float> u(0.0f, 100.0f);
    KdPoints points(150000);
    for (auto& p : points) {
        p = {u(rng), u(rng), u(rng) * 0.1f};
    }
    KdTree serial;
    {
        KdThreads one(1);
        ASSERT_TRUE(serial.build(points, 16, 64));
    }
    for (int threads : {2, 4}) {
        KdThreads many(threads);
        KdTree tree;
        ASSERT_TRUE(tree.build(points, 16, 64));
        EXPECT_EQ(tree.permutation(), serial.permutation()) << threads;
        kdExpectSameNodes(tree.root(), serial.root());
        for (std::size_t i = 0; i < points.size(); i += 997) {
            ASSERT_EQ(kdQuery(tree, points, points[i], 16), kdQuery(serial, points, points[i], 16));
        }
    }
    kdCheckNode(serial.root(), serial, points, 0, 16, 64);
    const vector3<float> q{50.5f, 49.5f, 5.0f};
    EXPECT_EQ(kdQuery(serial, points, q, 16), kdBruteForce(points, q, 16));
}

TEST(KdTree, RebuildingReplacesTheNodesAndCopiesKeepTheirs) {
    const KdPoints first = kdLatticePoints(500, 20, 41);
    const KdPoints second = kdLatticePoints(300, 5, 42);
    KdTree tree;
    ASSERT_TRUE(tree.build(first, 16, 64));
    ASSERT_EQ(tree.root().count, first.size());  // makes the KdNode form of the first tree
    const KdTree copy = tree;
    ASSERT_TRUE(tree.build(second, 16, 64));
    EXPECT_EQ(tree.root().count, second.size());
    kdCheckNode(tree.root(), tree, second, 0, 16, 64);
    kdCheckNode(copy.root(), copy, first, 0, 16, 64);
    const vector3<float> q{2, 3, 1};
    EXPECT_EQ(kdQuery(tree, second, q, 10), kdBruteForce(second, q, 10));
    EXPECT_EQ(kdQuery(copy, first, q, 10), kdBruteForce(first, q, 10));
}

}  // namespace kd_tree_test

}  // namespace orb
