/*
 * Checks point edits on small sample clouds, both through DenseCloud's edit methods with their
 * undo and redo and on DenseCloudCmd records run directly. Most tests take a snapshot of every
 * node's points and of the counters, make an edit, then compare the new state with the snapshot or
 * with counts worked out beforehand. The helpers at the top build the clouds, count valid
 * deepest-level points independently of the kept counters, and supply progress callbacks that
 * throw or count. Expected values have to be taken before the edit runs, because an edit changes
 * the cloud in place.
 */
#include "dense/storage/dense_cloud_cmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <stdexcept>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_cloud_selection.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"
#include "dense/storage/testing/dense_test_support.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace dense_cloud_cmd_test {

using testing::readAllNodes;
using testing::sameNodes;
using testing::thrownMessage;
using Counts = std::array<std::uint64_t, kDenseClassCounters>;

// Throws at the n-th progress report: an edit stopped part way, after some nodes were written.
class FailingProgress : public ProgressCallback {
  public:
    // The count starts at 1: the value 1 stops at the first report and 4 lets three reports
    // through. Only the exact match throws, so each stopped edit needs an object of its own.
    explicit FailingProgress(int failAt) : failAt_(failAt) {}
    void setProgress(double) const override {
        if (++calls_ == failAt_) {
            throw std::runtime_error("stopped");
        }
    }

  private:
    int failAt_;
    // Mutable because setProgress is const in the interface, yet has to advance the count.
    mutable int calls_ = 0;
};

// 3000 points of classes 0-6 over [0, 4]^3 in three levels (many nodes), counted.
std::shared_ptr<DenseCloud> memoryCloud() {
    auto cloud = testing::cloudWith(testing::pointsTile(testing::samplePoints(3000, 4, 0.004, 21)));
    cloud->updateStatistics(ProgressCallback());
    return cloud;
}

// The same cloud saved into a folder and loaded back: edits go to the node file's working copy.
std::shared_ptr<DenseCloud> storedCloud(const ScratchDirectory& dir) {
    // Failures throw instead of using ASSERT macros, which can only be used in functions that
    // return void. An exception also ends the calling test before it works on a cloud that did not
    // load.
    if (!memoryCloud()->save(dir / "dense_cloud.zip")) {
        throw std::runtime_error("not saved");
    }
    auto cloud = std::make_shared<DenseCloud>(dir / "dense_cloud.zip");
    if (!cloud->load()) {
        throw std::runtime_error("not loaded");
    }
    return cloud;
}

// The deepest-level points of a cloud.
std::vector<std::pair<DenseTree::NodeCursor, DenseTree::Point>> leafPoints(
    const std::shared_ptr<DenseCloud>& cloud) {
    std::vector<std::pair<DenseTree::NodeCursor, DenseTree::Point>> out;
    // The depth calculation takes nodes[0] as the root, so it depends on readAllNodes listing the
    // root first.
    const auto nodes = readAllNodes(cloud);
    int maxDepth = 0;
    std::vector<int> depths;
    for (const auto& n : nodes) {
        // Depth from the cube's side against the root's.
        const double ratio = nodes[0].cursor.maximum[0] - nodes[0].cursor.minimum[0];
        const double side = n.cursor.maximum[0] - n.cursor.minimum[0];
        // Each level halves the side, so the base-2 logarithm of root side over node side is the
        // depth: 4.096 / 1.024 = 4 gives depth 2. Rounding absorbs small floating-point errors in
        // the cube bounds.
        depths.push_back(static_cast<int>(std::lround(std::log2(ratio / side))));
        maxDepth = std::max(maxDepth, depths.back());
    }
    // This takes a second pass because the greatest depth is known only once every node has been
    // measured. Nodes that end at a shallower level are left out.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (depths[i] == maxDepth) {
            for (const auto& p : nodes[i].points) {
                out.emplace_back(nodes[i].cursor, p);
            }
        }
    }
    return out;
}

