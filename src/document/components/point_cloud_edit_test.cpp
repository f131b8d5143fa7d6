/*
 * Checks point and track removal on small clouds whose flags and track ids are written out row by
 * row. The PointCloudEdit tests go through the cloud's own methods and its undo and redo stacks,
 * while the PointCloudCmd tests drive a command directly. Some tests change flags straight in the
 * installed points holder, which leaves recorded commands applicable as long as holder and size
 * stay the same. Results are read back as flags or track ids in storage order.
 */
#include "document/components/point_cloud_edit.h"

#include <gtest/gtest.h>

#include "document/components/testing/point_cloud_test_support.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace point_cloud_edit_test {

using namespace point_cloud_test;

// A row combines these two: kS without kV is an invalid point that still carries its selection
// mark.
constexpr std::uint32_t kV = PointCloud::Point::kValid;
constexpr std::uint32_t kS = PointCloud::Point::kSelected;

std::vector<std::uint32_t> flags(const PointCloud& c) {
    std::vector<std::uint32_t> out;
    for (const auto& p : c.points()->elements) {
        out.push_back(p.flags);
    }
    return out;
}

// Tracks 0..3, a point per track, projections of every track in cameras 1 and 2.
std::shared_ptr<PointCloud> cloud(const std::vector<P>& list) {
    auto c = std::make_shared<PointCloud>();
    c->setTracks(tracks(4));
    c->setPoints(points(list));
    c->setProjections(1, projections({0, 1, 2, 3}), 0);
    // Camera 2 sees only tracks 1 and 3, so dropping a track affects the two cameras differently.
    c->setProjections(2, projections({1, 3}), 0);
    // Comes last, so that isModified() in a test reports the edit and not this setup.
    c->setModified(false);
    return c;
}

TEST(PointCloudEdit, RemoveUndoRedo) {
    auto c = cloud({{0, 0, 0, 1, kV | kS, 0},
                    {0, 0, 0, 1, kV, 1},
                    {0, 0, 0, 1, kV | kS, 2},
                    {0, 0, 0, 1, kS, 3}});
    c->updateSelection();
    c->removeSelectedPoints();
    // Points 0 and 2 lose kV but keep kS. Point 3 was invalid from the start, is not recorded, and
    // therefore stays kS through the undo below as well.
    EXPECT_EQ(flags(*c), (std::vector<std::uint32_t>{kS, kV, kS, kS}));
    EXPECT_TRUE(c->isModified());
    EXPECT_EQ(c->validPointCount(), 1);
    EXPECT_EQ(c->selectedCount(), 0);
    EXPECT_TRUE(c->canUndo());
    ASSERT_TRUE(c->undo());
    EXPECT_EQ(flags(*c), (std::vector<std::uint32_t>{kV | kS, kV, kV | kS, kS}));
    EXPECT_EQ(c->selectedCount(), 2);  // the selection came back with the points
    EXPECT_FALSE(c->undo());           // empty stack
    EXPECT_TRUE(c->canRedo());
    ASSERT_TRUE(c->redo());
    EXPECT_EQ(flags(*c), (std::vector<std::uint32_t>{kS, kV, kS, kS}));
    ASSERT_TRUE(c->undo());
    // A new edit drops the redo history.
    c->points()->elements[1].flags |= kS;
    // At this point the undone command waits on the redo stack; the successful new removal clears
    // it.
    c->removeSelectedPoints();
    EXPECT_FALSE(c->canRedo());
    EXPECT_FALSE(c->redo());
}

TEST(PointCloudEdit, CropWithNothingSelectedChangesNothing) {
    auto c = cloud({{0, 0, 0, 1, kV, 0}, {0, 0, 0, 1, kV, 1}});
    // The crop returns before a command is made, hence no undo step and no modified mark.
    c->cropSelectedPoints();
    EXPECT_EQ(flags(*c), (std::vector<std::uint32_t>{kV, kV}));
    EXPECT_FALSE(c->canUndo());
    EXPECT_FALSE(c->isModified());
}

TEST(PointCloudEdit, CropKeepsPointsAtInfinityUnlessOneIsSelected) {
    auto c = cloud({{0, 0, 0, 1, kV | kS, 0}, {0, 0, 1, 0, kV, 1}, {0, 0, 0, 1, kV, 2}});
    c->cropSelectedPoints();
    // The selection is finite, so the point at infinity survives and only point 2 goes. In the
    // second cloud the selected point is itself at infinity, so the unselected one at index 1 goes
    // too.
    EXPECT_EQ(flags(*c), (std::vector<std::uint32_t>{kV | kS, kV, 0}));
    auto d = cloud({{0, 0, 1, 0, kV | kS, 0}, {0, 0, 1, 0, kV, 1}, {0, 0, 0, 1, kV, 2}});
    d->cropSelectedPoints();
    EXPECT_EQ(flags(*d), (std::vector<std::uint32_t>{kV | kS, 0, 0}));
}

