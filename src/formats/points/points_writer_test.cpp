/*
 * Checks how exports choose their quantisation, which points they let through, and what they leave
 * on disk. The first two groups drive the shared code of PointsWriter through a subclass that
 * stores its points in memory, so filters and transforms can be compared with the input exactly or
 * within the storage error. The later groups run real formats into scratch directories and look at
 * the files that remain after success, failure, an exception or a size limit. In a successful
 * write, writeDenseCloud opens the writer, hands it the points that pass the filters and closes
 * it; a refused point leads to discard instead of close.
 */
#include "formats/points/points_writer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "crs/coordinate_system.h"
#include "dense/storage/dense_cloud.h"
#include "formats/points/points_writer_las.h"
#include "formats/points/points_writer_text.h"
#include "formats/points/testing/dense_sources.h"
#include "foundation/matrix.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace points_writer_test {

// Hands every point to a list; opens and closes without a file.
class RecordingWriter : public PointsWriter {
  public:
    bool open(const std::string& path) override {
        opened = path;
        ++opens;
        return openResult;
    }
    // Refuses a point once failAt points have been stored: with failAt = 5 five points are kept
    // and the sixth returns false. The negative default turns this off.
    bool writePoint(const PointRecord& point) override {
        if (failAt >= 0 && static_cast<int>(records.size()) == failAt) {
            return false;
        }
        records.push_back(point);
        return true;
    }
    bool close() override {
        ++closes;
        return true;
    }
    void discard() override { ++discards; }
    // Tells writeDenseCloud whether offset and scale are needed before the points come. Tests set
    // quantises to stand in for formats such as LAS and E57, which answer true.
    bool needsBounds() const override { return quantises; }

    std::vector<PointRecord> records;
    std::string opened;
    int opens = 0;
    int closes = 0;
    int discards = 0;
    int failAt = -1;
    bool openResult = true;
    bool quantises = false;
};

// Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one. The records are never cleared between writes, so give each call a
// fresh writer.
std::vector<PointRecord> writeAll(RecordingWriter& writer, DenseCloud& cloud) {
    EXPECT_TRUE(writer.writeDenseCloud(&cloud, "unused", ProgressCallback()));
    return writer.records;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, not as an error.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    // directory_iterator promises no order, so the names are sorted to let tests compare whole
    // lists.
    std::sort(names.begin(), names.end());
    return names;
}

// --- Offsets and scales ---

TEST(PointsWriterOffsetScale, PowersOfTenFollowTheSpacingAndTheExtent) {
    struct Case {
        Box3 box;
        double resolution;
        double scale;
        double offset[3];
    };
    // In the second case x spans 65.5, whose power of ten rounded up is 100, so 1234.5 goes down
    // to 1200; y spans 37, so -17 goes down to -100 and not towards zero; z spans 0.5, which gives
    // a step of 1 and leaves 3. The spacing 0.04 goes down to the scale 0.01.
    const Case kCases[] = {
        // A kilometre-wide box at centimetre spacing: offsets on the grid of 10^ceil(log10 e).
        {{0, 0, 0, 1000, 2000, 10}, 0.01, 0.01, {0, 0, 0}},
        {{1234.5, -17, 3, 1300, 20, 3.5}, 0.04, 0.01, {1200, -100, 3}},
        // Spacing just below a power of ten gives the power below it.
        {{0, 0, 0, 1, 1, 1}, 0.0999, 0.01, {0, 0, 0}},
    };
    for (const Case& c : kCases) {
        RecordingWriter w;
        w.computeOffsetScale(c.box, c.resolution);
        for (int a = 0; a < 3; ++a) {
            EXPECT_DOUBLE_EQ(w.scale[a], c.scale) << a;
            EXPECT_DOUBLE_EQ(w.offset[a], c.offset[a]) << a;
        }
        // No region is set, so the box comes through uncropped.
        EXPECT_EQ(w.extent, c.box);
    }
}