// Valid deepest-level points matching a predicate on (position z, class).
std::uint64_t countValid(const std::shared_ptr<DenseCloud>& cloud,
                         const std::function<bool(double, int)>& match) {
    std::uint64_t n = 0;
    // Only the deepest level is counted, as in the cloud's own statistics, so the result can be
    // compared directly with pointCount and classCounts.
    for (const auto& [cursor, p] : leafPoints(cloud)) {
        if (!p.isRemoved() && match(DenseTree::pointPosition(cursor, p).z, p.pointClass())) {
            ++n;
        }
    }
    return n;
}

// The kept counters equal a fresh recount.
void expectCountersInStep(const std::shared_ptr<DenseCloud>& cloud) {
    // Both values are copied first because updateStatistics replaces the counters. Afterwards the
    // cloud holds the recounted values, so checks on the kept counters belong before a call to
    // this helper.
    const std::uint64_t valid = cloud->pointCount();
    const Counts classes = cloud->classCounts();
    cloud->updateStatistics(ProgressCallback());
    EXPECT_EQ(valid, cloud->pointCount());
    EXPECT_EQ(classes, cloud->classCounts());
}

// The lower half in z of the root cube (children 0-3), wholly selected.
std::shared_ptr<DenseCloudSelection> lowerHalf() {
    auto s = std::make_shared<DenseCloudSelection>();
    // The low four bits of the first byte name children 0 to 3, and each of them follows with a
    // byte of its own. A zero byte has no children listed and stands for a wholly selected node,
    // as the one-byte tree {0} does for the whole cube.
    s->tree = {0x0F, 0, 0, 0, 0};
    return s;
}
// Equals 2.048. The predicates use z < kMidZ for selected points and z >= kMidZ for the rest, so
// each point falls on exactly one side.
const double kMidZ = 4.096 / 2;  // the root cube's middle plane

// One row of the edit table. Both expectation functions run on the untouched cloud and predict the
// state after `edit`, so they must not rely on anything the edit does.
struct EditCase {
    const char* name;
    std::function<void(DenseCloud&)> edit;
    // From the cloud before the edit: the valid count and one class count expected after it.
    std::function<std::uint64_t(const std::shared_ptr<DenseCloud>&)> expectedValid;
    int watchedClass;
    std::function<std::uint64_t(const std::shared_ptr<DenseCloud>&)> expectedWatched;
};

const ProgressCallback kQuiet;

// The lambdas capture the small predicates by value, since the returned cases outlive this
// function's locals. The rows assume that the test has attached lowerHalf() as the selection.
std::vector<EditCase> editCases() {
    const auto all = [](double, int) { return true; };
    const auto ofClass = [](int c) { return [c](double, int k) { return k == c; }; };
    const auto low = [](double z, int) { return z < kMidZ; };
    return {
        {"remove all", [](DenseCloud& c) { c.removePoints({}, kQuiet); },
         [](const auto&) { return 0; }, 1, [](const auto&) { return 0; }},
        {"remove classes 1 and 2",
         [](DenseCloud& c) {
             // 64 and -1 lie outside 0..63 and match no point, so the result must be the same as
             // for {1, 2} alone.
             c.removePoints({1, 2, 64, -1}, kQuiet);
         },
         [=](const auto& c) {
             // A point has one class, so the two subtracted groups cannot overlap and no point is
             // taken off twice.
             return countValid(c, all) - countValid(c, ofClass(1)) - countValid(c, ofClass(2));
         },
         2, [](const auto&) { return 0; }},
        {"assign class 3 to 9", [](DenseCloud& c) { c.assignClass({3}, 9, kQuiet); },
         [=](const auto& c) { return countValid(c, all); }, 9,
         [=](const auto& c) { return countValid(c, ofClass(3)) + countValid(c, ofClass(9)); }},
        {"assign everything 63", [](DenseCloud& c) { c.assignClass({}, 63, kQuiet); },
         [=](const auto& c) { return countValid(c, all); }, 63,
         [=](const auto& c) { return countValid(c, all); }},
        {"remove selected", [](DenseCloud& c) { c.removeSelectedPoints({}, kQuiet); },
         [=](const auto& c) { return countValid(c, all) - countValid(c, low); }, 0,
         [=](const auto& c) {
             // Class 0 is watched: its points below the middle plane go, and those on or above it
             // must still be counted.
             return countValid(c, [](double z, int k) { return k == 0 && z >= kMidZ; });
         }},
        {"crop", [](DenseCloud& c) { c.cropSelectedPoints({}, kQuiet); },
         [=](const auto& c) { return countValid(c, low); }, 0,
         [=](const auto& c) {
             // The mirror image of the previous case: a crop keeps the selected half, so the class
             // 0 points below the plane are the ones left.
             return countValid(c, [](double z, int k) { return k == 0 && z < kMidZ; });
         }},
        {"assign class 0 of the selection to 5",
         [](DenseCloud& c) { c.assignClassToSelection({0}, 5, kQuiet); },
         [=](const auto& c) { return countValid(c, all); }, 5,
         [=](const auto& c) {
             // Points that already had class 5 anywhere in the cloud stay in the count, and the
             // class 0 points of the lower half join them. Class 0 points of the upper half keep
             // their class.
             return countValid(c, ofClass(5)) +
                    countValid(c, [](double z, int k) { return k == 0 && z < kMidZ; });
         }},
        {"restore class 4 after removing all", [](DenseCloud& c) { c.restorePoints({4}, kQuiet); },
         [=](const auto& c) { return countValid(c, ofClass(4)); }, 4,
         [=](const auto& c) { return countValid(c, ofClass(4)); }},
    };
}

