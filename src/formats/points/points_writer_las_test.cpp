/*
 * Tests the LAS point writer at three levels: its rounding and version choice called directly,
 * whole files read back by an independent Python reader, and raw record bytes compared with a
 * layout built field by field here. Synthetic clouds go through writeDenseCloud, while hand-made
 * points go through open, writePoint and close, or through the batch calls. Recorder runs the same
 * base walk without a file, so its list gives the expected points in file order. Offset, scale and
 * the expected class and count must be set before open, and after a dense export the writer still
 * holds the values the walk chose.
 */
#include "formats/points/points_writer_las.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "dense/storage/dense_cloud.h"
#include "formats/points/points_writer_text.h"
#include "formats/points/testing/dense_sources.h"
#include "formats/points/testing/point_oracles.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace points_writer_las_test {

// The points the base hands over, for comparison with what an independent reader finds.
class Recorder : public PointsWriter {
  public:
    // Accepts whatever path it gets, so recordsOf can pass an empty one and nothing is created on
    // disk.
    bool open(const std::string&) override { return true; }
    bool writePoint(const PointRecord& point) override {
        records.push_back(point);
        return true;
    }
    bool close() override { return true; }
    std::vector<PointRecord> records;
};

// Runs the shared walk with an unconfigured Recorder, so no crop, bounds or transform applies. The
// order is the walk's, not that of the source points, which is why the tests can compare by index
// with a file but not with their own input. EXPECT is used because ASSERT needs a function
// returning void.
std::vector<PointRecord> recordsOf(DenseCloud& cloud) {
    Recorder r;
    EXPECT_TRUE(r.writeDenseCloud(&cloud, "", ProgressCallback()));
    return r.records;
}

// A macro rather than a function because GTEST_SKIP returns from the function it stands in: inside
// a helper it would leave the helper only and the test would run on.
#define ORB_REQUIRE_PYTHON()                                             \
    if (!testing::pythonAvailable()) {                                   \
        GTEST_SKIP() << "python3 is missing: the LAS oracle cannot run"; \
    }

TEST(PointsWriterLAS, QuantisesHalfAwayFromZeroAndClampsToTheIntegerRange) {
    struct Case {
        double value;
        std::int32_t expected;
    };
    // The range is symmetric: -2147483648 fits an int32 but is still clamped to -2147483647, so
    // the absolute value of a stored integer cannot overflow. Values such as 3e9 must be clamped
    // before the cast, since converting an out-of-range double to an integer is undefined.
    const Case kCases[] = {
        {2.5, 3},
        {-2.5, -3},
        {2.4999, 2},
        {-2.4999, -2},
        {0, 0},
        {2147483646.4, 2147483646},
        {2147483647.4, 2147483647},
        {3e9, 2147483647},
        {-3e9, -2147483647},
        {-2147483648.0, -2147483647},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(quantiseLasCoordinate(c.value, 0, 1), c.expected) << c.value;
    }
    // The offset is subtracted before dividing by the scale: (10.25 - 10) / 0.01 = 25.
    EXPECT_EQ(quantiseLasCoordinate(10.25, 10, 0.01), 25);
}

TEST(PointsWriterLAS, ChoosesLas14OnlyForWideClassesOrCountsBeyond32Bits) {
    struct Case {
        std::int32_t maxClass;
        std::uint64_t count;
        int minor;
    };
    // Each row is highest class, count, minor version. The switch points are tested from both
    // sides: 31 is the last class that fits the five bits of LAS 1.2, and 4294967295 the last
    // count that fits its 32-bit field. Either limit alone is enough to force 1.4, as {63, 0} and
    // {0, 4294967296} show.
    const Case kCases[] = {
        {-1, 0, 2}, {31, 1000, 2},         {32, 1000, 4},
        {63, 0, 4}, {0, 4294967295ull, 2}, {0, 4294967296ull, 4},
    };
    for (const Case& c : kCases) {
        PointsWriterLAS w;
        w.expectedMaxClass = c.maxClass;
        w.expectedPointCount = c.count;
        EXPECT_EQ(w.chooseVersionMinor(), c.minor) << c.maxClass << " " << c.count;
    }
}

