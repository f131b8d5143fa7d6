#include "formats/points/points_writer_potree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "dense/storage/dense_cloud.h"
#include "document/photos/meta_data.h"
#include "formats/points/testing/dense_sources.h"
#include "formats/points/testing/point_oracles.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace points_writer_potree_test {

class Recorder : public PointsWriter {
  public:
    bool open(const std::string&) override { return true; }
    bool writePoint(const PointRecord& point) override {
        records.push_back(point);
        return true;
    }
    bool close() override { return true; }
    std::vector<PointRecord> records;
};

TEST(PointsWriterPotree, NodePathsFollowTheHierarchyChunks) {
    EXPECT_EQ(potreeNodePath("", 5), "r/r");
    EXPECT_EQ(potreeNodePath("0123", 5), "r/r0123");
    EXPECT_EQ(potreeNodePath("01234", 5), "r/01234/r01234");
    EXPECT_EQ(potreeNodePath("0123456789", 5), "r/01234/56789/r0123456789");
}

// A plane of 300 x 300 points 2^-6 apart, quantised exactly (cells of 2^-10), and a spacing of
// one point that makes three levels and a root of side 512 points: the 257th column and row lie
// exactly on the faces the root's subtrees share, and the root (spacing 4 points) and its
// children (2) keep only some points, so many of those on the faces reach the last level under
// both subtrees whose boxes hold them. Each must be written once.
TEST(PointsWriterPotree, EveryDensePointIsWrittenOnceEvenOnSharedFaces) {
    if (!testing::pythonAvailable()) {
        GTEST_SKIP() << "python3 is missing: the Potree oracle cannot run";
    }
    ScratchDirectory dir;
    const int n = 300;
    const double d = 1.0 / 64;
    // An anchor at (0.5, 0.5, 0.5) puts the octree's origin there; the plane's points lie a
    // quarter of a cell in from cell corners, so each restores to its cell's centre,
    // x0 + i d with x0 = 0.5 + 2^-11, and the root's midpoint x0 + 4 is the 257th column.
    std::vector<DensePoints::InputPoint> plane(1);
    plane[0].position[0] = plane[0].position[1] = plane[0].position[2] = 0.5f;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            DensePoints::InputPoint p;
            p.position[0] = static_cast<float>(0.5 + i * d + 1.0 / 4096);
            p.position[1] = static_cast<float>(0.5 + j * d + 1.0 / 4096);
            p.position[2] = static_cast<float>(0.5 + 1.0 / 128 + 1.0 / 4096);
            p.classByte = static_cast<std::uint8_t>((i + j) % 3);
            plane.push_back(p);
        }
    }
    const auto cloud = testing::denseCloudOf(plane, 1.0 / 1024);
    cloud->meta()->setValue("dense_cloud/resolution", "0.015625");
    Recorder truth;
    ASSERT_TRUE(truth.writeDenseCloud(cloud.get(), "", ProgressCallback()));
    ASSERT_EQ(truth.records.size(), plane.size());
    const double x0 = 0.5 + 1.0 / 2048;
    for (const PointRecord& r : truth.records) {
        ASSERT_EQ(r.x - x0, std::round((r.x - x0) / d) * d);  // exactly on the grid
    }

    PointsWriterPotree w;
    ASSERT_TRUE(w.writeDenseCloud(cloud.get(), dir / "cloud.zip", ProgressCallback()));
    const testing::PotreeOracleArchive a = testing::readPotreeWithPython(dir / "cloud.zip");
    EXPECT_EQ(a.version, "1.6");
    EXPECT_TRUE(a.hasClassification);
    EXPECT_GT(a.nodes, 5u);
    EXPECT_EQ(a.countSum, plane.size());
    ASSERT_EQ(a.points.size(), plane.size());
    std::map<std::pair<long, long>, int> seen;
    for (const auto& p : a.points) {
        if (p[2] < 0.5 + 1.0 / 256) {
            continue;  // the anchor
        }
        const long i = std::lround((p[0] - x0) / d);
        const long j = std::lround((p[1] - x0) / d);
        EXPECT_NEAR(p[0], x0 + i * d, a.scale);
        EXPECT_NEAR(p[1], x0 + j * d, a.scale);
        EXPECT_EQ(p[6], (i + j) % 3);
        EXPECT_GE(i, 0);
        EXPECT_LT(i, n);
        ++seen[{i, j}];
    }
    EXPECT_EQ(seen.size(), plane.size() - 1);
    for (const auto& [at, count] : seen) {
        EXPECT_EQ(count, 1) << at.first << " " << at.second;
    }
}

TEST(PointsWriterPotree, CropsAndFiltersLikeTheOtherWriters) {
    if (!testing::pythonAvailable()) {
        GTEST_SKIP() << "python3 is missing: the Potree oracle cannot run";
    }
    ScratchDirectory dir;
    const auto cloud = testing::denseCloudOf(testing::gridPoints(4, 1.0, 3), 1.0 / 1024);
    cloud->meta()->setValue("dense_cloud/resolution", "0.01");
    PointsWriterPotree w;
    w.classes = {1};
    w.bounds = {-10, -10, -10, 2, 10, 10};
    ASSERT_TRUE(w.writeDenseCloud(cloud.get(), dir / "c.zip", ProgressCallback()));
    Recorder truth;
    truth.classes = w.classes;
    truth.bounds = w.bounds;
    ASSERT_TRUE(truth.writeDenseCloud(cloud.get(), "", ProgressCallback()));
    const testing::PotreeOracleArchive a = testing::readPotreeWithPython(dir / "c.zip");
    EXPECT_EQ(a.points.size(), truth.records.size());
    EXPECT_GT(truth.records.size(), 0u);
    for (const auto& p : a.points) {
        EXPECT_EQ(p[6], 1);
        EXPECT_LE(p[0], 2 + a.scale);
    }
}

TEST(PointsWriterPotree, ADenseCloudWithoutSpacingWritesNothing) {
    ScratchDirectory dir;
    const auto cloud = testing::denseCloudOf(testing::gridPoints(2, 1.0, 1), 0.001);
    for (const char* value : {"", "0", "-1", "nan"}) {
        if (*value) {
            cloud->meta()->setValue("dense_cloud/resolution", value);
        }
        PointsWriterPotree w;
        EXPECT_FALSE(w.writeDenseCloud(cloud.get(), dir / "c.zip", ProgressCallback())) << value;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace points_writer_potree_test
}  // namespace orb
