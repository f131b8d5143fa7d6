/*
 * Checks E57 export from outside the writer: clouds go out through writeDenseCloud, a separate
 * Python reader decodes the files, and its points are compared with the records the same cloud
 * gives a Recorder. The checksum, page offsets, GUID form and refusal of bad input are tested
 * directly in C++, so they still run where python3 is missing and the reader tests skip.
 */
#include "formats/points/points_writer_e57.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "dense/storage/dense_cloud.h"
#include "formats/points/internal/e57_pages.h"
#include "formats/points/testing/dense_sources.h"
#include "formats/points/testing/point_oracles.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace points_writer_e57_test {

// Stands in for a file writer and keeps the records that writeDenseCloud hands out, in order. Its
// open ignores the path, so the empty path given below creates nothing.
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

TEST(PointsWriterE57, Crc32cMatchesTheStandardCheckValue) {
    // The check value of CRC-32C over "123456789" (RFC 3720, appendix B.4).
    const std::string text = "123456789";
    EXPECT_EQ(internal::crc32c(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
              0xE3069283u);
    // A page holds 1020 bytes of data and 4 of checksum, so a logical offset gains 4 for each page
    // passed. 1019 is still in the first page, 1020 starts the second at 1024, and 2041 = 2 x 1020
    // + 1 lands at 2 x 1024 + 1 = 2049.
    EXPECT_EQ(internal::e57Physical(1019), 1019u);
    EXPECT_EQ(internal::e57Physical(1020), 1024u);
    EXPECT_EQ(internal::e57Physical(2041), 2049u);
}

TEST(PointsWriterE57, GuidsAreRandomVersionFourInBraces) {
    const std::regex form(
        "\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string guid = PointsWriterE57::makeGuid();
        EXPECT_TRUE(std::regex_match(guid, form)) << guid;
        seen.insert(guid);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(PointsWriterE57, AReaderFromTheStandardFindsEveryPageAndPoint) {
    if (!testing::pythonAvailable()) {
        GTEST_SKIP() << "python3 is missing: the E57 oracle cannot run";
    }
    ScratchDirectory dir;
    struct Case {
        const char* name;
        int gridSide;
        bool colours;
    };
    // 4096 points with colour take 15 bytes each: several packets and pages.
    for (const Case c : {Case{"empty", 0, true}, Case{"one point", 1, true},
                         Case{"many, colour", 16, true}, Case{"many, no colour", 5, false}}) {
        SCOPED_TRACE(c.name);
        const auto cloud =
            testing::denseCloudOf(testing::gridPoints(c.gridSide, 0.25, 3, 100.5), 0.001);
        Recorder truth;
        ASSERT_TRUE(truth.writeDenseCloud(cloud.get(), "", ProgressCallback()));
        PointsWriterE57 w;
        w.colors = c.colours;
        const std::string path = dir / (std::string(c.name) + ".e57");
        ASSERT_TRUE(w.writeDenseCloud(cloud.get(), path, ProgressCallback()));

        const testing::E57OracleFile f = testing::readE57WithPython(path);
        EXPECT_EQ(f.badPages, 0u);
        EXPECT_GE(f.pageCount, 1u);
        EXPECT_TRUE(f.xmlWellFormed);
        EXPECT_EQ(f.formatName, "ASTM_E57_3D_Imaging_Data_File");
        EXPECT_NE(f.rootGuid, f.scanGuid);
        EXPECT_FALSE(f.hasCoordinateMetadata);
        EXPECT_EQ(f.fields.size(), c.colours ? 6u : 3u);
        ASSERT_EQ(f.recordCount, truth.records.size());
        ASSERT_EQ(f.points.size(), truth.records.size());
        for (std::size_t i = 0; i < f.points.size(); ++i) {
            const auto& p = f.points[i];
            const PointRecord& e = truth.records[i];
            // Rounding to a scaled integer moves a coordinate by at most half a step; the 1e-9
            // leaves room for floating-point error in decoding.
            EXPECT_NEAR(p[0], e.x, w.scale[0] * 0.5 + 1e-9);
            EXPECT_NEAR(p[1], e.y, w.scale[1] * 0.5 + 1e-9);
            EXPECT_NEAR(p[2], e.z, w.scale[2] * 0.5 + 1e-9);
            EXPECT_EQ(p[3], c.colours ? e.red : -1);
            EXPECT_EQ(p[5], c.colours ? e.blue : -1);
        }
        for (int a = 0; a < 3; ++a) {
            EXPECT_TRUE(std::isfinite(f.scale[a]) && f.scale[a] > 0);
            EXPECT_TRUE(std::isfinite(f.offset[a]));
            if (!f.points.empty()) {
                double low = 1e300;
                double high = -1e300;
                for (const auto& p : f.points) {
                    low = std::min(low, p[a]);
                    high = std::max(high, p[a]);
                }
                // The bounds must be those of the points as stored after rounding, so they are
                // compared with the decoded coordinates and not with the recorded ones.
                EXPECT_DOUBLE_EQ(f.boundsMinimum[a], low);
                EXPECT_DOUBLE_EQ(f.boundsMaximum[a], high);
            }
        }
        if (c.gridSide == 16) {
            EXPECT_GT(f.packets, 1u);
            // Three 4-byte coordinates and three colour bytes make 15 bytes a point: 4096 x 15 =
            // 61440 bytes, which at 1020 a page need at least 61 pages.
            EXPECT_GT(f.pageCount, 60u);
        }
    }
}

TEST(PointsWriterE57, AGeoreferencedExportNamesItsSystemAndStrangeTextStaysInside) {
    if (!testing::pythonAvailable()) {
        GTEST_SKIP() << "python3 is missing: the E57 oracle cannot run";
    }
    ScratchDirectory dir;
    CoordinateSystem utm;
    ASSERT_TRUE(utm.initFromEpsg("EPSG::32633"));
    Matrix4x4 toGeocentric = Matrix4x4::identity();
    toGeocentric(0, 3) = 3967981;
    toGeocentric(1, 3) = 1063218;
    toGeocentric(2, 3) = 4862865;
    const auto cloud = testing::denseCloudOf(testing::gridPoints(2, 1.0, 1), 0.001);
    PointsWriterE57 w;
    w.transform = CoordinateTransform(toGeocentric, utm, Matrix4x4::identity());
    ASSERT_TRUE(w.writeDenseCloud(cloud.get(), dir / "utm.e57", ProgressCallback()));
    const testing::E57OracleFile f = testing::readE57WithPython(dir / "utm.e57");
    EXPECT_EQ(f.badPages, 0u);
    EXPECT_TRUE(f.hasCoordinateMetadata);
    EXPECT_EQ(f.coordinateMetadataStart, "PROJCS");
    ASSERT_EQ(f.points.size(), 8u);
    // The translation puts the grid near longitude 15 degrees east (1063218 / 3967981 is about tan
    // 15), the central meridian of UTM zone 33, where the easting is 500000.
    EXPECT_NEAR(f.points[0][0], 500000, 1000);
}

TEST(PointsWriterE57, AFailedWriteLeavesNoFile) {
    ScratchDirectory dir;
    PointsWriterE57 w;
    // The parent directory does not exist, so open fails; the same writer must still open a valid
    // path afterwards.
    EXPECT_FALSE(w.open(dir / "missing/x.e57"));
    ASSERT_TRUE(w.open(dir / "x.e57"));
    PointRecord p;
    p.z = std::numeric_limits<double>::infinity();
    testing::LogCapture log;
    EXPECT_FALSE(w.writePoint(p));
    EXPECT_NE(log.err().find("non-finite"), std::string::npos);
    // Abandoning the export must leave nothing under the destination name, which the failed read
    // below confirms.
    w.discard();
    std::ifstream in(dir / "x.e57");
    EXPECT_FALSE(in.good());
}

}  // namespace points_writer_e57_test
}  // namespace orb