TEST(PointsWriterLAS, ALas12FileReadsBackThroughPythonStructWithEveryField) {
    ORB_REQUIRE_PYTHON();
    ScratchDirectory dir;
    // The first argument is the number of points along each side, so this is 5 x 5 x 5 = 125
    // points. One is made white to reach the top of the colour and intensity ranges.
    auto points = testing::gridPoints(5, 0.37, 7, 1000.25);
    points[3].colour[0] = 255;
    points[3].colour[1] = 255;
    points[3].colour[2] = 255;
    const auto cloud = testing::denseCloudOf(points, 0.001);
    const std::vector<PointRecord> expected = recordsOf(*cloud);
    PointsWriterLAS w;
    const std::string path = dir / "cloud.las";
    ASSERT_TRUE(w.writeDenseCloud(cloud.get(), path, ProgressCallback()));

    const testing::LasOracleFile f = testing::readLasWithPython(path);
    EXPECT_EQ(f.versionMajor, 1);
    EXPECT_EQ(f.versionMinor, 2);
    EXPECT_EQ(f.headerSize, 227);
    EXPECT_EQ(f.format, 2);
    // 20 bytes for the base record plus three 16-bit colours.
    EXPECT_EQ(f.recordLength, 26);
    // Local output: the one fixed key directory of 20 values.
    ASSERT_EQ(f.vlrs.size(), 1u);
    EXPECT_EQ(f.vlrs[0], (std::pair<std::string, int>{"LASF_Projection", 34735}));
    // The header, one record header of 54 bytes and its 20 values of two bytes each: 227 + 54 + 40
    // = 321, where the points start.
    EXPECT_EQ(f.pointOffset, 227u + 54u + 40u);
    EXPECT_EQ(f.count, expected.size());
    EXPECT_EQ(f.fileSize, 321u + 26u * expected.size());
    for (int a = 0; a < 3; ++a) {
        // The writer keeps the scale and offset it derived from the cloud, so the header can be
        // checked against them after the export.
        EXPECT_DOUBLE_EQ(f.scale[a], w.scale[a]);
        EXPECT_DOUBLE_EQ(f.offset[a], w.offset[a]);
        // A quarter of the 1 mm cell, as a power of ten.
        EXPECT_LE(f.scale[a], 0.00025);
        // 0.00025 goes down to 0.0001. The two limits are a factor of ten apart, so just one power
        // of ten lies between them.
        EXPECT_GT(f.scale[a], 0.000025);
    }
    ASSERT_EQ(f.points.size(), expected.size());
    double low[3] = {1e300, 1e300, 1e300};
    double high[3] = {-1e300, -1e300, -1e300};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const testing::LasOraclePoint& p = f.points[i];
        const PointRecord& e = expected[i];
        // Rounding to the nearest step moves a coordinate by at most half a step; the extra 1e-9
        // covers floating-point error in decoding.
        EXPECT_NEAR(p.x, e.x, f.scale[0] * 0.5 + 1e-9);
        EXPECT_NEAR(p.y, e.y, f.scale[1] * 0.5 + 1e-9);
        EXPECT_NEAR(p.z, e.z, f.scale[2] * 0.5 + 1e-9);
        EXPECT_EQ(p.red, 257 * e.red);
        EXPECT_EQ(p.green, 257 * e.green);
        EXPECT_EQ(p.blue, 257 * e.blue);
        // The weighted grey value is cut to an integer first and multiplied by 257 after. Swapping
        // the two would give values that are not multiples of 257.
        EXPECT_EQ(p.intensity,
                  257 * static_cast<int>(0.3 * e.red + 0.59 * e.green + 0.11 * e.blue));
        EXPECT_EQ(p.classification, e.pointClass);
        // Return 1 of 1 with the scan direction bit set: 1 + (1 << 3) + (1 << 6) = 0x49.
        EXPECT_EQ(p.returnByte, 0x49);
        EXPECT_EQ(p.pointSource, 1);
        const double xyz[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            // The extent is gathered from the decoded coordinates, not from the expected ones,
            // because the header's bounds have to agree with the points as stored, after rounding.
            low[a] = std::min(low[a], xyz[a]);
            high[a] = std::max(high[a], xyz[a]);
        }
    }
    // The white point: full intensity and full 16-bit colours.
    const auto white =
        std::find_if(f.points.begin(), f.points.end(),
                     [](const testing::LasOraclePoint& p) { return p.red == 65535; });
    ASSERT_NE(white, f.points.end());
    EXPECT_EQ(white->intensity, 65535);
    EXPECT_EQ(white->blue, 65535);
    for (int a = 0; a < 3; ++a) {
        EXPECT_DOUBLE_EQ(f.minimum[a], low[a]);
        EXPECT_DOUBLE_EQ(f.maximum[a], high[a]);
    }
}

