/*
 * Checks the VisionMap import on reports built in memory and chunks built to fit them. line()
 * writes report lines, chunkOf() makes cameras with given labels and sizes, and import() runs the
 * one-call import on the text, after which the tests look at sensors, transforms and references.
 * The model conversion is also called directly and held against the record's own projection and
 * OpenCV's RQ decomposition, and positions against PROJ's cs2cs; the tests that need an outside
 * tool skip when it is missing.
 */
#include "formats/cameras/visionmap_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "formats/cameras/reference_csv.h"
#include "formats/cameras/testing/opencv_decompositions.h"
#include "formats/cameras/testing/proj_tools.h"
#include "formats/cameras/testing/reference_numbers.h"
#include "foundation/angles.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace visionmap_report_test {

using ::testing::HasSubstr;

const char* kHeader = "VisionMap report\nline 1\nline 2\nline 3\nline 4\n";

// A report line of 34 fields (or `fields`): the given name, position, angles, size and model.
std::string line(const std::string& name, double lat, double lon, double alt, int h, int w,
                 double f, const std::string& model = "0\t0\t0\t0\t0\t0\t0\t0", int fields = 34) {
    std::ostringstream out;
    out.precision(17);
    // Latitude, longitude and altitude land in fields 8 to 10, the sizes in 22 and 23, the focal
    // length in 24 and `model` in 25 to 32. The letters a and b stand in fields the import does
    // not read, and the spaces after the height exercise the trimming.
    out << name << "\t1\t0\t0\t0\t0\t0\t0\t" << lat << '\t' << lon << '\t' << alt
        << "\t0\t0\t0\t0\t0\t0\t0\t0\t0\ta\tb\t" << h << "  \t" << w << '\t' << f << '\t' << model
        << "\t0";
    for (int i = 34; i < fields; ++i) {
        out << "\textra";
    }
    std::string text = out.str();
    if (fields < 34) {
        // Cuts one field off, so any count below 34 gives a line of 33.
        text.resize(text.rfind('\t'));
    }
    return text + "\n";
}

std::shared_ptr<Chunk> chunkOf(
    const std::vector<std::pair<std::string, std::pair<int, int>>>& cameras) {
    // Sizes are width, then height, the reverse of line()'s arguments. Each camera gets a sensor
    // of its own, so a test can see sensors merge and disappear.
    auto chunk = Chunk::create();
    chunk->addFrame();
    for (const auto& [label, size] : cameras) {
        const auto sensor = chunk->addSensor();
        sensor->setSize(static_cast<std::uint64_t>(size.first),
                        static_cast<std::uint64_t>(size.second), 0);
        const auto camera = chunk->addCamera();
        camera->setLabel(label);
        camera->setSensor(sensor);
    }
    return chunk;
}

// Passes no place for unreadable numbers, so the import logs them.
bool import(Chunk& chunk, const std::string& text) {
    std::istringstream in(text);
    return importCamerasVisionMap(&chunk, in);
}

TEST(VisionMapReport, AReportThatMatchesNothingChangesNothing) {
    auto chunk = chunkOf({{"IMG_0001.JPG", {4000, 6000}}});
    chunk->addSensor();  // unused before the import: it stays
    const std::string other = line("IMG_0002", 1, 2, 3, 6000, 4000, 5000);
    // Three ways to match nothing: no record, a record of another name, and the right record
    // without the header, which is then itself skipped as one of the first five lines.
    for (const std::string& text : {std::string(kHeader), std::string(kHeader) + other,
                                    line("IMG_0001", 1, 2, 3, 6000, 4000, 5000)}) {
        EXPECT_FALSE(import(*chunk, text));
        EXPECT_TRUE(chunk->frameBase()->crs().isLocal());
        // The camera's own sensor and the unused one.
        EXPECT_EQ(chunk->sensorCount(), 2U);
        EXPECT_FALSE(chunk->cameraAt(0)->hasTransform(0));
    }
}

