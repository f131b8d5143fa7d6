#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "formats/cameras/camera_xml.h"
#include "formats/cameras/testing/scipy_rotation.h"
#include "foundation/angles.h"

namespace orb {
namespace camera_xml_settings_test {

std::shared_ptr<Chunk> read(const std::string& chunkBody) {
    auto chunk = Chunk::create();
    CameraXmlReader reader;
    std::istringstream in("<document version=\"1.2.0\"><chunk>" + chunkBody +
                          "</chunk></document>");
    EXPECT_TRUE(reader.readRoot(in, chunk.get())) << reader.message();
    return chunk;
}

TEST(CameraXmlSettings, AppliesAccuracyNamesInAFixedOrder) {
    // The single name wins over the combined one whatever their order in the file.
    const auto chunk = read(
        "<settings><property name=\"accuracy_cameras_z\" value=\"7\"/>"
        "<property name=\"accuracy_cameras\" value=\"3\"/>"
        "<property name=\"accuracy_cameras_pr\" value=\"1.5\"/>"
        "<property name=\"accuracy_cameras_ypr\" value=\"4\"/>"
        "<property name=\"accuracy_markers_xy\" value=\"0.5\"/>"
        "<property name=\"accuracy_markers_x\" value=\"0.25\"/>"
        "<property name=\"accuracy_tiepoints\" value=\"\"/>"
        "<property name=\"master_channel\" value=\"1\"/></settings>");
    const Accuracies a = chunk->frameBase()->accuracies();
    EXPECT_EQ(a.cameras, (vector3<double>{3, 3, 7}));
    EXPECT_EQ(a.camerasYpr, (vector3<double>{4, 1.5, 1.5}));
    EXPECT_EQ(a.markers.x, 0.25);
    EXPECT_EQ(a.markers.y, 0.5);
    EXPECT_EQ(a.tiepoints, Accuracies().tiepoints);  // an empty value is skipped
    EXPECT_EQ(chunk->frameBase()->masterChannel(), 1);
}

TEST(CameraXmlSettings, ReadsGroundControlRecordsOfOldFiles) {
    const auto chunk = read(
        "<cameras><camera id=\"0\" label=\"a\"/><camera id=\"1\" label=\"b\"/></cameras>"
        "<markers><marker id=\"0\" label=\"m\"/></markers>"
        "<scalebars><scalebar id=\"0\"><endpoint marker_id=\"0\"/><endpoint marker_id=\"0\"/>"
        "</scalebar></scalebars>"
        "<ground_control><record photo_id=\"0\" enabled=\"0\" y=\"2\"/>"
        "<record camera_id=\"1\" enabled=\"true\" yaw=\"10\"/>"
        "<record camera_id=\"7\" x=\"1\" y=\"1\" z=\"1\"/>"
        "<record marker_id=\"0\" enabled=\"TRUE\" x=\"5\" y=\"6\" z=\"7\"/>"
        "<record scalebar_id=\"0\" d=\"12.5\"/>"
        "<param name=\"accuracy_cameras\" value=\"4\"/>"
        "<param name=\"accuracy_markers\" value=\"\"/>"
        "<settings><property name=\"accuracy_scalebars\" value=\"0.01\"/></settings>"
        "</ground_control>");
    const CameraReference a = chunk->cameraAt(0)->reference();
    EXPECT_TRUE(a.hasLocation);
    EXPECT_EQ(a.location, (vector3<double>{0, 2, 0}));  // only y present: x and z are 0
    EXPECT_FALSE(a.enabled);
    const CameraReference b = chunk->cameraAt(1)->reference();
    EXPECT_FALSE(b.hasLocation);
    EXPECT_TRUE(b.hasRotation);
    EXPECT_EQ(b.rotation.x, 10);
    const MarkerReference m = chunk->markerAt(0)->reference();
    EXPECT_EQ(m.location, (vector3<double>{5, 6, 7}));
    EXPECT_FALSE(m.enabled);  // "TRUE" is not a true word
    EXPECT_EQ(chunk->scalebarAt(0)->reference().distance, 12.5);
    const Accuracies accuracies = chunk->frameBase()->accuracies();
    EXPECT_EQ(accuracies.cameras, (vector3<double>{4, 4, 4}));
    EXPECT_EQ(accuracies.markers, (vector3<double>{0, 0, 0}));  // a direct empty param is 0
    EXPECT_EQ(accuracies.scalebars, 0.01);
    EXPECT_TRUE(chunk->frameBase()->crs().isLocal());
}

TEST(CameraXmlSettings, CameraShiftsBecomeAntennaOffsets) {
    // With no rotation the two forms differ by the old form's turned axes.
    for (const bool old : {false, true}) {
        const std::string shift = "x=\"1\" y=\"2\" z=\"3\"";
        const auto chunk = read("<sensors><sensor id=\"0\"/><sensor id=\"1\"/></sensors>" +
                                (old ? "<ground_control><camera " + shift + "/></ground_control>"
                                     : "<settings><camera_shift " + shift + "/></settings>"));
        for (const auto& sensor : chunk->sensors()) {
            const Antenna antenna = sensor->antenna();
            EXPECT_EQ(antenna.location_ref,
                      old ? (vector3<double>{-1, 2, 3}) : (vector3<double>{-1, -2, -3}));
            EXPECT_TRUE(antenna.fixed);
        }
    }
}

TEST(CameraXmlSettings, CameraShiftAnglesFollowScipy) {
    if (!testing::scipyAvailable()) {
        GTEST_SKIP() << "python3 with scipy is missing (apt-get install python3-scipy)";
    }
    const std::array<double, 3> angles{37.5, -12.25, 4.75};
    const vector3<double> v{0.125, -0.25, 1.5};
    const auto r = testing::scipyYawPitchRollMatrices({angles})[0];
    const auto chunk = read(
        "<sensors><sensor id=\"0\"/></sensors><settings><camera_shift "
        "x=\"0.125\" y=\"-0.25\" z=\"1.5\" yaw=\"37.5\" pitch=\"-12.25\" "
        "roll=\"4.75\"/></settings>");
    const Antenna antenna = chunk->sensorAt(0)->antenna();
    // location_ref = -R^T v with R SciPy's rotation of the angles.
    for (int i = 0; i < 3; ++i) {
        double expected = 0;
        for (int k = 0; k < 3; ++k) {
            expected -= r[static_cast<std::size_t>(3 * k + i)] * v[k];
        }
        EXPECT_NEAR(antenna.location_ref[i], expected, 1e-12);
    }
    // rotation_ref names R^T: SciPy's matrix of those angles is the transpose.
    const auto back = testing::scipyYawPitchRollMatrices(
        {{antenna.rotation_ref.x, antenna.rotation_ref.y, antenna.rotation_ref.z}})[0];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(back[static_cast<std::size_t>(3 * i + j)],
                        r[static_cast<std::size_t>(3 * j + i)], 1e-12);
        }
    }
}

