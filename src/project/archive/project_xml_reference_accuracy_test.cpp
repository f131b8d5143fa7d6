// The rotation accuracies of a camera reference and of a sensor antenna, as the project XML
// readers take them from their compact attributes: each attribute sets the axes it names.
#include <gtest/gtest.h>

#include <string>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "project/archive/project_xml_elements.h"
#include "project/archive/testing/project_xml_elements_test_support.h"
#include "project/archive/testing/rotation_accuracy_cases.h"

namespace orb {
namespace project_xml_reference_accuracy_test {

using testing::parseFixture;

TEST(ProjectXmlReferenceAccuracy, RotationAccuraciesLandOnTheirOwnAxes) {
    for (const testing::RotationAccuracyCase& c : testing::kRotationAccuracyCases) {
        SCOPED_TRACE(c.attributes);
        const std::string reference = std::string("<reference yaw=\"1\" ") + c.attributes + "/>";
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

}  // namespace project_xml_reference_accuracy_test

}  // namespace orb
