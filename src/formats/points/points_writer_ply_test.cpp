/*
 * Checks the PLY, Expe and CL3 writers down to the byte: points are written directly, the file is
 * read back whole, and header text, file size and values at computed offsets are compared. The
 * expected sizes come from adding up field widths, so an extra or missing field shows even where
 * no value is read. The last test goes the other way and lets an independent reader, Open3D, load
 * exported dense clouds, and it is skipped where that is not installed.
 */
#include "formats/points/points_writer_ply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "document/components/ply_header.h"
#include "formats/points/testing/dense_sources.h"
#include "formats/points/testing/point_oracles.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace points_writer_ply_test {

// Binary mode keeps the bytes unchanged, so sizes and offsets are exact. A file that is empty or
// cannot be opened gives an empty string.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Normals keep the record's defaults; a test that needs one sets it afterwards. Colours are ints
// so that plain literals can be passed, and are narrowed to a byte.
PointRecord point(double x, double y, double z, int r, int g, int b) {
    PointRecord p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.red = static_cast<std::uint8_t>(r);
    p.green = static_cast<std::uint8_t>(g);
    p.blue = static_cast<std::uint8_t>(b);
    return p;
}

// Options must be set before the call, since open already writes a header from them. The checks
// are EXPECT because ASSERT cannot be used in a function that returns a value. The bytes are read
// after close, when the final header is in place, and before the scratch directory goes out of
// scope.
std::string writeDirect(PointsWriter& w, const std::vector<PointRecord>& points) {
    ScratchDirectory dir;
    EXPECT_TRUE(w.open(dir / "out"));
    for (const PointRecord& p : points) {
        EXPECT_TRUE(w.writePoint(p));
    }
    EXPECT_TRUE(w.close());
    return fileBytes(dir / "out");
}

// Copies the bytes because the offset need not be aligned for a float. The caller makes sure that
// four bytes follow `at`.
float floatAt(const std::string& bytes, std::size_t at) {
    float f = 0;
    std::memcpy(&f, bytes.data() + at, 4);
    return f;
}

TEST(PointsWriterPLY, BinaryRecordsFollowAHeaderWhoseCountKeepsItsWidth) {
    PointRecord p = point(1.5, -2, 3, 10, 20, 30);
    p.ny = 1;
    PointsWriterPLY w;
    const std::string bytes = writeDirect(w, std::vector<PointRecord>(5, p));
    const std::string header =
        "ply\nformat binary_little_endian 1.0\nelement vertex 5           \n"
        "property double x\nproperty double y\nproperty double z\n"
        "property float nx\nproperty float ny\nproperty float nz\n"
        "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
    ASSERT_EQ(bytes.substr(0, header.size()), header);
    // A record is three double positions, three float normals and three colour bytes: 24 + 12 + 3
    // = 39.
    ASSERT_EQ(bytes.size(), header.size() + 5 * 39);
    // Looks at the fifth record, so an error in the record length would show as shifted values.
    const std::size_t last = header.size() + 4 * 39;
    double x = 0;
    std::memcpy(&x, bytes.data() + last, 8);
    EXPECT_EQ(x, 1.5);
    std::memcpy(&x, bytes.data() + last + 8, 8);
    EXPECT_EQ(x, -2.0);
    // The normals start at 24, so 28 is ny, the one component set to 1; blue is the last byte, at
    // 38.
    EXPECT_EQ(floatAt(bytes, last + 28), 1.0f);
    EXPECT_EQ(static_cast<unsigned char>(bytes[last + 38]), 30);
    // The provisional header of count 0 has the same length as the final one.
    PointsWriterPLY zero;
    // With no points the file is the header alone, so its size can be compared directly with the
    // header for five points.
    EXPECT_EQ(writeDirect(zero, {}).size(), header.size());
}

TEST(PointsWriterPLY, AsciiLinesUseThePrecisionAndTheProjectsPlyHeaderReaderAcceptsThem) {
    PointsWriterPLY w;
    w.binary = false;
    w.normals = false;
    w.precision = 2;
    const std::string text = writeDirect(w, {point(1, 2, 3, 10, 20, 30)});
    // Precision 2 applies to the coordinates only; colours stay integers and the line ends without
    // a trailing space.
    EXPECT_NE(text.find("end_header\n1.00 2.00 3.00 10 20 30\n"), std::string::npos) << text;
    std::istringstream in(text);
    PlyHeader header;
    ASSERT_TRUE(readPlyHeader(in, header));
    EXPECT_EQ(header.format, PlyFormat::Ascii);
    ASSERT_EQ(header.elements.size(), 1u);
    // The padded count must still parse as 1. The six properties are three coordinates and three
    // colours, as normals are off.
    EXPECT_EQ(header.elements[0].count, 1u);
    ASSERT_EQ(header.elements[0].properties.size(), 6u);
    EXPECT_EQ(header.elements[0].properties[0].type, PlyType::Float64);
}