// In degrees each axis has its own length: at 60 degrees north a centimetre is about 1.8e-7
// degrees of longitude and 9e-8 of latitude, so x and y get scales of 1e-7 and 1e-8 (z, in
// metres, 1e-2). The chunk's axes are turned 30 degrees from east, so an axis's length taken
// from a row instead of a column of the linearisation gives other scales.
TEST(PointsWriterOffsetScale, EachAxisOfAGeographicOutputHasItsOwnScale) {
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    // The order is longitude, latitude, height: 10 degrees east, 60 degrees north, 100 m up.
    const vector3<double> site = wgs84.unproject({10, 60, 100});  // geocentric
    const Matrix4x4 toLocal = wgs84.localframe(site);
    const double a = 30 * M_PI / 180;
    Matrix4x4 turn = Matrix4x4::identity();
    turn(0, 0) = std::cos(a);
    turn(0, 1) = -std::sin(a);
    turn(1, 0) = std::sin(a);
    turn(1, 1) = std::cos(a);
    // Internal metres, turned, to the local frame at the site, to geocentric.
    const Matrix4x4 internalToGeocentric = inverse(toLocal) * turn;
    RecordingWriter w;
    w.transform.set(internalToGeocentric, wgs84, Matrix4x4::identity());
    const vector3<double> lo = w.transform.transformPoint({-50, -50, -5});
    const vector3<double> hi = w.transform.transformPoint({50, 50, 5});
    // Box3 takes the three minima first, then the three maxima. The turn and the change to degrees
    // need not keep the order of the two corners on each axis, so they are sorted again here.
    const Box3 box{std::min(lo.x, hi.x), std::min(lo.y, hi.y), std::min(lo.z, hi.z),
                   std::max(lo.x, hi.x), std::max(lo.y, hi.y), std::max(lo.z, hi.z)};
    w.computeOffsetScale(box, 0.01);
    EXPECT_DOUBLE_EQ(w.scale[0], 1e-7);
    EXPECT_DOUBLE_EQ(w.scale[1], 1e-8);
    EXPECT_DOUBLE_EQ(w.scale[2], 1e-2);
}

TEST(PointsWriterOffsetScale, SwitchesToTheFullIntegerRangeOnlyBeyondIt) {
    RecordingWriter w;
    w.computeOffsetScale({0, 0, 0, 1, 1, 1}, 1e-4);
    // The largest coordinate that a signed 32-bit integer can hold with this scale and offset:
    // 1e-4 * 2147483647 + 0, about 214748.36. The minimum of 0 lies on a grid of any step, so the
    // offset stays 0 when the box is widened below and this limit still applies.
    const double reach = w.scale[0] * 2147483647.0 + w.offset[0];
    // Just inside: the power-of-ten scale stays.
    w.computeOffsetScale({0, 0, 0, reach, 1, 1}, 1e-4);
    EXPECT_DOUBLE_EQ(w.scale[0], 1e-4);
    EXPECT_DOUBLE_EQ(w.scale[1], 1e-4);
    // Just outside: every axis takes offset = minimum, scale = extent / 2147483647.
    const double beyond = std::nextafter(reach, 1e300);
    // Only x is too long, yet y must change as well: its extent of 2 gives the scale 2 /
    // 2147483647. The z axis has no extent, and the same formula would give it 0.
    w.computeOffsetScale({0, 2, 5, beyond, 4, 5}, 1e-4);
    EXPECT_DOUBLE_EQ(w.scale[0], beyond / 2147483647.0);
    EXPECT_DOUBLE_EQ(w.scale[1], 2 / 2147483647.0);
    EXPECT_EQ(w.offset[0], 0);
    EXPECT_EQ(w.offset[1], 2);
    EXPECT_EQ(w.offset[2], 5);
    // The axis without extent keeps a usable scale.
    EXPECT_GT(w.scale[2], 0);
}

