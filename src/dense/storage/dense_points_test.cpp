#include "dense/storage/dense_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <stdexcept>
#include <tuple>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace dense_points_test {

DensePoints::InputPoint at(float x, float y, float z, std::uint8_t cls = 1) {
    return testing::inputPoint(x, y, z, cls);
}

// The leaves (nodes at depth levels - 1) with their cubes, as a reader derives them.
std::vector<DenseTree::NodeCursor> leaves(const DensePoints& tree) {
    DenseTree::Index index;
    index.nodes = tree.nodes;
    std::copy(tree.origin, tree.origin + 3, index.rootOrigin);
    std::copy(tree.size, tree.size + 3, index.rootSize);
    index.levels = tree.levels;
    return DenseTree::nodesAtDepth(index, tree.levels - 1);
}

TEST(DensePoints, LevelsCoverTheExtentWithLeavesOfStepTimes256) {
    struct Case {
        double extent;
        int levels;
        double side;
    };
    const Case cases[] = {
        {0, 1, 256}, {256, 1, 256}, {256.001, 2, 512}, {512, 2, 512}, {512.5, 3, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extent);
        DensePoints tree;
        tree.init({5, 6, 7, 5 + c.extent, 6, 7}, 1.0);
        EXPECT_EQ(tree.levels, c.levels);
        EXPECT_EQ(tree.size[2], c.side);
        EXPECT_EQ(tree.origin[1], 6);
    }
}