TEST(CameraXmlSettings, ReadsCoordinateSystemsOfEveryForm) {
    struct Case {
        const char* what;
        std::string body;
        bool geographic;
    };
    const Case cases[] = {
        {"WKT text", "<reference>" + CoordinateSystem("EPSG::4326").wkt() + "</reference>", true},
        {"EPSG parameter first",
         "<reference><crs><param name=\"epsg_crs_code\" value=\"EPSG::4326\"/>"
         "<param name=\"wkt_crs_code\" value=\"LOCAL\"/></crs></reference>",
         true},
        {"geocentric coordinates",
         "<transform coordinates=\"geocentric\"><T>1 0 0 0 0 1 0 0 0 0 1 "
         "0 0 0 0 1</T></transform>",
         true},
        {"an unreadable system ends local",
         "<reference coordinates=\"geocentric\"><crs><param name=\"wkt_crs_code\" "
         "value=\"GEOGCS[nonsense\"/></crs></reference>",
         false},
        {"old projection parameter",
         "<ground_control><param name=\"projectionWKT\" value=\"EPSG::4326\"/></ground_control>",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto chunk = read(c.body);
        EXPECT_EQ(chunk->frameBase()->crs().isGeographic(), c.geographic);
        EXPECT_TRUE(chunk->frameBase()->crs().isValid());
    }
}

TEST(CameraXmlSettings, OldFilesWriteGroundControlOnlyForReferenceData) {
    auto chunk = Chunk::create();
    chunk->addCamera()->setLabel("a");
    Accuracies a;
    a.cameras = {2, 2, 2};
    chunk->setAccuracies(a);
    CameraXmlWriter writer;
    ASSERT_TRUE(writer.setVersion("1.0.0"));
    EXPECT_THAT(writer.documentText(*chunk),
                ::testing::Not(::testing::HasSubstr("ground_control")));
    CameraReference r;
    r.location = {1, 2, 3};
    r.hasLocation = true;
    chunk->cameraAt(0)->setReference(r);
    const std::string text = writer.documentText(*chunk);
    EXPECT_THAT(text, ::testing::HasSubstr("<record camera_id=\"0\" enabled=\"true\" x=\"1\""));
    EXPECT_THAT(text, ::testing::HasSubstr("name=\"accuracy_cameras\" value=\"2\""));
    // The current layout always has its settings.
    CameraXmlWriter current;
    EXPECT_THAT(current.documentText(*Chunk::create()), ::testing::HasSubstr("<settings>"));
}

}  // namespace camera_xml_settings_test
}  // namespace orb