TEST(PointsWriterLAS, ColoursOffGivesFormatZeroWithIntensityStillFromColour) {
    ORB_REQUIRE_PYTHON();
    ScratchDirectory dir;
    auto points = testing::gridPoints(1, 1.0, 1);
    points[0].colour[0] = 10;
    points[0].colour[1] = 20;
    points[0].colour[2] = 30;
    const auto cloud = testing::denseCloudOf(points, 0.001);
    PointsWriterLAS w;
    w.colors = false;
    ASSERT_TRUE(w.writeDenseCloud(cloud.get(), dir / "a.las", ProgressCallback()));
    const testing::LasOracleFile f = testing::readLasWithPython(dir / "a.las");
    EXPECT_EQ(f.format, 0);
    EXPECT_EQ(f.recordLength, 20);
    ASSERT_EQ(f.points.size(), 1u);
    // 0.3 x 10 + 0.59 x 20 + 0.11 x 30 = 18.1, cut to 18, and 18 x 257 = 4626.
    EXPECT_EQ(f.points[0].intensity, 4626);
    // The reader reports -1 for a record without colour fields, which keeps that apart from a
    // stored black.
    EXPECT_EQ(f.points[0].red, -1);
    EXPECT_EQ(f.fileSize, 321u + 20u);
}

TEST(PointsWriterLAS, ClassesAbove31GoToLas14WithTheirFullValue) {
    ORB_REQUIRE_PYTHON();
    ScratchDirectory dir;
    struct Case {
        int highClass;
        int minor;
    };
    for (const Case c : {Case{31, 2}, Case{32, 4}, Case{63, 4}}) {
        // Eight points, of which one gets the high class and one class 2; the other six stay at
        // class 0.
        auto points = testing::gridPoints(2, 1.0, 1);
        points[5].classByte = static_cast<std::uint8_t>(c.highClass);
        points[6].classByte = 2;
        const auto cloud = testing::denseCloudOf(points, 0.001);
        PointsWriterLAS w;
        const std::string path = dir / ("c" + std::to_string(c.highClass) + ".las");
        ASSERT_TRUE(w.writeDenseCloud(cloud.get(), path, ProgressCallback()));
        const testing::LasOracleFile f = testing::readLasWithPython(path);
        // expectedMaxClass is not set by this test, so the version depends on the export finding
        // the highest class in the cloud before it writes the header.
        EXPECT_EQ(f.versionMinor, c.minor) << c.highClass;
        std::vector<int> classes;
        for (const auto& p : f.points) {
            classes.push_back(p.classification);
        }
        // The walk may visit the points in another order than they were made, so the classes are
        // compared as a sorted list.
        std::sort(classes.begin(), classes.end());
        EXPECT_EQ(classes, (std::vector<int>{0, 0, 0, 0, 0, 0, 2, c.highClass})) << c.highClass;
        if (c.minor == 4) {
            EXPECT_EQ(f.headerSize, 375);
            EXPECT_EQ(f.format, 7);
            EXPECT_EQ(f.recordLength, 36);
            EXPECT_EQ(f.legacyCount, 0u);  // formats 6 to 10 keep the 32-bit count at 0
            EXPECT_EQ(f.count, 8u);
            // Bit 4 of the global encoding says the coordinate system is given as WKT, which LAS
            // 1.4 requires for formats 6 to 10.
            EXPECT_EQ(f.globalEncoding & 16, 16);
            // The points follow the header directly: this local file has no key directory, unlike
            // its 1.2 counterpart.
            EXPECT_EQ(f.pointOffset, 375u);
            EXPECT_EQ(f.fileSize, 375u + 36u * 8u);
            for (const auto& p : f.points) {
                // LAS 1.4 spreads the return data over two bytes, which the reader gives as one
                // little-endian number: 0x11 is return 1 of 1 in four bits each, and 0x40 in the
                // second byte is the scan direction bit.
                EXPECT_EQ(p.returnByte, 0x11 | (0x40 << 8));
            }
        }
    }
}

