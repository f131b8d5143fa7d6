/*
 * Checks the RZML writer and reader on a small chunk built in memory, passing the text through
 * string streams. rzmlChunk supplies the chunk, rzmlOf exports it, and shot builds a hand-written
 * SHOT that matches the chunk's first camera. The first tests compare exported text and round
 * trips; the later ones feed in small documents to pin down the calibration rules, marker ids and
 * failures. The labels, the 1000 x 800 size and the focal length of 500 are repeated in the
 * expected strings and numbers, so changing them in rzmlChunk means changing the tests too.
 */
#include "formats/cameras/rzml_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/angles.h"

namespace orb {
namespace rzml_file_test {

using ::testing::HasSubstr;

// Three cameras on a 1000 x 800 sensor of focal length 500; two aligned; one marker.
std::shared_ptr<Chunk> rzmlChunk() {
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const auto sensor = chunk->addSensor();
    sensor->setLabel("cam");
    sensor->setSize(1000, 800, 0);
    Calibration c;
    c.width = 1000;
    c.height = 800;
    c.f = 500;
    sensor->setCalibration(c, 0);
    // One photo beside the default output file, one in a sibling folder and one in the parent
    // folder. The first two show up in the expected relative paths; the third belongs to the
    // camera that is not exported.
    const char* paths[] = {"/data/out/a.jpg", "/data/photos/b.jpg", "/data/c.jpg"};
    for (int i = 0; i < 3; ++i) {
        const auto camera = chunk->addCamera();
        camera->setLabel(std::string("shot") + char('a' + i));
        camera->setSensor(sensor);
        const auto photo = Photo::create();
        photo->setPath(paths[i]);
        frame->cameraByKey(camera->key)->setPhoto(photo, 0);
        // The third camera gets no transform, which is what leaves it unaligned and out of the
        // file.
        if (i < 2) {
            // The angles and the centre change with i, so poses swapped between cameras would be
            // noticed: (5, -10, 2.5) for the first and (25, -7, 2.5) for the second.
            const Matrix3x3 r = ypr2mat({20.0 * i + 5, -10.0 + 3 * i, 2.5});
            Matrix4x4 m = Matrix4x4::identity();
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b) {
                    m(a, b) = r(a, b);
                }
            }
            m(0, 3) = 1.25 * i;
            m(1, 3) = -3;
            m(2, 3) = 40 + i;
            camera->setTransform(m);
        }
    }
    chunk->addMarker()->setLabel("target");
    return chunk;
}

// Exports without a transform, so poses stay in chunk coordinates. The default path matters only
// as the base of the relative photo names.
std::string rzmlOf(const Chunk& chunk, const std::string& path = "/data/out/cameras.rzml") {
    std::ostringstream out;
    EXPECT_TRUE(exportCamerasRzml(&chunk, nullptr, out, path));
    return out.str();
}

TEST(RzmlFile, WritesMarkersSensorsAndShots) {
    const auto chunk = rzmlChunk();
    const std::string text = rzmlOf(*chunk);
    EXPECT_THAT(text, HasSubstr("<RZML v=\"1.4.1\" app=\"Kestrin\">"));
    EXPECT_THAT(text, HasSubstr("<L i=\"0\" n=\"target\"/>"));  // no position: no P
    // The field of view follows from the sensor: 2 * atan(500 / 500) is 90 degrees. The ids are
    // the keys of the first sensor and first marker, both 0.
    EXPECT_THAT(text, HasSubstr("<CINF i=\"0\" n=\"cam\" sw=\"1000\" sh=\"800\" fovx=\"90\"/>"));
    EXPECT_THAT(text, HasSubstr("<IPLN img=\"a.jpg\"/>"));
    // From /data/out the photo is one folder up and then down into photos.
    EXPECT_THAT(text, HasSubstr("<IPLN img=\"../photos/b.jpg\"/>"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("shotc")));  // not aligned
}

