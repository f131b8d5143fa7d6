/*
 * Tests the camera exporters by building small chunks in memory, writing them to string streams
 * and reading the text back. chunkOf makes cameras with a sensor but no pose, and place gives a
 * camera its transform, which is what makes it count as aligned; numbers then turns the output
 * into rows of values. Expected rotations come from SciPy, run through the helper, and the two
 * tests that need it are skipped when it is missing. The other tests use a camera looking straight
 * down, whose exported rotation is the identity, so their expected values can be worked out by
 * hand.
 */
#include "formats/cameras/orientation_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "crs/coordinate_transform.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "formats/cameras/testing/scipy_rotation.h"

namespace orb {
namespace orientation_files_test {

using ::testing::HasSubstr;

// A camera whose transform has the rotation `r` (row-major) and the centre.
void place(CameraBase& camera, const std::array<double, 9>& r, const vector3<double>& centre) {
    Matrix4x4 m = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) = r[static_cast<std::size_t>(3 * i + j)];
        }
    }
    // The centre goes into the last column. The bottom row stays that of the identity, so the
    // exporter's division by the corner element changes nothing.
    m(0, 3) = centre.x;
    m(1, 3) = centre.y;
    m(2, 3) = centre.z;
    camera.setTransform(m);
}

// r D: the second and third columns negated.
std::array<double, 9> timesD(std::array<double, 9> r) {
    // The array is a copy, so the caller's matrix keeps its signs for later comparison. D is its
    // own inverse: applying it here and again in the exporter gives back r.
    for (int i = 0; i < 3; ++i) {
        r[static_cast<std::size_t>(3 * i + 1)] *= -1;
        r[static_cast<std::size_t>(3 * i + 2)] *= -1;
    }
    return r;
}

// A chunk with one frame, one sensor and the given number of cameras, all without a transform.
// Keys count up from 0, as the tests that look cameras up by key rely on. Height 3000 with f 1500
// makes the vertical angle of view 90 degrees.
std::shared_ptr<Chunk> chunkOf(int cameras) {
    auto chunk = Chunk::create();
    chunk->addFrame();
    const auto sensor = chunk->addSensor();
    sensor->setLabel("Sensor");
    sensor->setSize(4000, 3000, 0);
    Calibration c;
    c.width = 4000;
    c.height = 3000;
    c.f = 1500;
    sensor->setCalibration(c, 0);
    for (int i = 0; i < cameras; ++i) {
        const auto camera = chunk->addCamera();
        camera->setLabel("IMG_" + std::to_string(i) + ".JPG");
        camera->setSensor(sensor);
    }
    return chunk;
}