TEST(PointsWriterLAS, AnEmptyCloudGivesAValidFileOfNoPoints) {
    ORB_REQUIRE_PYTHON();
    ScratchDirectory dir;
    const auto cloud = testing::denseCloudOf({}, 0.001);
    PointsWriterLAS w;
    ASSERT_TRUE(w.writeDenseCloud(cloud.get(), dir / "e.las", ProgressCallback()));
    const testing::LasOracleFile f = testing::readLasWithPython(dir / "e.las");
    EXPECT_EQ(f.count, 0u);
    EXPECT_EQ(f.fileSize, 321u);
    // Without points there is no extent to derive these from, yet they must be usable numbers: a
    // zero scale or an infinite bound left from an empty minimum search would fail here.
    for (int a = 0; a < 3; ++a) {
        EXPECT_TRUE(std::isfinite(f.scale[a]) && f.scale[a] > 0);
        EXPECT_TRUE(std::isfinite(f.offset[a]));
        EXPECT_TRUE(std::isfinite(f.minimum[a]) && std::isfinite(f.maximum[a]));
    }
}

TEST(PointsWriterLAS, ACroppedExportHoldsOnlyTheRegionsPoints) {
    ORB_REQUIRE_PYTHON();
    ScratchDirectory dir;
    const auto cloud = testing::denseCloudOf(testing::gridPoints(4, 1.0, 1), 0.001);
    PointsWriterLAS w;
    w.region.center = {1.0, 2, 2};
    w.region.size = {1.0, 10, 10};  // x in [0.5, 1.5]: columns near 0.5 and 1.5
    ASSERT_TRUE(w.writeDenseCloud(cloud.get(), dir / "crop.las", ProgressCallback()));
    const testing::LasOracleFile f = testing::readLasWithPython(dir / "crop.las");
    for (const auto& p : f.points) {
        // One step of slack, because a point just inside the region may be rounded to a stored
        // value just outside it.
        EXPECT_GE(p.x, 0.5 - f.scale[0]);
        EXPECT_LE(p.x, 1.5 + f.scale[0]);
    }
    // Each x column holds 4 x 4 = 16 points. The two columns lie near the region's faces, so the
    // count is only held between one full column and two.
    EXPECT_GE(f.points.size(), 16u);
    EXPECT_LE(f.points.size(), 32u);
}