TEST(RzmlFile, RoundTripRestoresPosesAndCalibrations) {
    const auto chunk = rzmlChunk();
    const std::string text = rzmlOf(*chunk);
    auto copy = chunk->copy();
    // Values unlike the exported ones, so that f = 500 and cx = 0 after the import can have come
    // only from the file. The transforms are reset below for the same reason.
    Calibration other;
    other.width = 1000;
    other.height = 800;
    other.f = 777;
    other.cx = 12;
    copy->sensorAt(0)->setCalibration(other, 0);
    for (const auto& camera : copy->cameras()) {
        camera->resetTransform();
    }
    std::istringstream in(text);
    std::string message;
    ASSERT_TRUE(importCamerasRzml(copy.get(), nullptr, in, &message)) << message;
    for (int i = 0; i < 2; ++i) {
        const Matrix4x4 a = chunk->cameraAt(i)->storedTransform();
        const Matrix4x4 b = copy->cameraAt(i)->storedTransform();
        // Compared with a tolerance because the rotation passes through angles and decimal text on
        // its way back.
        for (int k = 0; k < 16; ++k) {
            EXPECT_NEAR(a[k], b[k], 1e-12) << i << " " << k;
        }
    }
    // The unaligned camera is not in the file, so the import must leave it without a transform.
    EXPECT_FALSE(copy->cameraAt(2)->hasTransform(0));
    const Calibration c = copy->sensorAt(0)->adjustedCalibration(0);
    EXPECT_NEAR(c.f, 500, 1e-9);
    // Exact, since a missing "ppx" gives (0.5 - 0.5) * 1000. For k1 the reader negates 0, and -0.0
    // compares equal to 0.
    EXPECT_EQ(c.cx, 0);
    EXPECT_EQ(c.k1, 0);
    EXPECT_EQ(copy->markerCount(), 2U);  // the file's marker beside the chunk's own
}

// A file read once changes nothing; carried onto a copy of the chunk and then onto the chunk
// itself, it gives each what the one-call import gives: poses, calibrations, the file's markers.
TEST(RzmlFile, AReadChangesNothingAndItsApplyGivesEveryCopyTheImport) {
    const auto source = rzmlChunk();
    const std::string text = rzmlOf(*source);
    const auto chunk = source->copy();
    for (const auto& camera : chunk->cameras()) {
        camera->resetTransform();
    }
    // Turns what an import can change into text: transforms, focal lengths, markers and the
    // cameras they are seen on. 17 significant digits tell any two different doubles apart, so
    // equal strings mean equal printed values.
    const auto state = [](const Chunk& c) {
        std::ostringstream out;
        out.precision(17);
        for (const auto& camera : c.cameras()) {
            out << camera->label() << " " << camera->hasTransform(0);
            // Testing hasTransform in the loop condition keeps storedTransform from being called
            // on a camera without a pose.
            for (int k = 0; camera->hasTransform(0) && k < 16; ++k) {
                out << " " << camera->storedTransform()[k];
            }
            out << " f " << camera->sensor()->adjustedCalibration(0).f << "\n";
        }
        for (const auto& marker : c.markers()) {
            out << "marker " << marker->label();
            for (const auto& [camera, plane] :
                 c.currentFrame()->markerByKey(marker->key)->projectionMap()) {
                out << " on " << camera;
            }
            out << "\n";
        }
        return out.str();
    };
    const std::string before = state(*chunk);
    const auto expected = chunk->copy();
    std::istringstream once(text);
    ASSERT_TRUE(importCamerasRzml(expected.get(), nullptr, once));
    const std::string imported = state(*expected);
    // Without this, an import that did nothing would let the comparisons below pass.
    ASSERT_NE(imported, before);

    std::istringstream in(text);
    RzmlCameras read;
    std::string message;
    ASSERT_TRUE(readCamerasRzml(*chunk, nullptr, in, read, &message)) << message;
    EXPECT_EQ(state(*chunk), before) << "the read changed the chunk";
    // Copied after the read, so the apply has to find the cameras of a chunk the read never saw,
    // by key.
    const auto trial = chunk->copy();
    applyCamerasRzml(read, *trial);
    // The second use of the same result shows that applying it to the copy did not use it up, and
    // that the copy's changes did not reach this chunk.
    applyCamerasRzml(read, *chunk);
    EXPECT_EQ(state(*trial), imported);
    EXPECT_EQ(state(*chunk), imported);
}

// The label and size match the first camera of rzmlChunk. The centre is fixed at (1, 2, 3) with
// zero angles, which leaves the CFRM attributes and the extra children as the parts that vary.
std::string shot(const std::string& cframeAttributes, const std::string& extra = "") {
    return "<SHOT n=\"shota\" w=\"1000\" h=\"800\"><CFRM " + cframeAttributes +
           "><T x=\"1\" y=\"2\" z=\"3\"/><R x=\"0\" y=\"0\" z=\"0\"/></CFRM>" + extra + "</SHOT>";
}