// One row for each line, empty lines included. A row ends at the first field that is not a number,
// so a line that starts with a label gives no values; the tests cut the label off before calling
// this.
std::vector<std::vector<double>> numbers(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<double> row;
        for (double v; fields >> v;) {
            row.push_back(v);
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(ChanFile, AnglesFollowEveryRotationOrderAsScipyComposesIt) {
    if (!testing::scipyAvailable()) {
        GTEST_SKIP() << "python3 with scipy is missing (apt-get install python3-scipy)";
    }
    // Order value, SciPy's intrinsic sequence (the axis applied first comes last), and the
    // angles in that sequence's order for the axes x, y, z below.
    struct Order {
        std::int32_t value;
        const char* sequence;
        std::array<int, 3> axes;  // which of (x, y, z) each sequence angle is
    };
    // Each sequence is the CHAN order spelled backwards, because SciPy's capital letters name the
    // factors from left to right. Order 0, x first, is "ZYX", and its axes {2, 1, 0} pass the
    // angles as 71, -33.25, 12.5.
    const Order orders[] = {{0, "ZYX", {2, 1, 0}}, {1, "YZX", {1, 2, 0}}, {2, "ZXY", {2, 0, 1}},
                            {3, "XZY", {0, 2, 1}}, {4, "YXZ", {1, 0, 2}}, {5, "XYZ", {0, 1, 2}}};
    const std::array<double, 3> xyz{12.5, -33.25, 71};  // any may be the middle: within 90
    for (const Order& o : orders) {
        SCOPED_TRACE(o.sequence);
        const std::array<double, 3> angles{xyz[static_cast<std::size_t>(o.axes[0])],
                                           xyz[static_cast<std::size_t>(o.axes[1])],
                                           xyz[static_cast<std::size_t>(o.axes[2])]};
        const auto r = testing::scipyEulerMatrices(o.sequence, {angles})[0];
        auto chunk = chunkOf(1);
        // The exporter multiplies the camera's rotation by D before taking angles, so a camera
        // stored as r D comes out with the angles of r. The last coordinate, 10000000.125, is
        // exact in a double and would show any lost digit.
        place(*chunk->cameraAt(0), timesD(r), {1.5, -2.25, 1e7 + 0.125});
        std::ostringstream out;
        ASSERT_TRUE(exportCamerasChan(chunk.get(), nullptr, out, o.value));
        const auto rows = numbers(out.str());
        ASSERT_EQ(rows.size(), 1U);
        // Frame number, three coordinates, three angles and the angle of view.
        ASSERT_EQ(rows[0].size(), 8U);
        EXPECT_EQ(rows[0][0], 1);
        EXPECT_EQ(rows[0][1], 1.5);
        EXPECT_EQ(rows[0][3], 1e7 + 0.125);  // every digit kept
        for (int k = 0; k < 3; ++k) {
            // Columns 4 to 6 hold the angles about x, y and z whatever the order, so they are
            // compared with xyz and not with the rearranged angles.
            EXPECT_NEAR(rows[0][static_cast<std::size_t>(4 + k)], xyz[static_cast<std::size_t>(k)],
                        1e-9);
        }
        EXPECT_NEAR(rows[0][7], 90, 1e-12);  // H 3000, f 1500
    }
}

TEST(ChanFile, WritesAlignedCamerasInKeyOrderAndChecksTheOrder) {
    auto chunk = chunkOf(8);
    // This matrix equals D, so R D is the identity and the three angles must be zero.
    const std::array<double, 9> down{1, 0, 0, 0, -1, 0, 0, 0, -1};
    for (const EntityKey key : {7U, 3U, 5U}) {
        // The x coordinate repeats the key, which lets the output show which camera each line came
        // from. The other five cameras stay without a transform and must not appear.
        place(*chunk->cameraByKey(key), down, {double(key), 0, 0});
    }
    // Reversing the list makes position and key disagree; the lines must still come out as 3, 5,
    // 7.
    ASSERT_TRUE(chunk->reorderCameras({7, 6, 5, 4, 3, 2, 1, 0}));
    std::ostringstream out;
    ASSERT_TRUE(exportCamerasChan(chunk.get(), nullptr, out, 0));
    const auto rows = numbers(out.str());
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0][1], 3);
    EXPECT_EQ(rows[1][1], 5);
    EXPECT_EQ(rows[2][1], 7);
    // The camera with key 7 is the third line written, so its frame number is 3.
    EXPECT_EQ(rows[2][0], 3);
    for (int k = 4; k < 7; ++k) {
        EXPECT_NEAR(rows[0][static_cast<std::size_t>(k)], 0, 1e-12);
    }
    std::ostringstream bad;
    // The values just outside the range 0 to 5 on either side; both calls share one stream, which
    // must stay empty.
    EXPECT_FALSE(exportCamerasChan(chunk.get(), nullptr, bad, 6));
    EXPECT_FALSE(exportCamerasChan(chunk.get(), nullptr, bad, -1));
    EXPECT_EQ(bad.str(), "");
    std::ostringstream empty;
    EXPECT_TRUE(exportCamerasChan(chunkOf(2).get(), nullptr, empty, 6));  // nothing to write
    EXPECT_EQ(empty.str(), "");
    EXPECT_FALSE(exportCamerasChan(nullptr, nullptr, empty, 0));
}

