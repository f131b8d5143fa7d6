#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "formats/cameras/reference_csv.h"
#include "formats/cameras/testing/scipy_rotation.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace reference_csv_export_test {

using ::testing::HasSubstr;

// The nine rotation values are read row by row, so element 5 lands in row 1, column 2. The bottom
// row stays that of the identity, which makes the matrix a rigid pose with the centre in its last
// column.
Matrix4x4 poseOf(const std::array<double, 9>& rotation, const vector3<double>& centre) {
    Matrix4x4 m = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) = rotation[static_cast<std::size_t>(3 * i + j)];
        }
    }
    m(0, 3) = centre.x;
    m(1, 3) = centre.y;
    m(2, 3) = centre.z;
    return m;
}

// A local chunk with the identity chunk transform and cameras with photos "<label>".
std::shared_ptr<Chunk> localChunk(const std::vector<std::string>& labels) {
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    ChunkTransform identity;
    // With the identity as chunk transform, a camera's stored centre is also its world position,
    // so the tests can write expected coordinates directly.
    identity.setMatrix(Matrix4x4::identity());
    chunk->setTransform(identity);
    const auto sensor = chunk->addSensor();
    sensor->setSize(100, 100, 0);
    for (const auto& label : labels) {
        const auto camera = chunk->addCamera();
        camera->setLabel(label);
        camera->setSensor(sensor);
        const auto photo = Photo::create();
        // The export labels a row with the file name of this path: "/photos/a.jpg" becomes
        // "a.jpg". Setting the camera's label alone would leave the exported label empty.
        photo->setPath("/photos/" + label);
        frame->cameraByKey(camera->key)->setPhoto(photo, 0);
    }
    return chunk;
}

// A failed export is reported as a test failure but does not stop the test; the caller then works
// on whatever text there is.
std::string exported(const ReferenceExportOptions& options, const Chunk& chunk) {
    std::ostringstream out;
    EXPECT_TRUE(exportReferenceCsv(options, out, &chunk));
    return out.str();
}

// An empty last field is lost, because std::getline finds nothing left to read after a final tab:
// "a\t\t" gives two fields, not three. Callers that count trailing empty fields have to append
// something first.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) {
        fields.push_back(field);
    }
    return fields;
}

// The last line counts even without a line end, which matters because the totals line has none.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

TEST(ReferenceCsvExport, WritesErrorsAndTotalsOfCameras) {
    auto chunk = localChunk({"a.jpg", "b.jpg", "c.jpg"});
    const std::array<double, 9> down{1, 0, 0, 0, -1, 0, 0, 0, -1};
    chunk->cameraAt(0)->setTransform(poseOf(down, {10, 20, 30}));
    chunk->cameraAt(1)->setTransform(poseOf(down, {1, 2, 3}));
    CameraReference r;
    // One below the camera's height of 30, so the expected z error is 30 - 29 = +1.
    r.location = {10, 20, 29};
    r.hasLocation = true;
    chunk->cameraAt(0)->setReference(r);
    // The camera is at y = 2, so the y error is 2 - (-1) = 3 and the other two are 0.
    r.location = {1, -1, 3};
    chunk->cameraAt(1)->setReference(r);
    r.location = {5, 5, 5};  // not aligned: a reference without an estimate
    chunk->cameraAt(2)->setReference(r);
    ReferenceExportOptions options;
    options.precision = 3;
    options.exportRotation = false;
    const auto lines = linesOf(exported(options, *chunk));
    // Coordinate system, header, three cameras and the totals.
    ASSERT_EQ(lines.size(), 6U);
    EXPECT_THAT(lines[0], HasSubstr("# CoordinateSystem: LOCAL_CS"));
    EXPECT_EQ(lines[1],
              "#Label\tX/East\tY/North\tZ/Altitude\tError_(m)\tX_error\tY_error\tZ_error"
              "\tX_est\tY_est\tZ_est");
    EXPECT_EQ(lines[2],
              "a.jpg\t10.000\t20.000\t29.000\t1.000\t0.000\t0.000\t1.000\t10.000\t20.000"
              "\t30.000");
    EXPECT_EQ(lines[3],
              "b.jpg\t1.000\t-1.000\t3.000\t3.000\t0.000\t3.000\t0.000\t1.000\t2.000"
              "\t3.000");
    // The unaligned camera keeps its reference and ends in seven empty fields, four for the errors
    // and three for the estimate.
    EXPECT_EQ(lines[4], "c.jpg\t5.000\t5.000\t5.000\t\t\t\t\t\t\t");
    // Root mean squares over the two errors: x 0, y sqrt(4.5), z sqrt(0.5), total sqrt(5).
    EXPECT_EQ(lines[5], "# Total error\t\t\t\t2.236\t0.000\t2.121\t0.707");
}

