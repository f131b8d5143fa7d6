/*
 * Joins dense tiles through the writer and compares the joined file with a tree built in memory.
 * Sample points become part files in a scratch directory, the writer merges the parts into one
 * output, and the nodes read back are matched against the expected tree's. The remaining checks
 * cover progress reports, stored bounds, refused joins that must leave no file behind, and a part
 * without nodes.
 */
#include "dense/storage/dense_tile_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"
#include "dense/storage/testing/dense_test_support.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace dense_tile_writer_test {

using testing::fileTile;
using testing::pointsTile;
using testing::readAllNodes;
using testing::sameNodes;

// Records the progress values reported.
class Recorder : public ProgressCallback {
  public:
    // The callback is const, so the list it appends to has to be mutable.
    void setProgress(double percent) const override { values.push_back(percent); }
    mutable std::vector<double> values;
};

// Turns a tree into a part on disk: the tile's bytes are written under `name` in the scratch
// directory and opened once. A failed open throws, which ends the test instead of passing on a
// part without an index.
std::shared_ptr<DenseOctree> part(const ScratchDirectory& dir, const std::string& name,
                                  const DensePoints& points) {
    const std::string path = dir.write(name, testing::tileBytes(pointsTile(points)));
    auto octree = std::make_shared<DenseOctree>();
    if (!octree->open(path)) {
        throw std::runtime_error("part not opened");
    }
    // Parts reach the writer closed, so a join cannot count on a file already being open.
    octree->close();
    return octree;
}

// The points of a block whose x lies in [from, to).
DensePoints slab(const std::vector<DensePoints::InputPoint>& block, float from, float to) {
    std::vector<DensePoints::InputPoint> kept;
    for (const auto& p : block) {
        if (p.position[0] >= from && p.position[0] < to) {
            kept.push_back(p);
        }
    }
    DensePoints tree;
    tree.init({0, 0, 0, 4, 4, 4}, 0.004);
    tree.build(kept, true);
    return tree;
}

TEST(DenseTileWriter, ASinglePartJoinsToTheSameNodesAndPoints) {
    ScratchDirectory dir;
    const DensePoints tree = testing::samplePoints(3000, 4, 0.004, 31);
    DenseTileWriter writer;
    Recorder progress;
    ASSERT_TRUE(writer.write(dir / "joined.oc3", {part(dir, "a.oc3", tree)}, progress));
    EXPECT_TRUE(
        sameNodes(readAllNodes(fileTile(dir / "joined.oc3")), readAllNodes(pointsTile(tree))));
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), 100.0);
    EXPECT_EQ(progress.values.size(), tree.nodes.size() - 1);  // not for the root
    // The bounds are the box of the cells' lower corners, removed points included.
    DenseOctree joined;
    ASSERT_TRUE(joined.open(dir / "joined.oc3"));
    const Box3 bounds = joined.index().bounds;
    // Entries 0 to 2 of the box are the minima and 3 to 5 the maxima. The strict comparison also
    // rules out a box that is flat or still inverted.
    for (int a = 0; a < 3; ++a) {
        EXPECT_GE(bounds[a], 0.0);
        EXPECT_LE(bounds[3 + a], 4.0);
        EXPECT_LT(bounds[a], bounds[3 + a]);
    }
}

TEST(DenseTileWriter, TwoPartsJoinLikeAMergeWithTheFirstPartsPointsFirst) {
    ScratchDirectory dir;
    const auto block = testing::sampleBlock(4000, 4, 32);
    // Overlapping slabs: the leaves near x = 2 and every coarse node are shared.
    const DensePoints left = slab(block, 0, 2.2f);
    // The upper limit 5 lies beyond the cube's side of 4, so no point at the far face is lost to
    // the half-open interval. Points with x from 1.8 up to 2.2 are in both slabs.
    const DensePoints right = slab(block, 1.8f, 5);
    DenseTileWriter writer;
    // The null between the two parts must be skipped without ending the join or changing the
    // order.
    ASSERT_TRUE(writer.write(dir / "joined.oc3",
                             {part(dir, "l.oc3", left), nullptr, part(dir, "r.oc3", right)},
                             ProgressCallback()));
    // Starts from the right slab because insertion puts the left one's records in front, giving
    // the order left, right in which the parts are passed.
    DensePoints merged = right;
    ASSERT_TRUE(merged.insertBlock(left));  // the inserted octree's records come first
    EXPECT_TRUE(
        sameNodes(readAllNodes(fileTile(dir / "joined.oc3")), readAllNodes(pointsTile(merged))));
}

TEST(DenseTileWriter, JoinsWithoutPartsOrOfDifferentCubesWriteNothing) {
    ScratchDirectory dir;
    DenseTileWriter writer;
    // A list holding nothing but nulls counts as no parts, and the write is refused.
    EXPECT_FALSE(writer.write(dir / "none.oc3", {nullptr, nullptr}, ProgressCallback()));
    const DensePoints a = testing::samplePoints(100, 4, 0.004, 33);
    DensePoints b;
    b.init({0, 0, 0, 4, 4, 4}, 0.002);  // one level deeper
    b.build(testing::sampleBlock(100, 4, 34), true);
    DenseTileWriter mixed;
    EXPECT_FALSE(mixed.write(dir / "mixed.oc3", {part(dir, "a.oc3", a), part(dir, "b.oc3", b)},
                             ProgressCallback()));
    EXPECT_FALSE(std::filesystem::exists(dir / "none.oc3"));
    EXPECT_FALSE(std::filesystem::exists(dir / "mixed.oc3"));
    // Only the two parts remain: no temporary output left behind.
    EXPECT_EQ(testing::filesIn(dir.path()), 2u);
}

TEST(DenseTileWriter, AnEmptyPartAddsNothingAndTheRootStays) {
    ScratchDirectory dir;
    DensePoints empty;
    empty.init({0, 0, 0, 1, 1, 1}, 0.01);
    // Built by hand and never opened: only the root's side and the level count are set, and the
    // origin keeps its default of zero, matching the cube above.
    auto emptyPart = std::make_shared<DenseOctree>();  // no node table at all
    emptyPart->index().rootSize[0] = emptyPart->index().rootSize[1] =
        emptyPart->index().rootSize[2] = empty.size[0];
    emptyPart->index().levels = empty.levels;
    DenseTileWriter writer;
    Recorder progress;
    ASSERT_TRUE(writer.write(dir / "joined.oc3", {emptyPart}, progress));
    DenseOctree joined;
    ASSERT_TRUE(joined.open(dir / "joined.oc3"));
    // The root is written even though no part supplied a node.
    EXPECT_EQ(joined.index().nodes.size(), 1u);
    EXPECT_TRUE(progress.values.empty());  // one node: no progress
}

}  // namespace dense_tile_writer_test
}  // namespace orb