TEST(ChanFile, AngleOfViewFromHeightAndFocalLength) {
    auto chunk = chunkOf(1);
    // Changing f in the sensor's existing calibration leaves the image size as it was.
    Calibration c = chunk->sensorAt(0)->adjustedCalibration(0);
    c.f = 2000;
    chunk->sensorAt(0)->setCalibration(c, 0);
    place(*chunk->cameraAt(0), {1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 0, 0});
    std::ostringstream out;
    ASSERT_TRUE(exportCamerasChan(chunk.get(), nullptr, out, 0));
    // 2 * atan(1500 / 2000) is twice 36.87 degrees.
    EXPECT_NEAR(numbers(out.str())[0][7], 73.739795291688, 1e-9);
}

TEST(PhotogrammetryFiles, NadirCameraHasTheIdentityRotation) {
    auto chunk = chunkOf(1);
    chunk->cameraAt(0)->setLabel("IMG 0001.JPG");
    place(*chunk->cameraAt(0), {1, 0, 0, 0, -1, 0, 0, 0, -1}, {512345.6789, 5123456.5, 300.25});
    std::ostringstream patb;
    ASSERT_TRUE(exportCamerasPatb(chunk.get(), nullptr, patb));
    // Sixteen decimals show the double nearest to 512345.6789, which lies slightly below it, hence
    // the run of nines.
    EXPECT_THAT(patb.str(), ::testing::StartsWith("IMG 0001.JPG\t1\t512345.67889999999"));
    // Drops the line with the label and centre, leaving the two matrix lines of five and four
    // elements.
    const auto lines = numbers(patb.str().substr(patb.str().find('\n') + 1));
    const std::vector<std::vector<double>> identity = {{1, 0, 0, 0, 1}, {0, 0, 0, 1}};
    ASSERT_EQ(lines.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(lines[i].size(), identity[i].size());
        for (std::size_t k = 0; k < identity[i].size(); ++k) {
            EXPECT_NEAR(lines[i][k], identity[i][k], 1e-15);
        }
    }
    std::ostringstream opk;
    ASSERT_TRUE(exportCamerasOpk(chunk.get(), nullptr, opk));
    EXPECT_THAT(opk.str(), ::testing::StartsWith("# Cameras (1)\n# PhotoID, X, Y, Z, Omega, Phi, "
                                                 "Kappa, r11, r12, r13, r21, r22, r23, r31, r32, "
                                                 "r33\nIMG 0001.JPG\t512345.6788"));
    std::ostringstream bingo;
    // Without an explicit count the plane coordinates get 3 decimals, so 512345.6789 is rounded to
    // 512345.679. The label's space has become an underscore, which PATB and OPK leave alone.
    ASSERT_TRUE(exportCamerasBingo(chunk.get(), nullptr, bingo));
    // Columns of minimum widths; the angles (zero up to rounding) with four decimals.
    EXPECT_THAT(
        bingo.str(),
        ::testing::MatchesRegex(
            "\\*   <____Photo_ID__><___Easting__><__Northing__><__Height_><___Phi__>"
            "<__Omega_><__Kappa_><____Camera_ID_>\n"
            "ORIA    IMG_0001\\.JPG    512345\\.679   5123456\\.500    300\\.250"
            "(    0|   -0)\\.0000(    0|   -0)\\.0000(    0|   -0)\\.0000          Sensor\n"));
}