TEST(PointCloudEdit, CommandsStopApplyingWhenThePointsAreReplaced) {
    auto c = cloud({{0, 0, 0, 1, kV, 3}, {0, 0, 0, 1, kV | kS, 1}, {0, 0, 0, 1, kV, 0}});
    c->removeSelectedPoints();
    // Sorting installs a reordered holder of the same size: the recorded index 1 would now
    // name another point.
    c->sortByTrack();
    // There are still 3 points, so it is the exchanged holder, not the size, that makes the
    // command refuse.
    EXPECT_FALSE(c->canUndo());
    EXPECT_FALSE(c->undo());
    // The failed undo moved the command to the redo stack, where it is refused for the same
    // reason.
    EXPECT_FALSE(c->canRedo());
    EXPECT_EQ(flags(*c), (std::vector<std::uint32_t>{kV, kS, kV}));  // sorted ids 0, 1, 3
}

// Which points a removal records, straight from the command: valid points only; the selection
// (crop: the rest); a point at infinity only when the selection holds a valid one.
TEST(PointCloudCmd, RecordsTheSelectionOrItsComplement) {
    struct Case {
        const char* name;
        std::vector<P> points;
        bool crop;
        std::vector<std::uint32_t> indices;
    };
    // Index 3 is selected but invalid, so it turns up in none of the expected lists.
    const std::vector<P> mixed = {{0, 0, 0, 1, kV | kS, 0},
                                  {0, 0, 0, 1, kV, 1},
                                  {0, 0, 1, 0, kV, 2},
                                  {0, 0, 0, 1, kS, 3},
                                  {0, 0, 0, 1, kV | kS, 0}};
    std::vector<P> infinitySelected = mixed;
    infinitySelected[2].flags = kV | kS;
    std::vector<P> infinityBoth = mixed;
    // Selects one point at infinity and leaves the one at index 2 unselected, the combination in
    // which a crop takes index 2.
    infinityBoth[0] = {0, 0, 1, 0, kV | kS, 0};
    const Case kCases[] = {
        {"remove", mixed, false, {0, 4}},
        {"crop keeps the unselected point at infinity", mixed, true, {1}},
        {"remove takes a selected point at infinity", infinitySelected, false, {0, 2, 4}},
        {"crop with a point at infinity selected", infinitySelected, true, {1}},
        {"crop takes infinity once the selection holds one", infinityBoth, true, {1, 2}},
        {"nothing selected", {{0, 0, 0, 1, kV, 0}, {0, 0, 1, 0, kV, 1}}, false, {}},
        {"invalid selected point", {{0, 0, 0, 1, kS, 0}}, false, {}},
    };
    for (const Case& c : kCases) {
        // Held for the whole iteration, since the command keeps only a plain pointer to its owner.
        auto owner = cloud(c.points);
        PointCloudCmd command(owner.get());
        command.apply(c.crop);
        EXPECT_EQ(command.indices(), c.indices) << c.name;
        EXPECT_EQ(command.pointCount(), c.points.size()) << c.name;
    }
}

TEST(PointCloudCmd, FlipsOnlyTheValidFlagWhileThePointCountHolds) {
    auto c = cloud({{0, 0, 0, 1, kV | kS, 0},
                    {0, 0, 0, 1, kV, 1},
                    {0, 0, 1, 0, kV, 2},
                    {0, 0, 0, 1, kS, 3},
                    {0, 0, 0, 1, kV | kS, 0}});
    PointCloudCmd command(c.get());
    command.apply(false);
    ASSERT_TRUE(command.redo());
    EXPECT_EQ(flags(*c), (std::vector<std::uint32_t>{kS, kV, kV, kS, kS}));
    ASSERT_TRUE(command.undo());
    EXPECT_EQ(flags(*c), (std::vector<std::uint32_t>{kV | kS, kV, kV, kS, kV | kS}));
    // One more point in the same holder: the recorded indices no longer describe it.
    c->points()->elements.push_back(c->points()->elements[1]);
    // The holder is the same object but now has 6 points against the 5 recorded, so here the size
    // check alone refuses.
    EXPECT_FALSE(command.canRedo());
    EXPECT_FALSE(command.canUndo());
    EXPECT_FALSE(command.redo());
    EXPECT_FALSE(command.undo());
    EXPECT_EQ(flags(*c), (std::vector<std::uint32_t>{kV | kS, kV, kV, kS, kV | kS, kV}));
}

