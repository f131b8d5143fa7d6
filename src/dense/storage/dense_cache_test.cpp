/*
 * Runs the cache with its own loader thread against a real reader, on clouds built from generated
 * sample points. Loading is asynchronous, so a test requests nodes and polls through waitLoaded
 * before it compares data; capacity and entry counts change inside request itself and are checked
 * at once. Expected values come from the same read or selection made directly through a reader.
 */
#include "dense/storage/dense_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_cloud_selection.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"

namespace orb {
namespace dense_cache_test {

// A cloud of `n` points over [0, 4]^3 with leaves `step` * 256 wide, and a reader on it.
std::shared_ptr<DenseReader> readerOf(std::size_t n, double step) {
    auto cloud = testing::cloudWith(testing::pointsTile(testing::samplePoints(n, 4, step, 5)));
    auto reader = std::make_shared<DenseReader>();
    reader->open(cloud);
    return reader;
}

// Waits until every listed node is loaded; the minute only ends a wait for what never comes.
bool waitLoaded(const DenseCache& cache, const std::set<std::int32_t>& nodes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        bool all = true;
        for (const auto n : nodes) {
            // A node whose read failed also shows as null, so a broken read ends as false after
            // the minute and not as a hang.
            all = all && cache.findNode(n) != nullptr;
        }
        if (all) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Half open: range(0, 3) gives 0, 1 and 2, and the result is empty when from is not below to.
std::set<std::int32_t> range(std::int32_t from, std::int32_t to) {
    std::set<std::int32_t> s;
    for (std::int32_t n = from; n < to; ++n) {
        s.insert(n);
    }
    return s;
}

TEST(DenseCache, LoadsWantedNodesAndKeepsCapacityAtTheLargestRequest) {
    const auto reader = readerOf(3000, 0.004);
    const auto nodes = static_cast<std::int32_t>(reader->index().nodes.size());
    DenseCache cache(reader);
    EXPECT_EQ(cache.findNode(0), nullptr);
    const auto all = range(0, nodes);
    cache.request(all);
    ASSERT_TRUE(waitLoaded(cache, all));
    DenseTree::NodeData direct;
    reader->readNode(reader->nodeCube(nodes - 1), direct);
    EXPECT_EQ(cache.findNode(nodes - 1)->count, direct.count);
    EXPECT_TRUE(cache.childrenLoaded(0));

    cache.request(range(0, 2000));  // beyond the table: ignored, but capacity follows the set
    EXPECT_EQ(cache.capacity(), 2000u);
    cache.request({1});
    EXPECT_EQ(cache.capacity(), 2000u);
    cache.request({});
    EXPECT_EQ(cache.queuedCount(), 0u);
    EXPECT_EQ(cache.entryCount(), static_cast<std::size_t>(nodes));

    cache.clear();
    EXPECT_EQ(cache.entryCount(), 0u);
    EXPECT_EQ(cache.findNode(1), nullptr);
    // A root without children would give true, so this also shows that the tree has a level below
    // it.
    EXPECT_FALSE(cache.childrenLoaded(0));
    EXPECT_EQ(cache.capacity(), 2000u);
}

TEST(DenseCache, FullCacheEvictsTheLeastRecentlyWantedNodeOnly) {
    const auto reader = readerOf(20000, 0.001);
    const auto nodes = static_cast<std::int32_t>(reader->index().nodes.size());
    // The test needs nodes 1024 and 1025 to exist, and a first request that fills the initial
    // capacity of 1024 exactly.
    ASSERT_GT(nodes, 1100);
    DenseCache cache(reader);
    const auto first = range(0, 1024);
    cache.request(first);
    ASSERT_TRUE(waitLoaded(cache, first));
    cache.request({0});  // now the most recently wanted
    // Nodes were inserted in ascending order, so after 0 moved to the recent end the list starts
    // 1, 2, 3. Each of the two insertions finds 1024 entries and drops the front: 1 goes for 1024,
    // 2 goes for 1025, and the count stays 1024.
    cache.request({1024, 1025});
    EXPECT_EQ(cache.entryCount(), 1024u);
    EXPECT_NE(cache.findNode(0), nullptr);
    EXPECT_EQ(cache.findNode(1), nullptr);  // the two least recently wanted went
    EXPECT_EQ(cache.findNode(2), nullptr);
    EXPECT_NE(cache.findNode(3), nullptr);
    ASSERT_TRUE(waitLoaded(cache, {1024, 1025}));
}

TEST(DenseCache, CombinesSelectionsByModeAlwaysAsNewObjects) {
    const auto reader = readerOf(3000, 0.004);
    const auto cloud = reader->cloud();
    DenseCache cache(reader);
    auto low = std::make_shared<DenseCloudSelection>();
    // The first bytes, 0x0F here and 0xF0 below, split eight bits without overlap. That is why
    // adding them gives the one-byte tree {0}, subtracting high again gives low's tree, and
    // inverting that gives high's.
    low->tree = {0x0F, 0, 0, 0, 0};
    auto high = std::make_shared<DenseCloudSelection>();
    high->tree = {0xF0, 0, 0, 0, 0};
    auto none = std::make_shared<DenseCloudSelection>();

    cache.combineSelection(low, -1);  // nothing to subtract from
    EXPECT_FALSE(cloud->hasSelection());
    cache.combineSelection(low, 0);
    // Replace attaches the passed object itself, so pointers are compared here; the results of add
    // and subtract are compared by tree.
    EXPECT_EQ(cache.selection(), low);
    cache.combineSelection(high, 1);
    EXPECT_EQ(cache.selection()->tree, std::vector<std::uint8_t>{0});
    EXPECT_EQ(low->tree.size(), 5u);  // the attached object was not changed
    cache.combineSelection(high, -1);
    EXPECT_EQ(cache.selection()->tree, low->tree);
    const auto before = cache.selection();
    // An unknown mode changes no cell but still attaches a copy, hence a different pointer with an
    // equal tree.
    cache.combineSelection(high, 7);
    EXPECT_NE(cache.selection(), before);
    EXPECT_EQ(cache.selection()->tree, before->tree);
    cache.invertSelection();
    EXPECT_EQ(cache.selection()->tree, high->tree);
    cache.combineSelection(none, 0);  // an empty result clears
    EXPECT_FALSE(cloud->hasSelection());
}

TEST(DenseCache, SelectingThroughAFullCacheEqualsSelectingThroughTheReader) {
    const auto reader = readerOf(3000, 0.004);
    DenseCache cache(reader);
    RenderView view;
    // 1000 pixels per unit: cells are refined down to the leaves' points.
    view.width = 4000;
    view.height = 4000;
    view.pose(2, 3) = 10;
    view.left = 0;
    view.right = 4;
    view.bottom = 0;
    view.top = 4;
    view.nearPlane = 0.1;
    view.perspective = false;

    // Nothing loaded: the root's coarse points decide, at a coarser grain.
    DenseCloudSelection coarse;
    ASSERT_TRUE(coarse.selectCircle(cache, view, {2000, 2000}, 1200));
    const auto all = range(0, static_cast<std::int32_t>(reader->index().nodes.size()));
    cache.request(all);
    ASSERT_TRUE(waitLoaded(cache, all));
    DenseCloudSelection cached;
    DenseCloudSelection direct;
    ASSERT_TRUE(cached.selectCircle(cache, view, {2000, 2000}, 1200));
    ASSERT_TRUE(direct.selectCircle(*reader, view, {2000, 2000}, 1200));
    // With every node loaded, the cache must lead to the same cells as the reader. The next check
    // shows that the earlier result really came from less data.
    EXPECT_EQ(cached.tree, direct.tree);
    EXPECT_NE(coarse.tree, direct.tree);

    // Takes the whole path through combineSelection to the cloud. The cloud has one tile, so the
    // selection's own tree is all there is to compare.
    cache.selectRectangle(view, {1000, 1000}, {3000, 3000}, 0);
    ASSERT_TRUE(cache.selection());
    DenseCloudSelection rect;
    rect.selectRectangle(*reader, view, {1000, 1000}, {3000, 3000});
    EXPECT_EQ(cache.selection()->tree, rect.tree);
}

// A shape selects in every tile of the cloud, so a crop keeps what it covers in each.
TEST(DenseCache, ShapesSelectInEveryTile) {
    auto cloud = testing::cloudWith(testing::pointsTile(testing::samplePoints(3000, 4, 0.004, 5)));
    cloud->addTile(testing::pointsTile(testing::samplePoints(2000, 4, 0.004, 6)));
    cloud->updateStatistics(ProgressCallback());
    auto reader = std::make_shared<DenseReader>();
    reader->open(cloud);
    DenseCache cache(reader);
    const RenderView view = testing::topView();  // 100 pixels per unit over [0, 8]
    cache.selectRectangle(view, {100, 100}, {300, 300}, 0);
    ASSERT_TRUE(cache.selection());
    // Slot 0 belongs to tile 1; the first tile's cells are in the selection's own tree.
    ASSERT_EQ(cache.selection()->laterTiles.size(), 1u);
    DenseReader second;
    second.openTile(cloud->tiles()[1]);
    DenseCloudSelection direct;
    ASSERT_TRUE(direct.selectRectangle(second, view, {100, 100}, {300, 300}));
    EXPECT_EQ(cache.selection()->laterTiles[0], direct.tree);

    // Cropped, the second tile keeps the points the shape covers and loses the others.
    cloud->cropSelectedPoints({}, ProgressCallback());
    std::size_t kept = 0;
    std::size_t removed = 0;
    // The crop marks points as removed and leaves them in the nodes, so both kinds can be counted.
    // Only zero counts fail: the rectangle must cover a part of the tile, not all or none of it.
    for (const auto& node : testing::readAllNodes(cloud->tiles()[1])) {
        for (const auto& p : node.points) {
            (p.isRemoved() ? removed : kept) += 1;
        }
    }
    EXPECT_GT(kept, 0u);
    EXPECT_GT(removed, 0u);
}

}  // namespace dense_cache_test
}  // namespace orb