// Points 30 km apart at a tenth of a millimetre: the power-of-ten scale cannot span them in
// 32 bits, so the whole integer range is used; every point still lands within half a step.
TEST(PointsWriterLAS, AnExtentBeyondTheIntegerRangeKeepsEveryPoint) {
    ORB_REQUIRE_PYTHON();
    ScratchDirectory dir;
    // A quarter of the cell is 0.000025, so the power of ten would be 0.00001, and 30000 / 0.00001
    // = 3e9 steps is more than the 2147483647 on offer.
    const auto cloud = testing::denseCloudOf(testing::gridPoints(2, 30000.0, 1), 0.0001);
    Recorder truth;
    ASSERT_TRUE(truth.writeDenseCloud(cloud.get(), "", ProgressCallback()));
    PointsWriterLAS w;
    ASSERT_TRUE(w.writeDenseCloud(cloud.get(), dir / "far.las", ProgressCallback()));
    const testing::LasOracleFile f = testing::readLasWithPython(dir / "far.las");
    ASSERT_EQ(f.points.size(), truth.records.size());
    // 30000 / 2147483647 is about 0.000014, the finest step that still reaches across the extent.
    // The factor 0.999 leaves room for small differences in the extent itself.
    EXPECT_GT(f.scale[0], 30000 / 2147483647.0 * 0.999);
    EXPECT_LT(f.scale[0], 0.0001);
    for (std::size_t i = 0; i < f.points.size(); ++i) {
        EXPECT_NEAR(f.points[i].x, truth.records[i].x, f.scale[0] * 0.5 + 1e-9);
        EXPECT_NEAR(f.points[i].y, truth.records[i].y, f.scale[1] * 0.5 + 1e-9);
        EXPECT_LE(std::abs(f.points[i].ix), 2147483647);
    }
}

// The export task reuses one writer for every tile, changing the bounds and the path: each file
// is whole, holds its tile's points only, and the tiles hold every point once.
TEST(PointsWriterLAS, OneWriterWritesEveryTileOfASplitExport) {
    ORB_REQUIRE_PYTHON();
    ScratchDirectory dir;
    const auto cloud = testing::denseCloudOf(testing::gridPoints(4, 1.0, 3), 0.001);
    PointsWriterLAS w;
    std::size_t total = 0;
    for (int tile = 0; tile < 2; ++tile) {
        // The bounds are the three minima followed by the three maxima. Both boxes share the face
        // x = 2, which lies between the columns near 1.5 and 2.5.
        w.bounds = {tile == 0 ? -10.0 : 2.0, -10, -10, tile == 0 ? 2.0 : 10.0, 10, 10};
        const std::string path = dir / ("tile" + std::to_string(tile) + ".las");
        ASSERT_TRUE(w.writeDenseCloud(cloud.get(), path, ProgressCallback()));
        const testing::LasOracleFile f = testing::readLasWithPython(path);
        // The header's count must start again for each file: a count carried over from the first
        // tile would differ from the number of records read.
        EXPECT_EQ(f.count, f.points.size());
        for (const auto& p : f.points) {
            EXPECT_TRUE(tile == 0 ? p.x <= 2.0 + f.scale[0] : p.x >= 2.0 - f.scale[0]);
        }
        // The header's extent must start again too, or the second tile would still report the low
        // x of the first.
        EXPECT_GE(f.minimum[0], w.bounds[0] - f.scale[0]);
        EXPECT_LE(f.maximum[0], w.bounds[3] + f.scale[0]);
        total += f.points.size();
    }
    EXPECT_EQ(total, 64u);
}

TEST(PointsWriterLAS, RefusesNonFiniteCoordinatesAndClassesOutsideTheByte) {
    ScratchDirectory dir;
    PointsWriterLAS w;
    // A class above 31 selects LAS 1.4, where the class takes a whole byte. That is why 255 is
    // accepted further down although it exceeds the expected maximum of 63: the version sets the
    // limit, not the expectation.
    w.expectedMaxClass = 63;
    ASSERT_TRUE(w.open(dir / "x.las"));
    EXPECT_EQ(w.versionMinor(), 4);
    testing::LogCapture log;
    PointRecord p;
    p.x = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(w.writePoint(p));
    p.x = 0;
    p.pointClass = 256;
    EXPECT_FALSE(w.writePoint(p));
    p.pointClass = -1;
    EXPECT_FALSE(w.writePoint(p));
    // Written after three refusals, to show that a refused point leaves the writer open and able
    // to go on and close.
    p.pointClass = 255;
    EXPECT_TRUE(w.writePoint(p));
    EXPECT_NE(log.err().find("non-finite"), std::string::npos);
    EXPECT_TRUE(w.close());
}

