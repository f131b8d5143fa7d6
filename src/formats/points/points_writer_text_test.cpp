/*
 * Checks the text writers in two ways. Tests with hand-made records send them through open,
 * writePoint and close by way of writeDirect and compare the whole file with a literal. The last
 * two tests export a generated dense cloud with writeDenseCloud and have Open3D or GDAL read it
 * back, which shows that other software accepts the files. Those two are skipped where the tool is
 * missing, so a passing run may have covered the literal comparisons alone.
 */
#include "formats/points/points_writer_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "formats/points/testing/dense_sources.h"
#include "formats/points/testing/point_oracles.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace points_writer_text_test {

// Binary mode keeps the line ends as they are on disk, so the comparisons also check that a line
// feed stands alone. A file that cannot be opened reads as an empty string.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Colours are narrowed to bytes and so should be 0 to 255. Normals keep the record's defaults
// until a test sets them.
PointRecord point(double x, double y, double z, int r, int g, int b, int cls = 0) {
    PointRecord p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.red = static_cast<std::uint8_t>(r);
    p.green = static_cast<std::uint8_t>(g);
    p.blue = static_cast<std::uint8_t>(b);
    p.pointClass = cls;
    return p;
}

// Writes the points through open, writePoint and close and returns the file.
std::string writeDirect(PointsWriter& w, const std::vector<PointRecord>& points) {
    // Declared first so that it outlives the return expression, which reads the file.
    ScratchDirectory dir;
    const std::string path = dir / "out";
    EXPECT_TRUE(w.open(path));
    for (const PointRecord& p : points) {
        EXPECT_TRUE(w.writePoint(p));
    }
    // Must come before the read, because the file gets its final name only at close.
    EXPECT_TRUE(w.close());
    return fileText(path);
}

TEST(PointsWriterXYZ, WritesTheFieldsTheOptionsAskFor) {
    PointRecord withNormal = point(1, 2.5, -0.125, 255, 128, 0);
    withNormal.nx = 0.6f;
    withNormal.nz = -0.8f;
    struct Case {
        bool colours;
        bool normals;
        int precision;
        const char* line;
    };
    // 2.5 and -0.125 are exact in binary, so cutting them by one digit is a true tie and goes to
    // the even digit: 2.5 becomes 2 at precision 0 and -0.125 becomes -0.12 at precision 2. At
    // precision 0 the latter keeps its sign and prints as -0.
    const Case kCases[] = {
        {true, false, 3, "1.000 2.500 -0.125 255 128 0\n"},
        {true, true, 1, "1.0 2.5 -0.1 255 128 0 0.6 0.0 -0.8\n"},
        {false, true, 2, "1.00 2.50 -0.12 0.60 0.00 -0.80\n"},
        {false, false, 0, "1 2 -0\n"},
    };
    for (const Case& c : kCases) {
        PointsWriterXYZ w;
        w.colors = c.colours;
        w.normals = c.normals;
        w.precision = c.precision;
        EXPECT_EQ(writeDirect(w, {withNormal}), c.line);
    }
    // XYZ has no header, so no points means an empty file.
    PointsWriterXYZ empty;
    EXPECT_EQ(writeDirect(empty, {}), "");
}

TEST(PointsWriterPTS, CountLineKeepsItsWidthAndIntensityIsTruncated) {
    PointsWriterPTS w;
    w.precision = 2;
    // The greys check truncation. For 1, 1, 1 the sum 0.3 + 0.59 + 0.11 falls just under 1 in
    // double precision and gives 0; for 10, 10, 10 it falls just under 10 and gives 9. White still
    // reaches 255.
    const std::string text =
        writeDirect(w, {point(1, 2, 3, 255, 0, 0), point(0, 0, 0, 255, 255, 255),
                        point(0, 0, 0, 1, 1, 1), point(0, 0, 0, 10, 10, 10)});
    EXPECT_EQ(text,
              "4           \n"
              "1.00 2.00 3.00 76 255 0 0\n"
              "0.00 0.00 0.00 255 255 255 255\n"
              "0.00 0.00 0.00 0 1 1 1\n"
              "0.00 0.00 0.00 9 10 10 10\n");
    // With no points the rewrite at close puts back the same zero, padded to 12 characters.
    PointsWriterPTS none;
    EXPECT_EQ(writeDirect(none, {}), "0           \n");
}

TEST(PointsWriterOBJ, WritesVertexLinesAndNormalLinesWhenAsked) {
    PointRecord p = point(1, 2, 3, 0, 0, 0);
    p.nz = 1;
    PointsWriterOBJ w;
    w.precision = 1;
    EXPECT_EQ(writeDirect(w, {p}), "v 1.0 2.0 3.0\nvn 0.0 0.0 1.0\n");
    // Normals are on by default here, unlike XYZ. The repeated point must give two lines, as
    // duplicates are not merged.
    PointsWriterOBJ plain;
    plain.normals = false;
    plain.precision = 1;
    EXPECT_EQ(writeDirect(plain, {p, p}), "v 1.0 2.0 3.0\nv 1.0 2.0 3.0\n");
}

