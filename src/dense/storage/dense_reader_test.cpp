/*
 * Exercises DenseReader on the three forms a tile can take: an octree in memory, the serialized
 * bytes of a node file, and a node file on disk. The fixtures build a point tree, wrap it as one
 * of these forms and open it, and the tests compare what readNode returns with another form,
 * another reading order or a box computed by hand. Node numbers tie the comparisons together: node
 * n has to mean the same points in each form, after a save as well. Further tests cover when a
 * reader goes stale, the text of its errors, reads from several threads, and the extent with its
 * transforms, region and choice of level.
 */
#include "dense/storage/dense_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"
#include "dense/storage/testing/dense_test_support.h"
#include "dense/storage/testing/dense_tile_fixture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace dense_reader_test {

using testing::bytesTile;
using testing::fileTile;
using testing::pointsTile;
using testing::readAllNodes;
using testing::sameNodes;
using testing::tileBytes;

using testing::thrownMessage;

// The serialized bytes serve both as the bytes tile and as the file's content, so a difference
// between those two results can come only from how they are read. At least three levels are
// demanded so that inner nodes take part as well as the root and leaves.
TEST(DenseReader, TheThreeTileFormsReadTheSameNodesBitForBit) {
    const DensePoints tree = testing::samplePoints(6000, 20, 0.02, 5);
    ASSERT_GE(tree.levels, 3);
    const auto inMemory = pointsTile(tree);
    const std::string bytes = tileBytes(inMemory);
    ScratchDirectory dir;
    const auto fromPoints = readAllNodes(inMemory);
    const auto fromBytes = readAllNodes(bytesTile(bytes));
    const auto fromFile = readAllNodes(fileTile(dir.write("t.oc3", bytes)));
    // The count is checked against the source tree first: three readings that all dropped the same
    // node would still agree with each other.
    ASSERT_EQ(fromPoints.size(), tree.nodes.size());
    EXPECT_TRUE(sameNodes(fromPoints, fromBytes));
    EXPECT_TRUE(sameNodes(fromPoints, fromFile));
    // Written again from the file, the bytes are the same.
    EXPECT_EQ(tileBytes(fileTile(dir / "t.oc3")), bytes);
}

// The path names a file that does not exist, so a reader that went to the path first would throw
// here instead of returning the octree's nodes.
TEST(DenseReader, AnOctreeIsPreferredToAFileOfTheTile) {
    const auto tile = pointsTile(testing::samplePoints(100, 1, 0.01));
    tile->path = "/nonexistent/dense_cloud.oc3";
    EXPECT_EQ(readAllNodes(tile).size(), tile->points->nodes.size());
}

// A built tile keeps its octree after its first save, while edits go to the node file, which
// numbers the nodes in pre-order rather than in build order. Node n read from the octree must be
// node n of the file, or a caller that reads and then edits by number changes the wrong points.
TEST(DenseReader, ASavedOctreeIsReadWithItsFilesNodeNumbers) {
    ScratchDirectory dir;
    const DensePoints tree = testing::samplePoints(2000, 4, 0.004, 22);
    const auto cloud = testing::cloudWith(pointsTile(tree));
    cloud->updateStatistics(ProgressCallback());
    // Saving gives the tile a path, and the assertion after it makes sure the octree is still
    // held. Without both, the two readers below would not be reading two different forms of the
    // same tile.
    ASSERT_TRUE(cloud->save(dir / "dense_cloud.zip"));
    ASSERT_NE(cloud->firstTile()->points, nullptr);
    DenseReader fromOctree;
    fromOctree.openTile(cloud->firstTile());
    DenseReader fromFile;
    fromFile.openTile(fileTile(cloud->firstTile()->path));
    const DenseTree::Index& file = fromFile.index();
    const DenseTree::Index& octree = fromOctree.index();

    // The fixture shows the fault only when the two numberings differ.
    const DenseTree::Index built = octreeIndex(tree);
    // The table built straight from the tree has build-order numbers. The sizes must match before
    // the loop, since it indexes both tables with the same n.
    ASSERT_EQ(built.nodes.size(), file.nodes.size());
    bool renumbered = false;
    // One node whose parent number differs is enough to prove that the numberings differ. If none
    // did, the comparison below would pass even for a reader that ignored the renumbering, so the
    // test stops instead.
    for (std::size_t n = 0; n < file.nodes.size(); ++n) {
        renumbered = renumbered || built.nodes[n].parent != file.nodes[n].parent;
    }
    ASSERT_TRUE(renumbered);

    ASSERT_EQ(octree.nodes.size(), file.nodes.size());
    DenseTree::NodeData a;
    DenseTree::NodeData b;
    for (std::size_t n = 0; n < file.nodes.size(); ++n) {
        SCOPED_TRACE("node " + std::to_string(n));
        EXPECT_EQ(octree.nodes[n].parent, file.nodes[n].parent);
        EXPECT_EQ(
            std::memcmp(octree.nodes[n].child, file.nodes[n].child, sizeof(file.nodes[n].child)),
            0);
        // The cursor carries nothing but the node number, so both readers have to find the points
        // through their own numbering. A cursor from nodeCube would add a position that this check
        // does not need.
        DenseTree::NodeCursor cursor;
        cursor.node = std::int32_t(n);
        fromOctree.readNode(cursor, a);
        fromFile.readNode(cursor, b);
        // The count is asserted rather than expected because the memcmp after it uses a.count as
        // the length for both buffers.
        ASSERT_EQ(a.count, b.count);
        EXPECT_EQ(std::memcmp(a.points, b.points, a.count * sizeof(DenseTree::Point)), 0);
    }
}