TEST(PhotogrammetryFiles, OmegaPhiKappaFollowScipy) {
    if (!testing::scipyAvailable()) {
        GTEST_SKIP() << "python3 with scipy is missing (apt-get install python3-scipy)";
    }
    // The image rotation r of omega, phi, kappa is (Rx(omega) Ry(phi) Rz(kappa))^T.
    const std::array<double, 3> opk{7.5, -12.25, 100};
    const auto m = testing::scipyEulerMatrices("XYZ", {opk})[0];
    // The camera's rotation is r^T D = m D.
    auto chunk = chunkOf(1);
    place(*chunk->cameraAt(0), timesD(m), {1, 2, 3});
    std::ostringstream opkText;
    ASSERT_TRUE(exportCamerasOpk(chunk.get(), nullptr, opkText));
    // Skips past the nine characters of the label. What is left of the line is 15 numbers: centre
    // at 0 to 2, angles at 3 to 5, matrix from 6 on.
    const auto row = numbers(opkText.str().substr(opkText.str().find("IMG_0.JPG") + 9))[0];
    ASSERT_EQ(row.size(), 15U);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(row[static_cast<std::size_t>(3 + k)], opk[static_cast<std::size_t>(k)], 1e-9);
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The indices are swapped on the expected side because the file holds r, the transpose
            // of m.
            EXPECT_NEAR(row[static_cast<std::size_t>(6 + 3 * i + j)],
                        m[static_cast<std::size_t>(3 * j + i)], 1e-12);
        }
    }
    std::ostringstream aerosys;
    ASSERT_TRUE(exportCamerasAerosys(chunk.get(), nullptr, aerosys));
    // The line begins with the nine-character label, since AeroSys has no header. The angles come
    // first, so the X coordinate is at index 3.
    const auto a = numbers(aerosys.str().substr(9))[0];
    ASSERT_EQ(a.size(), 6U);
    EXPECT_NEAR(a[0], opk[0], 1e-9);
    EXPECT_EQ(a[3], 1);
}

TEST(PhotogrammetryFiles, BingoIdentifiersAndWideValues) {
    auto chunk = chunkOf(13);
    const auto sensor = chunk->sensorAt(0);
    sensor->setLabel("A sensor label of 20");
    // One label just over the limit of 16 characters and one exactly on it: the first must be
    // replaced by its key, the second kept.
    chunk->cameraAt(12)->setLabel("seventeen_chars_x");
    chunk->cameraAt(11)->setLabel("sixteen_chars_xx");
    const std::array<double, 9> down{1, 0, 0, 0, -1, 0, 0, 0, -1};
    // With 3 decimals this easting takes 16 characters, more than its column of 14, and must be
    // written whole.
    place(*chunk->cameraAt(12), down, {123456789012.5, 0, 0});
    place(*chunk->cameraAt(11), down, {0, 0, 0});
    const auto other = chunk->addCamera();  // aligned, no sensor: skipped
    place(*other, down, {0, 0, 0});
    std::ostringstream out;
    ASSERT_TRUE(exportCamerasBingo(chunk.get(), nullptr, out));
    const auto text = out.str();
    EXPECT_THAT(text, HasSubstr("ORIAsixteen_chars_xx         0.000"));
    // No blank separates the photo id from the easting here, because the value is wider than its
    // column.
    EXPECT_THAT(text, HasSubstr("ORIA         C000012123456789012.500"));
    EXPECT_THAT(text, HasSubstr("         S000000\n"));
    // The header and two records. The eleven cameras without a transform and the one without a
    // sensor add no lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

// Easting and northing take the decimals asked for (degrees need 9 for a millimetre) as far as
// each value of the column leaves a blank before it in its 14 columns, one count of decimals a
// column; heights keep 3, and so does a value too long even with 3, written whole.
TEST(PhotogrammetryFiles, BingoPlaneDecimalsFitTheirColumns) {
    const struct Case {
        const char* named;
        int decimals;
        std::vector<vector3<double>> centres;
        std::vector<std::string> records;  // columns 4 to 58: photo id, easting, northing, height
    } kCases[] = {
        {"metres",
         3,
         {{512345.6789, 5123456.5, 300.25}},
         {"       IMG_0.JPG    512345.679   5123456.500    300.250"}},
        {"degrees",
         9,
         {{15.123456789012, 45.987654321098, 312.34567}},
         {"       IMG_0.JPG  15.123456789  45.987654321    312.346"}},
        {"13 characters: a blank left",
         9,
         {{-99.123456789012, -45.5, 0}},
         {"       IMG_0.JPG -99.123456789 -45.500000000      0.000"}},
        {"14 characters: one decimal less",
         9,
         {{-105.123456789012, 40.25, 0}},
         {"       IMG_0.JPG -105.12345679  40.250000000      0.000"}},
        {"one long value sets its column",
         9,
         {{-99.5, 40.5, 1}, {-100.5, 40.75, 2}},
         {"       IMG_0.JPG  -99.50000000  40.500000000      1.000",
          "       IMG_1.JPG -100.50000000  40.750000000      2.000"}},
        {"too long at 3 decimals",
         9,
         {{123456789012.5, 0, 0}},
         {"       IMG_0.JPG123456789012.500   0.000000000      0.000"}},
    };
    // Each case gets its own chunk with one camera per centre, so keys follow the order of the
    // centres and the records can be compared in sequence.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.named);
        auto chunk = chunkOf(static_cast<int>(c.centres.size()));
        for (std::size_t i = 0; i < c.centres.size(); ++i) {
            place(*chunk->cameraAt(i), {1, 0, 0, 0, -1, 0, 0, 0, -1}, c.centres[i]);
        }
        std::ostringstream out;
        ASSERT_TRUE(exportCamerasBingo(chunk.get(), nullptr, out, c.decimals));
        std::istringstream lines(out.str());
        std::string line;
        std::getline(lines, line);  // the header
        for (const std::string& record : c.records) {
            ASSERT_TRUE(std::getline(lines, line));
            // The comparison starts after "ORIA" and covers 55 characters, the widths 16 + 14 + 14
            // + 11, so angles and sensor id play no part.
            EXPECT_EQ(line.substr(4, record.size()), record);
        }
        // No line may follow the expected records.
        EXPECT_FALSE(std::getline(lines, line)) << line;
    }
}