TEST(PointsWriterOffsetScale, EveryInputGivesFiniteOffsetsAndPositiveScales) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Box3 box;
        double resolution;
    };
    // Each input breaks a plain formula somewhere: the logarithm of a zero or negative spacing or
    // extent is not finite, and the differences of infinite or NaN bounds are not usable. The last
    // case has no extent on any axis, where extent / 2147483647 would be 0.
    const Case kCases[] = {
        {"empty box", emptyBox(), 0.01},
        {"one point", {5, 6, 7, 5, 6, 7}, 0.01},
        {"flat in z", {0, 0, 7, 10, 10, 7}, 0.01},
        {"zero spacing", {0, 0, 0, 10, 10, 10}, 0},
        {"negative spacing", {0, 0, 0, 10, 10, 10}, -1},
        {"NaN spacing", {0, 0, 0, 10, 10, 10}, nan},
        {"infinite box", {-inf, 0, 0, inf, 1, 1}, 0.01},
        {"NaN box", {nan, 0, 0, nan, 1, 1}, 0.01},
        {"one point, zero spacing, overflow switch", {1e12, 0, 0, 1e12, 0, 0}, 0},
    };
    for (const Case& c : kCases) {
        RecordingWriter w;
        w.computeOffsetScale(c.box, c.resolution);
        for (int a = 0; a < 3; ++a) {
            EXPECT_TRUE(std::isfinite(w.offset[a])) << c.name << " axis " << a;
            EXPECT_TRUE(std::isfinite(w.scale[a]) && w.scale[a] > 0) << c.name << " axis " << a;
        }
    }
    // A single point lies on the grid of its own scale.
    RecordingWriter w;
    // The spacing 0.04 gives the scale 0.01, and 5.004 goes down to the multiple 5.00. The two
    // checks after it keep the point between the offset and the largest coordinate the integers
    // reach.
    w.computeOffsetScale({5.004, 6, 7, 5.004, 6, 7}, 0.04);
    EXPECT_DOUBLE_EQ(w.offset[0], 5.0);
    EXPECT_LE(w.offset[0], 5.004);
    EXPECT_GT(w.offset[0] + 2147483647.0 * w.scale[0], 5.004);
}

TEST(PointsWriterOffsetScale, CroppingLimitsTheExtentToTheRegion) {
    RecordingWriter w;
    // A region is a centre and full edge lengths, so 1 with size 2 covers 0 to 2 on each axis,
    // well inside the box of -10 to 10.
    w.region.center = {1, 1, 1};
    w.region.size = {2, 2, 2};
    w.computeOffsetScale({-10, -10, -10, 10, 10, 10}, 0.01);
    EXPECT_EQ(w.extent, (Box3{0, 0, 0, 2, 2, 2}));
}

// --- The dense walk ---

TEST(PointsWriterDense, WritesEveryValidPointAtItsPositionWithColourClassAndNormal) {
    // Four points along each axis make 64, with classes 0 to 4 shared among them.
    const auto points = testing::gridPoints(4, 1.0, 5);
    const auto cloud = testing::denseCloudOf(points, 0.001);
    RecordingWriter w;
    const auto records = writeAll(w, *cloud);
    ASSERT_EQ(records.size(), points.size());
    EXPECT_EQ(w.opens, 1);
    EXPECT_EQ(w.closes, 1);
    // The coordinates lie at halves, so doubling makes them whole: 0.5 becomes 1 and 1.5 becomes
    // 3. A restored coordinate that is off by up to 0.002 still rounds to the same key. The map
    // points into the points vector, which must stay alive and unresized.
    std::map<std::tuple<long, long, long>, const DensePoints::InputPoint*> byPosition;
    for (const auto& p : points) {
        byPosition[{std::lround(p.position[0] * 2), std::lround(p.position[1] * 2),
                    std::lround(p.position[2] * 2)}] = &p;
    }
    for (const PointRecord& r : records) {
        const auto it =
            byPosition.find({std::lround(r.x * 2), std::lround(r.y * 2), std::lround(r.z * 2)});
        ASSERT_NE(it, byPosition.end());
        const DensePoints::InputPoint& p = *it->second;
        EXPECT_NEAR(r.x, p.position[0], 0.002);
        EXPECT_NEAR(r.y, p.position[1], 0.002);
        EXPECT_NEAR(r.z, p.position[2], 0.002);
        EXPECT_EQ(r.red, p.colour[0]);
        EXPECT_EQ(r.green, p.colour[1]);
        EXPECT_EQ(r.blue, p.colour[2]);
        EXPECT_EQ(r.pointClass, p.classByte);
        EXPECT_FLOAT_EQ(r.nz, 1.0f);
        // With equal counts and every record finding an entry, erasing proves a one-to-one match;
        // a point written twice would miss its entry the second time.
        byPosition.erase(it);  // each point once
    }
    // The highest class and the point count are set on the writer by the export itself, since
    // formats such as LAS need them at open to choose their version.
    EXPECT_EQ(w.expectedMaxClass, 4);
    EXPECT_EQ(w.expectedPointCount, points.size());
}