TEST(PointsWriterDXF, PutsEachPointOnTheLayerOfItsClass) {
    PointsWriterDXF w;
    w.precision = 1;
    const std::string text = writeDirect(w, {point(1, 2, 3, 0, 0, 0, 2)});
    EXPECT_EQ(text,
              "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n  999\n"
              "Created by Kestrin Orbisculp\n  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n"
              "  0\nPOINT\n  8\nLIDAR_Ground_Shot\n  10\n1.0\n  20\n2.0\n  30\n3.0\n"
              "  0\nENDSEC\n  0\nEOF\n");
    struct Case {
        int pointClass;
        const char* layer;
    };
    // The cases stand on both edges of the table: 18 is its last entry, while 19 and -1 are the
    // nearest classes outside and fall back to the layer of class 0.
    for (const Case c : {Case{0, "LIDAR_Unclassified"}, Case{18, "LIDAR_Low_High_Point_Noise_"},
                         Case{19, "LIDAR_Unclassified"}, Case{40, "LIDAR_Unclassified"},
                         Case{-1, "LIDAR_Unclassified"}, Case{6, "LIDAR_Building"}}) {
        EXPECT_STREQ(dxfLayerOfClass(c.pointClass), c.layer) << c.pointClass;
    }
}

// --- Independent readers ---

TEST(PointsWriterText, Open3dReadsTheXyzAndPtsFilesOfADenseCloud) {
    if (!testing::open3dAvailable()) {
        GTEST_SKIP() << "python3-open3d is missing";
    }
    ScratchDirectory dir;
    // The checks below expect 27 points, three along each axis at 10, 10.5 and 11.
    const auto cloud = testing::denseCloudOf(testing::gridPoints(3, 0.5, 3, 10.0), 0.001);
    PointsWriterXYZ xyz;  // colours on: Open3D's "xyzrgb" wants colours as 0..1 floats, so plain
    xyz.colors = false;
    ASSERT_TRUE(xyz.writeDenseCloud(cloud.get(), dir / "c.xyz", ProgressCallback()));
    PointsWriterPTS pts;
    ASSERT_TRUE(pts.writeDenseCloud(cloud.get(), dir / "c.pts", ProgressCallback()));
    PointsWriterXYZ withNormals;
    withNormals.colors = false;
    withNormals.normals = true;
    ASSERT_TRUE(withNormals.writeDenseCloud(cloud.get(), dir / "n.xyzn", ProgressCallback()));

    // The clouds come back in the order of the requests, which the indices below rely on.
    const std::vector<testing::Open3dCloud> read = testing::readWithOpen3d(
        {{dir / "c.xyz", "xyz"}, {dir / "c.pts", "pts"}, {dir / "n.xyzn", "xyzn"}});
    const testing::Open3dCloud& a = read[0];
    const testing::Open3dCloud& b = read[1];
    const testing::Open3dCloud& n = read[2];
    // The sizes are asserted, not just expected, because the loops below index one array by the
    // length of another.
    ASSERT_EQ(a.positions.size(), 27u * 3u);
    ASSERT_EQ(b.positions.size(), 27u * 3u);
    ASSERT_EQ(n.normals.size(), 27u * 3u);
    for (std::size_t i = 0; i < a.positions.size(); ++i) {
        // Both files print the same coordinates with the same default precision, so the values
        // read back should agree almost exactly.
        EXPECT_NEAR(a.positions[i], b.positions[i], 1e-9);
        EXPECT_GE(a.positions[i], 10.0);
        EXPECT_LE(a.positions[i], 11.0 + 0.001);
    }
    for (std::size_t i = 0; i < n.normals.size(); i += 3) {
        // Normals lie flat as x, y, z triples, so i + 2 is the z part; each normal should point
        // straight up.
        EXPECT_NEAR(n.normals[i + 2], 1.0, 1e-6);
    }
    // PTS carries the colours; Open3D scales them to 0..1.
    ASSERT_EQ(b.colours.size(), 27u * 3u);
    for (double c : b.colours) {
        EXPECT_GE(c, 0.0);
        EXPECT_LE(c, 1.0);
    }
}

TEST(PointsWriterText, GdalReadsTheDxfPointsOnTheirClassLayers) {
    if (!testing::ogrinfoAvailable()) {
        GTEST_SKIP() << "ogrinfo (gdal-bin) is missing";
    }
    ScratchDirectory dir;
    auto points = testing::gridPoints(2, 1.0, 1, 10.0);
    // Classes 2 and 6 have layers of their own, while 40 lies outside the table. The other five
    // points keep class 0.
    points[0].classByte = 2;
    points[1].classByte = 6;
    points[2].classByte = 40;
    const auto cloud = testing::denseCloudOf(points, 0.001);
    PointsWriterDXF w;
    w.precision = 4;
    ASSERT_TRUE(w.writeDenseCloud(cloud.get(), dir / "c.dxf", ProgressCallback()));
    const std::vector<testing::OgrDxfPoint> read = testing::readDxfWithOgr(dir / "c.dxf");
    ASSERT_EQ(read.size(), 8u);
    std::map<std::string, int> layers;
    for (const testing::OgrDxfPoint& p : read) {
        // A layer not met before starts at zero, so the map ends up with the number of points on
        // each layer.
        ++layers[p.layer];
        EXPECT_GE(p.x, 10.0);
        EXPECT_LE(p.x, 11.001);
        EXPECT_GE(p.z, 10.0);
    }
    EXPECT_EQ(layers["LIDAR_Ground_Shot"], 1);
    EXPECT_EQ(layers["LIDAR_Building"], 1);
    EXPECT_EQ(layers["LIDAR_Unclassified"], 6);  // class 0 (five points) and class 40
}

}  // namespace points_writer_text_test
}  // namespace orb