TEST(VisionMapReport, MatchesLabelsWithoutExtensionAndSizesHeightFirst) {
    auto chunk = chunkOf({{"IMG_0001.JPG", {4000, 6000}},
                          {"IMG.0002.JPG", {4000, 6000}},
                          {"IMG_0003.JPG", {6000, 4000}},
                          {"IMG_0004.JPG", {4000, 6000}}});
    const std::size_t before = chunk->sensorCount();
    testing::LogCapture log;
    // The comment and the blank line after the header must be passed over without ending the read.
    ASSERT_TRUE(import(
        *chunk, std::string(kHeader) + "# comment\n\n" +
                    line("IMG_0001", 0, 0, 0, 6000, 4000, 5000) +
                    line("IMG.0002", 0, 0, 0, 6000, 4000, 5000, "0\t0\t0\t0\t0\t0\t0\t0", 40) +
                    line("IMG_0003", 0, 0, 0, 6000, 4000, 5000) +
                    line("IMG_0004", 0, 0, 0, 6000, 4000, 5000, "0\t0\t0\t0\t0\t0\t0\t0", 33)));
    EXPECT_TRUE(chunk->cameraAt(0)->hasTransform(0));
    EXPECT_TRUE(chunk->cameraAt(1)->hasTransform(0));   // forty fields: the rest ignored
    EXPECT_FALSE(chunk->cameraAt(2)->hasTransform(0));  // 6000 wide: another size
    EXPECT_FALSE(chunk->cameraAt(3)->hasTransform(0));  // thirty-three fields: skipped
    // One model: one sensor, one conversion line; the two sensors it replaced are gone.
    EXPECT_EQ(chunk->cameraAt(0)->sensor(), chunk->cameraAt(1)->sensor());
    EXPECT_EQ(chunk->cameraAt(0)->sensor()->label(), "Sensor 1");
    // Four sensors before, less the two replaced, plus the new one: three.
    EXPECT_EQ(chunk->sensorCount(), before - 1);
    // With no distortion and no affinity both models are the same pinhole, so the error prints as
    // 0.
    EXPECT_THAT(log.out(), HasSubstr("Calibration converted, mean error = 0 pix"));
    EXPECT_TRUE(chunk->frameBase()->crs().isGeographic());
    // On the equator at the prime meridian the camera stands on the x axis of the earth.
    const vector3<double> c = chunk->cameraAt(0)->center(0);
    EXPECT_NEAR(c.x, 6378137, 1e-6);
    EXPECT_NEAR(c.y, 0, 1e-6);
    EXPECT_NEAR(c.z, 0, 1e-6);
    const CameraReference r = chunk->cameraAt(0)->reference();
    EXPECT_EQ(r.location, (vector3<double>{0, 0, 0}));
    // Compared as matrices, because different angles can mean the same rotation: yaw 180 with roll
    // 180 equals pitch 180.
    const Matrix3x3 y = ypr2mat(r.rotation);
    const Matrix3x3 down = ypr2mat({0, 180, 0});
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(y[i], down[i], 1e-9);
    }
}