TEST(DensePoints, AStepThatCannotCoverTheBoxIsRefused) {
    struct Case {
        const char* name;
        double extent;
        double step;
        bool ok;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 48 levels cover step * 256 * 2^47.
    const double most = std::ldexp(256.0, 47);
    const Case cases[] = {{"zero step", 1, 0, false},
                          {"negative step", 1, -1, false},
                          {"NaN step", 1, nan, false},
                          {"48 levels", most, 1, true},
                          {"49 levels", most * 1.0001, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DensePoints tree;
        if (c.ok) {
            tree.init({0, 0, 0, c.extent, 0, 0}, c.step);
            EXPECT_EQ(tree.levels, DenseTree::kMaxDenseLevels);
        } else {
            EXPECT_THROW(tree.init({0, 0, 0, c.extent, 0, 0}, c.step), std::invalid_argument);
            EXPECT_EQ(tree.levels, 0);
        }
    }
}

// A point on a split plane (or the root's upper face) computes q = 256 in the lower cube: it is
// stored in the last cell and stays valid. Only points outside the root cube are removed.
TEST(DensePoints, PointsOnSplitPlanesAreKeptAndOnlyOutsidePointsAreRemoved) {
    struct Case {
        const char* name;
        float x;
        std::uint8_t q;
        bool removed;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"on the split plane", 256.0f, 255, false},
        {"just below the split plane", 255.99f, 255, false},
        {"just above the split plane", 256.01f, 0, false},
        {"on the root's upper face", 512.0f, 255, false},
        {"past the root's upper face", 512.5f, 255, true},
        {"on the root's lower face", 0.0f, 0, false},
        {"below the root", -0.25f, 0, true},
        {"not a number", nan, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DensePoints tree;
        tree.init({0, 0, 0, 512, 512, 512}, 1.0);
        ASSERT_EQ(tree.levels, 2);
        // A second point elsewhere keeps the single-cell shortcut from choosing the octant.
        tree.build({at(c.x, 10, 10, 3), at(400, 400, 400)}, false);
        const auto leafCursors = leaves(tree);
        bool found = false;
        for (const auto& leaf : leafCursors) {
            const auto node = static_cast<std::size_t>(leaf.node);
            for (std::uint64_t j = 0; j < tree.pointCount[node]; ++j) {
                const DenseTree::Point& p = tree.points[tree.firstPoint[node] + j];
                if (p.pointClass() == 3) {
                    found = true;
                    EXPECT_EQ(p.position[0], c.q);
                    EXPECT_EQ(p.isRemoved(), c.removed);
                }
            }
        }
        EXPECT_TRUE(found);
    }
}

TEST(DensePoints, EveryPointLandsInItsLeafWithinHalfAStep) {
    const double step = 0.01;
    const auto block = testing::sampleBlock(20000, 9.0, 7);
    DensePoints tree;
    tree.init({0, 0, 0, 9, 9, 9}, step);
    ASSERT_EQ(tree.levels, 3);
    tree.build(block, true);
    // Colour, normal and class identify each input point (the sequence repeats none).
    using Key = std::tuple<int, int, int, int, int, int, int>;
    const auto normalByte = [](float n) {
        return static_cast<int>(static_cast<std::int8_t>(n * 127.0f));
    };
    std::map<Key, const DensePoints::InputPoint*> byKey;
    for (const auto& p : block) {
        const Key key{p.colour[0],
                      p.colour[1],
                      p.colour[2],
                      p.classByte,
                      normalByte(p.normal[0]),
                      normalByte(p.normal[1]),
                      normalByte(p.normal[2])};
        ASSERT_TRUE(byKey.emplace(key, &p).second);
    }
    std::uint64_t seen = 0;
    for (const auto& leaf : leaves(tree)) {
        const auto node = static_cast<std::size_t>(leaf.node);
        for (std::uint64_t j = 0; j < tree.pointCount[node]; ++j) {
            const DenseTree::Point& p = tree.points[tree.firstPoint[node] + j];
            ASSERT_FALSE(p.isRemoved());
            const auto input = byKey.find(Key{p.colour[0], p.colour[1], p.colour[2], p.classByte,
                                              p.normal[0], p.normal[1], p.normal[2]});
            ASSERT_NE(input, byKey.end());
            const vector3<double> restored = DenseTree::pointPosition(leaf, p);
            const double* r = &restored.x;
            for (int a = 0; a < 3; ++a) {
                EXPECT_NEAR(r[a], input->second->position[a], step / 2 * 1.0001);
            }
            ++seen;
        }
    }
    EXPECT_EQ(seen, block.size());
}

TEST(DensePoints, AnEmptyBlockGivesAChainAlongOctantZero) {
    DensePoints tree;
    tree.init({0, 0, 0, 1000, 1, 1}, 1.0);
    ASSERT_EQ(tree.levels, 3);
    tree.build({}, true);
    ASSERT_EQ(tree.nodes.size(), 3u);
    EXPECT_EQ(tree.nodes[0].child[0], 1);
    EXPECT_EQ(tree.nodes[1].child[0], 2);
    EXPECT_TRUE(tree.points.empty());
}

TEST(DensePoints, CoarsePointsAverageEachBlockAndTakeItsSmallestClass) {
    DensePoints tree;
    tree.init({0, 0, 0, 512, 512, 512}, 1.0);
    // Octant 1 (upper x): leaf cells are 1 unit wide. Three points in one 8^3 block with
    // q.x = 2, 5 and 7 (the last removed by its input flag), classes 2, 0 and 1.
    auto removed = at(256 + 7.5f, 3.5f, 4.5f, 1 | DenseTree::kRemovedBit);
    tree.build({at(256 + 2.5f, 1.5f, 0.5f, 2), at(256 + 5.5f, 1.5f, 0.5f, 0x40), removed}, true);
    const auto root = static_cast<std::size_t>(0);
    ASSERT_EQ(tree.pointCount[root], 1u);
    const DenseTree::Point& coarse = tree.points[tree.firstPoint[root]];
    EXPECT_EQ(coarse.position[0], 128 + 7 / 4);  // 128 for the upper half + sum / (2 count)
    EXPECT_EQ(coarse.position[1], 2 / 4);
    EXPECT_EQ(coarse.classByte, 0);  // the smallest class, bits 6 and 7 clear
}

TEST(DensePoints, BuildGivesTheSameRecordsAtEveryThreadCount) {
#ifdef _OPENMP
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const DensePoints serial = testing::samplePoints(30000, 50, 0.05, 3);
    omp_set_num_threads(4);
    const DensePoints parallel = testing::samplePoints(30000, 50, 0.05, 3);
    omp_set_num_threads(threads);
    ASSERT_EQ(serial.points.size(), parallel.points.size());
    EXPECT_EQ(std::memcmp(serial.points.data(), parallel.points.data(),
                          serial.points.size() * sizeof(DenseTree::Point)),
              0);
    EXPECT_EQ(serial.firstPoint, parallel.firstPoint);
#else
    GTEST_SKIP() << "built without OpenMP: the thread count cannot be set";
#endif
}

TEST(DensePoints, MergingGivesASharedLeafTheOtherRecordsFirst) {
    DensePoints a;
    a.init({0, 0, 0, 512, 512, 512}, 1.0);
    ASSERT_TRUE(a.addPoints({at(10, 10, 10, 1), at(300, 10, 10, 1)}));
    DensePoints b;
    b.init({0, 0, 0, 512, 512, 512}, 1.0);
    ASSERT_TRUE(b.addPoints({at(20, 20, 20, 2), at(20, 300, 20, 2)}));
    const DensePoints before = a;
    ASSERT_TRUE(a.insertBlock(b));
    // Root, then octants 0, 1 and 2 in pre-order.
    ASSERT_EQ(a.nodes.size(), 4u);
    EXPECT_EQ(a.nodes[0].child[0], 1);
    EXPECT_EQ(a.nodes[0].child[1], 2);
    EXPECT_EQ(a.nodes[0].child[2], 3);
    ASSERT_EQ(a.pointCount[1], 2u);
    EXPECT_EQ(a.points[a.firstPoint[1]].pointClass(), 2);  // b's record first
    EXPECT_EQ(a.points[a.firstPoint[1] + 1].pointClass(), 1);
    // The root's coarse points are concatenated: two of b's, then two of a's.
    ASSERT_EQ(a.pointCount[0], 4u);
    EXPECT_EQ(a.points[a.firstPoint[0]].pointClass(), 2);
    EXPECT_EQ(a.points[a.firstPoint[0] + 3].pointClass(), 1);

    DensePoints c = before;
    DensePoints deeper;
    deeper.init({0, 0, 0, 1024, 1, 1}, 1.0);
    ASSERT_TRUE(deeper.addPoints({at(1, 0, 0)}));
    EXPECT_FALSE(c.insertBlock(deeper));
    EXPECT_EQ(c.points.size(), before.points.size());
    DensePoints empty;
    empty.init({0, 0, 0, 512, 512, 512}, 1.0);
    EXPECT_TRUE(c.insertBlock(empty));
    EXPECT_TRUE(c.addPoints({}));
    EXPECT_EQ(c.nodes.size(), before.nodes.size());
    EXPECT_EQ(c.points.size(), before.points.size());
}

// The points of `block` with x in [from, to).
std::vector<DensePoints::InputPoint> xSlab(const std::vector<DensePoints::InputPoint>& block,
                                           float from, float to) {
    std::vector<DensePoints::InputPoint> kept;
    for (const auto& p : block) {
        if (p.position[0] >= from && p.position[0] < to) {
            kept.push_back(p);
        }
    }
    return kept;
}

// 62500 points 0.0025 apart on the square [6, 6.625]^2 at height 1.
std::vector<DensePoints::InputPoint> densePatch() {
    std::vector<DensePoints::InputPoint> block;
    for (int i = 0; i < 250; ++i) {
        for (int j = 0; j < 250; ++j) {
            block.push_back(at(6 + 0.0025f * float(i), 6 + 0.0025f * float(j), 1, 5));
        }
    }
    return block;
}

// Blocks of one cube [0, 8]^3 (four levels) as a builder hands them over: overlapping slabs
// (shared leaves and coarse nodes), one block over everything, one inside a single octant (the
// build's shortcut chain), an empty one, a slab again after them, a dense patch (many leaf
// records to each coarse one), and last two points that touch only a few of the tree's nodes.
std::vector<std::vector<DensePoints::InputPoint>> mergeBlocks() {
    const auto all = testing::sampleBlock(6000, 8, 41);
    std::vector<std::vector<DensePoints::InputPoint>> blocks{
        xSlab(all, 0, 2.5f),
        xSlab(all, 2, 5.5f),
        testing::sampleBlock(900, 8, 42),
        xSlab(testing::sampleBlock(700, 1.5, 43), 0, 2),
        {},
        xSlab(all, 5, 9),
        densePatch(),
        {at(7.9f, 7.9f, 0.1f, 3), at(7.95f, 7.9f, 0.1f, 4)}};
    return blocks;
}

DensePoints mergedTree(const std::vector<std::vector<DensePoints::InputPoint>>& blocks) {
    DensePoints tree;
    tree.init({0, 0, 0, 8, 8, 8}, 0.004);
    for (const auto& block : blocks) {
        EXPECT_TRUE(tree.addPoints(block));
    }
    return tree;
}

std::uint64_t fnv1a(const void* data, std::size_t size) {
    std::uint64_t hash = 14695981039346656037ull;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
    return hash;
}

// Every node with its path from the root, in pre-order (children in octant order).
std::vector<std::pair<std::string, std::int32_t>> preOrder(const DensePoints& tree) {
    std::vector<std::pair<std::string, std::int32_t>> out;
    std::vector<std::pair<std::string, std::int32_t>> stack;
    if (!tree.nodes.empty()) {
        stack.push_back({std::string(), 0});
    }
    while (!stack.empty()) {
        auto item = stack.back();
        stack.pop_back();
        for (int s = 7; s >= 0; --s) {
            const std::int32_t child = tree.nodes[static_cast<std::size_t>(item.second)].child[s];
            if (child >= 0) {
                stack.push_back({item.first + static_cast<char>(s), child});
            }
        }
        out.push_back(std::move(item));
    }
    return out;
}

std::vector<DenseTree::Point> recordsOf(const DensePoints& tree, std::int32_t node) {
    const auto n = static_cast<std::size_t>(node);
    const auto first = tree.points.begin() + static_cast<std::ptrdiff_t>(tree.firstPoint[n]);
    return {first, first + static_cast<std::ptrdiff_t>(tree.pointCount[n])};
}

bool sameRecords(const std::vector<DenseTree::Point>& a, const std::vector<DenseTree::Point>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

// The node file of a tree merged block by block, pinned to the bytes the merge has always
// written: node table, ranges and records (a change of merge strategy must not change them).
TEST(DensePoints, MergingBlocksWritesTheNodeFileItAlwaysHas) {
    const DensePoints tree = mergedTree(mergeBlocks());
    const std::string bytes = testing::tileBytes(testing::pointsTile(tree));
    EXPECT_EQ(tree.nodes.size(), 585u);
    EXPECT_EQ(bytes.size(), 980650u);
    EXPECT_EQ(fnv1a(bytes.data(), bytes.size()), 2898806768511138906ull);
    DensePoints finalized = tree;
    finalized.finalize();  // the builder's last step: coarse points over the merged leaves
    const std::string after = testing::tileBytes(testing::pointsTile(finalized));
    EXPECT_EQ(fnv1a(after.data(), after.size()), 15384773381400669962ull);
}

// Each node of the merged tree holds its records of every block, the latest block's first;
// the nodes are numbered in pre-order, and the first block merged into an empty tree counts.
TEST(DensePoints, MergedNodesHoldEveryBlocksRecordsLatestFirstInPreOrder) {
    const auto blocks = mergeBlocks();
    std::map<std::string, std::vector<DenseTree::Point>> expected;
    for (const auto& block : blocks) {
        if (block.empty()) {
            continue;  // adds nothing, not even its chain of empty nodes
        }
        DensePoints alone;
        alone.init({0, 0, 0, 8, 8, 8}, 0.004);
        alone.build(block, true);
        for (const auto& [path, node] : preOrder(alone)) {
            auto records = recordsOf(alone, node);
            auto& into = expected[path];
            records.insert(records.end(), into.begin(), into.end());
            into = std::move(records);
        }
    }
    DensePoints merged;
    merged.init({0, 0, 0, 8, 8, 8}, 0.004);
    DensePoints empty = merged;
    ASSERT_TRUE(merged.insertBlock(empty));
    for (const auto& block : blocks) {
        DensePoints part = merged;
        part.build(block, true);
        ASSERT_TRUE(merged.insertBlock(part));
        // The runs a merge leaves behind stay within a quarter of the live records.
        const std::uint64_t live =
            std::accumulate(merged.pointCount.begin(), merged.pointCount.end(), std::uint64_t{0});
        EXPECT_LE((merged.points.size() - live) * 4, live);
    }
    const auto walk = preOrder(merged);
    ASSERT_EQ(walk.size(), expected.size());
    ASSERT_EQ(merged.nodes.size(), walk.size());
    std::map<std::string, std::int32_t> byPath;
    for (const auto& [path, node] : walk) {
        byPath[path] = node;
    }
    auto wanted = expected.begin();  // paths sort in pre-order as byte strings
    for (std::size_t i = 0; i < walk.size(); ++i, ++wanted) {
        SCOPED_TRACE(i);
        const auto& [path, node] = walk[i];
        EXPECT_EQ(node, static_cast<std::int32_t>(i));
        EXPECT_EQ(merged.nodes[static_cast<std::size_t>(node)].parent,
                  path.empty() ? -1 : byPath[path.substr(0, path.size() - 1)]);
        ASSERT_EQ(path, wanted->first);
        EXPECT_TRUE(sameRecords(recordsOf(merged, node), wanted->second));
    }
    EXPECT_EQ(merged.firstPoint.size(), walk.size());
    EXPECT_EQ(merged.pointCount.size(), walk.size());
}

TEST(DensePoints, AppendNodeRefusesAPathThroughAMissingNode) {
    DensePoints tree;
    ASSERT_TRUE(tree.appendNode("", 0, 0));
    ASSERT_TRUE(tree.appendNode(std::string(1, '\3'), 0, 0));
    testing::LogCapture log;
    EXPECT_FALSE(tree.appendNode(std::string("\1\2", 2), 0, 0));
    EXPECT_FALSE(tree.appendNode(std::string(1, '\3'), 0, 0));
    EXPECT_EQ(log.out(), "missing leaf node\nmissing leaf node\n");
    EXPECT_EQ(tree.nodes.size(), 2u);
    EXPECT_EQ(tree.firstPoint.size(), 2u);
}

}  // namespace dense_points_test
}  // namespace orb