TEST(PointCloudEdit, RemovingTracksRenumbersAndEndsUndo) {
    auto c = cloud({{0, 0, 0, 1, kV, 0},
                    {0, 0, 0, 1, kV | kS, 1},
                    {0, 0, 0, 1, kS, 2},
                    {0, 0, 0, 1, kV, 3},
                    {0, 0, 0, 1, kV, 9}});
    // Together with point 1 this makes two recorded indices, 1 and 3.
    c->points()->elements[3].flags |= kS;
    c->removeSelectedPoints();
    // Overwrites the kS left by the removal. The undo then gives point 3 only kV, and the redo
    // takes it down to 0, so it no longer counts as selected or valid.
    c->points()->elements[3].flags = kV;
    ASSERT_TRUE(c->undo());
    ASSERT_TRUE(c->redo());
    // Point 1 is now the only valid selected one, so track 1 alone goes and tracks 2 and 3 become
    // 1 and 2. Camera 2, which held 1 and 3, is left with the single id 2.
    c->points()->elements[1].flags = kV | kS;
    testing::LogCapture log;
    c->removeSelectedTracks();
    EXPECT_EQ(log.out(), "removed 1 tracks\n");
    EXPECT_EQ(c->trackCount(), 3u);
    EXPECT_EQ(ids(*c->points()), (std::vector<std::uint32_t>{0, 1, 2}));  // id 9 dropped too
    EXPECT_EQ(ids(*c->projections(1, 0)), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(ids(*c->projections(2, 0)), (std::vector<std::uint32_t>{2}));
    // The command is still on the undo stack, but the points holder it was recorded on has been
    // replaced.
    EXPECT_FALSE(c->canUndo());
    EXPECT_FALSE(c->undo());
    EXPECT_TRUE(c->isModified());
}

TEST(PointCloudEdit, RemovingTracksOfInvalidSelectionDoesNothing) {
    auto c = cloud({{0, 0, 0, 1, kS, 0}, {0, 0, 0, 1, kV, 1}});
    testing::LogCapture log;
    // The selected point is invalid, so no track is marked and the method returns before logging
    // or installing anything.
    c->removeSelectedTracks();
    EXPECT_EQ(log.out(), "");
    EXPECT_EQ(c->trackCount(), 4u);
    EXPECT_FALSE(c->isModified());
}

TEST(PointCloudEdit, CroppingTracksOfEverythingLeavesAnEmptyCloud) {
    auto c =
        cloud({{0, 0, 0, 1, kV, 0}, {0, 0, 0, 1, kV, 1}, {0, 0, 0, 1, kV, 2}, {0, 0, 0, 1, kV, 3}});
    testing::LogCapture log;
    // With nothing selected each valid point counts as outside the selection, so all 4 tracks go;
    // cropSelectedPoints() in the same situation changes nothing.
    c->cropSelectedTracks();
    EXPECT_EQ(log.out(), "removed 4 tracks\n");
    EXPECT_EQ(c->trackCount(), 0u);
    EXPECT_TRUE(c->points()->elements.empty());
    // The emptied sets are removed along with their keys, not left behind as empty entries.
    EXPECT_TRUE(c->projectionKeys().empty());
}

TEST(PointCloudEdit, RemoveUnusedTracksKeepsTracksWithAValidPoint) {
    auto c =
        cloud({{0, 0, 0, 1, kV, 0}, {0, 0, 0, 1, 0, 1}, {0, 0, 0, 1, kV, 3}, {0, 0, 0, 1, 0, 3}});
    // Track 1 has only an invalid point and track 2 none, so 0 and 3 remain and become 0 and 1.
    c->removeUnusedTracks();
    EXPECT_EQ(c->trackCount(), 2u);
    EXPECT_EQ(c->tracks()->elements[1].color[0], 3);
    // The last point is invalid but stays, because another point of old track 3 is valid; both now
    // carry id 1.
    EXPECT_EQ(ids(*c->points()), (std::vector<std::uint32_t>{0, 1, 1}));
    EXPECT_EQ(ids(*c->projections(1, 0)), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(ids(*c->projections(2, 0)), (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(c->isModified());
}

}  // namespace point_cloud_edit_test

}  // namespace orb