TEST(DenseCloudEdit, EachEditCountsRightAndUndoRestoresEveryByte) {
    for (const auto& c : editCases()) {
        SCOPED_TRACE(c.name);
        auto cloud = memoryCloud();
        cloud->setSelection(lowerHalf());
        std::uint64_t expectedValid = c.expectedValid(cloud);
        std::uint64_t expectedWatched = c.expectedWatched(cloud);
        // The restore case needs removed points to work on. It is recognised by the start of its
        // name, so renaming that row would skip this step. The removal has to follow the expected
        // counts, which are taken while the points are still valid.
        if (std::string(c.name).rfind("restore", 0) == 0) {
            cloud->removePoints({}, kQuiet);
        }
        // Taken after the preparatory removal, so for the restore case the single undo below must
        // lead back to the cloud with everything removed, not to the original one.
        const auto before = readAllNodes(cloud);
        const Counts countsBefore = cloud->classCounts();
        const std::uint64_t validBefore = cloud->pointCount();

        c.edit(*cloud);
        EXPECT_EQ(cloud->pointCount(), expectedValid);
        EXPECT_EQ(cloud->classCounts()[static_cast<std::size_t>(c.watchedClass)], expectedWatched);
        expectCountersInStep(cloud);
        const auto after = readAllNodes(cloud);
        // Shows that the edit really changed something; otherwise the undo comparison below would
        // pass without testing anything.
        EXPECT_FALSE(sameNodes(before, after));

        cloud->undo(kQuiet);
        EXPECT_TRUE(sameNodes(before, readAllNodes(cloud)));
        EXPECT_EQ(cloud->pointCount(), validBefore);
        EXPECT_EQ(cloud->classCounts(), countsBefore);
        expectCountersInStep(cloud);

        cloud->redo(kQuiet);
        EXPECT_TRUE(sameNodes(after, readAllNodes(cloud)));
        EXPECT_EQ(cloud->pointCount(), expectedValid);
    }
}

