/*
 * Exports small dense clouds through the writer, reads the resulting files back with the dense
 * reader, and compares what was stored with the source or with a list filtered by hand. The
 * helpers wrap a path as a tile, so the source cloud and an exported file go through the same
 * reading code. Comparisons are made on decoded points one tree depth at a time, which covers the
 * coarse levels as well as the leaves. The remaining checks look at the stored transform, the
 * directory after failed writes, and what the factory returns.
 */
#include "formats/points/points_writer_oc3_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tile_format.h"
#include "formats/points/testing/dense_sources.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace points_writer_oc3_export_test {

// A point as a reader restores it, at one depth.
using Restored = std::tuple<double, double, double, int, int>;  // x, y, z, class byte, red

// Sorting makes the result independent of node and point order, so two files can be compared with
// plain equality. The doubles are compared exactly, which works because the writer copies points
// as stored and keeps the root cube: the same stored values decode to the same position. The class
// byte is taken raw, so leftover bits 6 and 7 would show up as a difference.
std::vector<Restored> pointsAtDepth(const std::shared_ptr<DenseCloud::Tile>& tile, int depth) {
    DenseReader reader;
    reader.openTile(tile);
    std::vector<Restored> out;
    DenseTree::NodeData data;
    for (const DenseTree::NodeCursor& c : DenseTree::nodesAtDepth(reader.index(), depth)) {
        reader.readNode(c, data);
        for (std::uint64_t i = 0; i < data.count; ++i) {
            const DenseTree::Point& p = data.points[i];
            if (p.isRemoved()) {
                continue;
            }
            const vector3<double> at = DenseTree::pointPosition(data.cursor, p);
            out.emplace_back(at.x, at.y, at.z, p.classByte, p.colour[0]);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::shared_ptr<DenseCloud::Tile> fileTile(const std::string& path) {
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->path = path;
    return tile;
}

// The writer copies the level count from the source even when it prunes nodes, so a cropped file
// reports the same leaf depth as its source.
int leafDepth(const std::shared_ptr<DenseCloud::Tile>& tile) {
    DenseReader reader;
    reader.openTile(tile);
    return reader.index().levels - 1;
}

std::size_t nodeCount(const std::shared_ptr<DenseCloud::Tile>& tile) {
    DenseReader reader;
    reader.openTile(tile);
    return reader.index().nodes.size();
}

TEST(PointsWriterOC3Export, WritesEveryPointAsStoredAtEveryLevel) {
    ScratchDirectory dir;
    const auto cloud = testing::denseCloudOf(testing::gridPoints(6, 1.0, 4), 0.01);
    PointsWriterOC3Export w;
    ASSERT_TRUE(w.writeDenseCloud(cloud.get(), dir / "c.oc3", ProgressCallback()));
    const auto source = cloud->firstTile();
    const auto written = fileTile(dir / "c.oc3");
    // The loop below uses the source's depth for both files, so a mismatch has to stop the test
    // here.
    ASSERT_EQ(leafDepth(written), leafDepth(source));
    EXPECT_EQ(nodeCount(written), nodeCount(source));
    for (int depth = 0; depth <= leafDepth(source); ++depth) {
        EXPECT_EQ(pointsAtDepth(written, depth), pointsAtDepth(source, depth)) << depth;
    }
    // Guards against two empty lists comparing equal: 6 x 6 x 6 grid points are 216.
    EXPECT_EQ(pointsAtDepth(written, leafDepth(source)).size(), 216u);
}

TEST(PointsWriterOC3Export, KeepsOnlyTheChosenClassesAndPrunesEmptySubtrees) {
    ScratchDirectory dir;
    auto points = testing::gridPoints(6, 1.0, 1);
    // Class 2 only in one corner; class bits 6 and 7 (removed) elsewhere.
    for (auto& p : points) {
        if (p.position[0] < 1 && p.position[1] < 1 && p.position[2] < 1) {
            // 0x42 is class 2 with bit 6 set. The filter compares only the class bits, so this
            // point passes, and the writer then masks the byte to 2.
            p.classByte = 2 | 0x40;
        }
    }
    // This point has class 2 as well, but bit 7 marks it as removed. Were it kept, the writer
    // would clear that bit and it would come back as an ordinary class 2 point, making two leaves
    // instead of one.
    points[100].classByte = 0x80 | 2;
    const auto cloud = testing::denseCloudOf(points, 0.01);
    PointsWriterOC3Export w;
    w.classes = {2};
    ASSERT_TRUE(w.writeDenseCloud(cloud.get(), dir / "c.oc3", ProgressCallback()));
    const auto written = fileTile(dir / "c.oc3");
    const auto leaves = pointsAtDepth(written, leafDepth(written));
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(std::get<3>(leaves[0]), 2);  // bit 6 cleared
    // Subtrees without a class 2 point are gone, so the file must have fewer nodes than the
    // source.
    EXPECT_LT(nodeCount(written), nodeCount(cloud->firstTile()));
    // Coarse levels obey the classes too.
    for (int depth = 0; depth < leafDepth(written); ++depth) {
        for (const Restored& r : pointsAtDepth(written, depth)) {
            EXPECT_EQ(std::get<3>(r), 2);
        }
    }
    // A class no point has: a valid file of no nodes.
    PointsWriterOC3Export none;
    none.classes = {9};
    ASSERT_TRUE(none.writeDenseCloud(cloud.get(), dir / "none.oc3", ProgressCallback()));
    // With no subtree flagged as keeping a point, the pruned tree is empty. The writer still
    // writes the header and the index and reports success, so the reader can open the file.
    EXPECT_EQ(nodeCount(fileTile(dir / "none.oc3")), 0u);
}

TEST(PointsWriterOC3Export, CropsToTheRegionAndTheBounds) {
    ScratchDirectory dir;
    const auto cloud = testing::denseCloudOf(testing::gridPoints(6, 1.0, 1), 0.01);
    const auto all = pointsAtDepth(cloud->firstTile(), leafDepth(cloud->firstTile()));
    PointsWriterOC3Export cropped;
    // Centre 1.5 and size 2 span 0.5 to 2.5 in x and y, which takes grid columns 1 and 2. In z, 3
    // with size 10 spans -2 to 8 and cuts nothing.
    cropped.region.center = {1.5, 1.5, 3};
    cropped.region.size = {2, 2, 10};
    ASSERT_TRUE(cropped.writeDenseCloud(cloud.get(), dir / "r.oc3", ProgressCallback()));
    PointsWriterOC3Export bounded;
    // The three minima come first, then the three maxima. The x limit lies exactly on a grid
    // plane, so this also tests that the bounds are inclusive.
    bounded.bounds = {3, -10, -10, 10, 10, 10};
    ASSERT_TRUE(bounded.writeDenseCloud(cloud.get(), dir / "b.oc3", ProgressCallback()));

    std::vector<Restored> inRegion;
    std::vector<Restored> inBounds;
    // The expected lists are filtered from the decoded source points, not from the ideal grid, so
    // any quantisation is the same on both sides. The source list is already sorted and filtering
    // keeps its order.
    for (const Restored& r : all) {
        const double x = std::get<0>(r);
        const double y = std::get<1>(r);
        if (x >= 0.5 && x <= 2.5 && y >= 0.5 && y <= 2.5) {
            inRegion.push_back(r);
        }
        if (x >= 3) {
            inBounds.push_back(r);
        }
    }
    const auto r = fileTile(dir / "r.oc3");
    const auto b = fileTile(dir / "b.oc3");
    EXPECT_EQ(pointsAtDepth(r, leafDepth(r)), inRegion);
    EXPECT_EQ(pointsAtDepth(b, leafDepth(b)), inBounds);
    // Two columns in x, two in y and all six layers in z give 24 points; below, x = 3, 4 and 5
    // with 36 points each give 108.
    EXPECT_EQ(inRegion.size(), 4u * 6u);
    EXPECT_EQ(inBounds.size(), 3u * 36u);
}

TEST(PointsWriterOC3Export, StoresTheOutputTransformAndLeavesNoFileOnFailure) {
    ScratchDirectory dir;
    const auto cloud = testing::denseCloudOf(testing::gridPoints(2, 1.0, 1), 0.01);
    Matrix4x4 own = Matrix4x4::identity();
    own(0, 0) = own(1, 1) = own(2, 2) = 2;
    cloud->setTransform(own);
    Matrix4x4 output = Matrix4x4::identity();
    // The scale and the shift do not commute, so the test can tell the order of the product. The
    // cloud's own matrix applies first: x = 1 becomes 2, then 102. The other order would give 202.
    output(0, 3) = 100;
    PointsWriterOC3Export w;
    w.transform = CoordinateTransform(output);
    ASSERT_TRUE(w.writeDenseCloud(cloud.get(), dir / "t.oc3", ProgressCallback()));
    DenseOctree octree;
    ASSERT_TRUE(octree.open(dir / "t.oc3"));
    EXPECT_EQ(octree.transform(), output * own);
    // The output transform carries no georeference here, so the writer falls back to its local
    // system.
    EXPECT_EQ(octree.coordinateSystem().wkt().rfind("LOCAL_CS", 0), 0u);

    // An uncreatable path, or a write stopped by an exception, leaves nothing.
    EXPECT_FALSE(w.writeDenseCloud(cloud.get(), dir / "missing/t.oc3", ProgressCallback()));
    class Aborting : public ProgressCallback {
      public:
        void setProgress(double percent) const override {
            // The first pass reports at most 30 percent, so the exception comes only after the
            // first node of the second pass has been written. The staged file then already holds
            // data, and the writer's guard must discard it during unwinding.
            if (percent > 30) {
                throw std::runtime_error("aborted");
            }
        }
    };
    EXPECT_THROW((void)w.writeDenseCloud(cloud.get(), dir / "stopped.oc3", Aborting()),
                 std::runtime_error);
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++files;
    }
    // Only t.oc3 from the successful write remains; a leftover temporary file would raise the
    // count.
    EXPECT_EQ(files, 1u);
}

// Only dense clouds fit the layout: a tie point cloud's write fails at open.
TEST(PointsWriterOC3Export, TheFactoryMakesItForFormatTen) {
    auto writer = PointsWriter::create(PointsFormat::OC3);
    ASSERT_NE(dynamic_cast<PointsWriterOC3Export*>(writer.get()), nullptr);
    // Pins the numeric value of the combined binary, colour and normal flags.
    EXPECT_EQ(writer->capabilities(), 14);
    EXPECT_FALSE(writer->open("anything"));
}

}  // namespace points_writer_oc3_export_test
}  // namespace orb