TEST(PointsWriterExpe, HeaderLinesFollowTheOptions) {
    PointsWriterExpe w;
    w.normals = false;
    w.colors = false;
    w.binary = false;
    w.precision = 1;
    EXPECT_EQ(writeDirect(w, {point(1, 2, 3, 0, 0, 0)}),
              "[Expe/PointSet/Ascii/0.2]\nproperty position 3 r32\nnofpoints 1           \n"
              "data\n1.0 2.0 3.0\n");
    PointsWriterExpe b;
    const std::string bytes = writeDirect(b, {point(1, 2, 3, 0, 0, 0)});
    const std::string head =
        "[Expe/PointSet/Binary/0.2]\nproperty position 3 r32\nproperty normal 3 r32\n"
        "property color 3 ui8\nnofpoints 1           \ndata\n";
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    // Positions are floats here, so a record takes 12 + 12 + 3 = 27 bytes against 39 for PLY.
    EXPECT_EQ(bytes.size(), head.size() + 27);
}

TEST(PointsWriterCL3, HeaderAndRecordsHaveTheirFixedSizes) {
    PointsWriterCL3 w;
    const std::string bytes = writeDirect(
        w, {point(1, 2, 3, 255, 255, 255), point(0, 0, 0, 0, 0, 0), point(0, 0, 0, 1, 2, 3)});
    // Each record is 24 bytes of position, 4 of intensity and 3 of colour, 31 in all; without
    // colours it is 28, as checked at the end.
    ASSERT_EQ(bytes.size(), 120u + 3u * 31u);
    // The explicit length keeps the zero byte after the seven characters in the comparison.
    EXPECT_EQ(bytes.substr(0, 8), std::string("CL3_0.7\0", 8));
    EXPECT_EQ(bytes[114], 1);
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data() + 115, 4);
    EXPECT_EQ(count, 3u);
    double x = 0;
    std::memcpy(&x, bytes.data() + 120, 8);
    EXPECT_EQ(x, 1.0);
    EXPECT_EQ(floatAt(bytes, 120 + 24), 1.0f);  // white has intensity 1
    // The date and time fields hold digits.
    for (std::size_t i = 64; i < 78; ++i) {
        EXPECT_TRUE(bytes[i] >= '0' && bytes[i] <= '9') << i;
    }
    PointsWriterCL3 grey;
    grey.colors = false;
    const std::string plain = writeDirect(grey, {point(0, 0, 0, 0, 0, 0)});
    EXPECT_EQ(plain.size(), 120u + 28u);
    EXPECT_EQ(plain[114], 0);
}

TEST(PointsWriterPLY, Open3dReadsBinaryAndAsciiFilesOfADenseCloud) {
    if (!testing::open3dAvailable()) {
        GTEST_SKIP() << "python3-open3d is missing";
    }
    ScratchDirectory dir;
    const auto cloud = testing::denseCloudOf(testing::gridPoints(3, 0.5, 3, 10.0), 0.001);
    for (bool binary : {true, false}) {
        PointsWriterPLY w;
        w.binary = binary;
        ASSERT_TRUE(
            w.writeDenseCloud(cloud.get(), dir / (binary ? "b.ply" : "a.ply"), ProgressCallback()));
    }
    // The results are indexed in the order of this list, binary first, which the loop below relies
    // on.
    const std::vector<testing::Open3dCloud> read =
        testing::readWithOpen3d({{dir / "b.ply", "ply"}, {dir / "a.ply", "ply"}});
    for (bool binary : {true, false}) {
        const testing::Open3dCloud& c = read[binary ? 0 : 1];
        ASSERT_EQ(c.positions.size(), 27u * 3u) << binary;
        ASSERT_EQ(c.colours.size(), 27u * 3u) << binary;
        ASSERT_EQ(c.normals.size(), 27u * 3u) << binary;
        std::set<long> reds;
        for (std::size_t i = 0; i < c.positions.size(); i += 3) {
            EXPECT_GE(c.positions[i], 10.0);
            // Three columns 0.5 apart starting at 10 end at 11; the extra 0.001 leaves room for
            // rounding of the stored positions.
            EXPECT_LE(c.positions[i], 11.001);
            EXPECT_NEAR(c.normals[i + 2], 1.0, 1e-6);
            // The reader returns colours as fractions of 1, so they are scaled by 255 and rounded
            // before being compared with the original bytes.
            reds.insert(std::lround(c.colours[i] * 255));
        }
        // Grid columns 0, 1, 2 carry red 0, 10, 20.
        EXPECT_EQ(reds, (std::set<long>{0, 10, 20})) << binary;
    }
}

}  // namespace points_writer_ply_test
}  // namespace orb