TEST(PointsWriterDense, SkipsRemovedPointsAndFiltersByClass) {
    auto points = testing::gridPoints(3, 1.0, 4);
    // The top bit marks a removed point and leaves the class in the bits below. The count further
    // down compares the whole byte with 2, so 0x82 is left out of classTwo, just as the export
    // must leave it out.
    points[0].classByte = 0x80 | 2;  // removed, of class 2
    const auto cloud = testing::denseCloudOf(points, 0.001);
    std::size_t classTwo = 0;
    for (const auto& p : points) {
        classTwo += p.classByte == 2 ? 1 : 0;
    }
    struct Case {
        std::set<std::int32_t> classes;
        std::size_t expected;
    };
    // An empty set means no class filter, but the removed point still stays out, hence size - 1.
    // Class 63 is a valid number that no point has, so the export succeeds with nothing written.
    const Case kCases[] = {
        {{}, points.size() - 1},
        {{2}, classTwo},
        // Classes outside 0..255 are ignored, not wrapped onto others.
        {{2, -1, 258, 1000}, classTwo},
        {{63}, 0},
    };
    for (const Case& c : kCases) {
        RecordingWriter w;
        w.classes = c.classes;
        const auto records = writeAll(w, *cloud);
        EXPECT_EQ(records.size(), c.expected);
        for (const PointRecord& r : records) {
            EXPECT_TRUE(c.classes.empty() || c.classes.count(r.pointClass));
        }
    }
}

TEST(PointsWriterDense, KeepsPointsOnTheRegionFacesAndDropsThoseJustOutside) {
    const auto cloud = testing::denseCloudOf(testing::gridPoints(4, 1.0, 1), 0.001);
    RecordingWriter all;
    const auto every = writeAll(all, *cloud);
    // The restored x of the second column of points.
    double column = 1e300;
    for (const PointRecord& r : every) {
        if (r.x > 1 && r.x < 2) {
            column = std::min(column, r.x);
        }
    }
    // Exports a slab across x and returns the count. The other axes run from -3 to 7, past the
    // whole grid, so only x decides. Their sizes also keep the region in force when the thickness
    // is 0.
    const auto countInSlab = [&](double centre, double thickness) {
        RecordingWriter w;
        w.region.center = {centre, 2, 2};
        w.region.size = {thickness, 10, 10};
        return writeAll(w, *cloud).size();
    };
    // A slab of no thickness through the column: both its faces touch the points, which stay.
    EXPECT_EQ(countInSlab(column, 0), 16u);
    // One representable value to either side is enough to lose all 16 points of the column, which
    // shows that the comparison has no tolerance.
    EXPECT_EQ(countInSlab(std::nextafter(column, 1e300), 0), 0u);
    EXPECT_EQ(countInSlab(std::nextafter(column, 0.0), 0), 0u);
    // A region of zero size crops nothing.
    RecordingWriter none;
    // Only the centre is set. Although it lies far from the cloud, all 64 points come out, because
    // the size is left at its default.
    none.region.center = {100, 100, 100};
    EXPECT_EQ(writeAll(none, *cloud).size(), 64u);
}