// A report read once changes nothing; carried onto a copy of the chunk and then onto the chunk
// itself, it gives each what the one-call import gives.
TEST(VisionMapReport, AReadChangesNothingAndItsApplyGivesEveryCopyTheImport) {
    auto chunk = chunkOf({{"IMG_0001.JPG", {4000, 6000}}, {"IMG_0002.JPG", {4000, 6000}}});
    const std::string text = std::string(kHeader) +
                             line("IMG_0001", 10, 20, 300, 6000, 4000, 5000) +
                             line("IMG_0002", 10.001, 20, 300, 6000, 4000, 5200);
    // Puts the results of an import into text, with 17 digits so that a small difference in a
    // number shows.
    const auto state = [](const Chunk& c) {
        std::ostringstream out;
        out.precision(17);
        for (const auto& camera : c.cameras()) {
            out << camera->label() << " " << camera->hasTransform(0) << " " << camera->center(0).x
                << " " << camera->sensor()->label() << " "
                << camera->sensor()->adjustedCalibration(0).f << "\n";
        }
        out << c.sensorCount() << " sensors, " << c.frameBase()->crs().isGeographic();
        return out.str();
    };
    const std::string before = state(*chunk);
    // Copied before any import, to hold the result of the one-call import.
    const auto expected = chunk->copy();
    ASSERT_TRUE(import(*expected, text));
    const std::string imported = state(*expected);
    // Without this the comparisons below would also pass for an import that did nothing.
    ASSERT_NE(imported, before);

    std::istringstream in(text);
    VisionMapCameras read;
    ASSERT_TRUE(readCamerasVisionMap(*chunk, in, read));
    EXPECT_EQ(state(*chunk), before) << "the read changed the chunk";
    const auto trial = chunk->copy();
    applyCamerasVisionMap(read, *trial);
    // The same read is applied a second time, so the first apply must leave it intact, and its
    // keys must hold in the copy as well as in the chunk.
    applyCamerasVisionMap(read, *chunk);
    EXPECT_EQ(state(*trial), imported);
    EXPECT_EQ(state(*chunk), imported);
}

// A used field of a report line is a number only when it reads whole as one
// (testing/reference_numbers.h; the image size as an integer): a line with one that is no number
// ("nan" read as 0 before) is no record, its camera keeps what it had, and the import counts it
// with its line and text; an empty field still reads as 0, and the valid line beside it reads.
TEST(VisionMapReport, AUsedFieldIsANumberOnlyWhenItReadsWholeAsOne) {
    struct Field {
        const char* name;
        std::size_t index;
    };
    const Field kFields[] = {{"latitude", 8}, {"altitude", 10}, {"omega", 14}, {"height", 22},
                             {"width", 23},   {"focal", 24},    {"k1", 27},    {"angle", 32}};
    std::vector<std::string> fields;
    {
        const std::string a = line("a", 1, 2, 3, 80, 100, 90);
        // The line end is cut off first, or it would become part of the last field.
        std::istringstream split(a.substr(0, a.size() - 1));
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
    }
    const std::string b = line("b", 1, 2, 3, 80, 100, 90);
    for (const Field& field : kFields) {
        for (const auto& number : testing::referenceNumberTexts()) {
            // The two size fields follow integer rules, so they are left to the second loop, which
            // has texts of their own.
            const bool integer = field.index == 22 || field.index == 23;
            if (number.number || integer) {
                continue;  // the numbers that read are other cameras' values
            }
            SCOPED_TRACE(std::string(field.name) + " " + number.text);
            // Camera b has a valid line in each report, so the import succeeds and shows that a
            // bad line harms no other.
            auto chunk = chunkOf({{"a.tif", {100, 80}}, {"b.tif", {100, 80}}});
            UnreadableNumbers unreadable;
            std::istringstream in(std::string(kHeader) +
                                  testing::referenceLine(fields, field.index, number.text, '\t') +
                                  "\n" + b);
            ASSERT_TRUE(importCamerasVisionMap(chunk.get(), in, &unreadable));
            EXPECT_FALSE(chunk->cameraAt(0)->hasTransform(0));
            EXPECT_FALSE(chunk->cameraAt(0)->reference().hasLocation);
            EXPECT_TRUE(chunk->cameraAt(1)->hasTransform(0));
            EXPECT_EQ(unreadable.rows, 1U);
            EXPECT_EQ(unreadable.fields, 1U);
            // Five header lines, then the altered line of a.
            EXPECT_EQ(unreadable.firstLine, 6);
            EXPECT_EQ(unreadable.firstText, number.text);
        }
    }
    // The image size reads as a whole integer; an empty field reads as 0.
    for (const auto& [index, text, read] :
         {std::tuple{std::size_t{23}, "100.5", false}, std::tuple{std::size_t{22}, "8O", false},
          std::tuple{std::size_t{23}, " 100", true}, std::tuple{std::size_t{14}, "", true}}) {
        // "100.5" is a number but no integer and "8O" ends in a letter, so these lines are no
        // records; a leading space and an empty omega do no harm.
        SCOPED_TRACE(text);
        auto chunk = chunkOf({{"a.tif", {100, 80}}, {"b.tif", {100, 80}}});
        UnreadableNumbers unreadable;
        std::istringstream in(std::string(kHeader) +
                              testing::referenceLine(fields, index, text, '\t') + "\n" + b);
        ASSERT_TRUE(importCamerasVisionMap(chunk.get(), in, &unreadable));
        EXPECT_EQ(chunk->cameraAt(0)->hasTransform(0), read);
        EXPECT_EQ(unreadable.empty(), read);
    }
    // Without a place to count them, the import logs them.
    auto chunk = chunkOf({{"a.tif", {100, 80}}, {"b.tif", {100, 80}}});
    // Set up before the import, to catch what it logs.
    testing::LogCapture log;
    ASSERT_TRUE(import(
        *chunk, std::string(kHeader) + testing::referenceLine(fields, 14, "nan", '\t') + "\n" + b));
    EXPECT_THAT(log.out(), HasSubstr("Warning: VisionMap report: 1 row and 1 field could not be "
                                     "read, the first on line 6: \"nan\" is no number"));
}

