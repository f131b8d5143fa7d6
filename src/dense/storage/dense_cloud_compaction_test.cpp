// Compaction of a dense cloud of several tiles: every tile's valid points reach the new cloud,
// its files lie in a fresh folder, and the statistics count every tile.

#include "dense/storage/dense_cloud_compaction.h"
#include "document/model/product_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_cloud_selection.h"
#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"
#include "dense/storage/testing/dense_test_support.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace dense_cloud_compaction_test {

namespace fs = std::filesystem;

const ProgressCallback kQuiet;

// An octree of `n` sample points in which every fifth point is removed.
DensePoints withRemoved(std::size_t n, unsigned seed) {
    // The removed bit is set on the input points before the tree is built, so the octree takes
    // them in already flagged. The bit is OR-ed in, which leaves the other bits of the class byte
    // alone. With n = 900 the loop flags indices 0, 5, ... 895, that is 180 points, and leaves 720
    // valid.
    std::vector<DensePoints::InputPoint> block = testing::sampleBlock(n, 4, seed);
    for (std::size_t i = 0; i < block.size(); i += 5) {
        block[i].classByte |= DenseTree::kRemovedBit;
    }
    DensePoints tree;
    tree.init({0, 0, 0, 4, 4, 4}, 0.004);
    tree.build(block, true);
    return tree;
}

// A cloud of two tiles: node file bytes in memory and an octree.
std::shared_ptr<DenseCloud> twoTiles() {
    // The two tiles differ in form so that compaction has to read both node file bytes and a built
    // octree. Size and seed differ too, so a tile written twice or in the wrong place fails the
    // node comparison.
    auto cloud = testing::cloudWith(
        testing::bytesTile(testing::tileBytes(testing::pointsTile(withRemoved(900, 1)))));
    cloud->addTile(testing::pointsTile(withRemoved(700, 2)));
    Matrix4x4 t = Matrix4x4::identity();
    // A value the identity does not have: a new cloud left with a default transform fails the
    // later check of m[3].
    t(0, 3) = 12.5;
    cloud->setTransform(t);
    cloud->meta()->setValue("dense_cloud/resolution", "0.004");
    return cloud;
}

// The nodes of a tile with the removed points left out.
std::vector<testing::ReadNode> validNodes(const std::shared_ptr<DenseCloud::Tile>& tile) {
    // Gives the expected nodes of a compacted tile. A node that loses all its points stays in the
    // list with none, because compaction keeps the node table and the lists are compared node by
    // node.
    std::vector<testing::ReadNode> nodes = testing::readAllNodes(tile);
    for (auto& node : nodes) {
        std::vector<DenseTree::Point> kept;
        for (const auto& p : node.points) {
            if (!p.isRemoved()) {
                kept.push_back(p);
            }
        }
        node.points = kept;
    }
    return nodes;
}

// Goes through every node of the tile, inner ones included, so the result need not equal the
// number of flagged input points. The tests only ask whether it is zero.
std::uint64_t removedPoints(const std::shared_ptr<DenseCloud::Tile>& tile) {
    std::uint64_t n = 0;
    for (const auto& node : testing::readAllNodes(tile)) {
        for (const auto& p : node.points) {
            n += p.isRemoved() ? 1 : 0;
        }
    }
    return n;
}

TEST(DenseCloudCompaction, StatisticsCountEveryTile) {
    const auto cloud = twoTiles();
    // Each one-tile cloud shares its tile with the joined cloud, so the three recounts run over
    // the same points and the sums must match exactly.
    const auto first = testing::cloudWith(cloud->tiles()[0]);
    const auto second = testing::cloudWith(cloud->tiles()[1]);
    cloud->updateStatistics(kQuiet);
    first->updateStatistics(kQuiet);
    second->updateStatistics(kQuiet);
    EXPECT_EQ(cloud->pointCount(), first->pointCount() + second->pointCount());
    EXPECT_EQ(cloud->totalCount(), first->totalCount() + second->totalCount());
    // Without points in the second tile the sums above would also hold for a recount that stops
    // after the first tile.
    EXPECT_GT(second->pointCount(), 0u);
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(cloud->classCounts()[std::size_t(c)],
                  first->classCounts()[std::size_t(c)] + second->classCounts()[std::size_t(c)]);
    }
}