// The record layout field by field, little-endian, as the LAS formats define it: what the
// writer's block formatting must reproduce byte for byte.
std::string referenceRecord(const PointRecord& p, bool las14, bool colours, const double* offset,
                            const double* scale) {
    std::string r;
    // Appends the lowest byte first by shifting, so the result does not depend on the host's byte
    // order. The argument's type sets the field's width: without the cast to uint16_t, a product
    // such as 257 * c would be an int and take four bytes.
    const auto put = [&r](auto value) {
        for (std::size_t i = 0; i < sizeof(value); ++i) {
            r.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
        }
    };
    const double position[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
        // The cast keeps the two's complement bits, so -1 becomes four bytes of 0xFF.
        put(static_cast<std::uint32_t>(quantiseLasCoordinate(position[a], offset[a], scale[a])));
    }
    // 257 x 255 = 65535, so the eight-bit grey fills the 16-bit range exactly.
    put(static_cast<std::uint16_t>(257 * colourIntensity(p.red, p.green, p.blue)));
    if (las14) {
        // The 1.4 fields after the intensity come to 16 bytes; with 12 bytes of position and 2 of
        // intensity a record is 30, or 36 with colour.
        put(std::uint8_t{0x11});
        put(std::uint8_t{0x40});
        put(static_cast<std::uint8_t>(p.pointClass));
        put(std::uint8_t{0});
        put(std::uint16_t{0});
        put(std::uint16_t{1});
        put(std::uint64_t{0});  // GPS time 0.0
    } else {
        put(std::uint8_t{0x49});
        put(static_cast<std::uint8_t>(p.pointClass));
        // Two one-byte fields of the 1.2 layout, scan angle and user data, written together as one
        // zero.
        put(std::uint16_t{0});
        put(std::uint16_t{1});
    }
    if (colours) {
        for (std::uint8_t c : {p.red, p.green, p.blue}) {
            put(static_cast<std::uint16_t>(257 * c));
        }
    }
    return r;
}

TEST(PointsWriterLAS, BlockFormattingWritesEveryRecordAsTheFieldLayoutAcrossBlocks) {
    ScratchDirectory dir;
    const std::size_t block = PointsWriterLAS::kBlockRecords;
    struct Layout {
        bool colours;
        std::int32_t maxClass;  // 40 asks for LAS 1.4
    };
    const Layout kLayouts[] = {{true, 7}, {false, 7}, {true, 40}};
    // The counts sit on both sides of a full block, and the last one leaves a partly filled block
    // after three full ones, so a lost or repeated flush changes the bytes.
    const std::size_t kCounts[] = {1, block - 1, block, block + 1, 3 * block + 5};
    for (const Layout& layout : kLayouts) {
        for (std::size_t n : kCounts) {
            PointsWriterLAS w;
            w.colors = layout.colours;
            w.expectedMaxClass = layout.maxClass;
            const double offset[3] = {1000, -2000, 5};
            const double scale[3] = {0.001, 0.001, 0.01};
            w.setOffsetScale(offset, scale);
            // The same path serves each case, so a short file also has to replace a longer one
            // completely: after the last count of one layout comes a file of a single point.
            const std::string path = dir / "blocks.las";
            ASSERT_TRUE(w.open(path));
            const bool las14 = w.versionMinor() == 4;
            std::string expected;
            std::uint32_t state = 99;
            for (std::size_t i = 0; i < n; ++i) {
                // Unsigned arithmetic wraps modulo 2^32, which gives the same sequence on each run
                // from the fixed start.
                state = state * 1664525u + 1013904223u;
                PointRecord p;
                // A step of 0.0137 is 13.7 units at a scale of 0.001, so most x values have to be
                // rounded.
                p.x = 1000 + static_cast<double>(state % 100000) * 0.0137;
                p.y = -2000 - static_cast<double>(i) * 0.25;
                p.z = 5 + static_cast<double>(state >> 20) * 0.3;
                p.red = static_cast<std::uint8_t>(state >> 8);
                p.green = static_cast<std::uint8_t>(state >> 16);
                p.blue = static_cast<std::uint8_t>(state >> 24);
                // Covers classes 0 to 40 in 1.4 and 0 to 31 in 1.2. The latter goes past the
                // expected maximum of 7, which steers the version but does not limit the points.
                p.pointClass = static_cast<std::int32_t>(i % (las14 ? 41 : 32));
                ASSERT_TRUE(w.writePoint(p));
                expected += referenceRecord(p, las14, layout.colours, offset, scale);
            }
            ASSERT_TRUE(w.close());
            const std::string bytes = slurp(path);
            ASSERT_GE(bytes.size(), 100u);
            std::uint32_t start = 0;
            std::memcpy(&start, bytes.data() + 96, 4);  // offset to the point data
            ASSERT_LE(start, bytes.size());
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print both buffers in full on a
            // mismatch.
            EXPECT_TRUE(bytes.substr(start) == expected)
                << "count " << n << ", colours " << layout.colours << ", LAS 1." << w.versionMinor()
                << ": " << bytes.size() - start << " bytes of records, " << expected.size()
                << " expected";
        }
    }
}

