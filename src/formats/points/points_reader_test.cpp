/*
 * Feeds PLY data, built in memory or written by PointsWriterPLY, to PointsReaderPLY and checks the
 * octree by reading its deepest level back. readBytes reads a string without a transform,
 * restoredPoints flattens the octree into plain values, and kBinaryHeader and binaryRecord
 * together make the binary files. Positions come back from a grid, so they are compared within a
 * quantisation step. Damaged, cut and overstated files must be refused, and a last test carries
 * points through a transform.
 */
#include "formats/points/points_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "formats/points/points_store_oct.h"
#include "formats/points/points_writer_ply.h"
#include "formats/points/testing/dense_sources.h"
#include "foundation/address_sanitizer.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/decode_budget.h"

namespace orb {
namespace points_reader_test {

// A restored point of an octree: position, colour and class.
struct Restored {
    double x, y, z;
    int red, green, blue, pointClass;
    float nz;
    float nx;
};

// Every point of the deepest level, through the dense reader (what the cloud will show).
std::vector<Restored> restoredPoints(const DensePoints& points) {
    // DenseReader opens tiles, so a copy of the octree is wrapped in one and the caller's object
    // is left as it was.
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = std::make_shared<DensePoints>(points);
    DenseReader reader;
    reader.openTile(tile);
    std::vector<Restored> out;
    // Without nodes there is no deepest level, and levels - 1 below would not name one.
    if (reader.index().nodes.empty()) {
        return out;
    }
    DenseTree::NodeData data;
    for (const DenseTree::NodeCursor& c :
         DenseTree::nodesAtDepth(reader.index(), reader.index().levels - 1)) {
        reader.readNode(c, data);
        for (std::uint64_t i = 0; i < data.count; ++i) {
            const DenseTree::Point& p = data.points[i];
            const vector3<double> at = DenseTree::pointPosition(data.cursor, p);
            // A normal component is stored scaled by 127, so 127 reads back as 1. One unit is
            // about 0.008, which is why the tests allow 0.01.
            out.push_back({at.x, at.y, at.z, p.colour[0], p.colour[1], p.colour[2], p.pointClass(),
                           p.normal[2] / 127.0f, p.normal[0] / 127.0f});
        }
    }
    return out;
}

bool readBytes(const std::string& bytes, DensePoints& points) {
    std::istringstream in(bytes);
    PointsReaderPLY reader;
    // The byte count is left at 0, unknown, so the reader has only the header's word for how much
    // follows.
    return reader.readStream(points, ProgressCallback(), in, nullptr);
}

// The bytes keep the machine's own order, which matches kBinaryHeader on a little-endian host.
std::string le(float v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

// States two vertices, so a whole file needs exactly two binaryRecord strings after it.
const std::string kBinaryHeader =
    "ply\nformat binary_little_endian 1.0\nelement vertex 2\n"
    "property float x\nproperty float y\nproperty float z\nproperty float nx\n"
    "property float ny\nproperty float nz\nproperty uchar red\nproperty uchar green\n"
    "property uchar blue\nproperty uchar class\nend_header\n";

// Six floats and four bytes, 28 in all, in the order of the properties in kBinaryHeader; change
// both together. The normal is (0, 0, 1) and the colour 10, 20, 30 in each record.
std::string binaryRecord(float x, float y, float z, int cls) {
    return le(x) + le(y) + le(z) + le(0) + le(0) + le(1) + std::string("\x0A\x14\x1E", 3) +
           std::string(1, static_cast<char>(cls));
}

TEST(PointsReaderPLY, ReadsEveryFieldOfABinaryFile) {
    const std::string bytes = kBinaryHeader + binaryRecord(1, 2, 3, 6) + binaryRecord(5, 2, 4, 2);
    DensePoints points;
    ASSERT_TRUE(readBytes(bytes, points));
    EXPECT_TRUE(points.hasColours);
    const auto read = restoredPoints(points);
    ASSERT_EQ(read.size(), 2u);
    // A quarter of 4 / 4096: the restored points lie within that of the file's.
    const double step = 4.0 / 4096 / 4;
    for (const Restored& r : read) {
        // The points are told apart by x, 1 or 5, so the test does not depend on the order in
        // which the octree returns them.
        const bool first = r.x < 3;
        EXPECT_NEAR(r.x, first ? 1 : 5, step);
        EXPECT_NEAR(r.y, 2, step);
        EXPECT_NEAR(r.z, first ? 3 : 4, step);
        EXPECT_EQ(r.red, 10);
        EXPECT_EQ(r.green, 20);
        EXPECT_EQ(r.blue, 30);
        EXPECT_EQ(r.pointClass, first ? 6 : 2);
        EXPECT_NEAR(r.nz, 1.0f, 0.01f);
    }
}

TEST(PointsReaderPLY, OptionalFieldsReadAsZeroAndColoursNeedAllThree) {
    // The columns are confidence, red, z, x, green, y, so the row "0.5 254.9 3 1 7 2" is the point
    // (1, 2, 3) with red 254.9 and green 7. Blue is missing, so the two colours given must be
    // dropped. The face row after the vertices must not make the read fail.
    const std::string bytes =
        "ply\nformat ascii 1.0\ncomment extra properties in any order\nelement vertex 2\n"
        "property float confidence\nproperty float red\nproperty double z\nproperty float x\n"
        "property float green\nproperty float y\nelement face 1\n"
        "property list uchar int vertex_indices\nend_header\n"
        "0.5 254.9 3 1 7 2\n0.5 12 4 5 7 2\n3 0 1 1\n";
    DensePoints points;
    ASSERT_TRUE(readBytes(bytes, points));
    EXPECT_FALSE(points.hasColours);
    const auto read = restoredPoints(points);
    ASSERT_EQ(read.size(), 2u);
    for (const Restored& r : read) {
        EXPECT_EQ(r.red, 0);
        EXPECT_EQ(r.green, 0);
        EXPECT_EQ(r.pointClass, 0);
        EXPECT_EQ(r.nz, 0.0f);
    }
    // With all three, a float colour is truncated: 254.9 gives 254.
    const std::string full =
        "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
        "property float z\nproperty float red\nproperty float green\nproperty float blue\n"
        "end_header\n1 2 3 254.9 0.5 300\n";
    // Reads into the octree filled above: a successful read replaces its contents, so one point is
    // left, not three.
    ASSERT_TRUE(readBytes(full, points));
    EXPECT_TRUE(points.hasColours);
    const auto one = restoredPoints(points);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].red, 254);
    EXPECT_EQ(one[0].green, 0);
    // 300 does not fit a byte and wraps to 300 - 256 = 44 instead of stopping at 255.
    EXPECT_EQ(one[0].blue, 300 & 0xFF);
}

TEST(PointsReaderPLY, ReadsBackWhatThePlyWriterWroteOfADenseCloud) {
    ScratchDirectory dir;
    const auto points = testing::gridPoints(4, 0.5, 1, 2.0);
    const auto cloud = testing::denseCloudOf(points, 0.0001);
    PointsWriterPLY writer;
    ASSERT_TRUE(writer.writeDenseCloud(cloud.get(), dir / "c.ply", ProgressCallback()));
    DensePoints read;
    PointsReaderPLY reader;
    ASSERT_TRUE(reader.readFile(read, dir / "c.ply", ProgressCallback()));
    const auto restored = restoredPoints(read);
    ASSERT_EQ(restored.size(), points.size());
    // Each written point comes back within the two quantisations (write and read).
    for (const Restored& r : restored) {
        // The grid starts at 2.0 with a spacing of 0.5, so the position gives back the indices: x
        // = 3.0 is i = 2 and must carry red 20, y = 2.5 is j = 1 and must carry green 20. This
        // ties each colour to its point without relying on order. The tolerance of 0.01 is in
        // spacings, 0.005 in coordinates.
        const double i = (r.x - 2.0) / 0.5;
        const double j = (r.y - 2.0) / 0.5;
        EXPECT_NEAR(i, std::round(i), 0.01);
        EXPECT_NEAR(j, std::round(j), 0.01);
        EXPECT_EQ(r.red, 10 * std::lround(i));
        EXPECT_EQ(r.green, 20 * std::lround(j));
    }
}

TEST(PointsReaderPLY, CloudsWithoutHorizontalExtentGetAPositiveStep) {
    struct Case {
        const char* name;
        Box3 box;
    };
    // Each box takes another way through plyPointStep: the line has no width and uses its diagonal
    // of 10, the single point has no diagonal either and gets 1, the tall box is raised to the
    // step of the deepest allowed tree, and the plane uses its longer side, 8.
    const Case kCases[] = {
        {"vertical line", {1, 2, 0, 1, 2, 10}},
        {"one point", {1, 2, 3, 1, 2, 3}},
        {"tall and thin", {0, 0, 0, 1e-30, 0, 1e30}},
        {"plane", {0, 0, 5, 8, 4, 5}},
    };
    for (const Case& c : kCases) {
        const double step = plyPointStep(c.box);
        EXPECT_TRUE(std::isfinite(step) && step > 0) << c.name;
        DensePoints points;
        // init throws on a step it cannot use, so the step is tried on a real octree and not only
        // checked for its sign.
        EXPECT_NO_THROW(points.init(c.box, step)) << c.name;
        EXPECT_LE(points.levels, DenseTree::kMaxDenseLevels) << c.name;
    }
    EXPECT_DOUBLE_EQ(plyPointStep({0, 0, 5, 8, 4, 5}), 8.0 / 4096 / 4);
    EXPECT_DOUBLE_EQ(plyPointStep({1, 2, 0, 1, 2, 10}), 10.0 / 4096 / 4);
    // A vertical line of points reads and keeps its points apart.
    std::string bytes =
        "ply\nformat ascii 1.0\nelement vertex 11\nproperty float x\n"
        "property float y\nproperty float z\nend_header\n";
    // The points lie 1 apart and the step is 10 / 16384, about 0.0006, so neighbours are some 1600
    // steps from each other and none may merge.
    for (int k = 0; k <= 10; ++k) {
        bytes += "1 2 " + std::to_string(k) + "\n";
    }
    DensePoints points;
    ASSERT_TRUE(readBytes(bytes, points));
    EXPECT_EQ(restoredPoints(points).size(), 11u);
}

TEST(PointsReaderPLY, RefusesDamagedFilesAndLeavesThePointsAsTheyWere) {
    DensePoints points;
    ASSERT_TRUE(
        readBytes(kBinaryHeader + binaryRecord(1, 2, 3, 6) + binaryRecord(5, 2, 4, 2), points));
    // The octree holds a good read before the bad ones start, so an unchanged size shows that a
    // refused file did not clear or replace it.
    const std::size_t before = points.points.size();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The big-endian case states no vertices, so no lacking record can be what fails it. The last
    // two are complete files in which a single coordinate is bad.
    const Case kCases[] = {
        {"not PLY", "plx\nformat ascii 1.0\nend_header\n"},
        {"empty", ""},
        {"text value not a number",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\nabc\n"},
        {"big-endian", "ply\nformat binary_big_endian 1.0\nelement vertex 0\nend_header\n"},
        {"count without properties", "ply\nformat ascii 1.0\nelement vertex 5\nend_header\n"},
        {"NaN coordinate", kBinaryHeader + binaryRecord(nan, 2, 3, 6) + binaryRecord(5, 2, 4, 2)},
        {"infinite coordinate",
         kBinaryHeader + binaryRecord(1, inf, 3, 6) + binaryRecord(5, 2, 4, 2)},
    };
    for (const Case& c : kCases) {
        EXPECT_FALSE(readBytes(c.bytes, points)) << c.name;
        EXPECT_EQ(points.points.size(), before) << c.name;
    }
}

TEST(PointsReaderPLY, EveryTruncationOfAFileFails) {
    const std::string whole = kBinaryHeader + binaryRecord(1, 2, 3, 6) + binaryRecord(5, 2, 4, 2);
    // Runs up to one byte short of the whole, so the cuts fall in the header, between the records
    // and inside them.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        DensePoints points;
        EXPECT_FALSE(readBytes(whole.substr(0, n), points)) << n;
    }
    const std::string text =
        "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\n"
        "property float y\nproperty float z\nend_header\n1 2 3\n4 5 6\n";
    // Only the final line feed may go: the last value is whole without it.
    for (std::size_t n = 0; n + 1 < text.size(); ++n) {
        DensePoints points;
        EXPECT_FALSE(readBytes(text.substr(0, n), points)) << n;
    }
}

TEST(PointsReaderPLY, ACountBeyondTheDecodeBudgetIsRefusedBeforeReading) {
    // Two points cost 2 x 66 bytes while read: a budget of that many reads them, one byte less
    // refuses them.
    const std::string bytes = kBinaryHeader + binaryRecord(1, 2, 3, 6) + binaryRecord(5, 2, 4, 2);
    // The PLY record, the input point and the octree point, in bytes. The sum must equal
    // kBytesPerPoint in points_reader.cpp, so a change to the size of one of these types has to be
    // followed here.
    const std::uint64_t perPoint = 28 + 28 + 10;
    for (const std::uint64_t budget : {2 * perPoint, 2 * perPoint - 1}) {
        // The budget holds for one pass of the loop. With 132 bytes the limit is two records; with
        // 131 it is one, fewer than the header states.
        ScopedDecodeBudget scope(budget);
        DensePoints points;
        EXPECT_EQ(readBytes(bytes, points), budget == 2 * perPoint) << budget;
    }
}

#if !ORB_ADDRESS_SANITIZER
// Headers that state billions of points over a megabyte of data, read in a child whose address
// space is capped 64 MiB above what it holds: a clear refusal, never an allocation by the stated
// count. Address Sanitizer's shadow memory needs more address space than the cap.
TEST(PointsReaderPLYDeathTest, AFileStatingMoreThanItHoldsCostsOnlyWhatItHolds) {
    // This style runs the test program anew for the child instead of going on from a fork of a
    // process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string props = "property float x\nproperty float y\nproperty float z\n";
    // With 12 bytes a point the first header claims 48 GB and the third about 1 GB. The second
    // count is 2^64 - 1, where a product with the record size no longer fits 64 bits. In the
    // fourth the vertices come after lists that must be passed over: the filler bytes make the
    // first list's length 0x01010101, nearly 17 million floats, far more than the data holds.
    const std::string kHeaders[] = {
        "element vertex 4000000000\n" + props,
        "element vertex 18446744073709551615\n" + props,
        "element vertex 90000000\n" + props,
        "element junk 4000000000\nproperty list uint float values\nelement vertex 2\n" + props,
    };
    for (const std::string& header : kHeaders) {
        SCOPED_TRACE(header);
        auto child = [&header] {
            // Built before the cap is set, so that the 64 MiB are left to the reader.
            const std::string bytes = "ply\nformat binary_little_endian 1.0\n" + header +
                                      "end_header\n" + std::string(1000000, '\x01');
            if (!testing::capAddressSpace(std::uint64_t{64} << 20)) {
                std::_Exit(3);
            }
            try {
                DensePoints points;
                // The exit code tells the outcomes apart: 0 for a refusal that left the octree
                // empty, 1 for a read that succeeded or left points behind, 2 for memory running
                // out, 3 for a cap that could not be set. Only 0 passes.
                std::_Exit(!readBytes(bytes, points) && points.points.empty() ? 0 : 1);
            } catch (const std::bad_alloc&) {
                std::_Exit(2);
            }
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    }
}
#endif

TEST(PointsReader, MakesThePlyAndOctreeStoreReaders) {
    // The temporary pointer lives to the end of the full expression, so the reader still exists
    // when the cast looks at its type.
    EXPECT_NE(dynamic_cast<PointsReaderPLY*>(PointsReader::create(2).get()), nullptr);
    EXPECT_NE(dynamic_cast<PointsReaderOCT*>(PointsReader::create(3).get()), nullptr);
    EXPECT_EQ(PointsReader::create(4), nullptr);
    EXPECT_EQ(PointsReader::create(0), nullptr);
}

}  // namespace points_reader_test
}  // namespace orb

