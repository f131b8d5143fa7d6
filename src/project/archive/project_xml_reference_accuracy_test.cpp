// The rotation accuracies of a camera reference and of a sensor antenna, as the project XML
// readers take them from their compact attributes: each attribute sets the axes it names.
#include <gtest/gtest.h>

#include <string>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "project/archive/project_xml_elements.h"
#include "project/archive/testing/project_xml_elements_test_support.h"

namespace orb {
namespace {

using testing::parseFixture;

// Applied in the fixed order "sypr", "spr", "syaw", "spitch", "sroll" whatever the element's
// order. An axis that no attribute names keeps its starting value: 0 in a camera reference, 2 in
// an antenna.
TEST(ProjectXmlReferenceAccuracy, RotationAccuraciesLandOnTheirOwnAxes) {
    struct Case {
        const char* attributes;
        vector3<double> camera;   // yaw, pitch, roll
        vector3<double> antenna;  // yaw, pitch, roll
    };
    const Case kCases[] = {
        {"syaw='10' spr='3'", {10, 3, 3}, {10, 3, 3}},
        {"spr='3' syaw='10'", {10, 3, 3}, {10, 3, 3}},
        {"sypr='5' spr='3'", {5, 3, 3}, {5, 3, 3}},
        {"syaw='1' sypr='5'", {1, 5, 5}, {1, 5, 5}},
        {"syaw='10' spitch='3' sroll='4'", {10, 3, 4}, {10, 3, 4}},
        {"sroll='4' spr='3'", {0, 3, 4}, {2, 3, 4}},
        {"spitch='3'", {0, 3, 0}, {2, 3, 2}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.attributes);
        const std::string reference = std::string("<reference yaw='1' ") + c.attributes + "/>";
        const auto chunk = Chunk::create();
        const XMLDocument sensors =
            parseFixture("<sensors next_id='1'><sensor id='0' label='s' type='frame'><antenna>" +
                         reference + "</antenna></sensor></sensors>");
        ASSERT_TRUE(ProjectXmlElements::readSensors(*sensors.root, *chunk));
        const XMLDocument cameras =
            parseFixture("<cameras next_id='1'><camera id='0' sensor_id='0'>" + reference +
                         "</camera></cameras>");
        ASSERT_TRUE(ProjectXmlElements::readCameras(*cameras.root, *chunk));

        ASSERT_TRUE(chunk->cameraByKey(0));
        const CameraReference r = chunk->cameraByKey(0)->reference();
        EXPECT_TRUE(r.hasAccuracyYpr);
        EXPECT_EQ(r.accuracy_ypr, c.camera);
        EXPECT_FALSE(r.hasAccuracy);
        ASSERT_EQ(chunk->sensorCount(), 1u);
        EXPECT_EQ(chunk->sensorAt(0)->antenna().rotation_acc, c.antenna);
    }
}

}  // namespace
}  // namespace orb