TEST(PointsWriterDense, AppliesBoundsInOutputCoordinatesAndIgnoresEmptyBounds) {
    const auto cloud = testing::denseCloudOf(testing::gridPoints(4, 1.0, 1), 0.001);
    RecordingWriter all;
    double column = 1e300;
    for (const PointRecord& r : writeAll(all, *cloud)) {
        if (r.y > 1 && r.y < 2) {
            column = std::min(column, r.y);
        }
    }
    struct Case {
        Box3 bounds;
        std::size_t expected;
    };
    // Each y row holds 16 points. A maximum exactly on the second row keeps two rows, 32 points;
    // the next lower double keeps one, 16. A minimum on that row keeps it and the two above, 48.
    // Both limits are thus inclusive.
    const Case kCases[] = {
        {{-10, -10, -10, 10, column, 10}, 32},
        {{-10, -10, -10, 10, std::nextafter(column, 0.0), 10}, 16},
        {{-10, column, -10, 10, 10, 10}, 48},
        // min > max on one axis: the bounds are ignored entirely.
        {{-10, 5, -10, 10, 4, 10}, 64},
    };
    for (const Case& c : kCases) {
        RecordingWriter w;
        w.bounds = c.bounds;
        EXPECT_EQ(writeAll(w, *cloud).size(), c.expected);
    }
}

TEST(PointsWriterDense, TilesSplitByBoundsHoldEveryPointOnce) {
    const auto cloud = testing::denseCloudOf(testing::gridPoints(6, 1.0, 3), 0.001);
    std::size_t total = 0;
    // The tiles cover -1 to 3 and 3 to 7. Limits are inclusive, so a point exactly at 3 would go
    // into two tiles; the grid has its points near 2.5 and 3.5, and the total of 216 = 6 * 6 * 6
    // holds.
    for (double x0 : {-1.0, 3.0}) {
        for (double y0 : {-1.0, 3.0}) {
            RecordingWriter w;
            w.bounds = {x0, y0, -1, x0 + 4, y0 + 4, 10};
            const auto tile = writeAll(w, *cloud);
            for (const PointRecord& r : tile) {
                EXPECT_GE(r.x, x0);
                EXPECT_LE(r.x, x0 + 4);
            }
            total += tile.size();
        }
    }
    EXPECT_EQ(total, 216u);
}

TEST(PointsWriterDense, CarriesPointsAndNormalsThroughTheCloudAndOutputTransforms) {
    // Stored to internal: scale 2, turn 90 degrees about z (x -> y), shift by (100, 0, 0).
    Matrix4x4 m;
    // The test relies on a default Matrix4x4 being all zeros, so just the nonzero elements are
    // set, including the 1 in the corner that an identity would have brought.
    m(0, 1) = -2;
    m(1, 0) = 2;
    m(2, 2) = 2;
    m(0, 3) = 100;
    m(3, 3) = 1;
    auto points = testing::gridPoints(2, 1.0, 1);
    for (auto& p : points) {
        // The normals are turned to +x because a rotation about z would leave a +z normal as it is
        // and so prove nothing.
        p.normal[0] = 1;
        p.normal[2] = 0;
    }
    const auto turned = testing::denseCloudOf(points, 0.001);
    turned->setTransform(m);
    RecordingWriter w;
    Matrix4x4 output = Matrix4x4::identity();
    output(2, 3) = -1000;  // output = internal shifted down by 1000 in z
    w.transform = CoordinateTransform(output);
    const auto records = writeAll(w, *turned);
    // For example, stored (0.5, 1.5, 0.5) becomes (97, 1, 1) in internal coordinates and (97, 1,
    // -999) in the output. The small margins in the checks allow for the storage error.
    ASSERT_EQ(records.size(), 8u);
    for (const PointRecord& r : records) {
        // stored (x, y, z) -> (100 - 2y, 2x, 2z - 1000), stored in 0.5..1.5
        EXPECT_GE(r.x, 100 - 3 - 0.01);
        EXPECT_LE(r.x, 100 - 1 + 0.01);
        EXPECT_GE(r.y, 1 - 0.01);
        EXPECT_LE(r.y, 3 + 0.01);
        EXPECT_LE(r.z, -997 + 0.01);
        // The +x normal turns into +y, still of unit length.
        EXPECT_NEAR(r.nx, 0, 1e-6);
        // The cloud's scale of 2 and both shifts act on positions alone. If they reached the
        // normal, its length would no longer be 1.
        EXPECT_NEAR(r.ny, 1, 1e-6);
        EXPECT_NEAR(r.nz, 0, 1e-6);
    }
}