TEST(VisionMapReport, DistinctModelsGetSensorsOfTheirOwn) {
    auto chunk = chunkOf({{"a.tif", {100, 80}}, {"b.tif", {100, 80}}, {"c.tif", {100, 80}}});
    // Position plays no part in the model: a and b share a sensor for their equal camera numbers,
    // and c's focal length of 95 sets it apart.
    ASSERT_TRUE(import(*chunk, std::string(kHeader) + line("a", 1, 2, 3, 80, 100, 90) +
                                   line("b", 1, 2, 3, 80, 100, 90) +
                                   line("c", 1, 2, 3, 80, 100, 95)));
    EXPECT_EQ(chunk->cameraAt(0)->sensor(), chunk->cameraAt(1)->sensor());
    EXPECT_EQ(chunk->cameraAt(2)->sensor()->label(), "Sensor 2");
    // Exact, as without an affinity K is already upper triangular and its focal length passes
    // unchanged.
    EXPECT_EQ(chunk->cameraAt(2)->sensor()->adjustedCalibration(0).f, 95);
}

TEST(VisionMapReport, TheConvertedCalibrationReproducesTheModel) {
    VisionMapRecord record;
    record.width = 4000;
    record.height = 3000;
    record.focal = 5000;
    record.x0 = 12.5;
    record.y0 = -7;
    record.scale = 0.002;
    record.angle = 0.3;
    // Distortion stays 0, so the conversion should be exact up to rounding; the affinity makes Q
    // differ from the identity, which puts the q * p below to the test.
    const Calibration c = visionMapCalibration(record);
    Matrix3x3 r, q;
    visionMapCameraMatrix(record, r, q);
    EXPECT_GT(r(0, 0), 0);
    EXPECT_GT(r(1, 1), 0);
    EXPECT_GT(r(2, 2), 0);
    // The viewing axis and two points inside the image: 0.35 * 5000 = 1750 pixels off the axis,
    // within the half width of 2000.
    for (const vector3<double>& p : {vector3<double>{0, 0, 1}, vector3<double>{0.3, -0.2, 1},
                                     vector3<double>{-0.35, 0.25, 1}}) {
        const vector2<double> a = c.project(q * p);
        const vector2<double> b = visionMapProject(record, p);
        EXPECT_NEAR(a.x, b.x, 1e-6);
        EXPECT_NEAR(a.y, b.y, 1e-6);
    }
    // Without an affinity the matrix is diagonal and the rotation the identity.
    record.scale = 0;
    record.x0 = record.y0 = 0;
    const Calibration plain = visionMapCalibration(record);
    // Exact equality holds because R is K itself, diagonal apart from the image centre in its last
    // column.
    EXPECT_EQ(plain.f, 5000);
    EXPECT_EQ(plain.cx, 0);
    EXPECT_EQ(plain.b1, 0);
    visionMapCameraMatrix(record, r, q);
    EXPECT_EQ(q, Matrix3x3::identity());
}