// A GPS position without an altitude writes its altitude empty, which the import reads back as
// such a position, and is no 3D reference: it has no error and counts in no total, where its
// altitude 0 made the flying height its vertical error.
TEST(ReferenceCsvExport, APositionWithoutAnAltitudeWritesNoAltitudeAndNoError) {
    auto chunk = localChunk({"a.jpg", "b.jpg"});
    const std::array<double, 9> down{1, 0, 0, 0, -1, 0, 0, 0, -1};
    chunk->cameraAt(0)->setTransform(poseOf(down, {10, 20, 30}));
    chunk->cameraAt(1)->setTransform(poseOf(down, {1, 2, 30}));
    CameraReference r;
    r.location = {10, 20, 29};
    r.hasLocation = true;
    chunk->cameraAt(0)->setReference(r);
    r.location = {1, 2, 0};
    // The altitude flag alone makes the difference: the location still counts as present, with x
    // and y in use.
    r.hasAltitude = false;
    chunk->cameraAt(1)->setReference(r);
    ReferenceExportOptions options;
    options.precision = 3;
    options.exportRotation = false;
    const auto lines = linesOf(exported(options, *chunk));
    ASSERT_EQ(lines.size(), 5U);
    // Five fields are empty, the altitude and the four errors, while the estimate is still written
    // in full.
    EXPECT_EQ(lines[3], "b.jpg\t1.000\t2.000\t\t\t\t\t\t1.000\t2.000\t30.000");
    // Only a.jpg counts. Had the other camera entered with its z error of 30, the z total would be
    // sqrt((1 + 900) / 2), about 21.225.
    EXPECT_EQ(lines[4], "# Total error\t\t\t\t1.000\t0.000\t0.000\t1.000");
}

TEST(ReferenceCsvExport, EstimatedAnglesFollowScipysYawPitchRoll) {
    if (!testing::scipyAvailable()) {
        GTEST_SKIP() << "python3 with scipy is missing (apt-get install python3-scipy)";
    }
    // Each triple is yaw, pitch, roll in degrees. The export must give back the same angles,
    // including yaws above 180 and rolls close to a half turn.
    const std::vector<std::array<double, 3>> angles = {
        {0, 0, 0}, {30, 20, 10}, {350.5, -45, 60}, {123.25, 80, -170}, {200, 5, 179}};
    const auto matrices = testing::scipyYawPitchRollMatrices(angles);
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        labels.push_back("c" + std::to_string(i) + ".jpg");
    }
    auto chunk = localChunk(labels);
    for (std::size_t i = 0; i < angles.size(); ++i) {
        // The camera looks down its z axis; the reference frame of a camera looks along -z.
        std::array<double, 9> m = matrices[i];
        for (int row = 0; row < 3; ++row) {
            // Negating the second and third columns equals multiplying by diag(1, -1, -1) from the
            // right. The export flips these axes back, so the angles it reads should be those of
            // the original matrix.
            m[static_cast<std::size_t>(3 * row + 1)] *= -1;
            m[static_cast<std::size_t>(3 * row + 2)] *= -1;
        }
        chunk->cameraAt(i)->setTransform(poseOf(m, {0, 0, 0}));
    }
    ReferenceExportOptions options;
    options.precision = 9;
    options.exportErrors = false;
    const auto lines = linesOf(exported(options, *chunk));
    // With errors switched off there is no totals line, so only the coordinate system and the
    // header come on top of the cameras.
    ASSERT_EQ(lines.size(), angles.size() + 2);
    for (std::size_t i = 0; i < angles.size(); ++i) {
        const auto fields = fieldsOf(lines[i + 2]);
        // Label, three location fields, three reference angles, three estimated coordinates and
        // three estimated angles make 13, which puts the estimated yaw, pitch and roll at indices
        // 10 to 12. The reference fields are empty here but still counted.
        ASSERT_EQ(fields.size(), 13U) << lines[i + 2];
        for (int k = 0; k < 3; ++k) {
            double expected = angles[i][static_cast<std::size_t>(k)];
            if (k == 0 && expected < 0) {
                expected += 360;
            }
            EXPECT_NEAR(std::stod(fields[static_cast<std::size_t>(10 + k)]), expected, 1e-7)
                << lines[i + 2];
        }
    }
}