TEST(PointsWriterDense, AFailingPointStopsTheWriteWithoutClosingAndDiscardsIt) {
    const auto cloud = testing::denseCloudOf(testing::gridPoints(3, 1.0, 1), 0.001);
    RecordingWriter w;
    w.failAt = 5;
    EXPECT_FALSE(w.writeDenseCloud(cloud.get(), "x", ProgressCallback()));
    EXPECT_EQ(w.records.size(), 5u);
    // Closing would finish a partial export as if it were complete, so after a refused point
    // discard must be called once and close not at all.
    EXPECT_EQ(w.closes, 0);
    EXPECT_EQ(w.discards, 1);
    RecordingWriter refusing;
    refusing.openResult = false;
    EXPECT_FALSE(refusing.writeDenseCloud(cloud.get(), "x", ProgressCallback()));
    EXPECT_TRUE(refusing.records.empty());
}

TEST(PointsWriterDense, QuantisingFormatsGetFiniteOffsetsForEmptyAndFlatClouds) {
    struct Case {
        const char* name;
        std::vector<DensePoints::InputPoint> points;
    };
    // Flattening puts 27 points on 9 positions, three on each. All 27 must still be written, so
    // equal positions are not merged.
    auto flat = testing::gridPoints(3, 1.0, 1);
    for (auto& p : flat) {
        p.position[2] = 4;
    }
    const Case kCases[] = {
        {"empty", {}},
        {"one point", testing::gridPoints(1, 1.0, 1)},
        {"flat", flat},
    };
    for (const Case& c : kCases) {
        const auto cloud = testing::denseCloudOf(c.points, 0.001);
        RecordingWriter w;
        w.quantises = true;
        EXPECT_TRUE(w.writeDenseCloud(cloud.get(), "x", ProgressCallback())) << c.name;
        EXPECT_EQ(w.records.size(), c.points.size()) << c.name;
        for (int a = 0; a < 3; ++a) {
            EXPECT_TRUE(std::isfinite(w.offset[a])) << c.name;
            EXPECT_TRUE(std::isfinite(w.scale[a]) && w.scale[a] > 0) << c.name;
        }
    }
}

// --- Output files ---

TEST(PointsWriterFiles, AFailedExportLeavesTheOldFileAndNoTemporary) {
    ScratchDirectory dir;
    const std::string path = dir.write("cloud.las", "old content");
    auto points = testing::gridPoints(3, 1.0, 1);
    // LAS 1.2 keeps the class in the low five bits of a byte, which ends at 31. Class 40 is 32 +
    // 8: stored there it would set a flag bit and read back as class 8.
    points[13].classByte = 40;
    const auto cloud = testing::denseCloudOf(points, 0.001);
    // Counters that know no point (stale statistics): the writer cannot foresee class 40, picks
    // LAS 1.2 and refuses the point when it comes, rather than store it in the flag bits.
    cloud->setStatistics(0, 0, {});
    PointsWriterLAS las;
    // Capturing starts before the export, so that the message of the refused point is caught.
    testing::LogCapture log;
    EXPECT_FALSE(las.writeDenseCloud(cloud.get(), path, ProgressCallback()));
    EXPECT_NE(log.err().find("point class 40"), std::string::npos) << log.err();
    EXPECT_EQ(las.versionMinor(), 2);
    EXPECT_EQ(readText(path), "old content");
    // A second name in the folder would be a leftover temporary file. The check above on the old
    // content shows that the destination itself was not opened for writing over.
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"cloud.las"});
}