TEST(VisionMapReport, CameraMatrixDecompositionAgreesWithOpenCv) {
    if (!testing::opencvAvailable()) {
        GTEST_SKIP() << "OpenCV is missing (apt-get install libopencv-dev)";
    }
    VisionMapRecord record;
    record.width = 6000;
    record.height = 4000;
    record.focal = 8000;
    record.x0 = -20;
    record.y0 = 15;
    // The three angles vary the signs of a and b: both positive at 0.3, a negative at 1.2, b
    // negative at -0.7.
    for (const double angle : {0.3, 1.2, -0.7}) {
        record.scale = 0.01;
        record.angle = angle;
        Matrix3x3 r, q;
        visionMapCameraMatrix(record, r, q);
        // Both normalise to a positive diagonal of R and a proper rotation Q: the same factors.
        const double a = record.scale * std::cos(2 * angle);
        const double b = record.scale * std::sin(2 * angle);
        // The principal point is worked out by hand: 6000 / 2 - 20 = 2980 and 4000 / 2 + 15 =
        // 2015.
        const std::array<double, 9> k{8000 * (1 + a), 8000 * b, 2980, 8000 * b, 8000 * (1 - a),
                                      2015,           0,        0,    1};
        std::array<double, 9> cvR{}, cvQ{};
        testing::opencvRqDecomposition(k, cvR, cvQ);
        for (int i = 0; i < 9; ++i) {
            // R has elements in the thousands and Q none above 1, hence the looser bound for R.
            EXPECT_NEAR(r[i], cvR[static_cast<std::size_t>(i)], 1e-8) << angle << " R " << i;
            EXPECT_NEAR(q[i], cvQ[static_cast<std::size_t>(i)], 1e-12) << angle << " Q " << i;
        }
    }
}

TEST(VisionMapReport, GeocentricPositionsAgreeWithProj) {
    if (!testing::cs2csAvailable()) {
        GTEST_SKIP() << "cs2cs is missing (apt-get install proj-bin)";
    }
    auto chunk = chunkOf({{"a.jpg", {100, 80}}});
    ASSERT_TRUE(import(*chunk, std::string(kHeader) + line("a", 46.5, 14.25, 350, 80, 100, 90)));
    // cs2cs gets the longitude first, while line() takes the latitude first.
    const auto expected = testing::cs2cs("+proj=longlat +datum=WGS84 +no_defs",
                                         "+proj=geocent +datum=WGS84 +no_defs", {14.25, 46.5, 350});
    const vector3<double> c = chunk->cameraAt(0)->center(0);
    // Metres, so the agreement asked for is a micrometre.
    EXPECT_NEAR(c.x, expected[0], 1e-6);
    EXPECT_NEAR(c.y, expected[1], 1e-6);
    EXPECT_NEAR(c.z, expected[2], 1e-6);
}

TEST(VisionMapReport, NeedsAFrame) {
    // Without addFrame there is no current frame. Both calls fail before reading, which lets them
    // share the stream.
    auto chunk = Chunk::create();
    std::istringstream in(kHeader);
    EXPECT_FALSE(importCamerasVisionMap(chunk.get(), in));
    EXPECT_FALSE(importCamerasVisionMap(nullptr, in));
}

}  // namespace visionmap_report_test
}  // namespace orb