TEST(DenseCloudEdit, UndoAndRedoWalkTheHistoryInOrder) {
    auto cloud = memoryCloud();
    EXPECT_FALSE(cloud->canUndo());
    EXPECT_FALSE(cloud->canRedo());
    EXPECT_EQ(thrownMessage([&] { cloud->undo(kQuiet); }), "Empty undo buffer");
    EXPECT_EQ(thrownMessage([&] { cloud->redo(kQuiet); }), "Empty redo buffer");

    const auto s0 = readAllNodes(cloud);
    // An empty class set means every class, so all points become class 7 and the next edit, which
    // removes class 7, leaves no valid point.
    cloud->assignClass({}, 7, kQuiet);
    const auto s1 = readAllNodes(cloud);
    cloud->removePoints({7}, kQuiet);
    EXPECT_EQ(cloud->pointCount(), 0u);
    cloud->undo(kQuiet);
    EXPECT_TRUE(sameNodes(s1, readAllNodes(cloud)));
    cloud->undo(kQuiet);
    EXPECT_TRUE(sameNodes(s0, readAllNodes(cloud)));
    EXPECT_FALSE(cloud->canUndo());
    EXPECT_TRUE(cloud->canRedo());

    cloud->redo(kQuiet);  // the older edit first
    EXPECT_TRUE(sameNodes(s1, readAllNodes(cloud)));
    // Stepping back and then forward twice checks that an undone record can be redone again and
    // that the removal still follows the assignment.
    cloud->undo(kQuiet);
    cloud->redo(kQuiet);
    cloud->redo(kQuiet);
    EXPECT_EQ(cloud->pointCount(), 0u);
    EXPECT_FALSE(cloud->canRedo());

    cloud->undo(kQuiet);
    // Class 50 occurs nowhere and no point is removed at this stage, yet the edit still takes a
    // place in the history. That is why two undos are needed below: one for this record and one
    // for the assignment.
    cloud->restorePoints({50}, kQuiet);  // qualifies nothing, still recorded; drops the redo
    EXPECT_TRUE(cloud->canUndo());
    EXPECT_FALSE(cloud->canRedo());
    EXPECT_TRUE(cloud->isModified());
    cloud->undo(kQuiet);
    cloud->undo(kQuiet);
    EXPECT_TRUE(sameNodes(s0, readAllNodes(cloud)));
    expectCountersInStep(cloud);
}

// An edit stopped after some nodes were written leaves every byte, counter and the history as
// they were, for a cloud in memory and one whose node file is edited through its working copy.
TEST(DenseCloudEdit, EditStoppedPartWayChangesNothing) {
    // Declared outside the loop so that the folder outlives the stored cloud, which is destroyed
    // at the end of its iteration.
    ScratchDirectory dir;
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored" : "in memory");
        auto cloud = stored ? storedCloud(dir) : memoryCloud();
        if (stored) {
            // Counts the loaded cloud afresh, so the baseline counters below come from the points
            // themselves.
            cloud->updateStatistics(kQuiet);
        }
        cloud->setSelection(lowerHalf());
        const auto before = readAllNodes(cloud);
        const Counts counts = cloud->classCounts();
        const std::uint64_t valid = cloud->pointCount();
        const std::vector<std::function<void(const ProgressCallback&)>> edits = {
            [&](const auto& p) { cloud->removePoints({}, p); },
            [&](const auto& p) { cloud->assignClass({}, 12, p); },
            [&](const auto& p) { cloud->cropSelectedPoints({}, p); },
        };
        // The edits run in turn on the same cloud against one baseline. This works only because
        // each stopped edit must leave the cloud exactly as it found it, including the selection
        // the crop needs.
        for (const auto& edit : edits) {
            // The message "stopped" also proves that the edit got as far as its fourth report
            // instead of finishing earlier.
            EXPECT_EQ(thrownMessage([&] { edit(FailingProgress(4)); }), "stopped");
            EXPECT_TRUE(sameNodes(before, readAllNodes(cloud)));
            EXPECT_EQ(cloud->classCounts(), counts);
            EXPECT_EQ(cloud->pointCount(), valid);
            EXPECT_FALSE(cloud->canUndo());
            EXPECT_TRUE(cloud->hasSelection());
        }
    }
}

TEST(DenseCloudEdit, UndoStoppedPartWayKeepsTheEditAndCanBeRetried) {
    auto cloud = memoryCloud();
    const auto before = readAllNodes(cloud);
    cloud->removePoints({}, kQuiet);
    const auto after = readAllNodes(cloud);
    EXPECT_EQ(thrownMessage([&] { cloud->undo(FailingProgress(5)); }), "stopped");
    EXPECT_TRUE(sameNodes(after, readAllNodes(cloud)));
    EXPECT_EQ(cloud->pointCount(), 0u);
    // The record must stay on the undo side with its runs intact. If it had moved to the redo side
    // or lost its runs, the second undo could not bring the old bytes back.
    EXPECT_TRUE(cloud->canUndo());
    EXPECT_FALSE(cloud->canRedo());
    cloud->undo(kQuiet);
    EXPECT_TRUE(sameNodes(before, readAllNodes(cloud)));
    expectCountersInStep(cloud);
}

