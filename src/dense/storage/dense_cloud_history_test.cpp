/*
 * Edits a cloud loaded from disk and checks, through full node snapshots, that undo, redo and
 * saving agree on its points. Two snapshots carry the test, the nodes as first saved and the nodes
 * after both edits, and later states are compared with one of them. The failing save comes before
 * the good one, because the archive must still hold the first snapshot at that point.
 */
#include <gtest/gtest.h>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_cloud_selection.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"
#include "dense/storage/testing/dense_test_support.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace dense_cloud_history_test {

using testing::readAllNodes;
using testing::sameNodes;

const ProgressCallback kQuiet;

// A session on a stored cloud: select, classify, delete, undo and redo, then save; the reloaded
// cloud equals the edited one, and a save that fails keeps the last saved state.
TEST(DenseCloudHistory, EditedStoredCloudSavesAndReloadsEqual) {
    ScratchDirectory dir;
    const std::string archive = dir / "dense_cloud.zip";
    {
        // The inner scope drops the building cloud, so the edits below start from a cloud loaded
        // from the archive.
        auto fresh =
            testing::cloudWith(testing::pointsTile(testing::samplePoints(200000, 8, 0.002, 3)));
        fresh->updateStatistics(kQuiet);
        ASSERT_TRUE(fresh->save(archive));
    }
    const auto cloud = testing::loadedCloud(archive);
    const auto saved = readAllNodes(cloud);

    DenseReader reader;
    reader.open(cloud);
    auto square = std::make_shared<DenseCloudSelection>();
    ASSERT_TRUE(square->selectRectangle(reader, testing::topView(), {200, 200}, {600, 600}));
    cloud->setSelection(square);
    cloud->assignClassToSelection({}, 6, kQuiet);
    auto band = std::make_shared<DenseCloudSelection>();
    // The band crosses the square classified above, so the removal limited to class 6 finds points
    // where the two overlap.
    ASSERT_TRUE(band->selectRectangle(reader, testing::topView(), {0, 350}, {800, 450}));
    cloud->setSelection(band);
    cloud->removeSelectedPoints({6}, kQuiet);
    const auto edited = readAllNodes(cloud);
    const std::uint64_t left = cloud->pointCount();
    EXPECT_LT(left, 200000u);
    EXPECT_FALSE(cloud->hasSelection());

    cloud->undo(kQuiet);
    EXPECT_EQ(cloud->selection(), band);
    // Two undos cover the two edits; if setting a selection were an undo step too, the class
    // change would still be in place here.
    cloud->undo(kQuiet);
    EXPECT_TRUE(sameNodes(saved, readAllNodes(cloud)));
    cloud->redo(kQuiet);
    cloud->redo(kQuiet);
    EXPECT_TRUE(sameNodes(edited, readAllNodes(cloud)));
    EXPECT_EQ(cloud->pointCount(), left);

    {
        testing::FailingStaging failing(3);  // the save stops while completing the archive
        EXPECT_FALSE(cloud->save(archive));
    }
    const auto lastSaved = testing::loadedCloud(archive);
    EXPECT_TRUE(sameNodes(saved, readAllNodes(lastSaved)));
    EXPECT_EQ(lastSaved->pointCount(), 200000u);

    ASSERT_TRUE(cloud->save(archive));
    const auto back = testing::loadedCloud(archive);
    EXPECT_TRUE(sameNodes(edited, readAllNodes(back)));
    EXPECT_TRUE(testing::sameCounters(*cloud, *back));
    // Counting again from the points must give the same counters as those loaded with the archive.
    back->updateStatistics(kQuiet);
    EXPECT_TRUE(testing::sameCounters(*cloud, *back));
}

}  // namespace dense_cloud_history_test
}  // namespace orb
