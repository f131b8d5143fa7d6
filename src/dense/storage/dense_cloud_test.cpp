/*
 * Exercises one DenseCloud at a time: the state it starts in, the counters recomputed from its
 * tiles, the two change signals, loading on first access through a frame, and the maker registered
 * for it. Fixtures build small octrees that become tiles in memory, and updateStatistics turns
 * those tiles into the counts the tests compare. The signals and the component factory are shared
 * by the whole process, so Listener disconnects in its destructor and the registration test puts
 * the earlier factory back at its end.
 */
#include "dense/storage/dense_cloud.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace dense_cloud_test {

using testing::pointsTile;

DensePoints::InputPoint inputAt(float x, std::uint8_t cls) {
    return testing::inputPoint(x, 1, 1, cls);
}

// Counts the listener calls while it lives.
struct Listener {
    // The signals do not belong to one cloud, so calls raised by any cloud add to these counts.
    // The object's address is the key for disconnecting.
    Listener() {
        denseCloudModified.connect(this, [this](DenseCloud*) { ++modified; });
        denseCloudSelChanged.connect(this, [this](DenseCloud*) { ++selection; });
    }
    // The connected lambdas hold this; left connected, a later signal would write into a destroyed
    // Listener.
    ~Listener() {
        denseCloudModified.disconnect(this);
        denseCloudSelChanged.disconnect(this);
    }
    int modified = 0;
    int selection = 0;
};

TEST(DenseCloud, ANewCloudIsModifiedEmptyAndWithoutHistory) {
    const auto cloud = std::make_shared<DenseCloud>();
    EXPECT_TRUE(cloud->isModified());
    EXPECT_TRUE(cloud->isLoaded());
    EXPECT_EQ(cloud->pointCount(), 0u);
    // The bytes are compared, so the matrix must be exactly the identity, without any rounding
    // tolerance.
    EXPECT_EQ(std::memcmp(cloud->transform().m, Matrix4x4::identity().m, sizeof(double) * 16), 0);
    EXPECT_FALSE(cloud->hasSelection());
    EXPECT_FALSE(cloud->canUndo());
    EXPECT_FALSE(cloud->canRedo());
    EXPECT_NE(cloud->meta(), nullptr);
    // A null tile is ignored, not stored as an empty entry.
    cloud->addTile(nullptr);
    EXPECT_EQ(cloud->firstTile(), nullptr);
    // One unit is the floor of the workload; tiles add to it.
    EXPECT_EQ(cloud->saveWorkload(), 1u);

    // A cloud made from a path starts unmodified and not loaded, and takes its folder from the
    // text of the path.
    const auto stored = std::make_shared<DenseCloud>("/somewhere/dense_cloud.zip");
    EXPECT_FALSE(stored->isModified());
    EXPECT_FALSE(stored->isLoaded());
    EXPECT_EQ(stored->folder(), "/somewhere");
}

TEST(DenseCloud, StatisticsCountTheDeepestLevelOnly) {
    DensePoints tree;
    tree.init({0, 0, 0, 1000, 1, 1}, 1.0);  // three levels: the root and level 1 hold coarse points
    ASSERT_EQ(tree.levels, 3);
    // Five points, one of them removed, give a total of 5 and a valid count of 4. Class 2 is given
    // three times but counts 2, because the removed point is left out of the class counters too.
    tree.build({inputAt(1, 2), inputAt(2, 0x45), inputAt(3, 2 | DenseTree::kRemovedBit),
                inputAt(700, 63), inputAt(900, 2)},
               true);
    ASSERT_GT(tree.pointCount[0], 0u);  // coarse points exist but do not count
    const auto cloud = testing::cloudWith(pointsTile(tree));
    cloud->updateStatistics(ProgressCallback());
    EXPECT_EQ(cloud->totalCount(), 5u);
    EXPECT_EQ(cloud->pointCount(), 4u);
    EXPECT_EQ(cloud->classCounts()[2], 2u);
    EXPECT_EQ(cloud->classCounts()[5], 1u);  // 0x45: bit 6 has no meaning of its own
    EXPECT_EQ(cloud->classCounts()[63], 1u);
    // Classes end at 63, so the upper counters stay zero; 0x45 taken whole would be class 69.
    for (int c = 64; c < kDenseClassCounters; ++c) {
        EXPECT_EQ(cloud->classCounts()[static_cast<std::size_t>(c)], 0u);
    }
    // A single-level tile counts its root.
    DensePoints flat;
    flat.init({0, 0, 0, 10, 10, 10}, 1.0);
    flat.build({inputAt(1, 3), inputAt(2, 3)}, true);
    const auto small = testing::cloudWith(pointsTile(flat));
    small->updateStatistics(ProgressCallback());
    EXPECT_EQ(small->pointCount(), 2u);
    EXPECT_EQ(small->classCounts()[3], 2u);
}