TEST(DenseCloudEdit, DamagedRunListStopsTheUndoAndChangesNothing) {
    auto cloud = memoryCloud();
    // The record is applied directly and not through the cloud, so it never enters the history and
    // its run list can be altered between apply and revert.
    DenseCloudCmd record(cloud.get());
    record.setRemovePoints({});
    record.apply(kQuiet);
    const auto after = readAllNodes(cloud);
    ASSERT_GT(record.runs().size(), 2u);
    auto& last = record.runsForTesting().back();
    // For example, a run of 5 points from index 10 in a node of 15 covers 10 to 14; moved on by
    // its own length it would start at 15, where the node has no point.
    last.first = last.first + last.count;  // reaches one past the node's points
    EXPECT_EQ(thrownMessage([&] { record.revert(kQuiet); }), "Invalid index");
    EXPECT_TRUE(sameNodes(after, readAllNodes(cloud)));
    EXPECT_EQ(cloud->pointCount(), 0u);
    EXPECT_FALSE(record.runs().empty());
}

TEST(DenseCloudEdit, TargetClassOutsideTheClassFieldIsRefused) {
    auto cloud = memoryCloud();
    const auto before = readAllNodes(cloud);
    // With a selection attached, the target class is the only possible reason for
    // assignClassToSelection to refuse.
    cloud->setSelection(lowerHalf());
    // 64 is the first value that needs bit 6, 128 is the removed flag itself, and -1 checks the
    // lower bound.
    for (const int target : {64, 128, -1}) {
        EXPECT_EQ(thrownMessage([&] { cloud->assignClass({}, target, kQuiet); }),
                  "Invalid point class");
        EXPECT_EQ(thrownMessage([&] { cloud->assignClassToSelection({}, target, kQuiet); }),
                  "Invalid point class");
    }
    EXPECT_FALSE(cloud->canUndo());
    EXPECT_TRUE(sameNodes(before, readAllNodes(cloud)));
    cloud->assignClass({}, 63, kQuiet);  // the largest class the field holds
    EXPECT_EQ(cloud->classCounts()[63], cloud->pointCount());
}

TEST(DenseCloudEdit, SelectionEditsNeedASelectionAndUndoReattachesIt) {
    auto cloud = memoryCloud();
    EXPECT_THROW(cloud->removeSelectedPoints({}, kQuiet), null_dense_cloud_selection);
    EXPECT_THROW(cloud->assignClassToSelection({}, 2, kQuiet), null_dense_cloud_selection);
    EXPECT_FALSE(cloud->canUndo());

    // Cropping to a selection of everything removes nothing, and clears the selection.
    auto everything = std::make_shared<DenseCloudSelection>();
    everything->tree = {0};
    cloud->setSelection(everything);
    const std::uint64_t valid = cloud->pointCount();
    cloud->cropSelectedPoints({}, kQuiet);
    EXPECT_EQ(cloud->pointCount(), valid);
    EXPECT_FALSE(cloud->hasSelection());
    cloud->undo(kQuiet);
    EXPECT_EQ(cloud->selection(), everything);

    // Redo works on the record's selection whatever the cloud holds by then.
    const auto selection = lowerHalf();
    cloud->setSelection(selection);
    cloud->removeSelectedPoints({}, kQuiet);
    const std::uint64_t left = cloud->pointCount();
    cloud->undo(kQuiet);
    EXPECT_EQ(cloud->selection(), selection);
    // A different selection is attached on purpose. If redo used this one, which covers
    // everything, no valid point would be left and the count would differ from `left`.
    cloud->setSelection(everything);
    cloud->redo(kQuiet);
    EXPECT_EQ(cloud->pointCount(), left);
    EXPECT_FALSE(cloud->hasSelection());
}