TEST(ReferenceCsvExport, AccuracyColumnsFollowTheItems) {
    // The header fragments include the tabs on both sides, so a match proves that exactly these
    // accuracy columns stand next to each other.
    struct Case {
        vector3<double> accuracy;
        const char* header;
    };
    const Case cases[] = {
        {{2, 2, 2}, "\tAccuracy_(m)\t"},
        {{2, 2, 3}, "\tAccuracy_X/Y_(m)\tAccuracy_Z_(m)\t"},
        {{2, 3, 3}, "\tAccuracy_X_(m)\tAccuracy_Y_(m)\tAccuracy_Z_(m)\t"},
    };
    for (const Case& c : cases) {
        auto chunk = localChunk({"a.jpg", "b.jpg"});
        Accuracies defaults;
        // Three equal defaults allow a single column, so any further column in the header is
        // caused by the camera's own accuracy.
        defaults.cameras = {10, 10, 10};
        chunk->setAccuracies(defaults);
        CameraReference r;
        r.location = {1, 2, 3};
        r.hasLocation = true;
        r.accuracy = c.accuracy;
        r.hasAccuracy = true;
        chunk->cameraAt(0)->setReference(r);
        ReferenceExportOptions options;
        options.exportAccuracy = true;
        options.exportErrors = false;
        options.exportEstimated = false;
        options.exportRotation = false;
        const auto lines = linesOf(exported(options, *chunk));
        // Accuracy is the last group with errors and estimates off, so a tab is appended to let
        // the closing tab of the fragment match.
        EXPECT_THAT(lines[1] + "\t", HasSubstr(c.header));
        // The camera without an accuracy writes as many empty fields.
        const auto columns = fieldsOf(lines[1]).size();
        // The added "end" keeps the trailing empty fields from being dropped by fieldsOf and
        // counts as one field itself. With three accuracy columns the header has 7 fields, so 8
        // are expected here.
        EXPECT_EQ(fieldsOf(lines[3] + "\tend").size(), columns + 1);
    }
}

TEST(ReferenceCsvExport, ReadsBackThroughTheImportWithQuotedLabels) {
    auto chunk = localChunk({"plain.jpg", "with\ttab.jpg", "with \"quote\".jpg"});
    for (std::size_t i = 0; i < 3; ++i) {
        CameraReference r;
        // Values of six decimals, the export's default precision.
        r.location = {std::array{7.123456, 8.123456, 9.123456}[i], 45.654321, 312.5};
        r.hasLocation = true;
        r.rotation = {10.5, -2.25, 0.125};
        r.hasRotation = true;
        // Three equal values are written as one accuracy column, and the comparison at the end
        // requires the import to restore all three.
        r.accuracy = {0.5, 0.5, 0.5};
        r.hasAccuracy = true;
        chunk->cameraAt(i)->setReference(r);
    }
    ReferenceExportOptions options;
    options.exportAccuracy = true;
    // Without errors there is no totals line that the import would have to deal with, and the
    // columns end with the accuracy.
    options.exportErrors = false;
    options.exportEstimated = false;
    const std::string text = exported(options, *chunk);
    // The second chunk has the same photo names but no references, so whatever it holds after the
    // import was read from the text.
    auto copy = localChunk({"plain.jpg", "with\ttab.jpg", "with \"quote\".jpg"});
    ReferenceImportOptions import;  // the default columns are the export's layout
    import.hasLocationAccuracy = true;
    std::istringstream in(text);
    ASSERT_TRUE(importReferenceCsv(import, in, copy.get()));
    EXPECT_TRUE(import.unmatched.empty());
    for (std::size_t i = 0; i < 3; ++i) {
        // Compares whole references exactly, without a tolerance, so digits lost in the text would
        // show up here.
        EXPECT_EQ(copy->cameraAt(i)->reference(), chunk->cameraAt(i)->reference()) << i;
    }
}