TEST(PhotogrammetryFiles, RefuseChunksWithoutAlignedCameras) {
    // The chunk has a frame and two cameras but no transforms, so it is the missing alignment that
    // is refused.
    auto chunk = chunkOf(2);
    std::ostringstream out;
    EXPECT_FALSE(exportCamerasPatb(chunk.get(), nullptr, out));
    EXPECT_FALSE(exportCamerasOpk(chunk.get(), nullptr, out));
    EXPECT_FALSE(exportCamerasAerosys(chunk.get(), nullptr, out));
    EXPECT_FALSE(exportCamerasBingo(chunk.get(), nullptr, out));
    EXPECT_FALSE(exportCamerasPatb(nullptr, nullptr, out));
    // All calls share the stream, so one check shows that none of them wrote even a header.
    EXPECT_EQ(out.str(), "");
}

TEST(PhotogrammetryFiles, LabelsCannotSplitRecords) {
    auto chunk = chunkOf(1);
    // A tab would add a field and a line end would add a record; both must turn into spaces,
    // leaving one line.
    chunk->cameraAt(0)->setLabel("a\tb\nc");
    place(*chunk->cameraAt(0), {1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 0, 0});
    std::ostringstream out;
    ASSERT_TRUE(exportCamerasAerosys(chunk.get(), nullptr, out));
    const std::string text = out.str();
    EXPECT_THAT(text, ::testing::StartsWith("a b c\t"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(PhotogrammetryFiles, ATransformCarriesCentresAndRotations) {
    auto chunk = chunkOf(1);
    place(*chunk->cameraAt(0), {1, 0, 0, 0, -1, 0, 0, 0, -1}, {1, 2, 3});
    // Output = 2 * Rz(90) * internal + (10, 0, 0).
    Matrix4x4 m = Matrix4x4::identity();
    // The upper left 2x2 block of twice a quarter turn about z: x goes to 2y and y to -2x.
    m(0, 0) = 0;
    m(0, 1) = -2;
    m(1, 0) = 2;
    m(1, 1) = 0;
    m(2, 2) = 2;
    m(0, 3) = 10;
    const CoordinateTransform transform(m);
    std::ostringstream out;
    ASSERT_TRUE(exportCamerasOpk(chunk.get(), &transform, out));
    const auto row = numbers(out.str().substr(out.str().find("IMG_0.JPG") + 9))[0];
    // The centre (1, 2, 3) turns to (-2, 1, 3), doubles to (-4, 2, 6) and shifts by 10 to (6, 2,
    // 6).
    EXPECT_NEAR(row[0], 6, 1e-12);
    EXPECT_NEAR(row[1], 2, 1e-12);
    EXPECT_NEAR(row[2], 6, 1e-12);
    // The factor 2 must not reach the angles; only the quarter turn does.
    EXPECT_NEAR(row[5], 90, 1e-9);  // kappa: the turn about the vertical
}

TEST(BoujouFile, WritesHeaderCamerasAndPoints) {
    auto chunk = chunkOf(3);
    const std::array<double, 9> down{1, 0, 0, 0, -1, 0, 0, 0, -1};
    place(*chunk->cameraAt(0), down, {1, 2, 3});
    // The middle camera stays unaligned, so the header has to count two cameras, not three.
    place(*chunk->cameraAt(2), down, {4, 5, 6});
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloud::Points>();
    for (const float w : {1.f, 0.f, 1.f}) {
        PointCloud::Point p;
        p.coord[0] = 1;
        p.coord[1] = 2.5f;
        p.coord[2] = -0.1239f;
        p.coord[3] = w;
        // Of the three points, the second lies at infinity through its zero fourth coordinate and
        // the third is not flagged valid, so only the first may be written.
        p.flags = points->elements.size() == 2 ? 0 : PointCloud::Point::kValid;
        points->elements.push_back(p);
    }
    cloud->setTracks(std::make_shared<PointCloud::Tracks>());
    cloud->setPoints(points);
    chunk->frameAt(0)->setPointCloud(cloud);
    std::ostringstream out;
    ASSERT_TRUE(exportCamerasBoujou(chunk.get(), nullptr, out, 3));
    const std::string text = out.str();
    EXPECT_THAT(text, HasSubstr("# boujou frame 1 is image sequence file 2\n"));
    EXPECT_THAT(text, HasSubstr("# Exporting camera data for boujou frames 0 to 1\n"));
    EXPECT_THAT(text, HasSubstr("\tTz\tF(pix)\n1.0000000000000000e+00\t0.0000000000000000e+00\t"));
    // The camera at (1, 2, 3) looking down: R' = identity (to rounding), T = -c, f in pixels.
    const std::size_t first = text.find("F(pix)\n") + 7;
    // Starts just behind the seven characters of the column line's end and takes one line: nine
    // matrix elements, three of translation and the focal length.
    const auto camera = numbers(text.substr(first, text.find('\n', first) - first))[0];
    const double expected[] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -1, -2, -3, 1500};
    ASSERT_EQ(camera.size(), 13U);
    for (std::size_t k = 0; k < 13; ++k) {
        EXPECT_NEAR(camera[k], expected[k], 1e-12);
    }
    EXPECT_THAT(text, HasSubstr("#x\ty\tz\n1.000\t2.500\t-0.124\n\n#End of boujou export file\n"));
    // The first and last match coincide, so the point is there once; the three points share their
    // coordinates, and a second one let through would show up here.
    EXPECT_EQ(text.find("1.000\t2.500\t-0.124"), text.rfind("1.000\t2.500\t-0.124"));
    std::ostringstream none;
    // No aligned camera and no point cloud still make a complete file, with both lists empty.
    ASSERT_TRUE(exportCamerasBoujou(chunkOf(1).get(), nullptr, none, 6));
    EXPECT_THAT(none.str(), HasSubstr("#3D Scene Points\n#x\ty\tz\n\n#End of boujou export file"));
    // A chunk without a frame is refused, unlike one whose frame is empty.
    EXPECT_FALSE(exportCamerasBoujou(Chunk::create().get(), nullptr, none, 6));
}

TEST(OrientationFiles, ReportAStreamThatFails) {
    auto chunk = chunkOf(1);
    place(*chunk->cameraAt(0), {1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 0, 0});
    std::ostringstream failed;
    // The stream is broken before the export starts. The chunk itself could be exported, so the
    // false can only come from the stream's state after the write.
    failed.setstate(std::ios::badbit);
    EXPECT_FALSE(exportCamerasChan(chunk.get(), nullptr, failed, 0));
    EXPECT_FALSE(exportCamerasPatb(chunk.get(), nullptr, failed));
    EXPECT_FALSE(exportCamerasBingo(chunk.get(), nullptr, failed));
    EXPECT_FALSE(exportCamerasBoujou(chunk.get(), nullptr, failed, 6));
}

}  // namespace orientation_files_test
}  // namespace orb