TEST(DenseCloudEdit, ClassFilterIgnoresValuesOutsideTheByte) {
    // Setting up a record and building its filter need no cloud, so a null one is enough here;
    // only apply at the end requires it.
    DenseCloudCmd record(nullptr);
    record.setRemovePoints({});
    EXPECT_TRUE(record.classFilter().empty());
    record.setRemovePoints({-1, 0, 63, 255, 256});
    const auto filter = record.classFilter();
    ASSERT_EQ(filter.size(), 256u);
    EXPECT_EQ(filter[0] + filter[63] + filter[255], 3);
    // The sum over all 256 entries equals the three expected ones, so -1 and 256 did not wrap
    // round and mark 255 or 0 by another route, nor was any other entry set.
    EXPECT_EQ(std::accumulate(filter.begin(), filter.end(), 0), 3);
    EXPECT_THROW(record.apply(kQuiet), null_dense_cloud);
}

// Counts every progress report.
class CountingProgress : public ProgressCallback {
  public:
    void setProgress(double) const override { ++calls; }
    mutable int calls = 0;
};

TEST(DenseCloudEdit, EmptyTileIsNotWalkedAndAnEditOfNothingIsStillRecorded) {
    DensePoints empty;
    empty.init({0, 0, 0, 1, 1, 1}, 0.01);
    auto cloud = testing::cloudWith(testing::pointsTile(empty));
    DenseCloudCmd record(cloud.get());
    record.setRemovePoints({});
    CountingProgress progress;
    record.apply(progress);
    EXPECT_EQ(progress.calls, 0);
    EXPECT_TRUE(record.runs().empty());

    auto full = memoryCloud();
    // Cleared first so that the flag checked at the end can only come from the edit.
    full->setModified(false);
    int notified = 0;
    // The comparison adds 1 only for this cloud, so notifications about other clouds do not count.
    // The handler refers to the local counter and must be disconnected before that goes out of
    // scope.
    denseCloudModified.connect(&notified, [&](DenseCloud* c) { notified += c == full.get(); });
    full->restorePoints({}, kQuiet);  // nothing is removed: nothing qualifies
    denseCloudModified.disconnect(&notified);
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(full->canUndo());
    EXPECT_TRUE(full->isModified());
}

}  // namespace dense_cloud_cmd_test
}  // namespace orb