TEST(ReferenceCsvExport, ScaleBarsGetTheirEstimatedLength) {
    auto chunk = localChunk({"a.jpg", "b.jpg", "c.jpg"});
    ChunkTransform scaled;
    Matrix4x4 m = Matrix4x4::identity();
    // The chunk doubles lengths: the cameras are 5 apart in chunk coordinates (3, 4, 0), which
    // makes 10 in the world and an error of 10 - 9.5 = 0.5.
    m(0, 0) = m(1, 1) = m(2, 2) = 2;
    scaled.setMatrix(m);
    chunk->setTransform(scaled);
    const std::array<double, 9> down{1, 0, 0, 0, -1, 0, 0, 0, -1};
    chunk->cameraAt(0)->setTransform(poseOf(down, {0, 0, 0}));
    chunk->cameraAt(1)->setTransform(poseOf(down, {3, 4, 0}));
    const auto bar = chunk->addCameraScalebar(chunk->cameraAt(0), chunk->cameraAt(1));
    ScalebarReference r;
    r.distance = 9.5;
    r.hasDistance = true;
    bar->setReference(r);
    chunk->addCameraScalebar(chunk->cameraAt(0), chunk->cameraAt(2));  // c is not aligned
    ReferenceExportOptions options;
    options.items = ReferenceItems::Scalebars;
    options.precision = 2;
    const auto lines = linesOf(exported(options, *chunk));
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_EQ(lines[1], "# Label\tDistance_(m)\tError_(m)\tDistance_est");
    EXPECT_EQ(lines[2], "a.jpg_b.jpg\t9.50\t0.50\t10.00");
    // This bar has neither a reference distance nor an estimate, so all three fields after the
    // label are empty and it does not count in the total.
    EXPECT_EQ(lines[3], "a.jpg_c.jpg\t\t\t");
    // The empty field stands under the distance. With one bar counted, the root mean square equals
    // its error, and nothing is written under the estimate.
    EXPECT_EQ(lines[4], "# Total error\t\t0.50");
}

TEST(ReferenceCsvExport, MarkersQuoteLabelsHoldingTheSeparator) {
    auto chunk = localChunk({});
    const auto marker = chunk->addMarker();
    marker->setLabel("GCP, 1");
    MarkerReference r;
    r.location = {1.5, 2.5, 3.5};
    r.hasLocation = true;
    marker->setReference(r);
    ReferenceExportOptions options;
    options.items = ReferenceItems::Markers;
    // The separator has two characters, and a label is quoted for holding the whole of it. "GCP,
    // 1" does, whereas "GCP,1" would be written without quotes.
    options.separator = ", ";
    options.precision = 1;
    const auto lines = linesOf(exported(options, *chunk));
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[1],
              "#Label, X/East, Y/North, Z/Altitude, Error_(m), X_error, Y_error, "
              "Z_error, X_est, Y_est, Z_est");
    // Referenced chunk: the marker's position is its enabled reference, so no error.
    EXPECT_EQ(lines[2], "\"GCP, 1\", 1.5, 2.5, 3.5, 0.0, 0.0, 0.0, 0.0, 1.5, 2.5, 3.5");
    EXPECT_EQ(lines[3], "# Total error, , , , 0.0, 0.0, 0.0, 0.0");
}

TEST(ReferenceCsvExport, RefusesAndReportsFailedWrites) {
    auto chunk = localChunk({"a.jpg"});
    ReferenceExportOptions options;
    std::ostringstream failed;
    // The stream is already in a failed state, so the export has to refuse before it writes.
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(exportReferenceCsv(options, failed, chunk.get()));
    std::ostringstream out;
    EXPECT_FALSE(exportReferenceCsv(options, out, nullptr));
    EXPECT_FALSE(exportReferenceCsv(options, out, Chunk::create().get()));  // no frame
    // One above the highest precision accepted; 17 is tried below and must pass.
    options.precision = 18;
    EXPECT_FALSE(exportReferenceCsv(options, out, chunk.get()));
    // None of the refused exports may have left a partial text in the stream.
    EXPECT_EQ(out.str(), "");
    options.precision = 17;
    EXPECT_TRUE(exportReferenceCsv(options, out, chunk.get()));

    // A stream that refuses part way.
    class FullDisk : public std::streambuf {
      protected:
        // The buffer has no storage of its own, so each character arrives here. Twenty are
        // accepted and then end-of-file is returned, which makes the stream fail within the first
        // line of the text.
        int_type overflow(int_type c) override { return room_-- > 0 ? c : traits_type::eof(); }

      private:
        int room_ = 20;
    } disk;
    std::ostream small(&disk);
    EXPECT_FALSE(exportReferenceCsv(options, small, chunk.get()));

    ScratchDirectory dir;
    const std::string path = dir.write("reference.txt", "earlier");
    // The parent directory does not exist, so the file cannot be created and the failure must come
    // back as false.
    EXPECT_FALSE(exportReferenceCsv(options, dir / "missing/reference.txt", chunk.get()));
    EXPECT_FALSE(exportReferenceCsv(options, path, Chunk::create().get()));
    // An export refused for lack of a frame must leave the existing file as it was.
    EXPECT_EQ(slurp(path), "earlier");
    ASSERT_TRUE(exportReferenceCsv(options, path, chunk.get()));
    EXPECT_THAT(slurp(path), HasSubstr("a.jpg"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++files;
    }
    // Only reference.txt may remain: neither the successful replacement nor the failed attempts
    // may leave another file in the directory.
    EXPECT_EQ(files, 1U);
}

}  // namespace reference_csv_export_test
}  // namespace orb
