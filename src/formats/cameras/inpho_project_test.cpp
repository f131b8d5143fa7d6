/*
 * Checks the Inpho writer by building small chunks in memory, exporting them to a string stream
 * and looking for fields in the text. frameSensor and nadirCamera supply sensors and aligned
 * cameras whose exported values are known in advance, and fieldAfter picks one value out of the
 * result. The first test covers photo names alone, the second a successful export with tie points,
 * the third two refusals that must leave the stream empty.
 */
#include "formats/cameras/inpho_project.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"

namespace orb {
namespace inpho_project_test {

using ::testing::HasSubstr;

// Sets no type, so the tests rely on a new sensor being frame-type. The nonzero k1 gives the
// export a distorted calibration to fit.
std::shared_ptr<Sensor> frameSensor(Chunk& chunk, const std::string& label) {
    const auto sensor = chunk.addSensor();
    sensor->setLabel(label);
    sensor->setSize(6000, 4000, 0);
    Calibration c;
    c.width = 6000;
    c.height = 4000;
    c.f = 5000;
    c.k1 = -0.05;
    sensor->setCalibration(c, 0);
    return sensor;
}

// Frame 0 must exist before a call with `photo` true, because the photo is attached to that
// frame's camera, found by key.
std::shared_ptr<CameraBase> nadirCamera(Chunk& chunk, const std::shared_ptr<Sensor>& sensor,
                                        const std::string& label, bool photo) {
    const auto camera = chunk.addCamera();
    camera->setLabel(label);
    camera->setSensor(sensor);
    Matrix4x4 m = Matrix4x4::identity();
    // Flipping both y and z is a half turn about x: the camera's z axis (0, 0, 1) becomes (0, 0,
    // -1), so it looks straight down from height 100. Flipping one axis alone would make a mirror
    // image, not a rotation.
    m(1, 1) = m(2, 2) = -1;
    m(2, 3) = 100;
    camera->setTransform(m);
    if (photo) {
        const auto p = Photo::create();
        p->setPath("/photos/" + label);
        chunk.frameAt(0)->cameraByKey(camera->key)->setPhoto(p, 0);
    }
    return camera;
}

// The rest of the line after the first occurrence of `key`, or "" when the key is absent. On a
// last line without a newline the length runs past the end and substr cuts it there.
std::string fieldAfter(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = at + key.size();
    return text.substr(start, text.find('\n', start) - start);
}

TEST(InphoProject, NamesAreMadeUnique) {
    std::set<std::string> used;
    EXPECT_EQ(inphoPhotoName("IMG 1", used), "IMG_1");
    EXPECT_EQ(inphoPhotoName("IMG 1", used), "IMG_1_1");
    // "IMG_1" is taken by the first call and "IMG_1_1" by the second, so the suffix goes on to
    // "_2".
    EXPECT_EQ(inphoPhotoName("IMG_1", used), "IMG_1_2");
}

TEST(InphoProject, WritesPhotosCamerasAndTerrainHeights) {
    auto chunk = Chunk::create();
    chunk->addFrame();
    const auto a = frameSensor(*chunk, "Cam");
    // The same label as the first sensor, so that the two $TYPE names have to be told apart. Its
    // only camera has no photo, yet the sensor must still get its camera block.
    const auto b = frameSensor(*chunk, "Cam");
    const auto unused = frameSensor(*chunk, "Only disabled");
    const auto first = nadirCamera(*chunk, a, "IMG 0001.JPG", true);
    nadirCamera(*chunk, b, "IMG_0002.JPG", false);  // no photo: no photo block
    nadirCamera(*chunk, unused, "off.jpg", true)->setEnabled(false);

    // Tie points: tracks 0 and 2 seen by the first camera, track 1 invalid.
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloud::Points>();
    for (std::uint32_t t = 0; t < 3; ++t) {
        PointCloud::Point p;
        p.coord[2] = 10.0f * (t + 1);
        p.flags = t == 1 ? 0 : PointCloud::Point::kValid;
        p.track_id = t;
        points->elements.push_back(p);
    }
    cloud->setTracks(std::make_shared<PointCloud::Tracks>());
    cloud->setPoints(points);
    auto projections = std::make_shared<PointCloud::Projections>();
    for (std::uint32_t t = 0; t < 3; ++t) {
        PointCloud::Projection p;
        p.track_id = t;
        projections->elements.push_back(p);
    }
    // Projections are stored for the camera of the frame, not for the chunk's camera, hence the
    // lookup by key.
    cloud->setProjectionsOfCamera(*chunk->frameAt(0)->cameraByKey(first->key), projections, 0);
    chunk->frameAt(0)->setPointCloud(cloud);

    std::ostringstream out;
    ASSERT_TRUE(exportCamerasInpho(chunk.get(), nullptr, out));
    const std::string text = out.str();
    EXPECT_THAT(text, ::testing::StartsWith("$PROJECT 5.0.0\n  $STARTING_DATE : "));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("$COORDINATE_SYSTEM")));
    EXPECT_EQ(fieldAfter(text, "$PHOTO_NUM : "), "IMG_0001.JPG");
    EXPECT_EQ(fieldAfter(text, "$PHOTO_FILE : "), "/photos/IMG 0001.JPG");
    EXPECT_EQ(fieldAfter(text, "$TERRAIN_HEIGHT : "), "20.0000000000000000");  // (10 + 30) / 2
    // The scales are fitted, so the default pixel size comes back to the fit's precision.
    EXPECT_NEAR(std::stod(fieldAfter(text, "$PIXEL_SIZE : ")), 0.006, 1e-8);
    // The newline matters: without it "$TYPE : Cam" would also be found inside "$TYPE : Cam_1".
    EXPECT_THAT(text, HasSubstr("$TYPE : Cam\n"));
    EXPECT_THAT(text, HasSubstr("$TYPE : Cam_1\n"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("Only_disabled")));
    // With its newline the key does not match $PHOTO_NUM or $PHOTO_FILE, so equal first and last
    // positions mean the block is not repeated.
    EXPECT_EQ(text.find("$PHOTO\n"), text.rfind("$PHOTO\n"));  // one photo block
    EXPECT_THAT(text, HasSubstr("$CCD_COLUMNS : 6000\n  $CCD_ROWS : 4000\n"));
    EXPECT_THAT(text, ::testing::EndsWith("$ADJUSTED_POINTS\n$END_POINTS\n"));
    // The nadir camera's rotation into image coordinates is the identity.
    const std::size_t rows = text.find('\n', text.find("$EXT_ORI : ")) + 1;
    // `rows` is the start of the line after $EXT_ORI. One more line is skipped here, so the matrix
    // is read from the second line below the key.
    std::istringstream orientation(text.substr(text.find('\n', rows) + 1));
    for (int i = 0; i < 9; ++i) {
        // A stream that has already failed leaves v at 5, which is neither 1 nor 0, so a matrix
        // with too few numbers fails. Indices 0, 4 and 8 are the diagonal.
        double v = 5;
        orientation >> v;
        EXPECT_NEAR(v, i % 4 == 0 ? 1 : 0, 1e-15) << i;
    }
}

TEST(InphoProject, NeedsAFrameSensorOfAnEnabledAlignedCamera) {
    auto chunk = Chunk::create();
    chunk->addFrame();
    const auto fisheye = chunk->addSensor();
    fisheye->setType(Calibration::fisheye, 0);
    fisheye->setSize(100, 100, 0);
    // Enabled, aligned and with a photo, so the sensor's fisheye type is what the export has to
    // refuse.
    nadirCamera(*chunk, fisheye, "a.jpg", true);
    std::ostringstream out;
    EXPECT_FALSE(exportCamerasInpho(chunk.get(), nullptr, out));
    EXPECT_FALSE(exportCamerasInpho(nullptr, nullptr, out));
    EXPECT_EQ(out.str(), "");
}

}  // namespace inpho_project_test
}  // namespace orb