// A file's bytes with the creation day and year (bytes 90 to 93), which may differ across
// midnight, cleared.
std::string withoutDate(std::string bytes) {
    // A file too short to hold the date is returned unchanged, so the later comparison still sees
    // it.
    if (bytes.size() >= 94) {
        std::memset(bytes.data() + 90, 0, 4);
    }
    return bytes;
}

// The dense walk formats its nodes' records in batches on the worker pool: the file is the same
// on one thread and on four, and the same as the points written one at a time through
// writePoint with the offset, scale and expectations the walk chose, for LAS and LAZ alike.
TEST(PointsWriterLAS, ADenseExportIsTheSameOnAnyThreadCountAndPointByPoint) {
    ScratchDirectory dir;
    // 216,000 points over many nodes: several batches and, for LAZ, several rounds of chunks.
    const auto cloud = testing::denseCloudOf(testing::gridPoints(60, 0.37, 9), 0.01);
    const std::vector<PointRecord> records = recordsOf(*cloud);
    ASSERT_EQ(records.size(), 216000u);
    // The thread count is global to the process, so it is put back for the tests that run after
    // this one.
    const int saved = omp_get_max_threads();
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "LAZ" : "LAS");
        std::string bytes[2];
        PointsWriterLAS used(compressed);
        for (const int threads : {1, 4}) {
            omp_set_num_threads(threads);
            PointsWriterLAS w(compressed);
            const std::string path = dir / ("t" + std::to_string(threads) + ".las");
            ASSERT_TRUE(w.writeDenseCloud(cloud.get(), path, ProgressCallback()));
            bytes[threads == 1 ? 0 : 1] = withoutDate(slurp(path));
            // Takes over what the walk settled on, so that the point-by-point pass below builds
            // the same header and rounds the same way. The values left in place are those of the
            // four-thread run, while the bytes are later compared with the one-thread file.
            used.setOffsetScale(w.offset, w.scale);
            used.expectedMaxClass = w.expectedMaxClass;
            used.expectedPointCount = w.expectedPointCount;
        }
        omp_set_num_threads(saved);
        EXPECT_TRUE(bytes[0] == bytes[1]) << bytes[0].size() << " and " << bytes[1].size();
        const std::string path = dir / "points.las";
        ASSERT_TRUE(used.open(path));
        for (const PointRecord& p : records) {
            ASSERT_TRUE(used.writePoint(p));
        }
        ASSERT_TRUE(used.close());
        EXPECT_TRUE(withoutDate(slurp(path)) == bytes[0]);
    }
}