TEST(PointsWriterFiles, AnUncreatableFileFailsAtOpenAndCreatesNothing) {
    ScratchDirectory dir;
    const auto cloud = testing::denseCloudOf(testing::gridPoints(2, 1.0, 1), 0.001);
    for (PointsFormat f :
         {PointsFormat::XYZ, PointsFormat::PTS, PointsFormat::OBJ, PointsFormat::DXF,
          PointsFormat::PLY, PointsFormat::Expe, PointsFormat::CL3, PointsFormat::LAS}) {
        auto writer = PointsWriter::create(f);
        ASSERT_NE(writer, nullptr);
        // The parent folder does not exist, so open has to fail; the listing after the loop also
        // proves that no writer creates the folder on its own.
        EXPECT_FALSE(
            writer->writeDenseCloud(cloud.get(), dir / "missing/cloud.out", ProgressCallback()));
    }
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

TEST(PointsWriterFiles, AnExceptionDuringTheWalkLeavesNoFile) {
    ScratchDirectory dir;
    const auto cloud = testing::denseCloudOf(testing::gridPoints(3, 1.0, 1), 0.001);
    class Aborting : public ProgressCallback {
      public:
        // Throws at the first progress report, so the exception passes through writeDenseCloud
        // while the output is still open.
        void setProgress(double) const override { throw std::runtime_error("aborted"); }
    };
    PointsWriterXYZ writer;
    EXPECT_THROW((void)writer.writeDenseCloud(cloud.get(), dir / "cloud.xyz", Aborting()),
                 std::runtime_error);
    // The writer is still in scope here, so the unfinished file must be gone once the exception
    // has left writeDenseCloud, not later when the writer is destroyed.
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

// The cloud and formats of the full-disk test below, and every format writes it whole and
// larger than that test's cap when nothing stops it.
std::shared_ptr<DenseCloud> fullDiskCloud() {
    auto cloud = testing::denseCloudOf(testing::gridPoints(10, 1.0, 3), 0.001);
    cloud->meta()->setValue("dense_cloud/resolution", "0.25");
    return cloud;
}
// In bytes. It must stay below the smallest export of the 1000-point cloud; otherwise that format
// would succeed under the limit and its child would exit with 1.
constexpr std::uint64_t kFileSizeCap = 4096;
// Both tests below loop over this list, so a format added here is checked without the limit and
// with it.
const PointsFormat kFileFormats[] = {PointsFormat::XYZ, PointsFormat::PTS, PointsFormat::OBJ,
                                     PointsFormat::DXF, PointsFormat::PLY, PointsFormat::Expe,
                                     PointsFormat::CL3, PointsFormat::LAS, PointsFormat::E57,
                                     PointsFormat::OC3, PointsFormat::OCT, PointsFormat::Potree};

TEST(PointsWriterFiles, EveryFormatWritesTheFullDiskCloudPastTheCap) {
    ScratchDirectory dir;
    const auto cloud = fullDiskCloud();
    for (PointsFormat f : kFileFormats) {
        // The number in the name keeps the exports apart in the shared folder. No extension is
        // needed, as the format is given to create directly.
        const std::string path = dir / ("cloud" + std::to_string(static_cast<int>(f)));
        ASSERT_TRUE(PointsWriter::create(f)->writeDenseCloud(cloud.get(), path, ProgressCallback()))
            << static_cast<int>(f);
        EXPECT_GT(std::filesystem::file_size(path), kFileSizeCap) << static_cast<int>(f);
    }
}

// A disk that fills up during the export: in a child whose files may not grow past the cap (the
// signal of an over-long write ignored, so the write fails instead), every format's write fails
// and leaves neither the destination nor a temporary file.
TEST(PointsWriterFilesDeathTest, AFullDiskFailsTheExportAndLeavesNoFile) {
    // In this style gtest starts the test program again for each child, and the child runs this
    // test from the top to its own EXPECT_EXIT. It avoids going on after a plain fork of a process
    // that may have other threads, and it means that the child builds its own directory and cloud.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDirectory dir;
    const auto cloud = fullDiskCloud();
    for (PointsFormat f : kFileFormats) {
        SCOPED_TRACE(static_cast<int>(f));
        auto child = [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limit are equal, and the limit holds for each file the child writes,
            // not for their sum. It is set in the child so that the parent and the other formats
            // run without it.
            const rlimit cap{kFileSizeCap, kFileSizeCap};
            if (setrlimit(RLIMIT_FSIZE, &cap) != 0) {
                // A code of its own tells a limit that could not be set from the 1 of a failed
                // expectation.
                std::_Exit(3);
            }
            auto writer = PointsWriter::create(f);
            const bool written =
                writer->writeDenseCloud(cloud.get(), dir / "cloud.out", ProgressCallback());
            // _Exit runs no destructors, so the writer is destroyed by hand first. Whatever it
            // removes at destruction is then gone before the folder is examined.
            writer.reset();
            std::_Exit(!written && std::filesystem::is_empty(dir.path()) ? 0 : 1);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    }
}

// --- The factory ---

TEST(PointsWriterFactory, MakesTheWriterOfEachNumberAndExtension) {
    struct Case {
        PointsFormat format;
        const char* extension;
        std::int32_t capabilities;
        bool needsBounds;
    };
    const Case kCases[] = {
        {PointsFormat::OBJ, ".obj", 9, false},  {PointsFormat::PLY, ".PLY", 15, false},
        {PointsFormat::XYZ, ".xyz", 13, false}, {PointsFormat::LAS, ".las", 6, true},
        {PointsFormat::Expe, "", 15, false},    {PointsFormat::LAZ, ".laz", 6, true},
        {PointsFormat::CL3, ".cl3", 6, false},  {PointsFormat::PTS, ".pts", 5, false},
        {PointsFormat::DXF, ".Dxf", 1, false},  {PointsFormat::E57, ".e57", 6, true},
        {PointsFormat::OC3, ".oc3", 14, false}, {PointsFormat::OCT, "", 14, false},
        {PointsFormat::Potree, "", 2, false},   {PointsFormat::U3D, ".u3d", 14, false},
        {PointsFormat::PDF, ".pdf", 30, false},
    };
    for (const Case& c : kCases) {
        auto writer = PointsWriter::create(c.format);
        ASSERT_NE(writer, nullptr) << static_cast<int>(c.format);
        EXPECT_EQ(writer->capabilities(), c.capabilities) << static_cast<int>(c.format);
        EXPECT_EQ(writer->needsBounds(), c.needsBounds) << static_cast<int>(c.format);
        if (*c.extension) {
            // The folder name holds a dot as well, so the extension must be taken from the last
            // part of the path. ".PLY" and ".Dxf" in the table check that case is ignored.
            EXPECT_EQ(pointsFormatFromPath(std::string("/a.b/cloud") + c.extension), c.format);
        }
    }
    EXPECT_EQ(PointsWriter::create(PointsFormat::None), nullptr);
    // The cast makes a value that no case of the factory names, as a number from outside could be;
    // it must give null like None.
    EXPECT_EQ(PointsWriter::create(static_cast<PointsFormat>(16)), nullptr);
    EXPECT_EQ(pointsFormatFromPath("/a.las/cloud"), PointsFormat::None);
    EXPECT_EQ(pointsFormatFromPath("cloud.txt"), PointsFormat::None);
}

TEST(PointsWriterFactory, LazIsRefusedWithAClearMessageWhenItsPointsNeedLas14) {
    ScratchDirectory dir;
    auto writer = PointsWriter::create(PointsFormat::LAZ);
    // Set by hand because open is called here without writeDenseCloud, which would otherwise fill
    // it in. 63 is above the 31 that LAS 1.2 can hold, and the refusal has to come at open, before
    // a file exists.
    writer->expectedMaxClass = 63;
    testing::LogCapture log;
    EXPECT_FALSE(writer->open(dir / "cloud.laz"));
    EXPECT_NE(log.err().find("Can't write LAZ"), std::string::npos) << log.err();
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

TEST(PointsWriterFactory, LazGivesACompressedLasWriter) {
    ScratchDirectory dir;
    auto writer = PointsWriter::create(PointsFormat::LAZ);
    // The factory returns the base class, and compressed() belongs to the LAS writer, so the cast
    // checks the real type and gives access to it. The unique_ptr keeps ownership.
    auto* las = dynamic_cast<PointsWriterLAS*>(writer.get());
    ASSERT_NE(las, nullptr);
    EXPECT_TRUE(las->compressed());
    // Opening and closing with no point in between must still succeed and leave one file under its
    // final name.
    ASSERT_TRUE(writer->open(dir / "cloud.laz"));
    EXPECT_TRUE(writer->close());
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"cloud.laz"});
}

}  // namespace points_writer_test
}  // namespace orb