TEST(DenseCloud, AFailedRecountKeepsTheCounters) {
    const auto cloud = testing::cloudWith(pointsTile(testing::samplePoints(500, 1, 0.001)));
    cloud->updateStatistics(ProgressCallback());
    const std::uint64_t before = cloud->pointCount();
    ASSERT_EQ(before, 500u);
    // Without its octree the tile has only its path to read from, and that file does not exist, so
    // the recount fails.
    cloud->firstTile()->points.reset();
    cloud->firstTile()->path = "/nonexistent/dense_cloud.oc3";
    EXPECT_THROW(cloud->updateStatistics(ProgressCallback()), std::runtime_error);
    // A failed recount must not leave zeros or partial sums behind.
    EXPECT_EQ(cloud->pointCount(), before);
    EXPECT_EQ(cloud->saveWorkload(), 1u);  // its file cannot be examined
    // A cloud without tiles is an error for the recount, not a count of zero.
    const auto none = std::make_shared<DenseCloud>();
    EXPECT_THROW(none->updateStatistics(ProgressCallback()), std::runtime_error);
}

TEST(DenseCloud, SelectionAndModificationNotifyUnlessBlocked) {
    Listener listener;
    const auto cloud = std::make_shared<DenseCloud>();
    cloud->setSelection(nullptr);
    cloud->clearSelection();
    EXPECT_EQ(listener.selection, 2);  // also when nothing changed
    cloud->notifyModified();
    EXPECT_EQ(listener.modified, 1);
    // The return value is the previous state: false here, true at the closing call.
    EXPECT_FALSE(cloud->blockNotifications(true));
    EXPECT_TRUE(cloud->areNotificationsBlocked());
    cloud->notifyModified();
    cloud->clearSelection();
    EXPECT_EQ(listener.modified, 1);
    EXPECT_EQ(listener.selection, 2);
    EXPECT_TRUE(cloud->blockNotifications(false));
}

TEST(DenseCloud, ATileWithoutAFileCountsAsModification) {
    const auto cloud = std::make_shared<DenseCloud>("/x/dense_cloud.zip");
    EXPECT_FALSE(cloud->isModified());
    cloud->addTile(pointsTile(testing::samplePoints(10, 1, 0.01)));
    EXPECT_TRUE(cloud->isModified());
    // Each point stored in memory weighs ten units on top of the base unit.
    EXPECT_EQ(cloud->saveWorkload(), 1u + cloud->firstTile()->points->points.size() * 10);
    // The only tile has no file, so all of the data counts as modified.
    EXPECT_EQ(cloud->modifiedDataSize(), cloud->dataSize());
}

TEST(DenseCloud, AFrameLoadsItsStoredCloudOnFirstAccess) {
    ScratchDirectory dir;
    const auto built = testing::cloudWith(pointsTile(testing::samplePoints(300, 1, 0.01, 2)));
    built->updateStatistics(ProgressCallback());
    ASSERT_TRUE(built->save(dir / "dense_cloud.zip"));
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const auto stored = std::make_shared<DenseCloud>(dir / "dense_cloud.zip");
    frame->setDenseCloud(stored);
    // Attaching the cloud to the frame reads nothing yet.
    EXPECT_FALSE(stored->isLoaded());
    // The getter loads the attached object in place, so the pointer stays the same while its state
    // changes.
    const std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
    ASSERT_EQ(cloud, stored);
    EXPECT_TRUE(cloud->isLoaded());
    EXPECT_EQ(cloud->pointCount(), 300u);
    EXPECT_EQ(cloud->chunk(), chunk);

    const auto missing = std::make_shared<DenseCloud>(dir / "gone/dense_cloud.zip");
    const auto other = chunk->addFrame();
    other->setDenseCloud(missing);
    try {
        (void)other->denseCloud();
        ADD_FAILURE() << "no error";
    } catch (const disk_io_error& e) {
        // The slash binds tighter than the plus, so the full path is joined first and then
        // appended to the message.
        EXPECT_EQ(std::string(e.what()), "Can't read project: " + dir / "gone/dense_cloud.zip");
    }
    EXPECT_FALSE(missing->isLoaded());
}

TEST(DenseCloud, RegistrationAddsTheDenseCloudMakerAndKeepsTheOthers) {
    // Held by value, because the calls below replace the factory that componentFactory() refers
    // to.
    const ComponentFactory saved = componentFactory();
    ComponentFactory factory;
    factory.fromPath[Frame::kMasks] = [](const std::string&) {
        return std::shared_ptr<FrameComponent>();
    };
    setComponentFactory(factory);
    registerDenseCloudComponent();
    const ComponentFactory& now = componentFactory();
    EXPECT_NE(now.fromPath[Frame::kMasks], nullptr);
    ASSERT_NE(now.fromPath[Frame::kDenseCloud], nullptr);
    const auto component = now.fromPath[Frame::kDenseCloud]("/p/dense_cloud.zip");
    const auto cloud = std::dynamic_pointer_cast<DenseCloud>(component);
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->archivePath(), "/p/dense_cloud.zip");
    EXPECT_FALSE(cloud->isLoaded());
    setComponentFactory(saved);
}

}  // namespace dense_cloud_test
}  // namespace orb