namespace orb {
namespace points_reader_test {

// A file in output coordinates (internal x 2, shifted by 100 in x) comes back in internal ones,
// its normals turned back.
TEST(PointsReaderPLY, CarriesFileCoordinatesBackThroughTheTransform) {
    Matrix4x4 m;
    m(0, 1) = -2;  // internal y -> output -x
    m(1, 0) = 2;   // internal x -> output y
    m(2, 2) = 2;
    m(0, 3) = 100;
    m(3, 3) = 1;
    const CoordinateTransform toFile(m);
    const std::string bytes =
        "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
        "property float z\nproperty float nx\nproperty float ny\nproperty float nz\n"
        "end_header\n98 2 2 0 1 0\n96 6 4 0 1 0\n";
    std::istringstream in(bytes);
    PointsReaderPLY reader;
    DensePoints points;
    ASSERT_TRUE(reader.readStream(points, ProgressCallback(), in, &toFile));
    const auto read = restoredPoints(points);
    ASSERT_EQ(read.size(), 2u);
    // Output (98, 2, 2) is internal (1, 1, 1); (96, 6, 4) is (3, 2, 2).
    const double step = 2.0 / 4096 / 4;
    // Unlike the binary test above, this one relies on order: the point at the lowest corner of
    // the box is expected first.
    EXPECT_NEAR(read[0].x, 1, step);
    EXPECT_NEAR(read[0].y, 1, step);
    EXPECT_NEAR(read[0].z, 1, step);
    EXPECT_NEAR(read[1].x, 3, step);
    EXPECT_NEAR(read[1].z, 2, step);
    // The output +y normal is the internal +x one.
    for (const Restored& r : read) {
        // The sign matters: turning the normal forwards instead of back would give -1 here. The
        // matrix also doubles lengths, but readStream scales the turned normal to length 1.
        EXPECT_NEAR(r.nx, 1.0f, 0.01f);
        EXPECT_NEAR(r.nz, 0.0f, 0.01f);
    }
}

}  // namespace points_reader_test
}  // namespace orb