namespace orb {
namespace dense_cloud_cmd_test {

// The first deepest-level node of a tile that holds at least `n` points.
std::int32_t leafWith(const std::shared_ptr<DenseCloud::Tile>& tile, std::uint64_t n) {
    // Returns a node number that is valid only within the given tile, or -1 when no node is large
    // enough, which callers must check before using it in a run.
    DenseReader reader;
    reader.openTile(tile);
    const auto& index = reader.index();
    for (const auto& cursor : DenseTree::nodesAtDepth(index, index.levels - 1)) {
        DenseTree::NodeData data;
        reader.readNode(cursor, data);
        if (data.count >= n) {
            return cursor.node;
        }
    }
    return -1;
}

std::vector<std::uint8_t> classBytes(const std::shared_ptr<DenseCloud::Tile>& tile,
                                     std::int32_t node) {
    // Opens a new reader on every call, so the result reflects the tile as it is now. The bytes
    // are returned whole, flag bits included, so a lost removed flag would show up in a
    // comparison.
    DenseReader reader;
    reader.openTile(tile);
    DenseTree::NodeData data;
    reader.readNode(reader.nodeCube(node), data);
    std::vector<std::uint8_t> out;
    for (std::uint64_t i = 0; i < data.count; ++i) {
        out.push_back(data.points[i].classByte);
    }
    return out;
}

// Class bytes computed elsewhere, for points of two tiles, as one edit: applied, undone and
// redone across both tiles, the statistics in step; a bad run rolls back every tile.
TEST(DenseCloudCmd, ReplacedClassesSpanTilesAndUndo) {
    ScratchDirectory dir;
    // The first tile is built from points in memory and the second from a tile's bytes, so one
    // record has to work across both kinds.
    auto cloud = testing::cloudWith(testing::pointsTile(testing::samplePoints(800, 4, 0.004, 1)));
    cloud->addTile(testing::bytesTile(
        testing::tileBytes(testing::pointsTile(testing::samplePoints(600, 4, 0.004, 2)))));
    cloud->updateStatistics(ProgressCallback());
    const Counts counts = cloud->classCounts();
    // The run for this tile writes points 1 and 2, so the node must hold at least three points.
    const std::int32_t n0 = leafWith(cloud->tiles()[0], 3);
    const std::int32_t n1 = leafWith(cloud->tiles()[1], 2);
    ASSERT_GE(n0, 0);
    ASSERT_GE(n1, 0);
    const auto before0 = classBytes(cloud->tiles()[0], n0);
    const auto before1 = classBytes(cloud->tiles()[1], n1);
    auto record = std::make_shared<DenseCloudCmd>(cloud.get());
    // The fields are first, count, node, byte and tile. The first run gives points 1 and 2 of node
    // n0 in tile 0 the byte 9; the second gives point 0 of node n1 in tile 1 the byte 11.
    record->setReplaceClasses({{1, 2, n0, 9, 0}, {0, 1, n1, 11, 1}});
    cloud->execute(record, ProgressCallback());
    auto after0 = before0;
    after0[1] = after0[2] = 9;
    auto after1 = before1;
    after1[0] = 11;
    EXPECT_EQ(classBytes(cloud->tiles()[0], n0), after0);
    EXPECT_EQ(classBytes(cloud->tiles()[1], n1), after1);
    Counts expected = counts;
    for (const std::uint8_t b : {before0[1], before0[2], before1[0]}) {
        // Removed points are not in the class counters, so only valid ones leave their old class.
        // A byte 0x83 takes nothing off class 3, while 0x03 takes off one.
        if ((b & DenseTree::kRemovedBit) == 0) {
            --expected[b & DenseTree::kClassMask];
        }
    }
    // Added without a condition: the new bytes 9 and 11 have the removed bit clear, so every
    // rewritten point is valid afterwards, even one that was removed before.
    expected[9] += 2;
    expected[11] += 1;
    EXPECT_EQ(cloud->classCounts(), expected);
    cloud->undo(ProgressCallback());
    EXPECT_EQ(classBytes(cloud->tiles()[0], n0), before0);
    EXPECT_EQ(classBytes(cloud->tiles()[1], n1), before1);
    EXPECT_EQ(cloud->classCounts(), counts);
    // Passes only if the undo kept the computed bytes when it wrote the old ones back, because the
    // record holds a single run list for both directions.
    cloud->redo(ProgressCallback());
    EXPECT_EQ(classBytes(cloud->tiles()[0], n0), after0);
    EXPECT_EQ(classBytes(cloud->tiles()[1], n1), after1);
    // Returns to the original bytes and leaves nothing to undo, so the checks after the failing
    // record can use before0, counts and canUndo.
    cloud->undo(ProgressCallback());

    // A run past the last tile: the first tile's write is put back.
    auto bad = std::make_shared<DenseCloudCmd>(cloud.get());
    // The cloud has tiles 0 and 1, so tile 2 does not exist. The valid run for tile 0 comes first
    // so that there is a write to take back.
    bad->setReplaceClasses({{0, 1, n0, 4, 0}, {0, 1, n1, 4, 2}});
    EXPECT_EQ(thrownMessage([&] { cloud->execute(bad, ProgressCallback()); }), "Invalid index");
    EXPECT_EQ(classBytes(cloud->tiles()[0], n0), before0);
    EXPECT_EQ(cloud->classCounts(), counts);
    EXPECT_FALSE(cloud->canUndo());
    // A byte with bit 6 set is no class.
    auto wrong = std::make_shared<DenseCloudCmd>(cloud.get());
    // 0x45 is binary 0100 0101: its low six bits alone would read as class 5, but bit 6 is set as
    // well. The setter refuses it, so the record never reaches a cloud.
    EXPECT_THROW(wrong->setReplaceClasses({{0, 1, n0, 0x45, 0}}), std::invalid_argument);
}

}  // namespace dense_cloud_cmd_test
}  // namespace orb