TEST(DenseCloudCompaction, EveryTileKeepsItsValidPointsInAFreshFolder) {
    ScratchDirectory scratch;
    const auto cloud = twoTiles();
    // The counters of the old cloud are the expected values further down, so they are brought up
    // to date first.
    cloud->updateStatistics(kQuiet);
    // Read before compaction, as the reference for the check that the old tile's nodes did not
    // change.
    const std::vector<testing::ReadNode> before0 = testing::readAllNodes(cloud->tiles()[0]);
    // Set on the old cloud only, to show both that the new cloud starts without a selection and
    // that the old one keeps its own.
    cloud->setSelection(std::make_shared<DenseCloudSelection>());
    // A folder of the name exists already: the new one takes the next free name.
    fs::create_directory(scratch / "dense_cloud");
    const auto compacted = compactDenseCloud(cloud, scratch.path(), kQuiet);
    ASSERT_NE(compacted, nullptr);
    const std::string folder = scratch / "dense_cloud.1";
    EXPECT_EQ(testing::filesIn(scratch / "dense_cloud"), 0u);
    // The archive, the two node files, and the mark of a product no save named yet.
    EXPECT_EQ(testing::filesIn(folder), 4u);
    EXPECT_TRUE(isMarkedUnsaved(folder));
    ASSERT_EQ(compacted->tiles().size(), 2u);
    // File names follow the tile's index in the old cloud: index 0 has no number, index 1 gives
    // "_1".
    EXPECT_EQ(compacted->tiles()[0]->path, folder + "/dense_cloud.oc3");
    EXPECT_EQ(compacted->tiles()[1]->path, folder + "/dense_cloud_1.oc3");
    for (std::size_t t = 0; t < 2; ++t) {
        // Shows that the source tile does hold removed points; otherwise finding none in the new
        // tile would prove nothing.
        EXPECT_GT(removedPoints(cloud->tiles()[t]), 0u);
        EXPECT_EQ(removedPoints(compacted->tiles()[t]), 0u);
        EXPECT_TRUE(testing::sameNodes(testing::readAllNodes(compacted->tiles()[t]),
                                       validNodes(cloud->tiles()[t])))
            << t;
    }
    EXPECT_EQ(compacted->pointCount(), cloud->pointCount());
    // The new total is compared with the old valid count, not the old total: once the removed
    // points are dropped, both counters of the new cloud are the same number.
    EXPECT_EQ(compacted->totalCount(), cloud->pointCount());
    EXPECT_EQ(compacted->classCounts(), cloud->classCounts());
    EXPECT_EQ(compacted->transform().m[3], 12.5);
    EXPECT_EQ(compacted->meta()->value("dense_cloud/resolution"), "0.004");
    // Compares the pointers: the values are copied into a map of the new cloud's own, so a later
    // change to one cloud's metadata does not show up in the other.
    EXPECT_NE(compacted->meta(), cloud->meta());
    EXPECT_FALSE(compacted->hasSelection());
    // The old cloud is only read.
    EXPECT_TRUE(testing::sameNodes(testing::readAllNodes(cloud->tiles()[0]), before0));
    EXPECT_TRUE(cloud->hasSelection());

    // The archive names both tiles.
    const auto reopened = testing::loadedCloud(folder + "/dense_cloud.zip");
    ASSERT_EQ(reopened->tiles().size(), 2u);
    for (std::size_t t = 0; t < 2; ++t) {
        EXPECT_TRUE(testing::sameNodes(testing::readAllNodes(reopened->tiles()[t]),
                                       validNodes(cloud->tiles()[t])))
            << t;
    }
    // No updateStatistics is called on the reopened cloud here, so the count has to come from
    // loading the archive.
    EXPECT_EQ(reopened->pointCount(), cloud->pointCount());
}

TEST(DenseCloudCompaction, WithoutAFolderTheTilesStayInMemory) {
    ScratchDirectory scratch;
    const auto cloud = twoTiles();
    cloud->updateStatistics(kQuiet);
    // The empty parent folder selects the in-memory form, in which a tile carries its node file in
    // data and has no path.
    const auto compacted = compactDenseCloud(cloud, "", kQuiet);
    ASSERT_EQ(compacted->tiles().size(), 2u);
    for (std::size_t t = 0; t < 2; ++t) {
        EXPECT_TRUE(compacted->tiles()[t]->path.empty());
        EXPECT_FALSE(compacted->tiles()[t]->data.empty());
        EXPECT_TRUE(testing::sameNodes(testing::readAllNodes(compacted->tiles()[t]),
                                       validNodes(cloud->tiles()[t])));
    }
    EXPECT_EQ(compacted->pointCount(), cloud->pointCount());
}

TEST(DenseCloudCompaction, FailuresLeaveTheOldCloud) {
    const auto cloud = twoTiles();
    EXPECT_EQ(testing::thrownMessage([&] { (void)compactDenseCloud(nullptr, "", kQuiet); }),
              "Null dense cloud");
    // The parent folder does not exist, so the hold yields an empty folder name and the call
    // throws before any tile is read.
    EXPECT_EQ(testing::thrownMessage(
                  [&] { (void)compactDenseCloud(cloud, "/nonexistent-orb-folder/x", kQuiet); }),
              "Empty folder path");
    // A damaged second tile fails with the reader's error.
    auto damaged = testing::cloudWith(cloud->tiles()[0]);
    // The first tile is sound, so the error comes up in the second turn of the loop, after one
    // tile has been written to memory. The exception drops the partial result, and the reader's
    // message arrives unchanged.
    auto broken = testing::bytesTile("not a node file");
    damaged->addTile(broken);
    EXPECT_EQ(testing::thrownMessage([&] { (void)compactDenseCloud(damaged, "", kQuiet); }),
              "Can't open dense cloud");
}

}  // namespace dense_cloud_compaction_test
}  // namespace orb