TEST(RzmlFile, FieldOfViewAndPrincipalPointRules) {
    struct Case {
        const char* what;
        std::string cframe;
        bool calibrated;
        double f, cx, k1;
    };
    // The rows sit on both sides of the open range from 0 to 180 degrees. For rows that are not
    // calibrated the three numbers are unused. A "ppx" of 0.75 expects cx = 0.25 * 1000 = 250, and
    // "rd" changes sign on its way to k1.
    const Case cases[] = {
        {"ninety degrees", "fovx=\"90\"", true, 500, 0, 0},
        {"principal point and radial term", "fovx=\"90\" ppx=\"0.75\" rd=\"0.1\"", true, 500, 250,
         -0.1},
        {"just inside: a tiny angle", "fovx=\"1e-6\"", true,
         0.5 * 1000 / std::tan(0.5e-6 * M_PI / 180), 0, 0},
        {"zero field of view", "fovx=\"0\"", false, 0, 0, 0},
        {"no field of view", "", false, 0, 0, 0},
        {"a half turn", "fovx=\"180\"", false, 0, 0, 0},
        {"negative", "fovx=\"-5\"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto chunk = rzmlChunk();
        const Calibration before = chunk->sensorAt(0)->adjustedCalibration(0);
        std::istringstream in("<RZML>" + shot(c.cframe) + "</RZML>");
        // The import succeeds in each row, even where the field of view is refused, and the centre
        // checked next shows that the pose is applied regardless.
        ASSERT_TRUE(importCamerasRzml(chunk.get(), nullptr, in));
        EXPECT_EQ(chunk->cameraAt(0)->center(0), (vector3<double>{1, 2, 3}));
        const Calibration after = chunk->sensorAt(0)->adjustedCalibration(0);
        if (!c.calibrated) {
            EXPECT_FALSE(calibrationDiffers(after, before));
            continue;
        }
        // The tolerance is relative because the tiny angle gives a focal length of about 5.7e10,
        // where a fixed small bound would be finer than the arithmetic.
        EXPECT_NEAR(after.f, c.f, 1e-6 * c.f);
        EXPECT_EQ(after.cx, c.cx);
        EXPECT_EQ(after.k1, c.k1);
    }
}

TEST(RzmlFile, MarkersAndTheirProjections) {
    auto chunk = rzmlChunk();
    // Two L elements share id 4, and the M with id 9 refers to no L. The first must end on the
    // later marker, and the second must vanish without failing the import.
    std::istringstream in("<RZML><L i=\"4\" n=\"first\"/><L i=\"4\" n=\"second\"/>" +
                          shot("fovx=\"90\"",
                               "<IPLN img=\"x\"><IFRM><M i=\"4\" x=\"10.5\" "
                               "y=\"20.25\"/><M i=\"9\" x=\"1\" y=\"1\"/></IFRM>"
                               "</IPLN>") +
                          "</RZML>");
    ASSERT_TRUE(importCamerasRzml(chunk.get(), nullptr, in));
    // The chunk's own "target" plus both file markers; index 0 is the old one, so 1 and 2 are the
    // new ones in file order.
    ASSERT_EQ(chunk->markerCount(), 3U);
    const auto first = chunk->frameAt(0)->markerByKey(chunk->markerAt(1)->key);
    const auto second = chunk->frameAt(0)->markerByKey(chunk->markerAt(2)->key);
    EXPECT_TRUE(first->projectionMap().empty());
    ASSERT_EQ(second->projectionMap().size(), 1U);
    // Both coordinates are exactly representable as floats, so they can be compared without a
    // tolerance.
    EXPECT_EQ(second->projectionByKey(chunk->cameraAt(0)->key, 0).coord,
              (vector2<float>{10.5f, 20.25f}));
}

TEST(RzmlFile, FilesThatMatchNothingChangeNothing) {
    struct Case {
        const char* what;
        std::string text;
    };
    // "Another size" is one pixel too wide and also carries an L, so the marker count below would
    // catch markers added before the match was known. Its empty T and R read as zeros, which
    // leaves the size as the reason for failing. The last two rows lack R or the CFRM around T and
    // R.
    const Case cases[] = {
        {"empty", ""},
        {"not XML", "RZML"},
        {"lower-case root", "<rzml>" + shot("fovx=\"90\"") + "</rzml>"},
        {"another size",
         "<RZML><L i=\"1\" n=\"m\"/><SHOT n=\"shota\" w=\"1001\" h=\"800\"><CFRM "
         "fovx=\"90\"><T/><R/></CFRM></SHOT></RZML>"},
        {"no rotation",
         "<RZML><SHOT n=\"shota\" w=\"1000\" h=\"800\"><CFRM fovx=\"90\"><T/>"
         "</CFRM></SHOT></RZML>"},
        {"no camera frame",
         "<RZML><SHOT n=\"shota\" w=\"1000\" h=\"800\"><T/><R/></SHOT>"
         "</RZML>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto chunk = rzmlChunk();
        const Matrix4x4 before = chunk->cameraAt(0)->storedTransform();
        std::istringstream in(c.text);
        std::string message;
        EXPECT_FALSE(importCamerasRzml(chunk.get(), nullptr, in, &message));
        EXPECT_FALSE(message.empty());
        // Only the chunk's own marker may remain, and the pose is compared exactly, since a
        // refused file must not touch either.
        EXPECT_EQ(chunk->markerCount(), 1U);
        EXPECT_EQ(chunk->cameraAt(0)->storedTransform(), before);
    }
}

}  // namespace rzml_file_test
}  // namespace orb