// A batch that holds a point the version cannot keep fails when written, saying why, as
// writePoint would.
TEST(PointsWriterLAS, ABatchWithAPointTheVersionCannotHoldFails) {
    ScratchDirectory dir;
    struct Case {
        double x;
        std::int32_t pointClass;
        const char* message;
    };
    // The expected maximum of 7 set below gives LAS 1.2, whose highest class is 31, so 32 is the
    // first one refused.
    const Case cases[] = {{std::numeric_limits<double>::infinity(), 3, "non-finite"},
                          {1, 32, "point class 32"}};
    for (const Case& c : cases) {
        PointsWriterLAS w;
        w.expectedMaxClass = 7;
        ASSERT_TRUE(w.open(dir / "b.las"));
        std::vector<PointRecord> points(3);
        // The bad point sits between two good ones, so the failure must be noticed inside the
        // batch and not just at its ends.
        points[1].x = c.x;
        points[1].pointClass = c.pointClass;
        const auto batch = w.newBatch();
        ASSERT_TRUE(batch);
        testing::LogCapture log;
        EXPECT_FALSE(w.formatBatch(points.data(), points.size(), *batch));
        // The batch remembers that formatting failed, so writing it is refused as well.
        EXPECT_FALSE(w.writeBatch(*batch));
        EXPECT_NE(log.err().find(c.message), std::string::npos) << log.err();
        points[1] = PointRecord();
        // Formatting the same batch again clears the earlier failure, and the writer is still
        // usable after refusing it.
        EXPECT_TRUE(w.formatBatch(points.data(), points.size(), *batch));
        EXPECT_TRUE(w.writeBatch(*batch));
        EXPECT_TRUE(w.close());
    }
}

// A transform into UTM zone 33 north: internal coordinates are geocentric ones shifted to a
// point at about 50 N, 15 E.
CoordinateTransform utmTransform() {
    CoordinateSystem utm;
    EXPECT_TRUE(utm.initFromEpsg("EPSG::32633"));
    Matrix4x4 toGeocentric = Matrix4x4::identity();
    // The matrix is a pure translation, so the small cloud keeps its size and lies within a few
    // metres of that point.
    toGeocentric(0, 3) = 3967981;
    toGeocentric(1, 3) = 1063218;
    toGeocentric(2, 3) = 4862865;
    return CoordinateTransform(toGeocentric, utm, Matrix4x4::identity());
}

TEST(PointsWriterLAS, AGeoreferencedExportCarriesItsSystemAsGeoKeysOrWkt) {
    ORB_REQUIRE_PYTHON();
    ScratchDirectory dir;
    // Class 5 keeps the file at LAS 1.2, which carries GeoTIFF keys; class 40 forces 1.4, which
    // carries WKT instead.
    for (int highClass : {5, 40}) {
        auto points = testing::gridPoints(2, 1.0, 1);
        points[0].classByte = static_cast<std::uint8_t>(highClass);
        const auto cloud = testing::denseCloudOf(points, 0.001);
        PointsWriterLAS w;
        w.transform = utmTransform();
        const std::string path = dir / ("utm" + std::to_string(highClass) + ".las");
        ASSERT_TRUE(w.writeDenseCloud(cloud.get(), path, ProgressCallback()));
        const testing::LasOracleFile f = testing::readLasWithPython(path);
        ASSERT_EQ(f.points.size(), 8u);
        for (const auto& p : f.points) {
            // The tolerances are wide on purpose: they show that the transform was applied, since
            // untransformed coordinates would be only a few units.
            EXPECT_NEAR(p.x, 500000, 1000);  // near the zone's central meridian
            EXPECT_NEAR(p.y, 5540000, 10000);
        }
        if (highClass < 32) {
            EXPECT_EQ(f.versionMinor, 2);
            // ProjectedCSTypeGeoKey names the system.
            const auto projected = std::find_if(f.geoKeys.begin(), f.geoKeys.end(),
                                                [](const auto& k) { return k[0] == 3072; });
            ASSERT_NE(projected, f.geoKeys.end());
            // A key entry is four numbers, the key first and its value last; the value is the EPSG
            // code given to the transform.
            EXPECT_EQ((*projected)[3], 32633);
        } else {
            EXPECT_EQ(f.versionMinor, 4);
            ASSERT_EQ(f.vlrs.size(), 1u);
            EXPECT_EQ(f.vlrs[0].second, 2112);
            EXPECT_EQ(f.wktKind, "PROJCS");
        }
    }
}

#undef ORB_REQUIRE_PYTHON

}  // namespace points_writer_las_test
}  // namespace orb