// A reader kept while the cloud changes (the 3D view's) asks whether it still reads the points
// where the tile holds them: an edit of a tile with a node file writes a working copy, a save
// moves that back over the node file, an edit of points in memory rewrites them where they are.
TEST(DenseReader, TellsWhetherItStillReadsTheTilesCurrentForm) {
    ScratchDirectory dir;
    const DensePoints tree = testing::samplePoints(500, 2, 0.01, 3);
    const std::string bytes = tileBytes(pointsTile(tree));
    // The archive is saved once and loaded anew by each node file case, so every such case starts
    // from a tile that has a file and no edits.
    const std::string archive = dir / "saved/dense_cloud.zip";
    std::filesystem::create_directories(dir / "saved");
    ASSERT_TRUE(testing::cloudWith(pointsTile(tree))->save(archive));
    const auto edit = [](DenseCloud& cloud) { cloud.removePoints({1}, ProgressCallback()); };
    // `make` brings the cloud to its starting state, the reader is opened on it, `change` then
    // acts behind the reader's back, and `current` is the answer expected afterwards.
    struct Case {
        const char* named;
        std::function<std::shared_ptr<DenseCloud>()> make;
        std::function<void(DenseCloud&)> change;
        bool current;
    };
    const Case cases[] = {
        {"an octree, unchanged", [&] { return testing::cloudWith(pointsTile(tree)); },
         [](DenseCloud&) {}, true},
        {"an octree, edited in place", [&] { return testing::cloudWith(pointsTile(tree)); }, edit,
         true},
        {"bytes, edited in place", [&] { return testing::cloudWith(bytesTile(bytes)); }, edit,
         true},
        {"a node file, unchanged", [&] { return testing::loadedCloud(archive); },
         [](DenseCloud&) {}, true},
        {"a node file, first edit", [&] { return testing::loadedCloud(archive); }, edit, false},
        {"a working copy, edited again",
         [&] {
             // The first removal happens before the reader opens, so the reader starts on the
             // working copy. The edit under test is then the second one, which leaves the reader
             // current, unlike the first edit in the case above.
             auto cloud = testing::loadedCloud(archive);
             cloud->removePoints({2}, ProgressCallback());
             return cloud;
         },
         edit, true},
        {"a working copy, saved",
         [&] {
             // This case saves over its archive, so it works on a copy of its own and leaves the
             // shared one as it is. Loading the copy again makes its tile start from the node
             // file, and the edit then creates the working copy that the save under test moves
             // away.
             const std::string copy = dir / "copy/dense_cloud.zip";
             std::filesystem::create_directories(dir / "copy");
             auto cloud = testing::loadedCloud(archive);
             // A gtest ASSERT needs a function returning void, and this lambda returns a cloud, so
             // a failed save is reported by throwing.
             if (!cloud->save(copy)) {
                 throw std::runtime_error("copy not saved");
             }
             cloud = testing::loadedCloud(copy);
             edit(*cloud);
             return cloud;
         },
         [&](DenseCloud& cloud) { ASSERT_TRUE(cloud.save(cloud.archivePath())); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        const std::shared_ptr<DenseCloud> cloud = c.make();
        DenseReader reader;
        // A reader that has opened nothing answers false, so the true after open is a real change
        // and not a default.
        EXPECT_FALSE(reader.readsCurrentForm());
        reader.open(cloud);
        EXPECT_TRUE(reader.readsCurrentForm());
        c.change(*cloud);
        EXPECT_EQ(reader.readsCurrentForm(), c.current);
        // Whatever happened to the first reader, one opened after the change must be current. This
        // shows that a stale reader is cured by opening again and that the cloud itself is still
        // readable.
        DenseReader fresh;
        fresh.open(cloud);
        EXPECT_TRUE(fresh.readsCurrentForm());
    }
}

TEST(DenseReader, OpeningFailuresNameTheirCause) {
    ScratchDirectory dir;
    const std::string missing = dir / "missing.oc3";
    const std::string folder = dir / "folder.oc3";
    std::filesystem::create_directory(folder);
    // Each case is a call that must throw, paired with the whole message. The comparison is exact,
    // so rewording an error in the reader means changing it here too.
    struct Case {
        const char* name;
        std::function<void()> open;
        std::string message;
    };
    const Case cases[] = {
        {"null tile", [] { DenseReader().openTile(nullptr); }, "Null dense tile"},
        {"cloud without tiles", [] { DenseReader().open(std::make_shared<DenseCloud>()); },
         "Null dense tile"},
        {"tile of no form", [] { DenseReader().openTile(std::make_shared<DenseCloud::Tile>()); },
         "Empty dense tile path"},
        {"missing file", [&] { DenseReader().openTile(fileTile(missing)); },
         "Can't open dense cloud: " + missing},
        {"a folder in its place", [&] { DenseReader().openTile(fileTile(folder)); },
         "Can't open dense cloud: " + folder + " (Is a directory)"},
        {"bytes that are no node file",
         [] { DenseReader().openTile(bytesTile(std::string(600, 'x'))); },
         "Can't open dense cloud"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownMessage(c.open), c.message);
    }
    // This cloud lives on the stack and no shared_ptr owns it. openFromCloud needs shared
    // ownership, and std::bad_weak_ptr is what the standard library throws when there is none.
    DenseCloud notShared;
    DenseReader reader;
    EXPECT_THROW(reader.openFromCloud(notShared), std::bad_weak_ptr);
}

TEST(DenseReader, NodeReadsRefuseInvalidAndOutOfRangeCursors) {
    DenseReader reader;
    reader.openTile(bytesTile(testing::nodeFileBytes(testing::sampleTile())));
    DenseTree::NodeData data;
    // A good read comes first so that `data` holds three points. The checks after the failed read
    // then show that the old contents were cleared, not that they were empty from the start.
    reader.readNode(reader.nodeCube(0), data);
    ASSERT_EQ(data.count, 3u);
    DenseTree::NodeCursor ended;
    ended.node = -1;
    ended.slot = -1;
    EXPECT_EQ(thrownMessage([&] { reader.readNode(ended, data); }),
              "Can't read dense cloud: invalid node");
    EXPECT_EQ(data.count, 0u);
    EXPECT_EQ(data.points, nullptr);
    EXPECT_EQ(data.cursor.node, -1);
    // Node 3 reads and node 4 does not, so 4 is the first number past the end of the sample tile,
    // the closest value that must be refused.
    EXPECT_EQ(thrownMessage([&] { reader.readNode(reader.nodeCube(4), data); }),
              "Can't read dense cloud: out of range node");
    reader.readNode(reader.nodeCube(3), data);  // the reader still works
    EXPECT_EQ(data.count, 7u);
    EXPECT_EQ(reader.nodeDepth(3), 2);
    // A negative node has depth 0 and does not throw, unlike reading it.
    EXPECT_EQ(reader.nodeDepth(-1), 0);
}

// Going backward means that no record follows the one read before it, so a reader that relied on
// its stream already standing at the right place would return the wrong points.
TEST(DenseReader, NodesReadInReverseOrderGiveTheSamePoints) {
    const std::string bytes = tileBytes(pointsTile(testing::samplePoints(3000, 10, 0.01, 9)));
    DenseReader forward;
    forward.openTile(bytesTile(bytes));
    DenseReader backward;
    backward.openTile(bytesTile(bytes));
    const auto n = static_cast<std::int32_t>(forward.index().nodes.size());
    std::vector<std::vector<DenseTree::Point>> points(static_cast<std::size_t>(n));
    DenseTree::NodeData data;
    for (std::int32_t k = 0; k < n; ++k) {
        forward.readNode(forward.nodeCube(k), data);
        // The points are copied out because `data` is reused for the next node, which replaces
        // what data.points refers to.
        points[static_cast<std::size_t>(k)].assign(data.points, data.points + data.count);
    }
    for (std::int32_t k = n - 1; k >= 0; --k) {
        backward.readNode(backward.nodeCube(k), data);
        ASSERT_EQ(data.count, points[static_cast<std::size_t>(k)].size());
        EXPECT_EQ(std::memcmp(data.points, points[static_cast<std::size_t>(k)].data(),
                              data.count * sizeof(DenseTree::Point)),
                  0);
    }
}

// One reader shared by threads: each read must get its own node's points, never a record
// another thread's seek moved the stream to.
TEST(DenseReader, OneReaderServesSeveralThreadsAtOnce) {
    ScratchDirectory dir;
    const std::string path =
        dir.write("t.oc3", tileBytes(pointsTile(testing::samplePoints(20000, 10, 0.005, 4))));
    // The expected nodes come from a separate reader that finishes before the threads start, so
    // they do not depend on the sharing being tested.
    const auto expected = readAllNodes(fileTile(path));
    DenseReader reader;
    reader.openTile(fileTile(path));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own NodeData, so the reader is the only object they share and
            // write through. `expected` is only read.
            DenseTree::NodeData data;
            for (int round = 0; round < 20; ++round) {
                for (std::size_t k = 0; k < expected.size(); ++k) {
                    // The step of 7 and the offset t keep the threads on different nodes at any
                    // one k. With 100 nodes, thread 0 reads 0, 7, 14 and thread 1 reads 1, 8, 15,
                    // which forces the reader to jump around in the file.
                    const std::size_t i = (k * 7 + static_cast<std::size_t>(t)) % expected.size();
                    try {
                        reader.readNode(expected[i].cursor, data);
                    } catch (const std::exception&) {
                        // An exception leaving a thread's function would end the whole process
                        // through std::terminate, so it is counted as a mismatch and the thread
                        // goes on.
                        ++mismatches;
                        continue;
                    }
                    if (data.count != expected[i].points.size() ||
                        (data.count != 0 &&
                         std::memcmp(data.points, expected[i].points.data(),
                                     data.count * sizeof(DenseTree::Point)) != 0)) {
                        ++mismatches;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

// Builds a tree over a cube with an edge of 256 from a handful of points. The expected boxes below
// show the effect of its cells: a coordinate of 10.2 is read back as 10.5, the centre of a cell
// one unit wide.
DensePoints rootOnly(const std::vector<DensePoints::InputPoint>& block) {
    DensePoints tree;
    tree.init({0, 0, 0, 256, 256, 256}, 1.0);
    tree.build(block, true);
    return tree;
}

using testing::inputPoint;

TEST(DenseReader, ExtentSkipsRemovedPointsAndAppliesTransformAndRegion) {
    auto cloud = std::make_shared<DenseCloud>();
    // The third point, given 0x81, is the removed one. Its 200.5 would be the maximum on all three
    // axes, so counting it by mistake would show in the very first box.
    cloud->addTile(
        pointsTile(rootOnly({inputPoint(10.2f, 20.2f, 30.2f), inputPoint(100.7f, 50.7f, 5.7f),
                             inputPoint(200.5f, 200.5f, 200.5f, 0x81)})));
    DenseReader reader;
    reader.open(cloud);
    const Region everywhere;
    EXPECT_EQ(reader.computeExtent(Matrix4x4::identity(), everywhere),
              (Box3{10.5, 20.5, 5.5, 100.5, 50.5, 30.5}));
    // A projective cloud transform: coordinates divided by w = 2.
    Matrix4x4 half = Matrix4x4::identity();
    // With w = 2 the first point's 10.5, 20.5, 30.5 becomes 5.25, 10.25, 15.25. Code that ignored
    // the last row would return the box unchanged.
    half(3, 3) = 2;
    cloud->setTransform(half);
    EXPECT_EQ(reader.computeExtent(Matrix4x4::identity(), everywhere),
              (Box3{5.25, 10.25, 2.75, 50.25, 25.25, 15.25}));
    cloud->setTransform(Matrix4x4::identity());
    // A region whose face passes exactly through the first point keeps it (boundary inside);
    // moved by a hair, it leaves it out.
    Region region;
    // The centre is at x = 15.5 and the size is 10, so the lower face lies at exactly 10.5. On y
    // and z the region reaches 50 to each side and holds both points, so x alone decides, and the
    // point at 100.5 is left out.
    region.center = {10.5 + 5, 30, 20};
    region.size = {10, 100, 100};
    EXPECT_EQ(reader.computeExtent(Matrix4x4::identity(), region),
              (Box3{10.5, 20.5, 30.5, 10.5, 20.5, 30.5}));
    region.center.x += 1e-9;
    EXPECT_TRUE(isEmptyBox(reader.computeExtent(Matrix4x4::identity(), region)));
    // The given transform applies last.
    Matrix4x4 shift = Matrix4x4::identity();
    // Only the shift makes 10.5 into 1010.5, while the region still covers everything.
    shift(0, 3) = 1000;
    EXPECT_EQ(reader.computeExtent(shift, everywhere)[0], 1010.5);

    // A tile whose octree has no nodes opens without an error and yields the empty box.
    DenseReader empty;
    empty.openTile(pointsTile(DensePoints()));
    EXPECT_TRUE(isEmptyBox(empty.computeExtent(Matrix4x4::identity(), everywhere)));
}

// The extent is the box of the shallowest level with more than 1000 counted points.
TEST(DenseReader, ExtentTakesTheShallowestLevelWithMoreThanAThousandPoints) {
    // The two sizes reach the two ways a level can be chosen, the fallback to the last level and
    // the threshold, and both trees must have three levels for the check after the loop to mean
    // anything.
    for (const std::size_t n : {900u, 60000u}) {
        SCOPED_TRACE(n);
        const DensePoints tree = testing::samplePoints(n, 3, 0.005, 2);
        ASSERT_EQ(tree.levels, 3);
        auto tile = pointsTile(tree);
        DenseReader reader;
        reader.openTile(tile);
        const Box3 extent = reader.computeExtent(Matrix4x4::identity(), Region());
        int chosen = -1;
        // Works out the extent again by the plain rule, going down from the root and stopping at
        // the first level that qualifies. The box starts afresh at each level, so points of
        // coarser levels do not widen it.
        for (int level = 0; level < tree.levels && chosen < 0; ++level) {
            Box3 box = emptyBox();
            std::uint64_t counted = 0;
            DenseTree::NodeData data;
            for (const auto& cursor : DenseTree::nodesAtDepth(reader.index(), level)) {
                reader.readNode(cursor, data);
                for (std::uint64_t i = 0; i < data.count; ++i) {
                    addToBox(box, DenseTree::pointPosition(cursor, data.points[i]));
                    ++counted;
                }
            }
            // The last level is taken whatever its count, so `chosen` is set in every run and the
            // comparison is never skipped.
            if (counted > 1000 || level == tree.levels - 1) {
                chosen = level;
                EXPECT_EQ(extent, box);
            }
        }
        // 900 points: no level has more than 1000, so the leaves; 60000: a coarse level.
        EXPECT_EQ(chosen == tree.levels - 1, n == 900u);
    }
}

}  // namespace dense_reader_test
}  // namespace orb
