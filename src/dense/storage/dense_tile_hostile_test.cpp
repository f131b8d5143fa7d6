// Crafted node files whose trees or records would cost a reader the machine's time, stack or
// memory: each is generated here, small, and read in a child process whose address space is
// capped a little above what it holds and whose time is limited (dense_tile_format.h states the
// bounds), so that a regression shows as a failed child, not as a stalled or crashed test run.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_editor.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tile_format.h"
#include "dense/storage/dense_tile_writer.h"
#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_tile_fixture.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace dense_tile_hostile_test {

using testing::TileSpec;

// Room above what the child maps, and its time: far above what a linear read of these files
// needs (well under a second each), far below what the quadratic or unbounded reads took.
constexpr std::uint64_t kChildRoom = std::uint64_t{64} << 20;
constexpr unsigned kChildSeconds = 20;

// A chain of `n` nodes, each the slot-0 child of the one before, with `levels` in its index and
// one point per node.
TileSpec chainTile(std::int32_t n, std::int32_t levels) {
    TileSpec spec;
    spec.index.nodes.resize(static_cast<std::size_t>(n));
    for (std::int32_t k = 0; k < n; ++k) {
        auto& node = spec.index.nodes[static_cast<std::size_t>(k)];
        node.parent = k - 1;
        if (k + 1 < n) {
            node.child[0] = k + 1;
        }
    }
    spec.index.levels = levels;
    for (int a = 0; a < 3; ++a) {
        spec.index.rootSize[a] = 1.0;
    }
    spec.points.assign(static_cast<std::size_t>(n), {testing::samplePoint(1)});
    return spec;
}

// The full octree of `levels` levels (every node has all eight children down to the leaves),
// numbered in creation order, without points.
TileSpec fullTile(std::int32_t levels) {
    TileSpec spec;
    auto& nodes = spec.index.nodes;
    nodes.emplace_back();
    std::vector<std::pair<std::int32_t, std::int32_t>> stack{{0, 0}};  // node, depth
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth + 1 >= levels) {
            continue;
        }
        for (int s = 0; s < 8; ++s) {
            DenseTree::Node child;
            child.parent = node;
            nodes.push_back(child);
            const auto number = static_cast<std::int32_t>(nodes.size() - 1);
            nodes[static_cast<std::size_t>(node)].child[s] = number;
            stack.push_back({number, depth + 1});
        }
    }
    spec.index.levels = levels;
    for (int a = 0; a < 3; ++a) {
        spec.index.rootSize[a] = 1.0;
    }
    spec.points.resize(nodes.size());
    return spec;
}

// The full octree of `levels` levels whose every node names the one record of `points` points
// at offset 512.
std::string sharedRecordBytes(std::int32_t levels, std::uint64_t points) {
    std::ostringstream out(std::ios_base::binary);
    DenseOctree octree;
    octree.index() = fullTile(levels).index;
    if (!writeOc3Header(out)) {
        throw std::runtime_error("header");
    }
    DenseTree::NodeData data;
    data.storage.assign(points, testing::samplePoint(3));
    data.adoptStorage();
    std::vector<std::uint8_t> planes;
    const auto offset = static_cast<std::uint64_t>(out.tellp());
    if (!writeOc3NodePoints(data, out, planes)) {
        throw std::runtime_error("record");
    }
    const auto size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(out.tellp()) - offset);
    const std::size_t n = octree.index().nodes.size();
    octree.index().offsets.assign(n, offset);
    octree.index().sizes.assign(n, size);
    if (!writeOc3Index(octree, out)) {
        throw std::runtime_error("index");
    }
    return out.str();
}

// The message of `f`'s exception, "" when it throws none.
template <class F>
std::string failure(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(DenseTileHostileDeathTest, AChainDeeperThanItsLevelsIsRefusedByEveryReader) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 60,000 nodes in a chain of one point each (2.3 MB): every recursive walk overflowed the stack
    // on it, every per-node parent walk made its read quadratic.
    ScratchDirectory dir;
    const std::string path = dir.write(
        "chain.oc3", testing::nodeFileBytes(chainTile(60000, DenseTree::kMaxDenseLevels)));
    testing::inCappedChild(kChildRoom, kChildSeconds, [&] {
        DenseOctree octree;
        if (octree.open(path)) {
            return 1;
        }
        // The editor behind every point edit, the reader behind statistics and selection.
        auto cloud = testing::cloudWith(testing::fileTile(path));
        if (failure([&] { cloud->assignClass({}, 5, ProgressCallback()); }) !=
            "Can't open dense cloud: " + path) {
            return 2;
        }
        if (cloud->canUndo() ||
            failure([&] { cloud->updateStatistics(ProgressCallback()); }).empty()) {
            return 3;
        }
        // The same bytes held in memory.
        auto inMemory = testing::cloudWith(testing::bytesTile(
            testing::nodeFileBytes(chainTile(60000, DenseTree::kMaxDenseLevels))));
        if (failure([&] { inMemory->removePoints({}, ProgressCallback()); }) !=
            "Can't open dense cloud") {
            return 4;
        }
        // The cloud still saves: its node file is copied as it is, never walked.
        if (!cloud->save(dir / "saved/dense_cloud.zip")) {
            return 5;
        }
        return 0;
    });
}

