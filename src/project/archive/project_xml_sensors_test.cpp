/*
 * Checks how sensors are written to XML and read back, from both ends. Round trips build a chunk,
 * write it, parse the result into a second chunk and compare the two sensor by sensor, with a
 * table of builders supplying the variety. Other tests look at the written elements directly,
 * since a mistake shared by writer and reader would pass a round trip. The rest feed hand-written
 * XML to the reader to pin down its defaults, its failures and how it settles the next sensor key.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "project/archive/project_xml_elements.h"
#include "project/archive/testing/project_xml_elements_test_support.h"

namespace orb {
namespace project_xml_sensors_test {

using testing::parseFixture;
using testing::reparse;

// Focal length, size and most terms must match exactly, while b1, cx and cy may differ by
// rounding.
void expectSameCalibration(const Calibration& a, const Calibration& b) {
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.f, b.f);
    // The tolerance grows with the size of the numbers involved: f = 5000 on a 6000 x 4000 plane
    // allows about 1.5e-8. The added 1 keeps it above zero for a calibration with no focal length
    // or size.
    const double tolerance = 1e-12 * (std::abs(a.f) + double(a.width) + double(a.height) + 1);
    EXPECT_NEAR(a.b1, b.b1, tolerance);
    EXPECT_NEAR(a.cx, b.cx, tolerance);
    EXPECT_NEAR(a.cy, b.cy, tolerance);
    // Pairs of pointers to the same term on both sides, so that one loop can compare them all
    // exactly.
    const double* terms[][2] = {{&a.b2, &b.b2}, {&a.k1, &b.k1}, {&a.k2, &b.k2}, {&a.k3, &b.k3},
                                {&a.k4, &b.k4}, {&a.p1, &b.p1}, {&a.p2, &b.p2}, {&a.p3, &b.p3},
                                {&a.p4, &b.p4}, {&a.s1, &b.s1}, {&a.s2, &b.s2}};
    for (const auto& t : terms) {
        EXPECT_EQ(*t[0], *t[1]);
    }
    EXPECT_EQ(a.radiusLimit, b.radiusLimit);
}

// An ASSERT that fails in here leaves only this function, not the test that called it. The ones
// used guard what follows: plane counts must agree before planes are indexed, and both sides must
// have a value before it is fetched.
void expectSameSensor(const Sensor& a, const Sensor& b) {
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.label(), b.label());
    ASSERT_EQ(a.planeCount(), b.planeCount());
    for (int i = 0; i < a.planeCount(); ++i) {
        SCOPED_TRACE("plane " + std::to_string(i));
        EXPECT_EQ(a.type(i), b.type(i));
        EXPECT_EQ(a.width(i), b.width(i));
        EXPECT_EQ(a.height(i), b.height(i));
        EXPECT_EQ(a.pixelSize(i), b.pixelSize(i));
        EXPECT_EQ(a.focalLength(i), b.focalLength(i));
        EXPECT_EQ(a.isFixed(i), b.isFixed(i));
        EXPECT_EQ(a.bandNames(i), b.bandNames(i));
        ASSERT_EQ(a.hasUserCalibration(i), b.hasUserCalibration(i));
        if (a.hasUserCalibration(i)) {
            expectSameCalibration(a.userCalibration(i), b.userCalibration(i));
        }
        ASSERT_EQ(a.hasCalibration(i), b.hasCalibration(i));
        if (a.hasCalibration(i)) {
            expectSameCalibration(a.adjustedCalibration(i), b.adjustedCalibration(i));
        }
        // Compares the calibration in effect as well as the stored ones above. It depends on the
        // fixed flag, so both stored calibrations can match while this one differs.
        expectSameCalibration(a.calibration(i), b.calibration(i));
        ASSERT_EQ(a.hasCovariance(i), b.hasCovariance(i));
        if (a.hasCovariance(i)) {
            EXPECT_EQ(a.covariance(i).parameters, b.covariance(i).parameters);
            EXPECT_EQ(a.covariance(i).matrix, b.covariance(i).matrix);
        }
        ASSERT_EQ(a.hasPlaneRotation(i), b.hasPlaneRotation(i));
        if (a.hasPlaneRotation(i)) {
            EXPECT_EQ(a.planeRotation(i), b.planeRotation(i));
        }
    }
    EXPECT_EQ(a.antenna(), b.antenna());
}

// Gives most terms distinct non-zero values, so that swapped terms show up, and leaves the others,
// such as k3 and s1, at their defaults. Width and height are not set, because the sensor's setters
// supply them from the plane.
Calibration someCalibration(Calibration::Type type, double f, double k1) {
    Calibration c;
    c.type = type;
    c.f = f;
    c.cx = 1.5;
    c.cy = -2.25;
    c.b1 = 0.125;
    c.b2 = -0.5;
    c.k1 = k1;
    c.k2 = 0.01;
    c.p1 = 0.001;
    c.p2 = -0.002;
    c.s2 = 1e-5;
    return c;
}

// A sensor with one plane of the given type holding every per-plane value.
void fillPlane(Sensor& s, int plane, Calibration::Type type, bool fixed) {
    s.setType(type, plane);
    // Comes before the calibrations, which take their size from the plane. The size also varies by
    // plane, 6000 x 4000 for plane 0 and 6001 x 3999 for plane 1, so mixed-up planes are noticed.
    s.setSize(6000 + plane, 4000 - plane, plane);
    s.setPixelSize({0.0039, 0.0041}, plane);
    s.setFocalLength(24.5, plane);
    s.setFixed(fixed, plane);
    // The empty name in the middle checks that an unnamed band keeps its place.
    s.setBandNames({"Red", "", "NIR"}, plane);
    s.setUserCalibration(someCalibration(type, 5000, -0.1), plane);
    // Differs from the initial calibration in both f and k1, so exchanging the two classes would
    // fail the comparison.
    s.setCalibration(someCalibration(type, 5012.5, -0.11), plane);
    CalibrationCovariance covariance;
    // Two parameters need a 2 x 2 matrix, hence four values, with the off-diagonal 0.25 given
    // twice.
    covariance.parameters = {kParamF, kParamK1};
    covariance.matrix = {1.5, 0.25, 0.25, 3e-7};
    s.setCovariance(covariance, plane);
}

// One round-trip case: build changes a freshly added sensor, and name goes into both the failure
// trace and the sensor's label.
struct SensorCase {
    const char* name;
    std::function<void(Sensor&)> build;
};

// The table is a function-local static, built on the first call, so the returned reference stays
// valid for the rest of the run.
const std::vector<SensorCase>& sensorCases() {
    static const std::vector<SensorCase> cases = {
        {"frame plane with everything",
         [](Sensor& s) { fillPlane(s, 0, Calibration::frame, false); }},
        {"fixed plane keeps its adjusted calibration",
         [](Sensor& s) { fillPlane(s, 0, Calibration::frame, true); }},
        {"spherical plane keeps fixed flag and metric data",
         [](Sensor& s) { fillPlane(s, 0, Calibration::spherical, true); }},
        {"cylindrical plane", [](Sensor& s) { fillPlane(s, 0, Calibration::cylindrical, true); }},
        {"transverse spherical plane",
         [](Sensor& s) { fillPlane(s, 0, Calibration::transverse_spherical, false); }},
        {"ideal plane", [](Sensor& s) { fillPlane(s, 0, Calibration::ideal, false); }},
        {"equisolid fisheye plane",
         [](Sensor& s) { fillPlane(s, 0, Calibration::equisolid_fisheye, false); }},
        {"fisheye plane without calibrations",
         [](Sensor& s) {
             // Only type and size are set, so the absence of calibrations, covariance and bands
             // has to survive as well.
             s.setType(Calibration::fisheye, 0);
             s.setSize(100, 50, 0);
         }},
        {"default sensor", [](Sensor&) {}},
        {"three planes with rotations",
         [](Sensor& s) {
             // Has to come first, as fillPlane addresses planes 0 to 2.
             s.setPlaneCount(3);
             fillPlane(s, 0, Calibration::frame, false);
             fillPlane(s, 1, Calibration::fisheye, true);
             fillPlane(s, 2, Calibration::ideal, false);
             Matrix3x3 r;
             for (int i = 0; i < 9; ++i) {
                 // Thirds and sevenths have no finite binary or decimal form; the first entry is
                 // 1/3 - 1/7, about 0.190476. They compare equal afterwards only if the text keeps
                 // full double precision.
                 r[i] = (i + 1) / 3.0 - 1.0 / 7.0;
             }
             s.setPlaneRotation(r, 1);
             // An identity that was set must come back as set, while plane 0, which gets no
             // rotation, must come back without one.
             s.setPlaneRotation(Matrix3x3::identity(), 2);
         }},
        {"antenna not fixed with location and rotation",
         [](Sensor& s) {
             // Sets every part of the antenna, with different numbers for location, rotation and
             // their references, so that a value landing in the wrong field is caught.
             Antenna a;
             a.fixed = false;
             a.location = {0.1, -0.2, 0.3};
             a.hasLocation = true;
             a.rotation = {1, 2, 3};
             a.hasRotation = true;
             a.location_ref = {4, 5, 6};
             a.rotation_ref = {7, 8, 9};
             a.location_acc = {0.05, 0.1, 0.1};
             a.rotation_acc = {1, 2, 2};
             s.setAntenna(a);
         }},
        {"fixed antenna with only an estimated location",
         [](Sensor& s) {
             // The rotation flag stays unset here, and the next case does the reverse, so each
             // flag is shown to travel without the other.
             Antenna a;
             a.location = {1, 2, 3};
             a.hasLocation = true;
             s.setAntenna(a);
         }},
        {"fixed antenna with only an estimated rotation",
         [](Sensor& s) {
             Antenna a;
             a.rotation = {10, 20, 30};
             a.hasRotation = true;
             s.setAntenna(a);
         }},
        {"fixed antenna with only its accuracies set",
         [](Sensor& s) {
             Antenna a;
             // The antenna cases together cover accuracies that are equal on all axes, equal on
             // two, and different on each, because the compact attributes can name several axes at
             // once.
             a.location_acc = {0.02, 0.02, 0.04};
             a.rotation_acc = {1, 1, 1};
             s.setAntenna(a);
         }},
        {"fixed antenna with an offset",
         [](Sensor& s) {
             Antenna a;
             a.location_ref = {0, 0, 1.25};
             a.location_acc = {0.05, 0.05, 0.1};
             a.rotation_acc = {3, 2, 1};
             s.setAntenna(a);
         }},
    };
    return cases;
}

// Runs each case beside a plain sensor, so both a filled and a default sensor pass through the
// same list.
TEST(ProjectXmlSensors, RoundTripKeepsEveryField) {
    for (const SensorCase& c : sensorCases()) {
        SCOPED_TRACE(c.name);
        const auto source = Chunk::create();
        (void)source->addSensor();  // key 0 stays plain
        // Key 5 at index 1 makes sure that keys are read from the file and not counted up.
        const auto sensor = source->addSensorWithKey(5);
        // The label holds angle brackets, an ampersand and quotes, all characters with a meaning
        // in XML.
        sensor->setLabel(std::string("sensor <") + c.name + "> & \"more\"");
        c.build(*sensor);
        // Keys 0 and 5 alone would need a counter of only 6, so 11 can come only from next_id.
        source->setNextSensorKey(11);

        XMLDocument doc("chunk");
        ProjectXmlElements::writeSensors(*doc.root, *source);
        const XMLDocument back = reparse(doc);
        const auto element = back.root->findChild("sensors");
        ASSERT_TRUE(element);
        const auto target = Chunk::create();
        ASSERT_TRUE(ProjectXmlElements::readSensors(*element, *target));
        EXPECT_EQ(target->nextSensorKey(), 11u);
        ASSERT_EQ(target->sensorCount(), 2u);
        expectSameSensor(*source->sensorAt(0), *target->sensorAt(0));
        expectSameSensor(*source->sensorAt(1), *target->sensorAt(1));
    }
}

// Looks at the written elements without reading them back, for one sensor with a single plane and
// one with two.
TEST(ProjectXmlSensors, WritesSinglePlaneInlineAndSeveralAsPlaneElements) {
    const auto chunk = Chunk::create();
    const auto single = chunk->addSensor();
    single->setSize(10, 20, 0);
    single->setPlaneRotation(Matrix3x3::identity(), 0);  // meaningless on one plane: not written
    const auto multi = chunk->addSensor();
    multi->setPlaneCount(2);
    multi->setPlaneRotation(Matrix3x3::identity(), 1);
    Antenna antenna;
    // Clearing the flag is enough to make the antenna count as not empty, so its element appears
    // with everything else at default values.
    antenna.fixed = false;
    multi->setAntenna(antenna);
    XMLDocument doc("chunk");
    ProjectXmlElements::writeSensors(*doc.root, *chunk);
    const auto sensors = doc.root->findChild("sensors")->children("sensor");
    ASSERT_EQ(sensors.size(), 2u);
    EXPECT_FALSE(sensors[0]->hasChild("plane"));
    EXPECT_EQ(sensors[0]->attribute("type"), "frame");
    EXPECT_FALSE(sensors[0]->hasChild("rotation"));
    EXPECT_FALSE(sensors[0]->hasChild("antenna"));  // a new sensor's antenna is empty
    const auto planes = sensors[1]->children("plane");
    ASSERT_EQ(planes.size(), 2u);
    // On a sensor with several planes the rotation is still written only where it was set.
    EXPECT_FALSE(planes[0]->hasChild("rotation"));
    EXPECT_TRUE(planes[1]->hasChild("rotation"));
    ASSERT_TRUE(sensors[1]->hasChild("antenna"));
    EXPECT_EQ(sensors[1]->child(sensors[1]->childCount() - 1)->name, "antenna");
    const auto reference = sensors[1]->findChild("antenna")->findChild("reference");
    ASSERT_TRUE(reference);
    // This is 0.05 with 17 significant digits, enough to get the same double back. One attribute
    // covers all three axes because their accuracies are equal.
    EXPECT_EQ(reference->attribute("sxyz"), "0.050000000000000003");
    EXPECT_EQ(reference->attribute("sypr"), "2");
}

// Comparing the whole list of names checks the order and the left-out property together. The fixed
// flag appears although the test never sets it.
TEST(ProjectXmlSensors, PropertyOrderAndConditions) {
    const auto chunk = Chunk::create();
    const auto sensor = chunk->addSensor();
    sensor->setPixelSize({0.0039, 0.0039}, 0);
    XMLDocument doc("chunk");
    ProjectXmlElements::writeSensors(*doc.root, *chunk);
    const auto element = doc.root->findChild("sensors")->findChild("sensor");
    std::vector<std::string> names;
    for (const auto& property : element->children("property")) {
        names.push_back(property->attribute("name"));
    }
    // No focal length: it is zero.
    EXPECT_EQ(names, (std::vector<std::string>{"pixel_width", "pixel_height", "fixed"}));
}

// The plane count does not survive here: zero planes leave no plane elements, and the reader takes
// that as one plane described by the sensor element.
TEST(ProjectXmlSensors, SensorWithoutPlanesReadsBackWithOneDefaultPlane) {
    const auto chunk = Chunk::create();
    chunk->addSensor()->setPlaneCount(0);
    XMLDocument doc("chunk");
    ProjectXmlElements::writeSensors(*doc.root, *chunk);
    const auto target = Chunk::create();
    ASSERT_TRUE(ProjectXmlElements::readSensors(*reparse(doc).root->findChild("sensors"), *target));
    ASSERT_EQ(target->sensorCount(), 1u);
    EXPECT_EQ(target->sensorAt(0)->planeCount(), 1);
    EXPECT_EQ(target->sensorAt(0)->pixelSize(0), std::make_pair(0.0, 0.0));
}

TEST(ProjectXmlSensors, ReadsHandWrittenElementsWithDefaults) {
    // Each entry of the first sensor is incomplete, unknown or malformed in its own way, yet the
    // read as a whole must succeed. The second sensor tests an antenna that gives only some of its
    // values.
    const XMLDocument doc = parseFixture(
        "<sensors next_id='3'>"
        "  <sensor id='1' label='a' type='no such type'>"
        "    <resolution width='30'/>"
        "    <bands><band label='x'/><band/><other/></bands>"
        "    <property name='pixel_width' value='abc'/>"
        "    <property name='fixed' value='yes'/>"
        "    <property name='unknown' value='1'/>"
        "    <calibration class='something'><fy>1</fy></calibration>"
        "    <calibration><fy>77</fy></calibration>"
        "    <rotation>1 2 3</rotation>"
        "    <covariance><params>f q</params><coeffs>1</coeffs></covariance>"
        "    <unknown/>"
        "  </sensor>"
        "  <ignored id='9'/>"
        "  <sensor id='2'><antenna><reference accuracy='0.5' sz='1' y='4'/>"
        "    <property name='fixed' value='false'/></antenna></sensor>"
        "</sensors>");
    const auto chunk = Chunk::create();
    ASSERT_TRUE(ProjectXmlElements::readSensors(*doc.root, *chunk));
    ASSERT_EQ(chunk->sensorCount(), 2u);
    const auto a = chunk->sensorByKey(1);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->label(), "a");
    EXPECT_EQ(a->type(0), Calibration::frame);
    EXPECT_EQ(a->width(0), 30u);
    EXPECT_EQ(a->height(0), 0u);
    EXPECT_EQ(a->bandNames(0), (std::vector<std::string>{"x", ""}));
    // The value 'abc' is not a number and counts as 0, and the height was not given at all.
    EXPECT_EQ(a->pixelSize(0), std::make_pair(0.0, 0.0));
    EXPECT_TRUE(a->isFixed(0));
    EXPECT_FALSE(a->hasCalibration(0));
    ASSERT_TRUE(a->hasUserCalibration(0));  // no class: the initial one
    // The file's fy element supplies f.
    EXPECT_EQ(a->userCalibration(0).f, 77);
    EXPECT_FALSE(a->hasPlaneRotation(0));
    EXPECT_FALSE(a->hasCovariance(0));
    const auto b = chunk->sensorByKey(2);
    ASSERT_TRUE(b);
    const Antenna antenna = b->antenna();
    EXPECT_FALSE(antenna.fixed);
    EXPECT_EQ(antenna.location_ref, (vector3<double>{0, 4, 0}));
    // The general accuracy of 0.5 applies to all three axes, then sz replaces the one for z with
    // 1.
    EXPECT_EQ(antenna.location_acc, (vector3<double>{0.5, 0.5, 1}));
    // No rotation accuracy is given, so the default of 2 on each axis remains.
    EXPECT_EQ(antenna.rotation_acc, (vector3<double>{2, 2, 2}));
    EXPECT_FALSE(antenna.hasLocation);
    EXPECT_EQ(chunk->nextSensorKey(), 3u);
}

// Besides the result, each case checks how many sensors are in the chunk afterwards, because a
// failed read keeps those it had already added. In the third case sensor 0 is added, the element
// without an id stops the read, and sensor 1 is not reached, which leaves one.
TEST(ProjectXmlSensors, MalformedListsFail) {
    struct Case {
        const char* xml;
        bool ok;
        size_t sensors;
    };
    const Case cases[] = {
        {"<sensors><sensor id='0'/></sensors>", false, 0},
        {"<sensors next_id='x'><sensor id='0'/></sensors>", true, 1},  // reads as 0, raised
        {"<sensors next_id='2'><sensor id='0'/><sensor label='no id'/><sensor id='1'/></sensors>",
         false, 1},
        {"<sensors next_id='2'><sensor id='-4'/></sensors>", false, 0},
        {"<sensors next_id='2'><sensor id='0'/><sensor id='0'/></sensors>", false, 1},
        {"<sensors next_id='-1'/>", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        const auto chunk = Chunk::create();
        EXPECT_EQ(ProjectXmlElements::readSensors(*parseFixture(c.xml).root, *chunk), c.ok);
        EXPECT_EQ(chunk->sensorCount(), c.sensors);
    }
}

// Both directions of the rule for the counter: next_id='1' is below what key 7 needs and becomes
// 8, while next_id='9' is above what key 1 needs and stays.
TEST(ProjectXmlSensors, CounterBelowTheLargestKeyIsRaised) {
    const auto chunk = Chunk::create();
    ASSERT_TRUE(ProjectXmlElements::readSensors(
        *parseFixture("<sensors next_id='1'><sensor id='0'/><sensor id='7'/></sensors>").root,
        *chunk));
    EXPECT_EQ(chunk->nextSensorKey(), 8u);
    // Adding a sensor shows that the raised counter is really used for new keys, and so cannot
    // collide with key 7.
    const auto added = chunk->addSensor();
    ASSERT_TRUE(added);
    EXPECT_EQ(added->key, 8u);
    // A counter above the keys is kept.
    const auto other = Chunk::create();
    ASSERT_TRUE(ProjectXmlElements::readSensors(
        *parseFixture("<sensors next_id='9'><sensor id='0'/><sensor id='1'/></sensors>").root,
        *other));
    EXPECT_EQ(other->nextSensorKey(), 9u);
}

}  // namespace project_xml_sensors_test

}  // namespace orb
