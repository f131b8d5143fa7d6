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

// The view from above of the square [0, 8]^2 at 100 pixels per unit.
RenderView topView() {
    RenderView view;
    view.width = 800;
    view.height = 800;
    view.pose(2, 3) = 20;
    view.left = 0;
    view.right = 8;
    view.bottom = 0;
    view.top = 8;
    view.nearPlane = 0.1;
    view.perspective = false;
    return view;
}

std::shared_ptr<DenseCloud> reload(const std::string& archive) {
    auto cloud = std::make_shared<DenseCloud>(archive);
    if (!cloud->load()) {
        throw std::runtime_error("not loaded");
    }
    return cloud;
}

void expectSameCounters(const DenseCloud& a, const DenseCloud& b) {
    EXPECT_EQ(a.pointCount(), b.pointCount());
    EXPECT_EQ(a.totalCount(), b.totalCount());
    EXPECT_EQ(a.classCounts(), b.classCounts());
}

// A session on a stored cloud: select, classify, delete, undo and redo, then save; the reloaded
// cloud equals the edited one, and a save that fails keeps the last saved state.
TEST(DenseCloudHistory, EditedStoredCloudSavesAndReloadsEqual) {
    ScratchDirectory dir;
    const std::string archive = dir / "dense_cloud.zip";
    {
        auto fresh =
            testing::cloudWith(testing::pointsTile(testing::samplePoints(200000, 8, 0.002, 3)));
        fresh->updateStatistics(kQuiet);
        ASSERT_TRUE(fresh->save(archive));
    }
    const auto cloud = reload(archive);
    const auto saved = readAllNodes(cloud);

    DenseReader reader;
    reader.open(cloud);
    auto square = std::make_shared<DenseCloudSelection>();
    ASSERT_TRUE(square->selectRectangle(reader, topView(), {200, 200}, {600, 600}));
    cloud->setSelection(square);
    cloud->assignClassToSelection({}, 6, kQuiet);
    auto band = std::make_shared<DenseCloudSelection>();
    ASSERT_TRUE(band->selectRectangle(reader, topView(), {0, 350}, {800, 450}));
    cloud->setSelection(band);
    cloud->removeSelectedPoints({6}, kQuiet);
    const auto edited = readAllNodes(cloud);
    const std::uint64_t left = cloud->pointCount();
    EXPECT_LT(left, 200000u);
    EXPECT_FALSE(cloud->hasSelection());

    cloud->undo(kQuiet);
    EXPECT_EQ(cloud->selection(), band);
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
    const auto lastSaved = reload(archive);
    EXPECT_TRUE(sameNodes(saved, readAllNodes(lastSaved)));
    EXPECT_EQ(lastSaved->pointCount(), 200000u);

    ASSERT_TRUE(cloud->save(archive));
    const auto back = reload(archive);
    EXPECT_TRUE(sameNodes(edited, readAllNodes(back)));
    expectSameCounters(*cloud, *back);
    back->updateStatistics(kQuiet);
    expectSameCounters(*cloud, *back);
}

}  // namespace dense_cloud_history_test
}  // namespace orb