TEST(DenseTileHostileDeathTest, NodesNamingOneRecordAreRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 37,449 nodes (a full tree of six levels) all naming one record of 100,000 points: 1.5 MB
    // that read as 3.7 billion points.
    ScratchDirectory dir;
    const std::string path = dir.write("shared.oc3", sharedRecordBytes(6, 100000));
    testing::inCappedChild(kChildRoom, kChildSeconds, [&] {
        DenseOctree octree;
        if (octree.open(path)) {
            return 1;
        }
        auto cloud = testing::cloudWith(testing::fileTile(path));
        if (failure([&] { cloud->updateStatistics(ProgressCallback()); }) !=
            "Can't open dense cloud: " + path) {
            return 2;
        }
        return 0;
    });
    // Just inside: the same tree with a record of its own for every node opens.
    DenseOctree own;
    EXPECT_TRUE(own.open(dir.write("own.oc3", testing::nodeFileBytes(fullTile(6)))));
    EXPECT_EQ(own.index().nodes.size(), 37449u);
}

TEST(DenseTileHostileDeathTest, LargeTreesWithinTheirLevelsAreEditedAndJoinedInLinearTime) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A full tree of six levels (37,449 nodes) joined with itself, and edited: each node is
    // visited a bounded number of times.
    ScratchDirectory dir;
    const std::string path = dir.write("full.oc3", testing::nodeFileBytes(fullTile(6)));
    testing::inCappedChild(kChildRoom, kChildSeconds, [&] {
        std::vector<std::shared_ptr<DenseOctree>> parts;
        for (int k = 0; k < 2; ++k) {
            parts.push_back(std::make_shared<DenseOctree>());
            if (!parts.back()->open(path)) {
                return 1;
            }
            parts.back()->close();
        }
        DenseTileWriter writer;
        if (!writer.write(dir / "joined.oc3", parts, ProgressCallback())) {
            return 2;
        }
        DenseOctree joined;
        if (!joined.open(dir / "joined.oc3") || joined.index().nodes.size() != 37449u) {
            return 3;
        }
        auto cloud = testing::cloudWith(testing::fileTile(dir / "joined.oc3"));
        cloud->assignClass({}, 5, ProgressCallback());
        return cloud->canUndo() ? 0 : 4;
    });
}

TEST(DenseTileHostile, AChainAsDeepAsItsLevelsIsEditedSavedAndJoined) {
    // Just inside the depth rule: 48 nodes in a chain of 48 levels. One node more is refused.
    ScratchDirectory dir;
    const std::int32_t levels = DenseTree::kMaxDenseLevels;
    DenseOctree deeper;
    EXPECT_FALSE(deeper.open(
        dir.write("deeper.oc3", testing::nodeFileBytes(chainTile(levels + 1, levels)))));
    const std::string path =
        dir.write("deep.oc3", testing::nodeFileBytes(chainTile(levels, levels)));
    auto cloud = testing::cloudWith(testing::fileTile(path));
    cloud->updateStatistics(ProgressCallback());
    EXPECT_EQ(cloud->totalCount(), 1u);  // the one point of the deepest node
    cloud->assignClass({}, 9, ProgressCallback());
    ASSERT_TRUE(cloud->save(dir / "saved/dense_cloud.zip"));
    const auto nodes = testing::readAllNodes(cloud);
    ASSERT_EQ(nodes.size(), std::size_t(levels));
    for (const auto& node : nodes) {
        ASSERT_EQ(node.points.size(), 1u);
        EXPECT_EQ(node.points[0].classByte, 9);
    }
    auto part = std::make_shared<DenseOctree>();
    ASSERT_TRUE(part->open(dir / "saved/dense_cloud.oc3"));
    DenseTileWriter writer;
    ASSERT_TRUE(writer.write(dir / "joined.oc3", {part, part}, ProgressCallback()));
    const auto joined = testing::readAllNodes(testing::fileTile(dir / "joined.oc3"));
    ASSERT_EQ(joined.size(), std::size_t(levels));
    EXPECT_EQ(joined.back().points.size(), 2u);  // the deepest node's point from each part
}

}  // namespace dense_tile_hostile_test
}  // namespace orb
